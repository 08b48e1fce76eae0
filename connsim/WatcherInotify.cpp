// Linux: the farm folder and each phone folder in it are watched with inotify.
// A phone folder that is created first and gets its description file later is
// seen when the file is closed after writing or moved in.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include "connsim/Farm.h"
#include "connsim/Watcher.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFarmMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kPhoneMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

class InotifyWatcher final : public FarmWatcher {
public:
    InotifyWatcher(fs::path farm, FarmChanged changed, int inotify, int stopRead, int stopWrite)
        : farm_(std::move(farm)),
          changed_(std::move(changed)),
          inotify_(inotify),
          stopRead_(stopRead),
          stopWrite_(stopWrite),
          thread_([this] { Run(); }) {}

    ~InotifyWatcher() override {
        const char byte = 1;
        while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        ::close(inotify_);
        ::close(stopRead_);
        ::close(stopWrite_);
    }

private:
    bool WatchFarm() {
        farmWatch_ = ::inotify_add_watch(inotify_, farm_.c_str(), kFarmMask);
        if (farmWatch_ < 0) return false;
        std::error_code ec;
        for (fs::directory_iterator it(farm_, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
             it.increment(ec))
            WatchPhone(it->path().filename().native());
        return true;
    }

    void WatchPhone(const std::string& name) {
        const fs::path folder = farm_ / name;
        const int wd = ::inotify_add_watch(inotify_, folder.c_str(), kPhoneMask);
        if (wd >= 0) phones_[wd] = name;
    }

    // Waits for the stop byte or inotify; false when stopping.
    bool Wait(int timeout) {
        pollfd fds[2] = {{stopRead_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return true;
            if (fds[0].revents) return false;
            return true;
        }
    }

    // Reads what is queued; true when a rescan is due.
    bool Drain() {
        alignas(inotify_event) char buffer[16384];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? std::string(e->name) : std::string();
                if (e->wd == farmWatch_) {
                    relevant = true;
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_, farmWatch_);
                        farmWatch_ = -1;
                    } else if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                        WatchPhone(name);
                    }
                } else if (e->mask & IN_IGNORED) {
                    phones_.erase(e->wd);
                } else if (name == kDescriptionFile) {
                    relevant = true;
                }
            }
        }
        return relevant;
    }

    void Run() {
        bool rescan = false;
        for (;;) {
            if (farmWatch_ < 0 && WatchFarm()) rescan = true;
            if (rescan) {
                changed_();
                rescan = false;
            }
            // Without a farm folder, look for it again every 100 ms.
            if (!Wait(farmWatch_ < 0 ? 100 : -1)) return;
            rescan = Drain();
            // Let a burst of changes (a folder and its files) settle into one rescan.
            while (rescan) {
                pollfd fd{inotify_, POLLIN, 0};
                if (::poll(&fd, 1, 5) <= 0) break;
                Drain();
            }
            if (farmWatch_ < 0) rescan = true;
        }
    }

    fs::path farm_;
    FarmChanged changed_;
    int inotify_;
    int stopRead_;
    int stopWrite_;
    int farmWatch_ = -1;
    std::map<int, std::string> phones_;
    std::thread thread_;  // last: starts once the rest is built
};

}  // namespace

std::unique_ptr<FarmWatcher> StartInotifyWatcher(const fs::path& farm, FarmChanged changed) {
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return nullptr;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ::close(inotify);
        return nullptr;
    }
    return std::make_unique<InotifyWatcher>(farm, std::move(changed), inotify, pipe[0], pipe[1]);
}

}  // namespace connsim
