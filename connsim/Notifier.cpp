#include "connsim/Notifier.h"

#include <chrono>

namespace connsim {

void Notifier::Enqueue(Event event, std::unique_lock<std::mutex>&) {
    if (!thread_.joinable()) {
        // Each thread holds its own flag through its closure, so the fresh flag of a later thread
        // cannot revive one that was told to stop.
        stop_ = std::make_shared<bool>(false);
        thread_ = std::thread([this, stop = stop_] { Run(stop); });
    }
    queue_.push_back(std::move(event));
    wake_.notify_all();
}

void Notifier::Post(uint32_t status, std::u16string identifier) {
    // Taken before queueing: a routine registered later has a higher number, and ForEach skips it.
    const uint64_t upTo = routines_.Latest();
    if (routines_.Count() == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    Enqueue({status, std::move(identifier), upTo, nullptr}, lock);
}

void Notifier::Deliver(uint32_t status, std::u16string identifier) {
    const uint64_t upTo = routines_.Latest();
    if (routines_.Count() == 0) return;
    Event event{status, std::move(identifier), upTo, std::make_shared<bool>(false)};
    std::unique_lock<std::mutex> lock(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // A routine asking for an event: waiting for our own thread would never end.
        lock.unlock();
        Dispatch(event);
        return;
    }
    const auto done = event.done;
    Enqueue(std::move(event), lock);
    delivered_.wait(lock, [&] { return *done; });
}

bool Notifier::WaitIdle(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return delivered_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return queue_.empty() && !busy_; });
}

void Notifier::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Marking a dropped event done releases the Deliver that waits for it.
        for (Event& e : queue_)
            if (e.done) *e.done = true;
        queue_.clear();
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
            delivered_.notify_all();
            return;
        }
        *stop_ = true;
        // Moved out so that the join happens without the mutex, which Run must take again before
        // it can see the flag and return.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    delivered_.notify_all();
    thread.join();
}

void Notifier::Run(std::shared_ptr<bool> stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return *stop || !queue_.empty(); });
        if (*stop) return;
        Event event = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        Dispatch(event);
        lock.lock();
        busy_ = false;
        if (event.done) *event.done = true;
        delivered_.notify_all();
    }
}

void Notifier::Dispatch(const Event& event) {
    const FxChar* identifier = reinterpret_cast<const FxChar*>(event.identifier.c_str());
    routines_.ForEach(event.upTo, std::nullopt, [&](ConnDeviceNotify routine) {
        routine(event.status, identifier);
        return true;
    });
}

}  // namespace connsim
