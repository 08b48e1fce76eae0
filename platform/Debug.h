// Debugger output. On Windows each line goes to OutputDebugStringW. On every
// platform, when FX_DEBUG_OUTPUT names a file, the line is also appended to it
// as UTF-8 with a line feed added when missing; "-" means standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plat {

void DebugOutput(std::u16string_view line) noexcept;

// Whether a line written now goes anywhere, for callers that would build one
// for every request: always on Windows (a debugger or a viewer may listen),
// else while an observer is set or when FX_DEBUG_OUTPUT named a target at the
// first question (read once: the environment is the process's start-up
// setting, and a read per request is not free).
[[nodiscard]] bool DebugOutputWanted() noexcept;

// Sees every debugger line in-process; tests use it. Empty function removes.
using DebugObserver = std::function<void(std::u16string_view)>;
void SetDebugObserverForTesting(DebugObserver observer);

}  // namespace plat
