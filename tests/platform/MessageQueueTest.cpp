// Conformance of the thread message queues and message-only windows: queue
// creation on the first peek, posting rules, ordering, the quit message, and
// window messages kept apart from thread messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Sync.h"

namespace {

using plat::Message;
using plat::WaitResult;

// kRequest carries a test value in wParam. kStop is an ordinary posted message as well; it ends a
// loop because the receiving code here acts on it.
constexpr uint32_t kRequest = plat::kUserMessage + 1;
constexpr uint32_t kStop = plat::kUserMessage + 2;

// A thread that makes its queue only when told, then collects thread messages
// until kStop.
struct LateQueueThread {
    // The test signals makeQueue after its first post, and the thread answers with queueReady
    // after its first peek. Each post therefore happens at a known moment before or after the
    // queue exists.
    plat::UniqueHandle makeQueue{plat::CreateAutoResetEvent()};
    plat::UniqueHandle queueReady{plat::CreateAutoResetEvent()};
    // Filled by the thread and read by the test after it has waited for the thread's end, so it
    // needs no lock.
    std::vector<Message> received;
    int lastResult = 99;
};

uint32_t LateQueueMain(void* argument) {
    auto* t = static_cast<LateQueueThread*>(argument);
    plat::WaitFor(t->makeQueue.get(), plat::kInfinite);
    (void)plat::PeekThreadMessage(nullptr);  // makes the queue
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(plat::SignalEvent(t->queueReady.get()));
    Message m{};
    // The result is positive for an ordinary message, 0 for the quit message and -1 on failure.
    // This loop normally leaves through kStop, so no quit is posted.
    while ((t->lastResult = plat::RetrieveMessage(&m)) > 0) {
        t->received.push_back(m);
        if (m.message == kStop) break;
    }
    return 0;
}

TEST(ThreadQueue, PostingFailsUntilTheThreadHasPeeked) {
    LateQueueThread state;
    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(LateQueueMain, &state, &id));
    ASSERT_TRUE(thread);
    // The thread is still held at makeQueue, so this post cannot race with the creation of the
    // queue.
    EXPECT_FALSE(plat::PostToThread(id, kRequest, 1, 2));  // no queue yet
    EXPECT_TRUE(plat::SignalEvent(state.makeQueue.get()));
    ASSERT_EQ(plat::WaitFor(state.queueReady.get(), plat::kInfinite), WaitResult::Signaled);
    EXPECT_TRUE(plat::PostToThread(id, kRequest, 3, 4));
    EXPECT_TRUE(plat::PostToThread(id, kStop, 0, 0));
    ASSERT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
    // The message posted before the queue existed is lost, not delayed.
    ASSERT_EQ(state.received.size(), 2u);
    EXPECT_EQ(state.received[0].message, kRequest);
    EXPECT_EQ(state.received[0].wParam, 3u);
    EXPECT_EQ(state.received[0].lParam, 4);
    EXPECT_EQ(state.received[0].window, nullptr);
    // An ended thread takes no more messages (its handle, still open, keeps
    // the identifier from being reused).
    EXPECT_FALSE(plat::PostToThread(id, kRequest, 0, 0));
}

TEST(ThreadQueue, AQueueFoundOnceTakesPostsUntilItsThreadEnds) {
    LateQueueThread state;
    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(LateQueueMain, &state, &id));
    ASSERT_TRUE(thread);
    // Found before the thread made its queue: it stays empty.
    EXPECT_FALSE(plat::ThreadQueue::Of(id).Post(kRequest, 0, 0));
    EXPECT_FALSE(plat::ThreadQueue().Post(kRequest, 0, 0));
    EXPECT_TRUE(plat::SignalEvent(state.makeQueue.get()));
    ASSERT_EQ(plat::WaitFor(state.queueReady.get(), plat::kInfinite), WaitResult::Signaled);
    const plat::ThreadQueue queue = plat::ThreadQueue::Of(id);
    for (uintptr_t n = 1; n <= 3; ++n) EXPECT_TRUE(queue.Post(kRequest, n, 0));
    EXPECT_TRUE(queue.Post(kStop, 0, 0));
    ASSERT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
    ASSERT_EQ(state.received.size(), 4u);
    for (uintptr_t n = 0; n < 3; ++n) EXPECT_EQ(state.received[n].wParam, n + 1);
    // Held past its thread's end, the queue takes nothing more.
    EXPECT_FALSE(queue.Post(kRequest, 0, 0));
}

