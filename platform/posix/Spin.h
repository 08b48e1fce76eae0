// A waiter looks for a few microseconds before it goes to sleep: a request that
// the SDK thread answers at once comes back within that, and waking a thread
// that sleeps costs more than the look. Between looks the processor only
// pauses; it is not given up, since a loop of yields spends the core in system
// calls for nothing when the machine has cores to spare. With one usable core
// there is nothing to look for: the thread being waited for cannot run while
// this one looks, so the waiter sleeps at once. A longer look would also
// catch answers that take longer, saving their wake-ups, but at the price of a
// core kept busy for the whole look (the README's performance section has the
// figures of that trade).
#pragma once

#include <sched.h>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace plat::posix {

constexpr auto kLookBeforeSleeping = std::chrono::microseconds(4);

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
bool LookFor(Ready&& ready) {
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
