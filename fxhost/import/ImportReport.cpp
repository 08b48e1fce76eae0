/*
 * Keeps the tally of an import and tells its story in up to three places: console lines, a report
 * page and JSON. Add takes each file's outcome, updates the counters and passes it on to every
 * output in use. Finish then writes the page, prints the summary from those counters and fills
 * tail_ with the JSON totals. Close comes last, because only then is the exit code known, and it
 * also ends the JSON of a run that never reached Finish.
 */
#include "fxhost/import/Import.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "fxhost/phone/FileTypes.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

ImportReport::ImportReport(Session& s, const Device& device, const fs::path& dest, const ImportOptions& o, bool oneLine)
    : s_(s), device_(device), dest_(dest), o_(o), out_("files", oneLine) {}

ImportReport::~ImportReport() = default;

void ImportReport::OpenPage() {
    // An existing page_ is left alone, so a repeated call neither loses the files gathered so far
    // nor resets the start time.
    if (!o_.report.enabled || o_.dryRun || page_) return;
    ImportRun run;
    run.phoneIdentifier = device_.identifier;
    run.phoneName = device_.name;
    run.destination = PathToUtf8(dest_);
    run.started = static_cast<int64_t>(std::time(nullptr));
    page_ = std::make_unique<ImportReporter>(o_.report, std::move(run));
}

namespace {

// The page's view of one file; its digest, when the import has one, spares
// the page a read of the copy.
FileOutcome PageOutcome(const Outcome& o) {
    // WouldCopy has no counterpart here and would come out as Failed, which is why Add keeps such
    // outcomes away from the page.
    const FileOutcome::Status status = o.status == Status::Copied    ? FileOutcome::Status::Copied
                                       : o.status == Status::Skipped ? FileOutcome::Status::Skipped
                                       : o.status == Status::Kept    ? FileOutcome::Status::Kept
                                                                     : FileOutcome::Status::Failed;
    FileOutcome f =
        MakeOutcome(o.phonePath, o.destPath, o.size, FileTimeToUnix(o.modified), TypeName(o.type), status, o.reason);
    if (o.digest) f.digest = o.digest->Hex();
    return f;
}

// --itemize: what became of a file in two columns, as rsync's codes do.
// The first is '>' copied (or would be), '=' already in DEST, 'h' imported
// before (the history), 'k' kept on the phone against --delete-after, '!'
// failed; the second 'd' when the phone file was deleted, else '.'.
std::string ItemCode(const Outcome& o) {
    char state = '!';
    switch (o.status) {
    case Status::WouldCopy:
    case Status::Copied: state = '>'; break;
    // A file the history knew, whose phone copy was then deleted, gives "hd"; one found in DEST
    // and left on the phone gives "=.".
    case Status::Skipped: state = o.before ? 'h' : '='; break;
    case Status::Kept: state = 'k'; break;
    case Status::Failed: state = '!'; break;
    }
    return std::string{state, o.deleted ? 'd' : '.'};
}

}  // namespace