// A worker in the shape of the SDK thread: peek, announce, then handle
// requests one by one until a stop request makes it post itself the quit.
struct Worker {
    plat::UniqueHandle started{plat::CreateAutoResetEvent()};
    std::vector<uintptr_t> codes;
    // Stays -1 if the thread never gets to its end, and becomes -2 if the loop ended on anything
    // but the quit message.
    int exitCode = -1;
};

uint32_t WorkerMain(void* argument) {
    auto* w = static_cast<Worker*>(argument);
    (void)plat::PeekThreadMessage(nullptr);  // makes the queue
    EXPECT_TRUE(plat::SignalEvent(w->started.get()));
    Message m{};
    int r;
    while ((r = plat::RetrieveMessage(&m)) > 0) {
        if (m.message == kRequest) w->codes.push_back(m.wParam);
        // Posting the quit does not leave the loop; the next retrieval returns 0 and does that.
        if (m.message == kStop) plat::PostQuit(static_cast<int>(m.wParam));
    }
    w->exitCode = r == 0 && m.message == plat::kQuitMessage ? static_cast<int>(m.wParam) : -2;
    return 0;
}

TEST(ThreadQueue, RequestsFromAnotherThreadArriveInOrderAndQuitEndsTheLoop) {
    Worker w;
    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(WorkerMain, &w, &id));
    ASSERT_TRUE(thread);
    // Posting before this signal could fail, as the worker might not have its queue yet.
    ASSERT_EQ(plat::WaitFor(w.started.get(), plat::kInfinite), WaitResult::Signaled);
    for (uintptr_t code = 1; code <= 50; ++code) ASSERT_TRUE(plat::PostToThread(id, kRequest, code, 0));
    // The 7 travels in wParam to PostQuit, comes back in the quit message's wParam and ends up in
    // exitCode.
    ASSERT_TRUE(plat::PostToThread(id, kStop, 7, 0));
    ASSERT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
    ASSERT_EQ(w.codes.size(), 50u);
    for (uintptr_t i = 0; i < 50; ++i) EXPECT_EQ(w.codes[i], i + 1);
    EXPECT_EQ(w.exitCode, 7);
}

// The channel's hand-over, many times: a post wakes the worker, its signal
// wakes the poster. A wake-up lost on either side hangs the test.
struct Echo {
    plat::UniqueHandle started{plat::CreateAutoResetEvent()};
    plat::UniqueHandle done{plat::CreateAutoResetEvent()};
    uintptr_t last = 0;
};

uint32_t EchoMain(void* argument) {
    auto* e = static_cast<Echo*>(argument);
    (void)plat::PeekThreadMessage(nullptr);  // makes the queue
    EXPECT_TRUE(plat::SignalEvent(e->started.get()));
    Message m{};
    while (plat::RetrieveMessage(&m) > 0 && m.message != kStop) {
        e->last = m.wParam;
        EXPECT_TRUE(plat::SignalEvent(e->done.get()));
    }
    return 0;
}

TEST(ThreadQueue, HandOversBackAndForthLoseNoWakeUp) {
    Echo e;
    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(EchoMain, &e, &id));
    ASSERT_TRUE(thread);
    ASSERT_EQ(plat::WaitFor(e.started.get(), plat::kInfinite), WaitResult::Signaled);
    const plat::ThreadQueue queue = plat::ThreadQueue::Of(id);
    for (uintptr_t round = 1; round <= 20000; ++round) {
        ASSERT_TRUE(queue.Post(kRequest, round, 0));
        if (round % 2 == 0) {
            ASSERT_EQ(plat::WaitFor(e.done.get(), plat::kInfinite), WaitResult::Signaled);
        } else {
            // In steps, as a request with a progress callback waits.
            while (plat::WaitFor(e.done.get(), 50) != WaitResult::Signaled) {
            }
        }
        ASSERT_EQ(e.last, round);
    }
    ASSERT_TRUE(queue.Post(kStop, 0, 0));
    ASSERT_EQ(plat::WaitFor(thread.get(), plat::kInfinite), WaitResult::Signaled);
}

