/*
 * Calls the callback at a fixed interval from a thread of its own, without looking at the farm
 * folder, and chooses between this timer and inotify. StartFarmWatcher tries inotify unless the
 * environment asks for polling, and takes the timer when it gets null. The destructor sets stop_
 * under the mutex, wakes the wait and joins the thread.
 */
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "connsim/Watcher.h"

namespace connsim {

namespace {

class PollingWatcher final : public FarmWatcher {
public:
    PollingWatcher(FarmChanged changed, std::chrono::milliseconds interval)
        : changed_(std::move(changed)), interval_(interval), thread_([this] { Run(); }) {}
    ~PollingWatcher() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // False means a whole interval passed without a stop, so the first callback comes one
        // interval after the start. The predicate is checked before waiting, so a stop set during
        // a callback ends the loop at once.
        while (!wake_.wait_for(lock, interval_, [&] { return stop_; })) {
            lock.unlock();
            changed_();
            lock.lock();
        }
    }

    FarmChanged changed_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

std::chrono::milliseconds PollInterval() {
    if (const char* text = std::getenv("CONNSIM_POLL_MS")) {
        // Text without a leading number gives 0 and, like a negative value, falls through to 100
        // ms.
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0) return std::chrono::milliseconds(value);
    }
    return std::chrono::milliseconds(100);
}

}  // namespace

std::unique_ptr<FarmWatcher> StartPollingWatcher(FarmChanged changed, std::chrono::milliseconds interval) {
    return std::make_unique<PollingWatcher>(std::move(changed), interval);
}

std::unique_ptr<FarmWatcher> StartFarmWatcher(const std::filesystem::path& farm, FarmChanged changed) {
    const char* mode = std::getenv("CONNSIM_WATCH");
    if (!mode || std::string(mode) != "poll")
        if (auto watcher = StartInotifyWatcher(farm, changed)) return watcher;
    return StartPollingWatcher(std::move(changed), PollInterval());
}

#if !defined(CONNSIM_HAVE_INOTIFY)
std::unique_ptr<FarmWatcher> StartInotifyWatcher(const std::filesystem::path&, FarmChanged) { return nullptr; }
#endif

}  // namespace connsim
