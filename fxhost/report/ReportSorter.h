// The copied files of a report, sorted within a budget of memory (the rest
// in runs of a spill, merged as they are read). Private to fxhost/report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fxhost/base/Paths.h"
#include "fxhost/report/ReportInternal.h"

namespace fxhost {

// The copied files in the page's order: groups by their key, in a group by
// path (or by time when grouped by date), ties in the order they came. Up to
// the budget they are sorted in memory; past it each full arena is sorted
// into a run of the spill, and the runs are merged as they are read.
class ReportSpool::Sorter {
public:
    using TileKey = report_detail::TileKey;

    Sorter(const std::filesystem::path& folder, size_t budget, bool byDate)
        : runs_(folder), budget_(budget), byDate_(byDate) {}

    void Add(std::string_view record);

    // After the last Add.
    void Finish();

    // Hands each record in order to `each(const TileKey&)`; may be called again.
    template <class Each>
    void ForEach(Each&& each) {
        if (runStarts_.empty()) {
            for (const TileKey& k : sorted_) each(k);
            return;
        }
        struct Cursor {
            Spill::Reader reader;
            std::string record;
            TileKey key;
        };
        std::vector<Cursor> cursors;
        cursors.reserve(runStarts_.size());  // never moved: the keys point into the records
        std::vector<size_t> heap;
        const auto later = [&](size_t a, size_t b) { return Less(cursors[b].key, cursors[a].key); };
        for (size_t i = 0; i < runStarts_.size(); ++i) {
            const uint64_t end = i + 1 < runStarts_.size() ? runStarts_[i + 1] : runs_.End();
            cursors.push_back({runs_.Read(runStarts_[i], end), {}, {}});
            if (cursors.back().reader.Next(cursors.back().record)) {
                cursors.back().key = report_detail::ParseTileKey(cursors.back().record);
                heap.push_back(i);
            }
        }
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& c = cursors[heap.back()];
            if (!c.key.ok && damaged_.empty()) damaged_ = "a damaged spill " + PathToUtf8(runs_.File());
            each(c.key);
            if (c.reader.Next(c.record)) {
                c.key = report_detail::ParseTileKey(c.record);
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                heap.pop_back();
            }
        }
    }

    std::string Error() const { return runs_.Ok() ? damaged_ : runs_.Error(); }

private:
    bool Less(const TileKey& a, const TileKey& b) const;
    void SortArena(bool toRun);

    Spill runs_;
    const size_t budget_;
    const bool byDate_;
    std::string arena_;
    std::vector<std::pair<size_t, size_t>> entries_;  // where each record lies in the arena
    std::vector<TileKey> sorted_;
    std::vector<uint64_t> runStarts_;
    std::string damaged_;
};

}  // namespace fxhost