TEST(ThreadQueue, PeekLooksWithoutRemoving) {
    // A fresh thread starts without a queue, so no message left by another test can be found in
    // it.
    std::thread t([] {
        Message m{};
        EXPECT_FALSE(plat::PeekThreadMessage(&m));  // empty, but now it exists
        ASSERT_TRUE(plat::PostToThread(plat::CurrentThreadId(), kRequest, 5, -6));
        // Two peeks must give the same message. It is cleared in between, so that old content
        // cannot pass for a new answer.
        for (int i = 0; i < 2; ++i) {
            m = Message{};
            ASSERT_TRUE(plat::PeekThreadMessage(&m));
            EXPECT_EQ(m.message, kRequest);
            EXPECT_EQ(m.wParam, 5u);
            EXPECT_EQ(m.lParam, -6);
        }
        m = Message{};
        EXPECT_GT(plat::RetrieveMessage(&m), 0);
        EXPECT_EQ(m.message, kRequest);
        // The retrieval took the message out, so nothing is left to see.
        EXPECT_FALSE(plat::PeekThreadMessage(&m));
    });
    t.join();
}

TEST(ThreadQueue, QuitComesAfterWhatWasPostedBefore) {
    std::thread t([] {
        (void)plat::PeekThreadMessage(nullptr);  // makes the queue
        ASSERT_TRUE(plat::PostToThread(plat::CurrentThreadId(), kRequest, 1, 0));
        // The quit is held back until no posted message is left. Request 2, posted after it, is
        // therefore still retrieved before it.
        plat::PostQuit(3);
        ASSERT_TRUE(plat::PostToThread(plat::CurrentThreadId(), kRequest, 2, 0));
        Message m{};
        // Both posted messages first, then the quit with its exit code.
        ASSERT_EQ(plat::RetrieveMessage(&m), 1);
        EXPECT_EQ(m.wParam, 1u);
        ASSERT_EQ(plat::RetrieveMessage(&m), 1);
        EXPECT_EQ(m.wParam, 2u);
        ASSERT_EQ(plat::RetrieveMessage(&m), 0);
        EXPECT_EQ(m.message, plat::kQuitMessage);
        EXPECT_EQ(m.wParam, 3u);
    });
    t.join();
}

TEST(ThreadQueue, RetrievalBlocksUntilAMessageArrives) {
    std::atomic<uint32_t> id{0};
    plat::UniqueHandle ready(plat::CreateAutoResetEvent());
    std::atomic<bool> posted{false};
    std::thread receiver([&] {
        (void)plat::PeekThreadMessage(nullptr);  // makes the queue
        id = plat::CurrentThreadId();
        EXPECT_TRUE(plat::SignalEvent(ready.get()));
        Message m{};
        EXPECT_EQ(plat::RetrieveMessage(&m), 1);
        EXPECT_TRUE(posted);  // it did not return before the post
        EXPECT_EQ(m.wParam, 42u);
    });
    // No pause before the post: a retrieval that returned early fails the
    // check above whenever it does, and never fails a sound one.
    ASSERT_EQ(plat::WaitFor(ready.get(), plat::kInfinite), WaitResult::Signaled);
    posted = true;
    ASSERT_TRUE(plat::PostToThread(id, kRequest, 42, 0));
    receiver.join();
}

TEST(ThreadQueue, BadArgumentsFail) {
    // A null message gives -1, not 0, so that it cannot be mistaken for the quit; a loop testing
    // for > 0 stops on both.
    EXPECT_EQ(plat::RetrieveMessage(nullptr), -1);
    EXPECT_FALSE(plat::PostToThread(0, kRequest, 0, 0));
    EXPECT_FALSE(plat::PostToWindow(nullptr, kRequest, 0, 0));
    plat::TranslateAndDispatch(nullptr);
}

