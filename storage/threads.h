// Threads of the program: the user interface's job thread, the engine's one-function tasks, the
// work pool that runs items on threads of their own, and the run's stop flag.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ntfs {

// Holds a slim reader/writer lock exclusively for its scope (the program never takes one shared).
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock(lock) { AcquireSRWLockExclusive(&lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock); }

private:
    SRWLOCK& lock;
};

// The run's stop flag as the engine sees it. The user interface creates the flag for each job and
// sets it; the engine only reads it. An empty token never reports a stop.
class StopToken {
public:
    StopToken() = default;
    explicit StopToken(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}
    bool Stopped() const { return flag && flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag;
};

// Runs one function returning bool on a thread of its own and keeps its result. Started and joined
// by one owning thread; when no thread can be created the function runs at once on the caller.
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask();

    void Start(std::function<bool()> f);
    bool IsActive() const { return active; }
    // Waits for the thread, returns the function's result and makes the task idle again.
    bool Join();
    // The thread, or null when none is held (the function ran inline).
    HANDLE Thread() const { return thread; }

private:
    static DWORD WINAPI ThreadProc(void* self);
    void CloseThread();

    HANDLE thread = nullptr;
    bool active = false;
    bool result = false;
    std::function<bool()> function;
};

// One thread kept for a series of one-function calls, each started and joined by one owning thread
// like a BackgroundTask's. For work repeated many times a run: under Wine making and joining a
// thread takes about 2.5 ms, handing a kept one the next call about 0.16 ms. When no thread (or
// no event) can be made, every call runs at once on the caller.
class ReusableTask {
public:
    ReusableTask() = default;
    ReusableTask(const ReusableTask&) = delete;
    ReusableTask& operator=(const ReusableTask&) = delete;
    // Joins a call still running and ends the thread.
    ~ReusableTask();

    void Start(std::function<bool()> f);
    bool IsActive() const { return active; }
    // Waits for the call, returns the function's result and makes the task idle again.
    bool Join();
    // Signalled once the call started last has returned (until the next Start); null when calls
    // run on the caller.
    HANDLE Finished() const { return thread ? doneEvent : nullptr; }

private:
    static DWORD WINAPI ThreadProc(void* self);
    void MakeThread();

    HANDLE thread = nullptr;
    HANDLE startEvent = nullptr;
    HANDLE doneEvent = nullptr;
    bool triedThread = false;
    bool quit = false;
    bool active = false;
    bool result = false;
    std::function<bool()> function;
};

// Joins each active task of tasks; true when every one that ran returned true.
bool JoinEach(ReusableTask* tasks, size_t count);

// Up to six work items at once, each on a kept thread of its own, with a byte-cost budget. Used only by
// its owning thread: completions run there (inside Run while it waits, and in JoinAll), never on
// the pool's threads. The owner sets count and costLimit before the first Run.
class WorkPool {
public:
    struct Slot {
        uint64_t cost = 0; // the budget the running item holds; 0 when free
        std::function<void()> completion;
        ReusableTask task;
    };

    // Waits for a slot within the budget, then runs job there; done runs later on this thread.
    void Run(uint64_t cost, std::function<void()> job, std::function<void()> done);
    // Joins every active slot in slot order, running their completions.
    void JoinAll();
    // Waits (running completions) until a slot is free and cost fits the budget beside the items
    // running; returns the slot. A caller that reads an item's bytes first waits here, so that the
    // read never adds to a budget already spent.
    int WaitForSlot(uint64_t cost);

    Slot slots[6];
    int32_t count = 1;
    uint64_t costLimit = 0;

private:
    static bool CallJob(const std::function<void()>& job);
    void JoinSlot(int slot);
};

// The number of processors, at least 1.
int32_t ProcessorCount();

} // namespace Ntfs

// The user interface's job thread: one scan, deep continuation, recovery or imaging run at a time.
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    // Starts job on a new thread; throws std::runtime_error("CreateThread failed") when none starts.
    void Start(std::function<void()> job);
    // Waits for the running thread and releases it. The caller checks that one is held.
    void Join();
    HANDLE Handle() const { return handle; }

private:
    static DWORD WINAPI ThreadProc(void* job);

    HANDLE handle = nullptr;
};
