// Watches the farm folder and calls back, from a thread of its own, whenever
// phones may have come or gone. The callback rescans; it may be called when
// nothing changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace connsim {

class FarmWatcher {
public:
    virtual ~FarmWatcher() = default;  // stops the thread; the callback has returned when it ends
};

using FarmChanged = std::function<void()>;

// inotify where it is there and CONNSIM_WATCH is not "poll", else polling.
std::unique_ptr<FarmWatcher> StartFarmWatcher(const std::filesystem::path& farm, FarmChanged changed);

// Rescans every interval.
std::unique_ptr<FarmWatcher> StartPollingWatcher(FarmChanged changed, std::chrono::milliseconds interval);

// Null where inotify is not available.
std::unique_ptr<FarmWatcher> StartInotifyWatcher(const std::filesystem::path& farm, FarmChanged changed);

}  // namespace connsim
