// A waiter looks for a while before it goes to sleep: a request that the SDK
// thread answers quickly (a small file's copy, a folder listing) comes back
// within the look, and on a virtual machine waking a sleeping thread on
// another core costs tens of microseconds, twice per request. Between looks
// the processor only pauses; it is not given up, since a loop of yields
// spends the core in system calls for nothing. With one usable core there is
// nothing to look for: the thread being waited for cannot run while this one
// looks, so the waiter sleeps at once. The look's length trades wall time for
// CPU time (the README's performance section has the figures): 60 us keeps an
// import of many small files as quick as it was with a loop of yields, where
// 4 us made it half again as slow.
#pragma once

#include <sched.h>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace plat::posix {

constexpr auto kLookBeforeSleeping = std::chrono::microseconds(60);

inline void PauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// Whether this process may run on more than one core; taken once.
inline bool SeveralCores() {
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
        return CPU_COUNT(&set) > 1;
    }();
    return several;
}

// Looks until ready() holds or the time is up; true when it holds.
template <class Ready>
[[nodiscard]] bool LookFor(Ready&& ready) {
    if (ready()) return true;
    if (!SeveralCores()) return false;
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    for (;;) {
        // The clock costs more than a look: read it every few pauses.
        for (int i = 0; i < 32; ++i) {
            PauseProcessor();
            if (ready()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace plat::posix
