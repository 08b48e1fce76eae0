// Conformance of the kernel objects: the same contract on every backend, since
// the SDK thread's request channel is built on exactly these semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Sync.h"

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace {

using plat::WaitResult;
using Clock = std::chrono::steady_clock;

// A short wait that must time out; long enough to see a wrong wake-up.
constexpr uint32_t kShortMs = 30;

uint32_t SignalAndReturn(void* event) {
    EXPECT_TRUE(plat::SignalEvent(event));
    return 0;
}

TEST(AutoResetEvent, EachWaitConsumesOneSignal) {
    // Signals given before the waits, then the results of waits with time-out 0.
    struct Case {
        const char* what;
        int signals;
        std::vector<WaitResult> waits;
    };
    const Case cases[] = {
        {"created unset", 0, {WaitResult::TimedOut}},
        {"one signal, one wait", 1, {WaitResult::Signaled, WaitResult::TimedOut}},
        {"signals do not add up", 3, {WaitResult::Signaled, WaitResult::TimedOut, WaitResult::TimedOut}},
    };
    for (const auto& c : cases) {
        plat::UniqueHandle event(plat::CreateAutoResetEvent());
        ASSERT_TRUE(event) << c.what;
        for (int i = 0; i < c.signals; ++i) ASSERT_TRUE(plat::SignalEvent(event.get())) << c.what;
        for (size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_EQ(plat::WaitFor(event.get(), 0), c.waits[i]) << c.what << ", wait " << i;
    }
}

TEST(AutoResetEvent, TimedWaitTimesOutAfterItsLimit) {
    plat::UniqueHandle event(plat::CreateAutoResetEvent());
    const auto start = Clock::now();
    EXPECT_EQ(plat::WaitFor(event.get(), kShortMs), WaitResult::TimedOut);
    // Only the lower bound is a correctness matter: the wait did wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortMs - 10));
}

TEST(AutoResetEvent, SignalFromAnotherThreadWakesAnInfiniteWait) {
    plat::UniqueHandle event(plat::CreateAutoResetEvent());
    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(SignalAndReturn, event.get(), &id));
    ASSERT_TRUE(thread);
    EXPECT_EQ(plat::WaitFor(event.get(), plat::kInfinite), WaitResult::Signaled);
    EXPECT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
}

TEST(AutoResetEvent, OneSignalReleasesOneOfTwoWaiters) {
    plat::UniqueHandle event(plat::CreateAutoResetEvent());
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(plat::WaitFor(event.get(), plat::kInfinite), WaitResult::Signaled);
            ++released;
        });
    EXPECT_TRUE(plat::SignalEvent(event.get()));
    while (released.load() == 0) std::this_thread::yield();
    // The one release took the signal: none is left for a third waiter, and
    // the other waiter is still held until its own signal.
    EXPECT_EQ(plat::WaitFor(event.get(), 0), WaitResult::TimedOut);
    EXPECT_EQ(released.load(), 1);
    EXPECT_TRUE(plat::SignalEvent(event.get()));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(KernelHandles, NullHandlesFailWithoutHarm) {
    EXPECT_FALSE(plat::SignalEvent(nullptr));
    EXPECT_EQ(plat::WaitFor(nullptr, 0), WaitResult::Failed);
    plat::CloseKernelHandle(nullptr);
}

// Thread fixture: the thread blocks on `go` until released, then records its
// own identifier and sets `done`.
struct ThreadState {
    plat::UniqueHandle go{plat::CreateAutoResetEvent()};
    plat::UniqueHandle done{plat::CreateAutoResetEvent()};
    std::atomic<uint32_t> seenId{0};
    std::atomic<bool> finished{false};
};

uint32_t RecordAndEnd(void* argument) {
    auto* state = static_cast<ThreadState*>(argument);
    plat::WaitFor(state->go.get(), plat::kInfinite);
    state->seenId = plat::CurrentThreadId();
    state->finished = true;
    EXPECT_TRUE(plat::SignalEvent(state->done.get()));
    return 0;
}

