// Windows backend of the message queues: the thread's own Win32 queue, and a
// message-only window whose window procedure hands posted messages to the
// caller's procedure.
#include "platform/MessageQueue.h"

#include <windows.h>

#include <mutex>

namespace plat {
namespace {

constexpr wchar_t kWindowClass[] = L"DuzazIduduziMessageWindow";

Message FromNative(const MSG& msg) {
    return Message{msg.hwnd, msg.message, static_cast<uintptr_t>(msg.wParam), static_cast<intptr_t>(msg.lParam)};
}

// The caller's procedure sits in the window's user data from just after
// creation until just before destruction, so it sees the messages posted or
// sent to the window in between, as on POSIX, and none of the window
// manager's own creation and destruction traffic.
LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<WindowProc>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!proc) return DefWindowProcW(hwnd, message, wParam, lParam);
    return proc(hwnd, message, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam));
}

// The module that holds this code, so that the class belongs to it and not
// to the host program.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&MessageWindowProc), &module);
    return module;
}

// The class is registered while windows of it exist and unregistered with the
// last one: a class left behind by an unloaded module would point at code
// that is gone.
std::mutex g_classMutex;
size_t g_liveWindows = 0;

bool AcquireClass() {
    std::lock_guard<std::mutex> lock(g_classMutex);
    if (g_liveWindows == 0) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MessageWindowProc;
        wc.hInstance = OwnModule();
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    ++g_liveWindows;
    return true;
}

void ReleaseClass() {
    std::lock_guard<std::mutex> lock(g_classMutex);
    if (g_liveWindows > 0 && --g_liveWindows == 0) UnregisterClassW(kWindowClass, OwnModule());
}

}  // namespace

bool PeekThreadMessage(Message* message) {
    MSG msg{};
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) return false;
    if (message) *message = FromNative(msg);
    return true;
}

int RetrieveMessage(Message* message) {
    if (!message) return -1;
    MSG msg{};
    const BOOL result = GetMessageW(&msg, nullptr, 0, 0);
    if (result == -1) return -1;
    *message = FromNative(msg);
    return result == 0 ? 0 : 1;
}

bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // No thread has identifier 0; wine would take it for the calling thread,
    // so that a request to a thread never started would land in the caller's
    // own queue.
    if (threadId == 0) return false;
    return PostThreadMessageW(threadId, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != FALSE;
}

// Windows posts by identifier, which a thread keeps while a handle to it is
// open: the look-up is the system's own.
ThreadQueue ThreadQueue::Of(uint32_t threadId) {
    ThreadQueue found;
    found.threadId_ = threadId;
    return found;
}

bool ThreadQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
    return PostToThread(threadId_, message, wParam, lParam);
}

void TranslateAndDispatch(const Message* message) {
    if (!message) return;
    MSG msg{};
    msg.hwnd = static_cast<HWND>(message->window);
    msg.message = message->message;
    msg.wParam = static_cast<WPARAM>(message->wParam);
    msg.lParam = static_cast<LPARAM>(message->lParam);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void PostQuit(int exitCode) { PostQuitMessage(exitCode); }

Window CreateMessageWindow(WindowProc proc) {
    if (!AcquireClass()) return nullptr;
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, OwnModule(), nullptr);
    if (!hwnd) {
        ReleaseClass();
        return nullptr;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(proc));
    return hwnd;
}

void DestroyMessageWindow(Window window) {
    if (!window) return;
    HWND hwnd = static_cast<HWND>(window);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (DestroyWindow(hwnd)) ReleaseClass();
}

bool PostToWindow(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) return false;
    return PostMessageW(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) !=
           FALSE;
}

}  // namespace plat
