/*
 * Sorts records within a memory budget by packing them into one arena. When the next record would
 * not fit, the arena is sorted and appended to the spill as a run. Finish leaves a set that never
 * overflowed sorted in memory; otherwise it writes the rest as a last run and frees the buffers.
 */
#include "fxhost/report/ReportSorter.h"

#include <algorithm>

namespace fxhost {

using report_detail::ParseTileKey;

void ReportSpool::Sorter::Add(std::string_view record) {
    // The arena never grows past the budget (but for one record larger than it).
    if (!entries_.empty() && arena_.size() + record.size() > budget_) SortArena(true);
    if (arena_.capacity() < budget_) arena_.reserve(budget_);
    // An offset and not a view, since a record larger than the budget can still move the arena.
    entries_.push_back({arena_.size(), record.size()});
    arena_ += record;
}

void ReportSpool::Sorter::Finish() {
    if (!runStarts_.empty()) {
        if (!entries_.empty()) SortArena(true);
        arena_ = std::string();
        entries_ = {};
        sorted_ = {};
    } else {
        SortArena(false);
    }
}

bool ReportSpool::Sorter::Less(const TileKey& a, const TileKey& b) const {
    if (const int c = a.group.compare(b.group); c != 0) return c < 0;
    if (byDate_) {
        if (a.modified != b.modified) return a.modified < b.modified;
    } else if (const int c = a.path.compare(b.path); c != 0) {
        return c < 0;
    }
    // The id breaks ties, since std::sort keeps no order among equals.
    return a.id < b.id;
}

void ReportSpool::Sorter::SortArena(bool toRun) {
    sorted_.clear();
    sorted_.reserve(entries_.size());
    for (const auto& [at, size] : entries_) sorted_.push_back(ParseTileKey(std::string_view(arena_).substr(at, size)));
    std::sort(sorted_.begin(), sorted_.end(), [&](const TileKey& a, const TileKey& b) { return Less(a, b); });
    if (!toRun) return;
    runStarts_.push_back(runs_.End());
    for (const TileKey& k : sorted_) runs_.Append(k.record);
    sorted_.clear();
    entries_.clear();
    arena_.clear();
}

}  // namespace fxhost
