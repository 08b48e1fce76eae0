// Per-thread message queues with the Windows semantics: a thread gets its queue
// on its first peek, posting to a thread without one fails, retrieval blocks,
// and messages addressed to a window are kept apart from thread messages and
// go to the window's procedure when dispatched.
// Maps onto PeekMessageW(PM_NOREMOVE), GetMessageW, PostThreadMessageW,
// TranslateMessage + DispatchMessageW, PostQuitMessage.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

using Window = void*;

struct Message {
    Window window;  // null for a thread message
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

constexpr uint32_t kQuitMessage = 0x0012;  // WM_QUIT
constexpr uint32_t kUserMessage = 0x0400;  // WM_USER

// Looks at the queue without removing anything; creates the queue.
[[nodiscard]] bool PeekThreadMessage(Message* message);
// Blocks until a message arrives: > 0 a message, 0 the quit message, -1 failure.
int RetrieveMessage(Message* message);
[[nodiscard]] bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

namespace posix {
struct MessageQueueObject;
}

// One thread's queue, found once for many posts to it: PostToThread without a
// look-up per post. It reaches only the thread it was found for: once that
// thread has ended, posting fails, even where another thread has been given
// its identifier since.
class ThreadQueue {
public:
    ThreadQueue() = default;
    // The thread's queue as it is now; one never made (no peek yet) stays
    // empty, and posting to it fails.
    [[nodiscard]] static ThreadQueue Of(uint32_t threadId);
    [[nodiscard]] bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const;

private:
#if defined(_WIN32)
    uint32_t threadId_ = 0;
#else
    std::shared_ptr<posix::MessageQueueObject> queue_;
#endif
};

void TranslateAndDispatch(const Message* message);
void PostQuit(int exitCode);

using WindowProc = intptr_t (*)(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A message-only window owned by the calling thread (HWND_MESSAGE on Windows).
Window CreateMessageWindow(WindowProc proc);
void DestroyMessageWindow(Window window);
[[nodiscard]] bool PostToWindow(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace plat
