#include "platform/Debug.h"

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

void AppendToDebugFile(std::u16string_view line) {
    const char* target = std::getenv("FX_DEBUG_OUTPUT");
    if (!target || !*target) return;
    std::string text = ToUtf8(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    if (target[0] == '-' && target[1] == 0) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    }
    if (std::FILE* f = std::fopen(target, "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void DebugOutput(std::u16string_view line) {
#if defined(_WIN32)
    std::wstring wide(line.begin(), line.end());
    OutputDebugStringW(wide.c_str());
#endif
    std::lock_guard<std::mutex> lock(DebugMutex());
    AppendToDebugFile(line);
    if (Observer()) Observer()(line);
}

void SetDebugObserverForTesting(DebugObserver observer) {
    std::lock_guard<std::mutex> lock(DebugMutex());
    Observer() = std::move(observer);
}

}  // namespace plat