TEST(Threads, WaitOnAThreadReturnsWhenItEndsAndStaysSignaled) {
    ThreadState state;
    plat::UniqueHandle thread(plat::StartThread(RecordAndEnd, &state, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(plat::WaitFor(thread.get(), kShortMs), WaitResult::TimedOut);  // still blocked on go
    EXPECT_TRUE(plat::SignalEvent(state.go.get()));
    EXPECT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(state.finished);
    // Unlike an event, an ended thread satisfies every later wait.
    EXPECT_EQ(plat::WaitFor(thread.get(), 0), WaitResult::Signaled);
    EXPECT_EQ(plat::WaitFor(thread.get(), 0), WaitResult::Signaled);
}

TEST(Threads, IdentifiersAreTheThreadsOwnAndDistinct) {
    ThreadState a, b;
    uint32_t idA = 0, idB = 0;
    plat::UniqueHandle threadA(plat::StartThread(RecordAndEnd, &a, &idA));
    plat::UniqueHandle threadB(plat::StartThread(RecordAndEnd, &b, &idB));
    ASSERT_TRUE(threadA && threadB);
    EXPECT_TRUE(plat::SignalEvent(a.go.get()));
    EXPECT_TRUE(plat::SignalEvent(b.go.get()));
    ASSERT_EQ(plat::WaitFor(threadA.get(), plat::kInfinite), WaitResult::Signaled);
    ASSERT_EQ(plat::WaitFor(threadB.get(), plat::kInfinite), WaitResult::Signaled);
    EXPECT_NE(idA, 0u);
    EXPECT_EQ(a.seenId.load(), idA);
    EXPECT_EQ(b.seenId.load(), idB);
    EXPECT_NE(idA, idB);
    EXPECT_NE(idA, plat::CurrentThreadId());
    EXPECT_EQ(plat::CurrentThreadId(), plat::CurrentThreadId());
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
    ThreadState state;
    plat::CloseKernelHandle(plat::StartThread(RecordAndEnd, &state, nullptr));
    EXPECT_TRUE(plat::SignalEvent(state.go.get()));
    EXPECT_EQ(plat::WaitFor(state.done.get(), plat::kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(state.finished);
}

// Thread fixture for the processor preference: on each `go` the thread
// records where it runs and on how many processors it may run.
struct PlacementState {
    plat::UniqueHandle go{plat::CreateAutoResetEvent()};
    plat::UniqueHandle seen{plat::CreateAutoResetEvent()};
    std::atomic<int> cpu{-1};
    std::atomic<int> allowed{0};
    std::atomic<bool> stop{false};
};

uint32_t ReportPlacement(void* argument) {
    auto* state = static_cast<PlacementState*>(argument);
    for (;;) {
        plat::WaitFor(state->go.get(), plat::kInfinite);
        if (state->stop) return 0;
#if !defined(_WIN32)
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) state->allowed = CPU_COUNT(&set);
        state->cpu = sched_getcpu();
#endif
        EXPECT_TRUE(plat::SignalEvent(state->seen.get()));
    }
}

TEST(Threads, ProcessorPreferenceTakesTheCallersProcessorAndIsReleased) {
    EXPECT_FALSE(plat::PreferCallersProcessor(nullptr));
    EXPECT_FALSE(plat::ReleaseProcessorPreference(nullptr));

    PlacementState state;
    plat::UniqueHandle thread(plat::StartThread(ReportPlacement, &state, nullptr));
    ASSERT_TRUE(thread);
    auto look = [&] {
        EXPECT_TRUE(plat::SignalEvent(state.go.get()));
        EXPECT_EQ(plat::WaitFor(state.seen.get(), plat::kInfinite), WaitResult::Signaled);
    };
    look();
    const int freely = state.allowed;

    // The caller stays on one processor for the test, so that "the caller's
    // processor" names one processor.
    std::thread caller([&] {
#if !defined(_WIN32)
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(sched_getcpu(), &here);
        ASSERT_EQ(sched_setaffinity(0, sizeof here, &here), 0);
#endif
        ASSERT_TRUE(plat::PreferCallersProcessor(thread.get()));
        ASSERT_TRUE(plat::PreferCallersProcessor(thread.get()));  // again: no change
        look();
#if !defined(_WIN32)
        EXPECT_EQ(state.cpu.load(), sched_getcpu());
        EXPECT_EQ(state.allowed.load(), 1);
#endif
        EXPECT_TRUE(plat::ReleaseProcessorPreference(thread.get()));
        EXPECT_TRUE(plat::ReleaseProcessorPreference(thread.get()));  // nothing left to undo
        look();
        EXPECT_EQ(state.allowed.load(), freely);
    });
    caller.join();

    state.stop = true;
    EXPECT_TRUE(plat::SignalEvent(state.go.get()));
    EXPECT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
}

TEST(CriticalSection, ReentrantOnItsOwnerAndExclusiveForOthers) {
    plat::CriticalSection cs;
    std::atomic<bool> entered{false};
    plat::UniqueHandle inside(plat::CreateAutoResetEvent());
    cs.Enter();
    cs.Enter();  // the owner enters again without blocking
    std::thread other([&] {
        plat::CriticalSectionLock lock(cs);
        entered = true;
        EXPECT_TRUE(plat::SignalEvent(inside.get()));
    });
    cs.Leave();
    // Still held once: the other thread must not get in.
    EXPECT_EQ(plat::WaitFor(inside.get(), kShortMs), WaitResult::TimedOut);
    EXPECT_FALSE(entered);
    cs.Leave();
    EXPECT_EQ(plat::WaitFor(inside.get(), plat::kInfinite), WaitResult::Signaled);
    other.join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSection, SerialisesUpdates) {
    plat::CriticalSection cs;
    uint64_t counter = 0;  // deliberately not atomic
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                plat::CriticalSectionLock lock(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
}

class TickCount : public ::testing::Test {
protected:
    void TearDown() override { plat::SetTickOffsetForTesting(0); }
};

TEST_F(TickCount, OffsetMovesTheCounter) {
    plat::SetTickOffsetForTesting(0);
    const uint32_t before = plat::TickCount();
    plat::SetTickOffsetForTesting(0x40000000u);
    const uint32_t moved = plat::TickCount();
    plat::SetTickOffsetForTesting(0);
    const uint32_t after = plat::TickCount();
    EXPECT_GE(static_cast<uint32_t>(moved - before), 0x40000000u);
    EXPECT_LE(static_cast<uint32_t>(moved - before), static_cast<uint32_t>(0x40000000u + (after - before)));
}

TEST_F(TickCount, WrapsAroundAndUnsignedDifferencesStayRight) {
    // Put the counter 40 ms before its wrap; again if this thread was held
    // so long that it wrapped before the first reading.
    uint32_t start = 0;
    do {
        plat::SetTickOffsetForTesting(0);
        plat::SetTickOffsetForTesting(0u - plat::TickCount() - 40u);
        start = plat::TickCount();
    } while (start < 0x80000000u);
    uint32_t end = start;
    while ((end = plat::TickCount()) >= start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Wrapped: the unsigned difference is the time that passed.
    const uint32_t elapsed = end - start;
    EXPECT_GE(elapsed, 0u - start);
    EXPECT_LT(elapsed, 60000u);
}

}  // namespace
