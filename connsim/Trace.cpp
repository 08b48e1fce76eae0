/*
 * Keeps a log of calls with their arguments and results, and works out which planned faults strike
 * a given call. In Trace, Begin logs a call and returns a number with which End fills in its
 * result later. In Faults, each call is counted by ordinal; a fault remembers the count at the
 * time it was added, and Take compares the new call's number with it. The atomic armed_ lets Take
 * return without searching the plan while no fault is waiting.
 */
#include "connsim/Trace.h"

#include <algorithm>
#include <cstdint>

namespace connsim {

bool Trace::Enabled() const { return enabled_.load(); }

void Trace::SetEnabled(bool enabled) { enabled_.store(enabled); }

size_t Trace::Begin(uint32_t ordinal, std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({ordinal, std::move(args), kPending});
    // The number counts entries cleared earlier too, so it stays unique across Clear: after 5
    // cleared entries the next one gets 5 + 1 - 1 = 5.
    return cleared_ + entries_.size() - 1;
}

void Trace::End(size_t index, uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call begun before Clear may end after it; its number is then below cleared_ and the result
    // is dropped, not written to another call's entry.
    if (index >= cleared_ && index - cleared_ < entries_.size()) entries_[index - cleared_].result = result;
}

void Trace::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    cleared_ += entries_.size();
    entries_.clear();
}

size_t Trace::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// Here and in the other readers index counts from the oldest entry still held, not as Begin's
// numbers do; the two differ once Clear has dropped entries.
uint32_t Trace::Ordinal(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < entries_.size() ? entries_[index].ordinal : 0;
}

size_t Trace::ArgCount(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < entries_.size() ? entries_[index].args.size() : 0;
}

std::string Trace::Arg(size_t index, size_t arg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= entries_.size() || arg >= entries_[index].args.size()) return {};
    return entries_[index].args[arg];
}

uint32_t Trace::Result(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // kPending stands both for a call not yet ended and for an index out of range.
    return index < entries_.size() ? entries_[index].result : kPending;
}

void Faults::Add(Kind kind, uint32_t ordinal, uint32_t nth, uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddLocked(kind, ordinal, nth, value);
}

// The call counters carry on, so each nth in the new plan counts from the calls made so far.
void Faults::Replace(const std::vector<PlanEntry>& entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    for (const PlanEntry& e : entries) {
        switch (e.kind) {
        case PlanEntry::Kind::Fail: AddLocked(Kind::Fail, e.ordinal, e.nth, e.value); break;
        case PlanEntry::Kind::Delay: AddLocked(Kind::Delay, e.ordinal, e.nth, e.value); break;
        case PlanEntry::Kind::Vanish: AddLocked(Kind::Vanish, e.ordinal, e.nth, 0); break;
        case PlanEntry::Kind::Grow: AddLocked(Kind::Grow, e.ordinal, e.nth, e.value); break;
        case PlanEntry::Kind::Shrink: AddLocked(Kind::Shrink, e.ordinal, e.nth, e.value); break;
        case PlanEntry::Kind::Stall: AddLocked(Kind::Stall, e.ordinal, e.nth, e.value); break;
        case PlanEntry::Kind::Listing:
        case PlanEntry::Kind::Unreadable: break;  // kept by the simulator, per path
        }
    }
    // AddLocked only ever arms; an empty plan, or one with nothing but per-path entries, must
    // disarm here.
    armed_.store(!faults_.empty());
}

void Faults::AddLocked(Kind kind, uint32_t ordinal, uint32_t nth, uint64_t value) {
    // Armed before the calls are read: a call counted after that reading
    // then sees the switch (Take) and finds the fault.
    armed_.store(true);
    // The calls made so far become the base: after 3 calls, nth 2 means call 5, and nth 0 means
    // every call from the 4th on.
    faults_.push_back({kind, ordinal, Calls(ordinal), nth, value});
}

// Needs mutex_ held for ordinals from kCounted up, whose counters live in calls_.
uint64_t Faults::Calls(uint32_t ordinal) {
    if (ordinal < kCounted) return counts_[ordinal].load();
    for (const auto& [o, n] : calls_)
        if (o == ordinal) return n;
    return 0;
}

// Returns this call's number, starting at 1. It may lock mutex_ itself, so it must not be called
// with the lock held; Take calls it first for that reason.
uint64_t Faults::Count(uint32_t ordinal) {
    if (ordinal < kCounted) return counts_[ordinal].fetch_add(1) + 1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto counter = std::find_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == ordinal; });
    if (counter == calls_.end()) {
        calls_.push_back({ordinal, 1});
        return 1;
    }
    return ++counter->second;
}

Faults::Plan Faults::Take(uint32_t ordinal) {
    // Counted before the switch is read; calls of one ordinal from several
    // threads may take the lock out of their order, so a one-shot fault is
    // done only once its own call had it.
    const uint64_t call = Count(ordinal);
    Plan plan;
    if (!armed_.load()) return plan;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Fault& f : faults_) {
        if (f.ordinal != ordinal) continue;
        // Skips a standing fault for calls counted before it was added, and a one-shot fault for
        // every call but its own.
        if (f.nth == 0 ? call <= f.base : call != f.base + f.nth) continue;
        switch (f.kind) {
        case Kind::Fail:
            // The first matching failure in the order added decides the code; delays, stalls and
            // size changes add up instead.
            if (!plan.fail) {
                plan.fail = true;
                plan.code = static_cast<uint32_t>(f.value);
            }
            break;
        case Kind::Delay: plan.delayMilliseconds += static_cast<uint32_t>(f.value); break;
        // The cap keeps a huge value from turning negative in the cast and leaves room for several
        // to be summed.
        case Kind::Grow: plan.resize += static_cast<int64_t>(std::min<uint64_t>(f.value, INT64_MAX / 4)); break;
        case Kind::Shrink: plan.resize -= static_cast<int64_t>(std::min<uint64_t>(f.value, INT64_MAX / 4)); break;
        case Kind::Vanish: plan.vanish = true; break;
        case Kind::Stall: plan.stallMilliseconds += static_cast<uint32_t>(f.value); break;
        }
    }
    // One-shot faults that have had their call are done.
    std::erase_if(faults_,
                  [&](const Fault& f) { return f.ordinal == ordinal && f.nth != 0 && call == f.base + f.nth; });
    // Standing faults (nth 0) are never erased above, so they keep the switch on until Clear,
    // Replace or Reset.
    armed_.store(!faults_.empty());
    return plan;
}

// Leaves the counters alone, unlike Reset, after which calls are numbered from 1 again.
void Faults::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    armed_.store(false);
}

void Faults::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    armed_.store(false);
    calls_.clear();
    for (std::atomic<uint64_t>& n : counts_) n.store(0);
}

}  // namespace connsim
