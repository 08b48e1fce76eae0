// Per-thread message queues with the Windows semantics: a thread gets its queue
// on its first peek, posting to a thread without one fails, retrieval blocks,
// and messages addressed to a window are kept apart from thread messages and
// go to the window's procedure when dispatched.
// Maps onto PeekMessageW(PM_NOREMOVE), GetMessageW, PostThreadMessageW,
// TranslateMessage + DispatchMessageW, PostQuitMessage.
#pragma once

#include <cstdint>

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
void TranslateAndDispatch(const Message* message);
void PostQuit(int exitCode);

using WindowProc = intptr_t (*)(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A message-only window owned by the calling thread (HWND_MESSAGE on Windows).
Window CreateMessageWindow(WindowProc proc);
void DestroyMessageWindow(Window window);
[[nodiscard]] bool PostToWindow(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace plat
