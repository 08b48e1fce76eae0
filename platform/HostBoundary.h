// What no host-facing slot may let out: an exception. The host is not built
// with our runtime and cannot catch it, so an allocation failure in a string
// build would end the host. Each slot that does more than read a field runs
// its body through Guarded, which turns any exception into the slot's own
// failure value (FX_E_FAIL, false, null); what the body holds is released by
// its own destructors on the way out.
#pragma once

#include <utility>

namespace plat {

template <class Result, class Body>
Result Guarded(Result failure, Body&& body) noexcept {
    try {
        return static_cast<Result>(std::forward<Body>(body)());
    } catch (...) {
        return failure;
    }
}

// For the few slots that return nothing.
template <class Body>
void Guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace plat
