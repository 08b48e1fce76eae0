// The report step of an import, and the `report` command that makes a
// report again from the JSON an import kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fxhost/report/Report.h"
#include "fxhost/report/Thumbnails.h"

namespace fxhost {

struct ReportOptions {
    bool enabled = true;
    std::filesystem::path page;  // --report FILE; empty: DEST/.fxhost/reports/<stamp>.html
    ReportGrouping grouping = ReportGrouping::Folder;
};

// Collects the outcome of each file of one import, has thumbnails made of the
// pictures as they are copied, and writes the page and its JSON at the end.
// A failure here never fails the import: it is one warning line.
//
// Nothing here grows with the number of files: the outcomes, the thumbnails'
// results and the pictures still to be queued are spilled to files beside the
// reports (DEST/.fxhost/reports), removed when the reporter goes. Spills that
// a killed run left there are removed when the next one begins (which holds
// DEST's lock).
//
// Threads: used from the import's thread only; the thumbnails are made on
// the ThumbnailMaker's own thread, and their results are taken from it here.
class ImportReporter {
public:
    ImportReporter(const ReportOptions& options, ImportRun run);
    ~ImportReporter();
    ImportReporter(const ImportReporter&) = delete;
    ImportReporter& operator=(const ImportReporter&) = delete;

    // Never waits long: a picture whose thumbnail cannot be queued now is
    // queued when the copies are done. `head`: the copy's first bytes, when
    // read for its digest.
    void Add(FileOutcome outcome, const FileHead& head = {});
    // Waits for the thumbnails (with `hurry`, a cancelled import, only for
    // the one being made) and writes the report; the page's path, or empty
    // with `warning` set.
    std::filesystem::path Finish(double seconds, const std::string& stopped, std::string& warning, bool hurry = false);
    // The run the page is of, before Finish: what a stopped run left is told here.
    ImportRun& Run() { return spool_->Run(); }

private:
    std::filesystem::path Write(double seconds, const std::string& stopped, std::string& warning, bool hurry);
    void Collect(std::vector<ThumbnailMaker::Result> results);
    ReportOptions options_;
    std::unique_ptr<ReportSpool> spool_;
    std::unique_ptr<ThumbnailMaker> thumbnails_;
    std::unique_ptr<Spill> waiting_;  // pictures the full queue did not take: id, path, digest
};

// Removes the spills of runs that no longer run from `reportsFolder`.
void RemoveStaleSpills(const std::filesystem::path& reportsFolder);

// "C:\Data\Images\a.jpg" with its copy at DEST/C/Data/Images/a.jpg, made into
// an outcome: the media type from the type bits, the time as seconds.
FileOutcome MakeOutcome(const std::string& phonePath, const std::filesystem::path& copy, uint64_t size,
                        int64_t modified, const std::string& mediaType, FileOutcome::Status status,
                        const std::string& reason);

// The run's JSON that `report` reads: RUN is a JSON file, or a report's name
// (with or without .json) in DEST/.fxhost/reports; empty picks the newest there.
bool FindRunJson(const std::filesystem::path& dest, const std::string& run, std::filesystem::path& json,
                 std::string& error);

// The page of an earlier import made again from its JSON (see FindRunJson).
// `groupGiven`: o.grouping replaces the one the run was made with.
struct RemadePage {
    std::filesystem::path json, page;
    bool writeFailed = false;  // found and read, but the page could not be written
    std::string error;
};
bool RemakePage(const std::filesystem::path& dest, const std::string& run, const ReportOptions& o, bool groupGiven,
                RemadePage& made);

}  // namespace fxhost
