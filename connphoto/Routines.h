// Notification routines registered with the library, each under an owner
// handle. Routines are called with no lock held. Once a removal returns, the
// removed routines are not called again and no call of them runs, except
// one on the remover's own thread (a routine removing itself).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace conngp {

template <class Routine>
class Routines {
public:
    uint64_t Add(uint32_t owner, Routine routine) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({++latest_, owner, routine});
        return latest_;
    }
    // The latest registration of routine under owner; false when none.
    bool Remove(uint32_t owner, Routine routine) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->owner != owner || it->routine != routine) continue;
            const uint64_t id = it->id;
            entries_.erase(std::next(it).base());
            WaitFor(lock, [id](uint64_t call) { return call == id; });
            return true;
        }
        return false;
    }
    // Every registration of owner (all: every registration).
    void RemoveOwner(uint32_t owner, bool all = false) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<uint64_t> gone;
        std::erase_if(entries_, [&](const Entry& e) {
            const bool match = all || e.owner == owner;
            if (match) gone.push_back(e.id);
            return match;
        });
        WaitFor(lock, [&gone](uint64_t call) { return std::find(gone.begin(), gone.end(), call) != gone.end(); });
    }
    uint64_t Latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }
    // call(routine) for each registration up to upTo, of owner unless any,
    // still registered when its turn comes, in order; call returns false to
    // stop the round.
    template <class Call>
    bool ForEach(uint64_t upTo, uint32_t owner, bool any, Call&& call) {
        for (uint64_t last = 0;;) {
            Routine routine{};
            uint64_t id = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const Entry& e : entries_) {
                    if (e.id <= last || e.id > upTo || (!any && e.owner != owner)) continue;
                    id = e.id;
                    routine = e.routine;
                    break;
                }
                if (id == 0) return true;
                running_.push_back({id, std::this_thread::get_id()});
            }
            const bool more = call(routine);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto self = std::this_thread::get_id();
                const auto it = std::find_if(running_.begin(), running_.end(),
                                             [&](const Running& r) { return r.id == id && r.thread == self; });
                if (it != running_.end()) running_.erase(it);
            }
            idle_.notify_all();
            if (!more) return false;
            last = id;
        }
    }

private:
    struct Entry {
        uint64_t id;
        uint32_t owner;
        Routine routine;
    };
    struct Running {
        uint64_t id;
        std::thread::id thread;
    };
    template <class Match>
    void WaitFor(std::unique_lock<std::mutex>& lock, Match match) {
        const auto self = std::this_thread::get_id();
        idle_.wait(lock, [&] {
            return std::none_of(running_.begin(), running_.end(),
                                [&](const Running& r) { return r.thread != self && match(r.id); });
        });
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Entry> entries_;
    std::vector<Running> running_;
    uint64_t latest_ = 0;
};

}  // namespace conngp
