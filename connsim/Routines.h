// Notification routines registered with the library. A routine is called
// without any lock held. Once Remove returns, the removed routine is not
// called again and no call of it is running, except one on the remover's own
// thread (a routine that removes itself).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace connsim {

template <class Routine>
class RoutineSet {
public:
    // Registrations are numbered in order, from 1.
    uint64_t Add(uint32_t owner, Routine routine) {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back({nextId_, owner, routine});
        return nextId_++;
    }

    // Removes the latest registration of routine under owner.
    bool Remove(uint32_t owner, Routine routine) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
            if (it->owner != owner || it->routine != routine) continue;
            const uint64_t id = it->id;
            registrations_.erase(std::next(it).base());
            WaitUntilIdle(lock, [id](uint64_t call) { return call == id; });
            return true;
        }
        return false;
    }

    // Removes every registration of owner, or every one at all.
    void RemoveOwner(uint32_t owner) {
        RemoveWhere([owner](uint32_t o) { return o == owner; });
    }
    void RemoveAll() {
        RemoveWhere([](uint32_t) { return true; });
    }

    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return registrations_.size();
    }
    size_t CountOf(uint32_t owner) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                                 [owner](const Registration& r) { return r.owner == owner; }));
    }
    // Number of the latest registration so far; 0 when none was ever made.
    uint64_t Latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return nextId_ - 1;
    }

    // Calls call(routine) for every registration numbered up to upTo (of owner,
    // when given) that is still registered when its turn comes, in order of
    // registration. call returns false to stop.
    template <class Call>
    void ForEach(uint64_t upTo, std::optional<uint32_t> owner, Call&& call) {
        uint64_t last = 0;
        for (;;) {
            Routine routine{};
            uint64_t id = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const Registration& r : registrations_) {
                    if (r.id <= last || r.id > upTo || (owner && r.owner != *owner)) continue;
                    id = r.id;
                    routine = r.routine;
                    break;
                }
                if (id == 0) return;
                inFlight_.push_back({id, std::this_thread::get_id()});
            }
            bool more = true;
            try {
                more = call(routine);
            } catch (...) {
                more = false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) {
                    return f.id == id && f.thread == std::this_thread::get_id();
                });
                if (it != inFlight_.end()) inFlight_.erase(it);
            }
            idle_.notify_all();
            if (!more) return;
            last = id;
        }
    }

private:
    struct Registration {
        uint64_t id;
        uint32_t owner;
        Routine routine;
    };
    struct InFlight {
        uint64_t id;
        std::thread::id thread;
    };

    template <class Match>
    void RemoveWhere(Match match) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<uint64_t> removed;
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            if (match(it->owner)) {
                removed.push_back(it->id);
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
        WaitUntilIdle(lock, [&removed](uint64_t call) {
            return std::find(removed.begin(), removed.end(), call) != removed.end();
        });
    }

    template <class Match>
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock, Match match) {
        const auto self = std::this_thread::get_id();
        idle_.wait(lock, [&] {
            return std::none_of(inFlight_.begin(), inFlight_.end(),
                                [&](const InFlight& f) { return f.thread != self && match(f.id); });
        });
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Registration> registrations_;
    std::vector<InFlight> inFlight_;
    uint64_t nextId_ = 1;
};

}  // namespace connsim
