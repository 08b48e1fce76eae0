// Delivers device notifications from a thread of the library's own, in the
// order they were raised. An event reaches the routines registered when it
// was raised that are still registered when their turn comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connsim/Routines.h"
#include "connapi/ConnApi.h"

namespace connsim {

class Notifier {
public:
    explicit Notifier(RoutineSet<ConnDeviceNotify>& routines) : routines_(routines) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier() { Stop(); }

    // Queues the event and returns.
    void Post(uint32_t status, std::u16string identifier);
    // Queues the event and returns once every routine has returned.
    void Deliver(uint32_t status, std::u16string identifier);
    // Waits until nothing is queued or being delivered; false on time-out.
    bool WaitIdle(uint32_t milliseconds);
    // Drops what is queued and ends the thread (unless called on it).
    void Stop();

private:
    struct Event {
        uint32_t status;
        std::u16string identifier;  // NUL-terminated through c_str()
        uint64_t upTo;
        std::shared_ptr<bool> done;  // set when delivered or dropped, for Deliver
    };
    void Enqueue(Event event, std::unique_lock<std::mutex>& lock);
    void Run(std::shared_ptr<bool> stop);
    void Dispatch(const Event& event);

    RoutineSet<ConnDeviceNotify>& routines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::deque<Event> queue_;
    bool busy_ = false;
    std::shared_ptr<bool> stop_;  // of the running thread
    std::thread thread_;
};

}  // namespace connsim