// The counters change before anything is printed, and the JSON item is built last, only when asked
// for.
void ImportReport::Add(Outcome o) {
    switch (o.status) {
    case Status::WouldCopy:
        ++wouldCopy;
        wouldCopyBytes += o.size;
        break;
    case Status::Copied:
        ++copied;
        copiedBytes += o.size;
        if (o.deleted) ++deleted;
        break;
    case Status::Skipped:
        ++skipped;
        if (o.before) ++skippedBefore;
        if (o.deleted) ++deleted;
        break;
    case Status::Kept:
        // A kept file counts twice: here, and as skipped or copied for what happened on the PC
        // side. A file kept after a fresh copy raises both kept and copied, so a sum over all
        // files must leave kept out.
        ++kept;
        // skippedBefore rises only together with skipped, so skipped - skippedBefore cannot fall
        // below zero in the totals.
        if (o.before) ++skippedBefore;
        if (o.before || o.alreadyThere) {
            ++skipped;
        } else {
            ++copied;
            copiedBytes += o.size;
        }
        break;
    case Status::Failed: ++failed; break;
    }
    Lines(o);
    if (page_ && o.status != Status::WouldCopy) page_->Add(PageOutcome(o), o.head);
    if (!s_.options.json) return;
    json f{{"phonePath", o.phonePath}, {"size", o.size}, {"status", StatusWord(o.status)}};
    // Optional keys are left out when they have no value, so a reader of the JSON must not expect
    // them on every file.
    if (!o.destPath.empty()) f["path"] = PathToUtf8(o.destPath);
    if (!o.reason.empty()) f["reason"] = o.reason;
    if (o.digest) f["xxh128"] = o.digest->Hex();
    const std::string modified = FormatUtcIso(o.modified);
    if (!modified.empty()) f["modified"] = modified;
    f["type"] = TypeName(o.type);
    if (o_.deleteAfter) f["deleted"] = o.deleted;
    // The first push_back turns the missing key into an array; without backups the key does not
    // appear.
    for (const std::filesystem::path& b : o.backups) f["backups"].push_back(PathToUtf8(b));
    if (o.before) f["importedBefore"] = {{"path", o.before->destPath}, {"at", o.before->imported}};
    out_.Item(f);
}

// Successes are printed only when file lines are wanted, but Kept and Failed go to Error whatever
// the settings, so --itemize or a quiet run does not hide them.
void ImportReport::Lines(const Outcome& o) {
    Console& console = s_.console;
    if (o_.itemize) console.Asked(ItemCode(o) + " " + Shown(o.phonePath));
    // Lines are built only where they are printed: a quiet import of many
    // files would build them all for nothing.
    const bool lines = console.FileLines() && !o_.itemize;
    // Both are lambdas so that the text is made only in the branch that prints it.
    const auto shown = [&] { return Shown(o.phonePath); };
    const auto where = [&] {
        return o.destPath.empty() ? std::string() : PathToUtf8(o.destPath.lexically_relative(dest_));
    };
    switch (o.status) {
    case Status::WouldCopy:
        if (lines)
            console.FileLine("would copy " + shown() + " -> " + Shown(where()) + " (" + HumanSize(o.size) +
                             (o.note.empty() ? std::string() : "; " + o.note) + ")");
        break;
    case Status::Copied:
        if (lines)
            console.FileLine("copied " + shown() + " -> " + Shown(where()) + " (" + HumanSize(o.size) +
                             (o.deleted ? ", deleted on the phone)" : ")"));
        break;
    case Status::Skipped:
        if (lines)
            console.FileLine("skipped " + shown() + ": " + o.reason + (o.deleted ? ", deleted on the phone" : ""));
        break;
    case Status::Kept:
        // Tested in the same order as in Add, so the wording agrees with the counter that was
        // raised: the history first, then a copy found in DEST, else a fresh copy.
        if (o.before)
            console.Error("skipped " + shown() + " (imported before), but " + Shown(o.reason));
        else if (o.alreadyThere)
            console.Error("skipped " + shown() + " (already in " + Shown(where()) + "), but " + o.reason);
        else
            console.Error("copied " + shown() + " -> " + Shown(where()) + ", but " + o.reason);
        break;
    case Status::Failed: console.Error("cannot import " + shown() + ": " + Shown(o.reason)); break;
    }
}

void ImportReport::Close(int exit) {
    // A run that failed before its first item and before Finish prints no JSON at all.
    if (!s_.options.json || (!out_.Started() && !finished_)) return;
    // Items went out but the totals were never made, so the tail holds just this mark and the exit
    // code. After Finish the value set by JsonTotals stands.
    if (!finished_) tail_["complete"] = false;
    tail_["exit"] = exit;
    out_.Close(tail_);
}

