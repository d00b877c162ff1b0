/*
 * Runs the thread helpers with real threads and short sleeps. The pool tests start jobs from the
 * test's own thread, then look at how jobs overlapped and where their completions ran. The task
 * tests check which thread ran a call and whose result Join() gives. Jobs borrow local variables
 * by reference, so they must be joined, or their owner destroyed, before those variables go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "storage/threads.h"

namespace {

// Tracks how many pool items run at once and how much budget they hold together.
struct Occupancy {
    // Atomic because jobs on several pool threads update them at once.
    std::atomic<int> running{0};
    std::atomic<uint64_t> cost{0};
    std::atomic<int> maxRunning{0};
    std::atomic<uint64_t> maxCost{0};

    void Enter(uint64_t c) {
        // The total comes from the increment itself; a separate read afterwards could miss a peak.
        int r = ++running;
        uint64_t total = cost += c;
        // Raises the maximum without a lock. A failed exchange loads the current maximum into m,
        // so the loop ends once r is stored or another thread has stored at least as much.
        for (int m = maxRunning; r > m && !maxRunning.compare_exchange_weak(m, r);) {
        }
        for (uint64_t m = maxCost; total > m && !maxCost.compare_exchange_weak(m, total);) {
        }
    }
    void Leave(uint64_t c) {
        cost -= c;
        --running;
    }
};

// The caller owns the pool. Both limits are set before the first Run().
Ntfs::WorkPool* NewPool(int32_t count, uint64_t costLimit) {
    auto* pool = new Ntfs::WorkPool;
    pool->count = count;
    pool->costLimit = costLimit;
    return pool;
}

TEST(WorkPool, KeepsItemsWithinTheCostLimit) {
    std::unique_ptr<Ntfs::WorkPool> pool(NewPool(2, 100));
    Occupancy occupancy;
    const DWORD owner = GetCurrentThreadId();
    // Needs no lock, because completions are expected on this thread; each one records whether
    // that held.
    std::vector<int> completedOn;
    // 60 + 50 is 110, over the limit of 100, so those neighbours must not overlap, while 40 + 40
    // fits.
    std::vector<uint64_t> costs = {60, 50, 60, 50, 40, 40, 500, 30};
    for (uint64_t cost : costs) {
        pool->Run(
            cost,
            [&occupancy, cost] {
                occupancy.Enter(cost);
                // Holds the budget long enough for a wrong overlap to show up in the maximum.
                Sleep(40);
                occupancy.Leave(cost);
            },
            [&completedOn, owner] { completedOn.push_back(GetCurrentThreadId() == owner); });
    }
    pool->JoinAll();
    // Checked first, since a completion that never ran would leave nothing for the loop below to
    // test.
    ASSERT_EQ(completedOn.size(), costs.size());
    for (int onOwner : completedOn)
        EXPECT_TRUE(onOwner);
    EXPECT_EQ(occupancy.maxRunning.load(), 2); // 40 + 40 did run together
    // 500 alone is the only time the limit may be exceeded.
    EXPECT_EQ(occupancy.maxCost.load(), 500u);
}

TEST(WorkPool, OversizedItemRunsAloneAndBlocksTheRest) {
    std::unique_ptr<Ntfs::WorkPool> pool(NewPool(2, 100));
    std::atomic<bool> bigRunning{false};
    std::atomic<bool> overlapped{false};
    pool->Run(
        500,
        [&] {
            bigRunning = true;
            Sleep(80);
            bigRunning = false;
        },
        nullptr);
    // The pool allows two items at once, so only the cost, 500 + 10 against 100, can hold this one
    // back. Started too early, it would see bigRunning set.
    pool->Run(
        10, [&] { overlapped = overlapped || bigRunning; }, nullptr);
    pool->JoinAll();
    EXPECT_FALSE(overlapped.load());
}

// An exception that escaped a thread would end the whole process, so the pool has to catch it and
// still run the completion.
TEST(WorkPool, ThrowingJobStillCompletesOnTheOwner) {
    std::unique_ptr<Ntfs::WorkPool> pool(NewPool(3, 1000));
    bool completed = false;
    DWORD completedOn = 0;
    pool->Run(
        1, [] { throw std::runtime_error("broken item"); },
        [&] {
            completed = true;
            completedOn = GetCurrentThreadId();
        });
    pool->Run(1, nullptr, nullptr); // an empty job is fine too
    pool->JoinAll();
    EXPECT_TRUE(completed);
    EXPECT_EQ(completedOn, GetCurrentThreadId());
}

TEST(WorkPool, JoinAllWithNothingRunningAndDestroyWithoutCompleting) {
    std::unique_ptr<Ntfs::WorkPool> pool(NewPool(6, 100));
    pool->JoinAll();
    std::atomic<bool> jobDone{false};
    bool completionRan = false;
    pool->Run(
        1,
        [&] {
            // Makes it very likely that the pool is destroyed while this job is still running.
            Sleep(50);
            jobDone = true;
        },
        [&] { completionRan = true; });
    pool.reset(); // waits for the running item but does not run its completion
    EXPECT_TRUE(jobDone.load());
    EXPECT_FALSE(completionRan);
}

TEST(BackgroundTask, RunsOnItsOwnThreadAndKeepsTheResult) {
    Ntfs::BackgroundTask task;
    EXPECT_FALSE(task.IsActive());
    // A plain variable is enough, because it is read only after Join().
    DWORD ranOn = 0;
    task.Start([&] {
        ranOn = GetCurrentThreadId();
        return true;
    });
    // The job may have returned already, so this holds only if a task stays active until it is
    // joined.
    EXPECT_TRUE(task.IsActive());
    EXPECT_TRUE(task.Join());
    EXPECT_FALSE(task.IsActive());
    EXPECT_NE(ranOn, GetCurrentThreadId());
    // Restarting reuses the task; the new result replaces the old one.
    task.Start([] { return false; });
    EXPECT_FALSE(task.Join());
}

// Every call runs on the one kept thread, each result is the last call's, a start while a call
// runs waits for it, and the destructor ends the thread while a call is still running.
TEST(ReusableTask, RunsEveryCallOnOneKeptThread) {
    auto task = std::make_unique<Ntfs::ReusableTask>();
    std::vector<DWORD> ranOn;
    for (int i = 0; i < 3; ++i) {
        task->Start([&ranOn, i] {
            ranOn.push_back(GetCurrentThreadId());
            // The results alternate true, false, true, so one left over from the previous call
            // would be noticed.
            return i % 2 == 0;
        });
        EXPECT_TRUE(task->IsActive());
        EXPECT_EQ(task->Join(), i % 2 == 0);
        EXPECT_FALSE(task->IsActive());
    }
    ASSERT_EQ(ranOn.size(), 3u);
    EXPECT_NE(ranOn[0], GetCurrentThreadId());
    EXPECT_EQ(ranOn[1], ranOn[0]);
    EXPECT_EQ(ranOn[2], ranOn[0]);

    std::atomic<int> calls{0};
    task->Start([&calls] {
        Sleep(50);
        return ++calls == 1;
    });
    // If this call did not wait for the sleeping one, it would raise the count to 1 and return
    // false.
    task->Start([&calls] { return ++calls == 2; });
    EXPECT_TRUE(task->Join()) << "the second call ran after the first";
    task->Start([&calls] {
        Sleep(50);
        return ++calls == 3;
    });
    // Ends the thread while calls still exists. It is declared after task, so it would otherwise
    // be destroyed first, with the job still using it.
    task.reset();
    EXPECT_EQ(calls.load(), 3);
}

TEST(StopToken, EmptyNeverStopsAndSharedFlagStops) {
    EXPECT_FALSE(Ntfs::StopToken().Stopped());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Ntfs::StopToken token(flag);
    // Both tokens are made before the flag is set, which shows that copies share the flag and do
    // not keep its value.
    Ntfs::StopToken copy = token;
    EXPECT_FALSE(copy.Stopped());
    *flag = true;
    EXPECT_TRUE(token.Stopped());
    EXPECT_TRUE(copy.Stopped());
}

TEST(WorkerThread, RunsTheJobAndJoins) {
    WorkerThread worker;
    std::atomic<int> runs{0};
    worker.Start([&] { ++runs; });
    // The handle stays set until Join(), even if the short job has already ended.
    ASSERT_NE(worker.Handle(), nullptr);
    worker.Join();
    EXPECT_EQ(worker.Handle(), nullptr);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ProcessorCount, IsAtLeastOne) {
    EXPECT_GE(Ntfs::ProcessorCount(), 1);
}

} // namespace
