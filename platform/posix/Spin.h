// A waiter looks for a short while before it goes to sleep: waking a thread
// that sleeps costs far more here than a request's round trip through the SDK
// thread takes when it is answered at once. Between looks the processor is
// given up, so that on a machine with few cores the thread being waited for
// is not kept from running.
#pragma once

#include <chrono>
#include <thread>

namespace plat::posix {

constexpr auto kLookBeforeSleeping = std::chrono::microseconds(100);

// Looks until ready() holds or the time is up; true when it holds.
template <class Ready>
[[nodiscard]] bool LookFor(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    do {
        if (ready()) return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

}  // namespace plat::posix
