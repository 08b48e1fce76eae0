// The import's steps share one record per phone file, which flows from the
// plan through the copy, the verification and the delete to the report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fxhost/phone/StreamedJson.h"
#include "fxhost/import/ImportOptions.h"
#include "fxhost/base/Digest.h"

namespace fxhost {

enum class Status {
    WouldCopy,  // a dry run
    Copied,     // in DEST under its name (and, with --delete-after, deleted on the phone)
    Skipped,    // already in DEST
    Failed,     // not in DEST
    Kept,       // in DEST, but kept on the phone although --delete-after asked otherwise
};
const char* StatusWord(Status status);

// What became of one phone file. Hooks that follow the import (history,
// report pages) read these records; one reaches ImportReport::Add per file.
struct Outcome {
    std::string phonePath;  // UTF-8, backslashes kept
    std::filesystem::path destPath;
    uint64_t size = 0;  // the copy's size once known, else the listed one
    FILETIME modified{};
    uint32_t type = 0;
    Status status = Status::Failed;
    std::string reason;
    std::optional<Digest128> digest;
    FileHead head;                               // the copy's first bytes, when it was read for its digest
    bool deleted = false;                        // deleted on the phone
    bool alreadyThere = false;                   // the copy in DEST is from before this run
    std::optional<History::Previous> before;     // skipped: its first import, as the history knows it
    std::string note;                            // a dry run's word on where it may end up
    std::vector<std::filesystem::path> backups;  // its verified copies in the backups, in their order
};

// The report step: one line per file for the user (per-file lines to stdout
// when there are no bars), one line per failure on stderr, the counts, and
// with --json a document on stdout that is written as the files come (its
// totals last), so that nothing grows with the phone.
class ImportReport {
public:
    ImportReport(Session& s, const Device& device, const std::filesystem::path& dest, const ImportOptions& o,
                 bool oneLine);
    void Add(Outcome outcome);
    ~ImportReport();
    // The import page (--report): fed every file's outcome from now on, and
    // written by Finish.
    void OpenPage();
    // A failure of the whole run that is no one file's (listing, log).
    void Problem(const std::string& line);
    // The page, the summary line and the JSON's totals; `cancelled` has the
    // page wait only for the thumbnail under way.
    void Finish(double seconds, bool complete, const std::string& stopped, bool cancelled = false);
    // Ends the JSON document with the exit code; none when the run failed
    // before it listed a file.
    void Close(int exit);

    uint64_t copied = 0, copiedBytes = 0, skipped = 0, failed = 0, kept = 0, deleted = 0, wouldCopy = 0,
             wouldCopyBytes = 0;
    uint64_t skippedBefore = 0;  // of `skipped`: imported before, as the history knows
    uint64_t notReached = 0;     // files to copy that a stopped import never reached
    uint64_t leftOut = 0;        // files the choice (folders, globs, dates, sizes) left out
    bool historyFailed = false;  // some copies of this run are not in the history
    std::optional<std::string> log;
    bool logSent = false;
    // Of a run that stopped: whether the files it never reached are known
    // (its count of the phone had come to its end).
    bool walked = true;
    bool mediaFoldersOnly = false;  // the phone's profile keeps the walk to its media folders

private:
    std::string LeftOutWords() const;
    void Lines(const Outcome& o);
    std::string WritePage(double seconds, const std::string& stopped, bool cancelled, bool nothingNew);
    void Summary(double seconds, const std::string& stopped, const std::string& page, bool nothingNew);
    void JsonTotals(double seconds, bool complete, const std::string& stopped, bool cancelled, const std::string& page);
    void Stats(double seconds) const;
    Session& s_;
    const Device& device_;
    std::filesystem::path dest_;
    const ImportOptions& o_;
    StreamedJson out_;  // with --json: the files as they come, the totals last
    bool finished_ = false;
    nlohmann::json tail_ = nlohmann::json::object();
    std::unique_ptr<ImportReporter> page_;
};

}  // namespace fxhost