// --stats: the totals, one to a line, as rsync's are; the summary line may
// be silenced by -q, these not.
void ImportReport::Stats(double seconds) const {
    std::vector<std::pair<std::string, std::string>> rows;
    const auto count = [](uint64_t n) { return std::to_string(n); };
    // Kept is not added, since those files are already within copied or skipped.
    rows.emplace_back("Files", count(wouldCopy + copied + skipped + failed));
    if (o_.dryRun)
        rows.emplace_back("Would copy", count(wouldCopy) + " (" + HumanSize(wouldCopyBytes) + ")");
    else
        rows.emplace_back("Copied", count(copied) + " (" + HumanSize(copiedBytes) + ")");
    // With 12 skipped, 9 of them known from the history, this shows 3.
    rows.emplace_back("Already there", count(skipped - skippedBefore));
    if (o_.history) rows.emplace_back("Imported before", count(skippedBefore));
    if (o_.deleteAfter && !o_.dryRun) {
        rows.emplace_back("Deleted on the phone", count(deleted));
        rows.emplace_back("Kept on the phone", count(kept));
    }
    rows.emplace_back("Failed", count(failed));
    if (!o_.dryRun) {
        rows.emplace_back("Not reached",
                          walked ? count(notReached) : "at least " + count(notReached) + " (the rest not counted)");
        std::string time = HumanDuration(seconds);
        // Without the test for seconds, a zero duration would give an infinite rate, which cannot
        // be converted to an integer.
        if (copied > 0 && seconds > 0)
            time += " (" + HumanSize(static_cast<uint64_t>(static_cast<double>(copiedBytes) / seconds)) + "/s)";
        rows.emplace_back("Time", time);
    }
    for (const auto& [name, value] : rows) {
        const std::string label = name + ":";
        // Values start in column 23: "Files:" has 6 characters and gets 16 spaces. A label of 22
        // or more still gets one.
        s_.console.Asked(label + std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') + value);
    }
}

void ImportReport::Problem(const std::string& line) { s_.console.Error(line); }

std::string ImportReport::LeftOutWords() const {
    // Empty without an active choice, so callers can append the result unconditionally; otherwise
    // it brings its own leading comma.
    if (!o_.choice || !o_.choice->Active()) return {};
    return ", " + std::to_string(leftOut) + " left out by the choice of files";
}

void ImportReport::Finish(double seconds, bool complete, const std::string& stopped, bool cancelled) {
    // Tells Close that the totals exist, so it does not mark the run as incomplete.
    finished_ = true;
    // A run that brought nothing, deleted nothing and had nothing go wrong
    // writes no page, so that the last page is still that of the last import
    // that did something.
    const bool nothingNew = !o_.dryRun && copied == 0 && failed == 0 && kept == 0 && deleted == 0 && stopped.empty();
    // The page is written before the summary and the JSON because both name its path.
    const std::string page = WritePage(seconds, stopped, cancelled, nothingNew);
    Summary(seconds, stopped, page, nothingNew);
    if (mediaFoldersOnly)
        s_.console.Line(
            "Only the phone's media folders were walked (its device profile names them); files it keeps "
            "elsewhere, such as those it received, are not imported.");
    if (o_.stats) Stats(seconds);
    if (s_.options.json) JsonTotals(seconds, complete, stopped, cancelled, page);
}

std::string ImportReport::WritePage(double seconds, const std::string& stopped, bool cancelled, bool nothingNew) {
    // No page was opened, as in a dry run or when reports are off; the empty result makes the
    // summary and the JSON omit it.
    if (!page_) return {};
    if (nothingNew) {
        page_.reset();  // its spills go
        return {};
    }
    ImportRun& run = page_->Run();
    run.cancelled = cancelled;
    // Only a stopped run can have left files behind, so a run that went through reports none and
    // counts as fully walked.
    run.notReached = stopped.empty() ? 0 : notReached;
    run.walked = stopped.empty() || walked;
    std::string warning;
    const fs::path written = page_->Finish(seconds, stopped, warning, cancelled);
    // A page that cannot be written costs an error line, but the import's totals are still
    // reported.
    if (written.empty()) s_.console.Error(warning);
    return written.empty() ? std::string() : PathToUtf8(written);
}

void ImportReport::Summary(double seconds, const std::string& stopped, const std::string& page, bool nothingNew) {
    Console& console = s_.console;
    // "3 already there, 9 imported before, " (the latter only with a history)
    const std::string skips = std::to_string(skipped - skippedBefore) + " already there, " +
                              (o_.history ? std::to_string(skippedBefore) + " imported before, " : std::string());
    // Nothing is copied in a dry run, so failed holds the files the plan refused and is worded
    // that way.
    if (o_.dryRun) {
        console.Line("Dry run: " + std::to_string(wouldCopy) + " to copy (" + HumanSize(wouldCopyBytes) + "), " +
                     skips + std::to_string(failed) + " refused" + LeftOutWords() + "; nothing was written");
        return;
    }
    std::string summary = "Imported " + std::to_string(copied) + " files (" + HumanSize(copiedBytes) + ") from " +
                          Shown(device_.name) + " into " + PathToUtf8(dest_) + ": " + skips + std::to_string(failed) +
                          " failed" + LeftOutWords();
    if (o_.deleteAfter)
        summary += ", " + std::to_string(deleted) + " deleted on the phone, " + std::to_string(kept) + " kept there";
    // A history failure is mentioned here but does not change the count of failed files.
    if (historyFailed) summary += "; the import history could not be written";
    if (!stopped.empty()) summary += "; " + stopped;
    // The rate covers copied bytes over the whole duration: 3000 bytes in 2 seconds are given as
    // 1500 per second. It is left out when nothing was copied.
    if (copied > 0 && seconds > 0)
        summary += "; " + HumanDuration(seconds) + " at " +
                   HumanSize(static_cast<uint64_t>(static_cast<double>(copiedBytes) / seconds)) + "/s";
    if (!page.empty()) summary += "; report: " + page;
    if (nothingNew) summary += "; nothing new";
    console.Line(summary);
    if (log) console.Line("Transfer log: " + *log + (logSent ? " (also on the phone)" : ""));
}

void ImportReport::JsonTotals(double seconds, bool complete, const std::string& stopped, bool cancelled,
                              const std::string& page) {
    json& report = tail_;
    // This replaces the whole of tail_, so anything stored there earlier is lost; Close adds the
    // exit code afterwards.
    report = json{{"device", {{"identifier", device_.identifier}, {"name", device_.name}}},
                  {"destination", PathToUtf8(dest_)},
                  {"dryRun", o_.dryRun},
                  {"skipped", skipped},
                  {"skippedFromHistory", skippedBefore},
                  {"failed", failed},
                  {"complete", complete},
                  {"mediaFoldersOnly", mediaFoldersOnly}};
    if (o_.choice && o_.choice->Active()) report["leftOut"] = leftOut;
    // A dry run ends here, so its JSON has no copied, seconds or stopped keys, not even as zeros.
    if (o_.dryRun) {
        report["wouldCopy"] = wouldCopy;
        report["wouldCopyBytes"] = wouldCopyBytes;
        return;
    }
    report["copied"] = copied;
    report["copiedBytes"] = copiedBytes;
    report["seconds"] = seconds;
    // Null means the run was not stopped, which a reader can tell apart from any reason given as
    // text.
    report["stopped"] = stopped.empty() ? json(nullptr) : json(stopped);
    report["cancelled"] = cancelled;
    report["notReached"] = notReached;
    // When false, notReached is only a lower bound, as in Stats.
    report["notReachedCounted"] = walked;
    if (o_.deleteAfter) {
        report["deleted"] = deleted;
        report["kept"] = kept;
    }
    // Present only when a history was in use, so a missing key does not mean that writing failed.
    if (o_.history) report["historyWritten"] = !historyFailed;
    if (log) {
        report["log"] = *log;
        report["logSent"] = logSent;
    }
    if (!page.empty()) report["report"] = page;
}

}  // namespace fxhost
