/*
 * Tests KXCriticalSection and KXEvent with real threads. Whether a lock is free is checked from a
 * fresh thread, because the owning thread would just take it again. Event tests start blocked
 * waiters with RunWaiters, then set or close the event and count how many Waits returned true and
 * how many returned false.
 */
#include "kx_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs TryLock on a separate thread that is joined at once, and gives the lock back straight away
// if it got it, so the check leaves the lock as it found it.
bool TryLockFromAnotherThread(KXCriticalSection& lock)
{
    bool taken = false;
    std::thread([&] {
        taken = lock.TryLock();
        if (taken)
            lock.Unlock();
    }).join();
    return taken;
}

TEST(KxCriticalSection, IsRecursiveAndNeedsMatchingUnlocks)
{
    KXCriticalSection lock;
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());  // the owner may lock again
    EXPECT_FALSE(TryLockFromAnotherThread(lock));
    // Two Locks need two Unlocks; after only one, other threads are still kept out.
    lock.Unlock();
    EXPECT_FALSE(TryLockFromAnotherThread(lock));
    lock.Unlock();
    EXPECT_TRUE(TryLockFromAnotherThread(lock));
}

TEST(KxCriticalSection, CopyGetsItsOwnUnlockedMutex)
{
    // Copy-constructing from a lock that is held gives a lock nobody holds. Copy-assigning leaves
    // the target as it was, and the original stays held until its own Unlock.
    KXCriticalSection original(4000);
    original.Lock();
    KXCriticalSection copy(original);
    EXPECT_TRUE(TryLockFromAnotherThread(copy));
    copy = original;  // assignment changes nothing
    EXPECT_TRUE(TryLockFromAnotherThread(copy));
    EXPECT_FALSE(TryLockFromAnotherThread(original));
    original.Unlock();
}

// Starts waiters, calls release, and returns how many Waits returned true and false.
template <class Release>
std::pair<int, int> RunWaiters(KXEvent& event, int waiters, Release release)
{
    // Each waiter adds to one of these when its Wait returns. release receives released so it can
    // wait for wakeups before it closes the event.
    std::atomic<int> released{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] { (event.Wait() ? released : refused)++; });
    release(released);
    for (std::thread& t : threads)
        t.join();
    return {released.load(), refused.load()};
}

void WaitFor(const std::atomic<int>& counter, int value)
{
    while (counter.load() < value)
        std::this_thread::yield();
}

// Three waiters, one Set. The release waits until one waiter has counted itself, because a Close
// before that could send all three back with false. The Close then releases the other two with
// false.
TEST(KxEvent, AutoResetReleasesExactlyOneWaiterPerSet)
{
    KXEvent event(false);
    const auto [released, refused] = RunWaiters(event, 3, [&](std::atomic<int>& count) {
        event.Set();
        WaitFor(count, 1);
        event.Close();  // the rest leave with false
    });
    EXPECT_EQ(released, 1);
    EXPECT_EQ(refused, 2);
}

// With manual reset, one Set releases all three waiters, and a later Wait returns true at once.
// After Rest clears the event, new waiters block until Close returns them false.
TEST(KxEvent, ManualResetReleasesEveryWaiterUntilRest)
{
    KXEvent event(true);
    const auto [released, refused] = RunWaiters(event, 3, [&](std::atomic<int>&) { event.Set(); });
    EXPECT_EQ(released, 3);
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(event.Wait());  // stays signalled
    event.Rest();
    const auto after = RunWaiters(event, 2, [&](std::atomic<int>&) { event.Close(); });
    EXPECT_EQ(after.first, 0);
    EXPECT_EQ(after.second, 2);
}

// Close wins even over an event that is already set, and it lasts: every later Wait returns false.
TEST(KxEvent, CloseWinsOverASignal)
{
    KXEvent event(false);
    event.Set();
    event.Close();
    EXPECT_FALSE(event.Wait());
    EXPECT_FALSE(event.Wait());

    KXEvent signalled(false);
    signalled.Set();
    EXPECT_TRUE(signalled.Wait());
    signalled.Set();
    signalled.Rest();
    // The copy is taken after Rest, then set and waited on by itself.
    KXEvent copy(signalled);
    copy.Set();
    EXPECT_TRUE(copy.Wait());
    signalled.Close();
    EXPECT_FALSE(signalled.Wait());
}

}  // namespace
