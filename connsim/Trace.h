// The record of every entry point call with its arguments as texts.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "connsim/FaultPlan.h"

namespace connsim {

// Threads: called from any thread; the entries are kept under mutex_, the
// switch is an atomic word that every call reads.
class Trace {
public:
    static constexpr uint32_t kPending = 0xFFFFFFFFu;

    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Returns the entry's index, for End.
    size_t Begin(uint32_t ordinal, std::vector<std::string> args);
    void End(size_t index, uint32_t result);
    void Clear();

    size_t Count() const;
    uint32_t Ordinal(size_t index) const;
    size_t ArgCount(size_t index) const;
    std::string Arg(size_t index, size_t arg) const;
    uint32_t Result(size_t index) const;

private:
    struct Entry {
        uint32_t ordinal;
        std::vector<std::string> args;
        uint32_t result;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    size_t cleared_ = 0;               // entries dropped by Clear, so that indices of calls in flight stay valid
    std::atomic<bool> enabled_{true};  // asked by every call, without the lock
};

// Faults injected per ordinal; see ConnSimControl.h and README.md.
class Faults {
public:
    struct Plan {
        uint32_t delayMilliseconds = 0;
        bool fail = false;
        uint32_t code = 0;
        bool vanish = false;
        int64_t resize = 0;              // bytes the phone file gains (or loses) during a copy
        uint32_t stallMilliseconds = 0;  // a copy's pause after its first progress report
    };
    enum class Kind { Fail, Delay, Vanish, Grow, Shrink, Stall };

    void Add(Kind kind, uint32_t ordinal, uint32_t nth, uint64_t value);
    // Replaces every fault with the ordinal entries of a plan, counted from now.
    void Replace(const std::vector<PlanEntry>& entries);
    // Counts the call and gives what it must do.
    Plan Take(uint32_t ordinal);
    void Clear();
    // Clears the faults and the call counts.
    void Reset();

private:
    struct Fault {
        Kind kind;
        uint32_t ordinal;
        uint64_t base;  // calls of the ordinal before the fault was set
        uint32_t nth;   // 0: every later call
        uint64_t value;
    };
    void AddLocked(Kind kind, uint32_t ordinal, uint32_t nth, uint64_t value);
    // Calls of the ordinal so far; Count adds this one and gives its number.
    uint64_t Calls(uint32_t ordinal);
    uint64_t Count(uint32_t ordinal);

    // Every call passes here: with no fault planned (armed_ false) it only
    // counts itself, without the lock. The library's ordinals are counted in
    // counts_, others in calls_ under mutex_.
    static constexpr uint32_t kCounted = 400;
    std::array<std::atomic<uint64_t>, kCounted> counts_{};
    std::atomic<bool> armed_{false};  // faults_ is not empty; changed under mutex_
    std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<std::pair<uint32_t, uint64_t>> calls_;
};

}  // namespace connsim
