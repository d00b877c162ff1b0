/*
 * Pins the starting values of the scan, imaging and recovery states, so that a poll made before
 * any work is done reads zero progress and no finish. The lock-free checks hold at compile time;
 * the tests each build a fresh state and read it on one thread.
 */
#include <gtest/gtest.h>

#include <memory>

#include "storage/run_states.h"

namespace {

// The user interface polls these without locking, so 64-bit counters must never be torn.
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);

TEST(RunStates, FreshScanStateIsRunningAndNotFailed) {
    auto state = std::make_shared<Ntfs::ScanState>();
    EXPECT_EQ(state->phase.load(), Ntfs::ScanPhase::Structures);
    EXPECT_EQ(state->scanDone.load(), 0u);
    EXPECT_EQ(state->scanTotal.load(), 0u);
    EXPECT_EQ(state->stepDone.load(), 0u);
    EXPECT_EQ(state->carveTotal.load(), 0u);
    EXPECT_EQ(state->carvedCount.load(), 0);
    EXPECT_EQ(state->readFailures.load(), 0u);
    EXPECT_FALSE(state->finished.load());
    EXPECT_FALSE(state->stopped.load());
    EXPECT_FALSE(state->deep);
    EXPECT_TRUE(state->message.empty());
    EXPECT_TRUE(state->entries.empty());
    // The lock starts free: a try-lock (as the user interface does) succeeds.
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&state->lock));
    // Reached only with the lock held, since a failed ASSERT_TRUE leaves the test first.
    ReleaseSRWLockExclusive(&state->lock);
}

TEST(RunStates, ImagingStartsInTheFirstPass) {
    Ntfs::ImageState state;
    // Passes count from 1, while the byte counter starts at 0.
    EXPECT_EQ(state.pass.load(), 1);
    EXPECT_EQ(state.bytesDone.load(), 0u);
    EXPECT_FALSE(state.finished.load());
}

TEST(RunStates, RecoveryStartsEmpty) {
    Ntfs::RecoverState state;
    EXPECT_EQ(state.recovered.load(), 0);
    EXPECT_EQ(state.bytesTotal.load(), 0u);
    EXPECT_TRUE(state.results.empty());
    Ntfs::RecoverState::Result result;
    // A result starts as intact, so whoever finds damage has to set the status.
    EXPECT_EQ(result.status, Ntfs::ResultStatus::Intact);
    EXPECT_EQ(result.size, 0u);
}

} // namespace
