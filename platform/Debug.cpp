#include "platform/Debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plat {
namespace {

std::mutex& DebugMutex() {
    static std::mutex m;
    return m;
}

DebugObserver& Observer() {
    static DebugObserver observer;
    return observer;
}

// Mirrors whether Observer() is set, for DebugOutputWanted without the lock.
std::atomic<bool> g_observed{false};

#if defined(_WIN32)
// The file's name as given: a narrow one would pass through the ANSI code page.
using PathChar = wchar_t;
const PathChar* DebugTarget() { return _wgetenv(L"FX_DEBUG_OUTPUT"); }
std::FILE* OpenForAppend(const PathChar* path) { return _wfopen(path, L"ab"); }
#else
using PathChar = char;
const PathChar* DebugTarget() { return std::getenv("FX_DEBUG_OUTPUT"); }
std::FILE* OpenForAppend(const PathChar* path) { return std::fopen(path, "ab"); }
#endif

void AppendToDebugFile(std::u16string_view line) {
    const PathChar* target = DebugTarget();
    if (!target || !*target) return;
    std::string text = ToUtf8(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    if (target[0] == '-' && target[1] == 0) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    }
    if (std::FILE* f = OpenForAppend(target)) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void DebugOutput(std::u16string_view line) noexcept {
    // Written from destructors and cleanups too: a line that cannot be built
    // for want of memory is dropped, never thrown.
    try {
#if defined(_WIN32)
        std::wstring wide(line.begin(), line.end());
        OutputDebugStringW(wide.c_str());
#endif
        std::lock_guard<std::mutex> lock(DebugMutex());
        AppendToDebugFile(line);
        if (Observer()) Observer()(line);
    } catch (...) {
    }
}

bool DebugOutputWanted() noexcept {
#if defined(_WIN32)
    return true;
#else
    static const bool toTarget = [] {
        const PathChar* target = DebugTarget();
        return target && *target;
    }();
    return toTarget || g_observed.load(std::memory_order_acquire);
#endif
}

void SetDebugObserverForTesting(DebugObserver observer) {
    std::lock_guard<std::mutex> lock(DebugMutex());
    Observer() = std::move(observer);
    g_observed.store(static_cast<bool>(Observer()), std::memory_order_release);
}

}  // namespace plat
