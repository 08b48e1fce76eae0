/*
 * Turns the outcomes of an import into totals, group headings and a file name for its report, and
 * hands the writing to ReportSpool. Both ways of rendering feed a spool one outcome at a time and
 * then ask it for the page, so page and JSON come from the same records. The status words work in
 * both directions and are what the JSON stores. The group headings decide which files stand
 * together, and the day keys among them are later counted to choose between days and months.
 */
#include "fxhost/report/Report.h"

#include <algorithm>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"
#include "fxhost/report/ReportInternal.h"

namespace fxhost {

namespace fs = std::filesystem;
using report_detail::Count;
using report_detail::IsDayKey;

// These words are stored in the JSON and matched again by StatusFromWord, so changing one makes
// reports already written unreadable.
const char* StatusWord(FileOutcome::Status s) {
    switch (s) {
    case FileOutcome::Status::Copied: return "copied";
    case FileOutcome::Status::Skipped: return "skipped";
    case FileOutcome::Status::Failed: return "failed";
    case FileOutcome::Status::Kept: return "kept";
    }
    // Reached only by a value outside the enum, which is then shown as a failure rather than as a
    // copy.
    return "failed";
}

// Compares with StatusWord itself, so the two directions cannot drift apart. A new status must be
// added to this list, or its word is written but refused on reading. The match is exact, case
// included.
std::optional<FileOutcome::Status> StatusFromWord(std::string_view word) {
    for (auto s : {FileOutcome::Status::Copied, FileOutcome::Status::Skipped, FileOutcome::Status::Failed,
                   FileOutcome::Status::Kept})
        if (word == StatusWord(s)) return s;
    return std::nullopt;
}

namespace report_detail {

// Bytes are summed for copied files only, so the size in the totals is what reached the PC.
void Count(ReportTotals& t, const FileOutcome& f) {
    switch (f.status) {
    case FileOutcome::Status::Copied:
        ++t.copied;
        t.bytes += f.size;
        break;
    case FileOutcome::Status::Skipped: ++t.skipped; break;
    case FileOutcome::Status::Failed: ++t.failed; break;
    case FileOutcome::Status::Kept: ++t.kept; break;
    }
}

// Checks the shape alone, four, two and two digits with dashes between: "2024-99-99" passes, while
// "undated" fails by its length.
bool IsDayKey(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

}  // namespace report_detail

ReportTotals Totals(const ImportRun& run) {
    ReportTotals t;
    for (const FileOutcome& f : run.files) Count(t, f);
    return t;
}

std::string GroupKey(const FileOutcome& f, const std::string& destination, ReportGrouping grouping) {
    if (grouping == ReportGrouping::Date) {
        const std::string day = FormatLocalTime(f.modified, "%Y-%m-%d");
        // A time that cannot be formatted still needs a heading, and this word fails IsDayKey, so
        // it is never taken for a day.
        return day.empty() ? "undated" : day;
    }
    // A file with no place on the PC has no folder to be grouped by.
    if (f.destPath.empty()) return {};
#if defined(_WIN32)
    const size_t slash = std::string::npos;  // "\\" separates too: the parent is the library's to find
#else
    const size_t slash = f.destPath.rfind('/');
#endif
    // The quick way cuts the text at the last slash. A file directly under the root (slash at 0)
    // would leave an empty parent, so it goes through the path library, as do all paths on
    // Windows.
    std::string generic =
        slash != std::string::npos && slash > 0
            ? RelativePathText(std::string_view(f.destPath).substr(0, slash), destination)
            : PathToUtf8(PathFromUtf8(f.destPath).parent_path().lexically_relative(PathFromUtf8(destination)));
    // Headings use forward slashes on every platform, so the same folder gives the same group.
    std::replace(generic.begin(), generic.end(), '\\', '/');
    // A file directly in the destination has "." as its relative folder and is shown under DEST.
    return generic.empty() || generic == "." ? "DEST" : generic;
}

bool DaysByMonth(const std::map<std::string, uint64_t>& tilesPerDay) {
    uint64_t days = 0, sparse = 0, months = 0;
    std::string_view month;
    for (const auto& [day, tiles] : tilesPerDay) {
        // Undated files belong to no month and count neither as a day nor as sparse.
        if (!IsDayKey(day)) continue;
        ++days;
        sparse += tiles <= 2;
        const std::string_view m = std::string_view(day).substr(0, 7);
        months += m != month;  // the map is in order: a month's days come together
        month = m;
    }
    // Three days of one month with 1, 2 and 9 tiles give sparse 2, days 3, months 1: 4 > 3 and 1 <
    // 3, so months are used. A single day with one tile stays a day, since 1 month is not fewer
    // than 1 day, and an empty map gives false.
    return 2 * sparse > days && months < days;
}

std::string RenderReportHtml(const ImportRun& run, const fs::path& page) {
    // The empty folder keeps the spills in memory, which suits a run whose files are all held
    // there already.
    ReportSpool spool(run, {});
    for (const FileOutcome& f : run.files) spool.Add(f);
    return spool.RenderHtml(page);
}

bool WriteReport(const ImportRun& run, const fs::path& htmlFile, const fs::path& jsonFile, std::string& error) {
    ReportSpool spool(run, {});
    for (const FileOutcome& f : run.files) spool.Add(f);
    return spool.Write(htmlFile, jsonFile, error);
}

fs::path NewReportFile(const fs::path& destination, int64_t started) {
    const fs::path folder = destination / ".fxhost" / "reports";
    std::string stamp = FormatLocalTime(started, "%Y%m%d-%H%M%S");
    if (stamp.empty()) stamp = "report";
    std::error_code ec;
    fs::path file = folder / (stamp + ".html");
    // The page and its JSON share a stem, so a name is taken when either exists. The second run of
    // one second gets "-2". An error from exists goes to ec and counts as not there, rather than
    // throwing.
    for (int n = 2; (fs::exists(file, ec) || fs::exists(fs::path(file).replace_extension(".json"), ec)) && n < 10000;
         ++n)
        file = folder / (stamp + "-" + std::to_string(n) + ".html");
    return file;
}

}  // namespace fxhost