// What the window procedure saw.
struct Seen {
    plat::Window window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
// The window procedure has no parameter for test data, so it finds the list of its own thread
// through this pointer. A test points it at a local vector and resets it before that vector goes
// out of scope.
thread_local std::vector<Seen>* t_seen = nullptr;

intptr_t RecordingProc(plat::Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Without a list the message is dropped, which lets windows be made with this procedure when
    // nothing is being recorded.
    if (t_seen) t_seen->push_back({window, message, wParam, lParam});
    return 0;
}

TEST(MessageWindow, WindowMessagesAreKeptApartAndGoToTheProcedure) {
    std::thread t([] {
        std::vector<Seen> seen;
        // Set before the window is made, so the later count of one also shows that creating the
        // window sent nothing to the procedure.
        t_seen = &seen;
        (void)plat::PeekThreadMessage(nullptr);  // makes the queue
        plat::Window window = plat::CreateMessageWindow(RecordingProc);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(plat::PostToWindow(window, kRequest, 10, 11));
        ASSERT_TRUE(plat::PostToThread(plat::CurrentThreadId(), kRequest, 20, 21));
        plat::PostQuit(0);

        std::vector<Message> retrieved;
        Message m{};
        while (plat::RetrieveMessage(&m) > 0) {
            retrieved.push_back(m);
            // Every retrieved message is dispatched, the thread message included. That one has no
            // window, so it must not reach the procedure.
            plat::TranslateAndDispatch(&m);
        }
        ASSERT_EQ(retrieved.size(), 2u);
        // Messages are counted by kind, since the test does not rely on the order between window
        // and thread messages.
        size_t windowMessages = 0, threadMessages = 0;
        for (const auto& r : retrieved) {
            if (r.window == window) {
                ++windowMessages;
                EXPECT_EQ(r.wParam, 10u);
            } else {
                ++threadMessages;
                EXPECT_EQ(r.window, nullptr);
                EXPECT_EQ(r.wParam, 20u);
            }
        }
        EXPECT_EQ(windowMessages, 1u);
        EXPECT_EQ(threadMessages, 1u);
        // Only the window message reached the procedure, with its parameters.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].window, window);
        EXPECT_EQ(seen[0].message, kRequest);
        EXPECT_EQ(seen[0].wParam, 10u);
        EXPECT_EQ(seen[0].lParam, 11);
        // Destroyed while the list is still alive, so a message delivered during destruction would
        // have a valid place to go.
        plat::DestroyMessageWindow(window);
        t_seen = nullptr;
    });
    t.join();
}

TEST(MessageWindow, AnotherThreadCanPostToTheWindow) {
    // Written by the owner before it signals and read by the test after its wait; the window
    // itself is made and destroyed on the owner thread.
    std::atomic<plat::Window> window{nullptr};
    plat::UniqueHandle ready(plat::CreateAutoResetEvent());
    std::thread owner([&] {
        std::vector<Seen> seen;
        t_seen = &seen;
        (void)plat::PeekThreadMessage(nullptr);  // makes the queue
        window = plat::CreateMessageWindow(RecordingProc);
        EXPECT_TRUE(plat::SignalEvent(ready.get()));
        // The loop ends as soon as the procedure has recorded a message, so this thread needs no
        // quit message.
        Message m{};
        while (seen.empty() && plat::RetrieveMessage(&m) > 0) plat::TranslateAndDispatch(&m);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].wParam, 99u);
        plat::DestroyMessageWindow(window);
        t_seen = nullptr;
    });
    ASSERT_EQ(plat::WaitFor(ready.get(), plat::kInfinite), WaitResult::Signaled);
    ASSERT_NE(window.load(), nullptr);
    EXPECT_TRUE(plat::PostToWindow(window, kRequest, 99, 0));
    owner.join();
}

TEST(MessageWindow, WindowsCanBeMadeAgainAfterTheLastIsDestroyed) {
    std::thread t([] {
        // Each round has two windows at once and then none. Rounds two and three show that
        // whatever the last destruction released can be set up again.
        for (int round = 0; round < 3; ++round) {
            plat::Window a = plat::CreateMessageWindow(RecordingProc);
            plat::Window b = plat::CreateMessageWindow(RecordingProc);
            ASSERT_NE(a, nullptr) << round;
            ASSERT_NE(b, nullptr) << round;
            EXPECT_NE(a, b);
            plat::DestroyMessageWindow(a);
            plat::DestroyMessageWindow(b);
        }
    });
    t.join();
}

}  // namespace
