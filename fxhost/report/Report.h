// The import report: one page per import, readable offline in any browser,
// with a tile per copied file and the failures in a section of their own, and
// the JSON it is made from kept beside it so that it can be made again.
//
// The report is fed the outcome of each file; it knows nothing of the phone
// or the module. Everything in an outcome that came from the phone (paths,
// names, reasons quoting them) is outside input and is escaped on the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fxhost/report/ReportSpill.h"

namespace fxhost {

// What became of one phone file in an import.
struct FileOutcome {
    enum class Status { Copied, Skipped, Failed, Kept };

    std::string phonePath;  // as the phone gave it, "C:\Data\Images\a.jpg"
    std::string destPath;   // absolute PC path, UTF-8; empty when it had none
    uint64_t size = 0;
    int64_t modified = 0;   // the phone's file time, seconds since 1970 UTC; 0 unknown
    std::string mediaType;  // "image", "video", "audio" or another type word
    Status status = Status::Copied;
    std::string reason;     // why it was skipped, failed or kept
    std::string digest;     // XXH3-128 hex of the copy, when known
    std::string thumbnail;  // absolute path of its thumbnail, when one was made
    std::string group;      // the heading it is shown under
};

const char* StatusWord(FileOutcome::Status s);
std::optional<FileOutcome::Status> StatusFromWord(std::string_view word);

enum class ReportGrouping { Folder, Date };

struct ImportRun {
    std::string phoneIdentifier;
    std::string phoneName;
    std::string destination;  // absolute, UTF-8
    int64_t started = 0;      // seconds since 1970 UTC
    double seconds = 0;       // time the copies took
    ReportGrouping grouping = ReportGrouping::Folder;
    std::string stopped;  // why the import stopped early; empty when it did not
    // Of a run that stopped early: whether Ctrl-C stopped it, how many files
    // it had found to copy have no outcome (the copy under way), and whether
    // its walk of the phone had come to the end (else what lies past it was
    // not looked at).
    bool cancelled = false;
    uint64_t notReached = 0;
    bool walked = true;
    std::vector<FileOutcome> files;
};

struct ReportTotals {
    uint64_t copied = 0, skipped = 0, failed = 0, kept = 0, bytes = 0;
};
ReportTotals Totals(const ImportRun& run);

// The heading a file goes under: its folder below DEST ("C/Data/Images"), or
// the local date of the phone's time ("2024-06-12").
std::string GroupKey(const FileOutcome& f, const std::string& destination, ReportGrouping grouping);

// Whether a page grouped by date heads its tiles by month ("2024-06") rather
// than by day: when more than half of the days hold only one or two tiles,
// and the months are fewer than the days, so that a month gathers some.
// `tilesPerDay` is keyed by day ("2024-06-12").
bool DaysByMonth(const std::map<std::string, uint64_t>& tilesPerDay);

nlohmann::json ToJson(const ImportRun& run);
// False and `error` for a document that is not a report.
bool FromJson(const nlohmann::json& j, ImportRun& run, std::string& error);
// The same from a file, without ever holding its files: all of the run but
// its files, then each file handed to `each` in turn (false and its `error`
// stop the reading). The errors are those of FromJson, after the file's name.
bool ReadReportHead(const std::filesystem::path& file, ImportRun& run, std::string& error);
bool ReadReportFiles(const std::filesystem::path& file,
                     const std::function<bool(FileOutcome& f, std::string& error)>& each, std::string& error);

// Text as HTML character data or attribute value: & < > " ' escaped, control
// characters shown as their visible symbols, so that nothing in it is markup.
std::string HtmlEscape(std::string_view text);
void AppendHtmlEscaped(std::string& out, std::string_view text);
// A relative or file path as a URL path: every byte but unreserved ones and
// "/" percent-encoded.
std::string UrlPathEscape(std::string_view path);
// The link from a page in `pageFolder` to `target`: relative when both lie
// under one root, else a file: URL.
std::string LinkTo(const std::filesystem::path& pageFolder, const std::filesystem::path& target);
// The same of paths as UTF-8 text.
std::string LinkToText(std::string_view pageFolder, std::string_view target);

// The page for a run placed at `page` (links are made relative to its folder).
std::string RenderReportHtml(const ImportRun& run, const std::filesystem::path& page);

// Writes the page (and, when `jsonFile` is not empty, the JSON) under
// temporary names and renames them into place, so that no half-written report
// is ever found under its name.
bool WriteReport(const ImportRun& run, const std::filesystem::path& htmlFile, const std::filesystem::path& jsonFile,
                 std::string& error);

class HtmlSink;

// A report gathered a file at a time and written from spills rather than
// from one record per file in memory: the outcomes in the order given, the
// pictures' digests and thumbnails as they are learnt, the failures' and
// the skipped files' rows, and the copied files sorted into their groups in
// runs of at most `sortBudget` bytes that are merged as the page is written.
// The page and the JSON are those of WriteReport for the same files.
//
// Threads: one thread.
class ReportSpool {
public:
    static constexpr size_t kSortBudget = 1 << 20;

    // `run` gives all but the files (its files are ignored; Add them).
    // `spillFolder` empty keeps the spills in memory.
    ReportSpool(ImportRun run, const std::filesystem::path& spillFolder, size_t sortBudget = kSortBudget);
    ~ReportSpool();
    ReportSpool(const ReportSpool&) = delete;
    ReportSpool& operator=(const ReportSpool&) = delete;

    // The file's id: 0, 1, ... in the order given.
    size_t Add(const FileOutcome& f);
    // What was learnt later of file `id`: its digest (kept when the outcome
    // had none) and its thumbnail (when one was made). `remade`: a picture
    // made again, whose digest, when known, and thumbnail, or none, replace
    // the outcome's.
    void AddPicture(size_t id, std::string_view digest, std::string_view thumbnail, bool remade = false);

    ImportRun& Run() { return run_; }
    const ReportTotals& Totals() const { return totals_; }
    size_t Files() const { return files_; }
    // The first failure of a spill, or empty.
    std::string Error() const;

    bool Write(const std::filesystem::path& htmlFile, const std::filesystem::path& jsonFile, std::string& error);
    std::string RenderHtml(const std::filesystem::path& page);

private:
    class Sorter;
    void Sort(std::ostream* json);
    // Files a read outcome, file `id`, into the sorter or a table; `row` is room for its row.
    void Place(const FileOutcome& f, uint64_t id, bool byMonth, std::string& row);
    void Render(HtmlSink& out, const std::filesystem::path& page);
    void RenderCopied(HtmlSink& out, const std::filesystem::path& pageFolder);
    void CountGroups(Spill& counts);

    ImportRun run_;
    std::filesystem::path folder_;
    size_t budget_;
    ReportTotals totals_;
    size_t files_ = 0;
    Spill outcomes_;
    Spill pictures_;
    std::vector<uint64_t> pictureRuns_;  // where each run of rising ids begins
    size_t lastPicture_ = 0;
    bool sorted_ = false;
    std::unique_ptr<Spill> failedRows_, skippedRows_;
    std::unique_ptr<Sorter> copied_;
    std::map<std::string, uint64_t> days_;  // grouped by date: the copied files of each day
    std::string renderError_;
};

// DEST/.fxhost/reports/<stamp>.html for a run started at `started`: a name no
// other report there has, also for two runs in one second.
std::filesystem::path NewReportFile(const std::filesystem::path& destination, int64_t started);

}  // namespace fxhost
