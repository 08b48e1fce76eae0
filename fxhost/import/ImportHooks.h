// The pieces an import adds to its steps when asked: the history of earlier
// imports (skip what was imported before, remember what is copied now) and a
// layout by pattern (a copy's folder known only once the copy is there).
//
// Threads: used from the import's thread only; the rows of a run are written
// by its HistoryWriter, which alone touches the History while a run is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fxhost/base/Digest.h"
#include "fxhost/history/History.h"
#include "fxhost/import/HistoryWriter.h"
#include "fxhost/import/Import.h"
#include "fxhost/phone/Items.h"
#include "fxhost/import/Layout.h"

namespace fxhost {

// "imported before on 2026-12-01 to /photos/C/Data/Images/IMG_0001.jpg"
std::string ImportedBeforeReason(const History::Previous& previous);

// The import history as one import uses it: the phone's index read once for
// the plan, a run opened before the copies and one row per file whose copy is
// in DEST with a known digest. A failure to write never stops the import: it
// is reported once, at the end.
class ImportHistory {
public:
    ImportHistory(History* history, bool again) : history_(history), again_(again), writer_(history) {}
    bool Enabled() const { return history_ != nullptr; }
    bool Load(const std::string& phone, std::string& error);
    // What an earlier import made of this file (identifier, path, listed
    // size and time), unless --again.
    std::optional<History::Previous> Find(const Item& item) const;
    // ImportedBeforeReason, the day's text kept for the next file of that
    // moment (a run's files share a few).
    std::string BeforeReason(const History::Previous& previous) const;
    void Start(const std::string& phone, const std::string& phoneName, const std::filesystem::path& dest);
    // Copied, or skipped for a copy of the same content; anything else, or
    // without a digest, is not remembered.
    // `at`: a copy of it elsewhere than its destPath (a backup's).
    void Remember(const std::string& phone, const Outcome& outcome, const std::filesystem::path* at = nullptr);
    // Ends the run; the warning lines, and whether a file copied now is
    // missing from the history.
    bool Finish(std::vector<std::string>& warnings);

private:
    History* history_;
    bool again_;
    History::Known known_;
    mutable int64_t reasonSecond_ = 0;
    mutable std::string reasonDay_;
    bool open_ = false;
    bool failed_ = false;
    std::string firstError_;
    HistoryWriter writer_;  // last: its worker is joined before the rest goes
};

bool IsJpegName(const std::string& name);

// The pattern's path of a phone file below DEST, dated by `date` (the phone's
// file time until its copy tells the photo's own).
bool LayoutTarget(const Layout& layout, const std::string& phoneName, const Item& item, std::optional<LocalDate> date,
                  const std::filesystem::path& dest, std::filesystem::path& target, std::string& why);

// Where the copies of a layout land: the pattern's path, or the first of
// "name (1).ext", "name (2).ext", ... that is free. A file that holds the same
// bytes at one of them means the copy is there already. Never replaces a file.
class Landings {
public:
    enum class Result { Moved, Same, Failed };
    Result Land(const std::filesystem::path& partial, const std::filesystem::path& wanted, const Digest128& digest,
                std::filesystem::path& where, std::string& why);

    // The dry run's guess: the first name free of files and of the files
    // planned before; `note` says when one of the same size may be a skip.
    std::filesystem::path Guess(const std::filesystem::path& wanted, uint32_t size, const std::filesystem::path& dest,
                                std::string& note);

private:
    std::unordered_map<std::filesystem::path::string_type, Digest128> landed_;  // by this run
    std::unordered_set<std::filesystem::path::string_type> guessed_;            // by the dry run
};

}  // namespace fxhost
