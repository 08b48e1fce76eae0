// Sleeping on a word in the kernel, for the POSIX backend's events and
// message queues. A waiter woken through a condition variable takes its mutex
// back as if contended, and its release then costs a futex call of its own:
// one per request on each of the channel's threads.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace plat::posix {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, at most `limit` (null: without one);
// it may return early, and the caller looks again.
inline void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* limit) {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

inline void FutexWakeOne(std::atomic<uint32_t>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace plat::posix
