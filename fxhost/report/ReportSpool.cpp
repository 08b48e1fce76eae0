// The report gathered a file at a time in spills, sorted and written from
// them.
#include <algorithm>
#include <ostream>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"
#include "fxhost/report/ReportInternal.h"
#include "fxhost/report/ReportSorter.h"

namespace fxhost {

namespace fs = std::filesystem;
using namespace report_detail;

namespace {

// Copies the run field by field and leaves its files behind, so that the spool does not hold them
// in memory. The JSON head and the page are both made from this copy: a field that is to appear
// there must be copied here as well.
ImportRun HeadOf(const ImportRun& run) {
    ImportRun head;
    head.phoneIdentifier = run.phoneIdentifier;
    head.phoneName = run.phoneName;
    head.destination = run.destination;
    head.started = run.started;
    head.seconds = run.seconds;
    head.grouping = run.grouping;
    head.stopped = run.stopped;
    head.cancelled = run.cancelled;
    head.notReached = run.notReached;
    head.walked = run.walked;
    return head;
}

// The heading of a copied file's tile. The JSON keeps its day; the page
// shows the month when the days are sparse.
std::string TileGroup(const FileOutcome& f, const ImportRun& run, bool byMonth) {
    std::string group = f.group.empty() ? GroupKey(f, run.destination, run.grouping) : f.group;
    // Cutting to seven characters turns 2024-05-17 into 2024-05, so that all days of a month share
    // one group. Keys that are not days stay whole.
    if (byMonth && IsDayKey(group)) group.resize(7);
    return group;
}

// The pictures' results, merged by id from their runs and handed to the
// outcomes as these are read in order.
class PictureMerge {
    struct Cursor {
        Spill::Reader reader;
        std::string record;
        uint64_t id = 0;
        std::string_view digest, thumbnail;
        bool remade = false;
        bool damaged = false;
        // Parses the next record of this run. The digest and thumbnail are views into `record`, so
        // each call ends the life of the previous ones. False means the run's end or a failure;
        // `damaged` is set only when a record was read but its fields were cut short.
        bool Next() {
            if (!reader.Next(record)) return false;
            RecordReader r(record);
            id = r.Number();
            digest = r.Text();
            thumbnail = r.Text();
            remade = r.Number() != 0;
            damaged = !r.Ok();
            return !damaged;
        }
    };

    // The standard heap keeps its greatest element in front, so ordering by "later" puts the
    // lowest id there. On equal ids the run that was begun first comes first, so that results are
    // applied in the order they were added.
    auto Later() const {
        return [this](size_t a, size_t b) {
            return cursors_[a].id != cursors_[b].id ? cursors_[a].id > cursors_[b].id : a > b;
        };
    }

public:
    PictureMerge(Spill& pictures, const std::vector<uint64_t>& runs) : spill_(pictures) {
        cursors_.reserve(runs.size());  // never moved: the views point into the records
        for (size_t i = 0; i < runs.size(); ++i) {
            // A run ends where the next begins: starts 0, 40 and 95 with the spill's end at 120
            // give [0, 40), [40, 95) and [95, 120).
            const uint64_t end = i + 1 < runs.size() ? runs[i + 1] : pictures.End();
            cursors_.push_back({pictures.Read(runs[i], end), {}, 0, {}, {}, false, false});
            if (cursors_.back().Next()) heap_.push_back(i);
        }
        std::make_heap(heap_.begin(), heap_.end(), Later());
    }
    PictureMerge(const PictureMerge&) = delete;
    PictureMerge& operator=(const PictureMerge&) = delete;

    // What was learnt of file `id` into `f`; the ids come in rising order.
    // A damaged spill sets `error`.
    void Apply(uint64_t id, FileOutcome& f, std::string& error) {
        // Takes every result up to `id`, over all runs. Those with a lower id belong to no outcome
        // still to come and are passed over, which is why the ids must rise from call to call.
        while (!heap_.empty() && cursors_[heap_.front()].id <= id) {
            std::pop_heap(heap_.begin(), heap_.end(), Later());
            // pop_heap has moved the front index to the back of the vector. It stays there while
            // its cursor advances, and is then either pushed back into place or dropped with its
            // finished run.
            Cursor& c = cursors_[heap_.back()];
            // A remade picture replaces the thumbnail even with an empty one, and the digest only
            // when it brings one. Any other result fills in a missing digest but does not override
            // one, and replaces the thumbnail only when it has one. The views must be used before
            // c.Next() below overwrites their record.
            if (c.id == id && c.remade) {
                if (!c.digest.empty()) f.digest = c.digest;
                f.thumbnail = c.thumbnail;
            } else if (c.id == id) {
                if (f.digest.empty()) f.digest = c.digest;
                if (!c.thumbnail.empty()) f.thumbnail = c.thumbnail;
            }
            if (c.Next()) {
                std::push_heap(heap_.begin(), heap_.end(), Later());
            } else {
                if (c.damaged) error = "a damaged spill " + PathToUtf8(spill_.File());
                heap_.pop_back();
            }
        }
    }

private:
    Spill& spill_;
    std::vector<Cursor> cursors_;
    std::vector<size_t> heap_;
};

// The JSON's head: all of the run but its files, and the opening of these.
void JsonHead(std::ostream& out, const ImportRun& run, size_t files) {
    std::string head = Dump(RunJson(run));
    // The object is left open for the files, and Sort writes the closing "]}" after the last one.
    // The comma put next relies on the run's object having at least one field.
    head.pop_back();  // the closing brace
    out << head << (files == 0 ? "," : ",\n") << "\"files\":[";
}

// The page from its start to the end of its header: the policy, the style,
// the script, who and when, and the totals.
void PageHead(HtmlSink& out, const ImportRun& run, const ReportTotals& totals) {
    // One nonce serves the policy, the style and the script. The three must agree, or the browser
    // ignores the style and does not run the script.
    const std::string nonce = Nonce();
    // Files kept on the phone count as failed here, as they do in the section that lists them.
    const uint64_t failedCount = totals.failed + totals.kept;
    const std::string phone = run.phoneName.empty() ? run.phoneIdentifier : run.phoneName;
    const std::string when = FormatLocalTime(run.started, "%Y-%m-%d %H:%M:%S");
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
        "style-src 'nonce-" +
        nonce + "'; script-src 'nonce-" + nonce + "'\">\n";
    out += "<title>Import from " + IsolatedPlain(phone) + (when.empty() ? "" : ", " + HtmlEscape(when)) + "</title>\n";
    out += "<style nonce=\"" + nonce + "\">" + kStyle + "</style>\n";
    out += "<script nonce=\"" + nonce + "\">" + kScript + "</script></head>\n<body>\n<header>\n";
    out += "<h1>Import from <span class=\"phone\">" + Isolated(phone) + "</span></h1>\n";
    out += "<div class=\"where\">" + Isolated(run.phoneIdentifier) + " &rarr; <span class=\"dest\">" +
           Isolated(run.destination) + "</span>" + (when.empty() ? "" : " &middot; " + HtmlEscape(when)) + "</div>\n";
    out += "<div class=\"totals\">";
    Total(out, std::to_string(totals.copied), "copied");
    Total(out, std::to_string(totals.skipped), "skipped");
    Total(out, std::to_string(failedCount), "failed", failedCount ? "bad" : "");
    Total(out, HumanSize(totals.bytes), "copied bytes");
    Total(out, ShortDuration(run.seconds), "time");
    Total(out,
          run.seconds > 0 ? HumanSize(static_cast<uint64_t>(static_cast<double>(totals.bytes) / run.seconds)) + "/s"
                          : std::string("\u2013"),
          "rate");
    out += "</div>\n</header>\n<main>\n";
}

// Streams the finished rows one at a time, so only the current row is held here, however long the
// table is.
void Rows(HtmlSink& out, Spill& spill) {
    out += kTableHead;
    Spill::Reader reader = spill.Read();
    for (std::string row; reader.Next(row);) out += row;
    out += kTableTail;
}

}  // namespace

// Opens the two spills that are filled during the import; those for the rows and the tiles are
// made by Sort. An empty folder keeps the spills in memory. The sort budget is raised to at least
// 1.
ReportSpool::ReportSpool(ImportRun run, const fs::path& spillFolder, size_t sortBudget)
    : run_(HeadOf(run)),
      folder_(spillFolder),
      budget_(std::max<size_t>(1, sortBudget)),
      outcomes_(spillFolder),
      pictures_(spillFolder) {}

// Defined here because destroying copied_ needs the complete Sorter, which this file includes.
ReportSpool::~ReportSpool() = default;

// Appends the outcome and returns its position, counted from 0. Sort numbers the outcomes in the
// same way as it reads them back, so this number is the id by which AddPicture's results find
// their file.
size_t ReportSpool::Add(const FileOutcome& f) {
    outcomes_.Append(EncodeOutcome(f));
    Count(totals_, f);
    if (run_.grouping == ReportGrouping::Date && f.status == FileOutcome::Status::Copied) {
        const std::string key = f.group.empty() ? GroupKey(f, run_.destination, run_.grouping) : f.group;
        // Counted as files arrive, because Sort must choose between day and month headings before
        // it places the first tile.
        if (IsDayKey(key)) ++days_[key];
    }
    return files_++;
}

void ReportSpool::AddPicture(size_t id, std::string_view digest, std::string_view thumbnail, bool remade) {
    // Mostly in rising order: a new run begins where an id falls back.
    if (pictureRuns_.empty() || id < lastPicture_) pictureRuns_.push_back(pictures_.End());
    lastPicture_ = id;
    RecordWriter w;
    w.Number(id).Text(digest).Text(thumbnail).Number(remade ? 1 : 0);
    pictures_.Append(w.Bytes());
}

// Gives the first error found, with the spills before the sorter and the rendering last. The rows
// and the sorter do not exist before Sort, hence the null checks.
std::string ReportSpool::Error() const {
    for (const Spill* s : {static_cast<const Spill*>(&outcomes_), static_cast<const Spill*>(&pictures_),
                           static_cast<const Spill*>(failedRows_.get()), static_cast<const Spill*>(skippedRows_.get())})
        if (s && !s->Ok()) return s->Error();
    if (copied_ && !copied_->Error().empty()) return copied_->Error();
    return renderError_;
}

// Reads the outcomes once and, for each, merges in its picture results, writes its JSON and places
// it for the page. It must run before Render, which reads the spills filled here. A second call
// does nothing, but if it is asked for JSON it marks that stream as failed.
void ReportSpool::Sort(std::ostream* jsonOut) {
    if (sorted_) {
        if (jsonOut) jsonOut->setstate(std::ios::badbit);  // the files were read once already
        return;
    }
    sorted_ = true;
    failedRows_ = std::make_unique<Spill>(folder_);
    skippedRows_ = std::make_unique<Spill>(folder_);
    copied_ = std::make_unique<Sorter>(folder_, budget_, run_.grouping == ReportGrouping::Date);
    const bool byMonth = run_.grouping == ReportGrouping::Date && DaysByMonth(days_);
    PictureMerge pictures(pictures_, pictureRuns_);
    if (jsonOut) JsonHead(*jsonOut, run_, files_);
    Spill::Reader reader = outcomes_.Read();
    std::string record, line;
    FileOutcome f;
    for (uint64_t id = 0; reader.Next(record); ++id) {
        if (!DecodeOutcome(record, f)) {
            renderError_ = "a damaged spill " + PathToUtf8(outcomes_.File());
            break;
        }
        // Comes before both the JSON and Place, so that the two show the same digest and
        // thumbnail.
        pictures.Apply(id, f, renderError_);
        if (jsonOut) {
            // Each file starts its own line, and the comma goes ahead of every one but the first,
            // so no trailing comma is left before the closing bracket.
            line.assign(id ? ",\n" : "\n");
            AppendFileJson(line, f);
            *jsonOut << line;
        }
        // `line` is lent as scratch space for the table row; its JSON has already been written by
        // now.
        Place(f, id, byMonth, line);
    }
    copied_->Finish();
    if (jsonOut) *jsonOut << "]}\n";
    // A spill that could not be read must not give a JSON that looks whole.
    if (jsonOut && !Error().empty()) jsonOut->setstate(std::ios::badbit);
}

// Sends an outcome to the part of the page it belongs to. Copied files must be sorted first, so
// they go to the sorter with their group and id; the others become finished table rows at once and
// keep the order in which they were added.
void ReportSpool::Place(const FileOutcome& f, uint64_t id, bool byMonth, std::string& row) {
    switch (f.status) {
    case FileOutcome::Status::Copied: copied_->Add(EncodeTile(f, TileGroup(f, run_, byMonth), id)); break;
    case FileOutcome::Status::Skipped:
        TableRow(row, f);
        skippedRows_->Append(row);
        break;
    case FileOutcome::Status::Failed:
    case FileOutcome::Status::Kept:
        TableRow(row, f);
        failedRows_->Append(row);
        break;
    }
}

// Writes the page from top to bottom out of what Sort prepared. The totals decide which sections
// appear, so a section without files is left out, except that the copied one then says that
// nothing was copied.
void ReportSpool::Render(HtmlSink& out, const fs::path& page) {
    const ReportTotals& totals = totals_;
    const uint64_t failedCount = totals.failed + totals.kept;
    PageHead(out, run_, totals);
    if (!run_.stopped.empty()) StoppedNote(out, run_, totals);
    // Failures first: they are what needs a look.
    if (failedCount) {
        out += std::string("<section class=\"failed\" id=\"failed\"><h2>") +
               (totals.kept ? "Failed or kept on the phone" : "Not imported") + "<span class=\"count\">" +
               std::to_string(failedCount) + "</span></h2>\n";
        Rows(out, *failedRows_);
        out += "</section>\n";
    }
    out += "<section class=\"copied\" id=\"copied\">\n";
    if (totals.copied == 0) {
        out += "<h2>Nothing was copied</h2>\n";  // (all skipped or failed)
    } else {
        RenderCopied(out, page.parent_path());
    }
    out += "</section>\n";
    if (totals.skipped) {
        // Open when it is all there is to see.
        out += std::string("<section class=\"skipped\" id=\"skipped\"><details") + (totals.copied == 0 ? " open" : "") +
               "><summary>Skipped<span class=\"count\"> " + std::to_string(totals.skipped) + "</span></summary>\n";
        Rows(out, *skippedRows_);
        out += "</details></section>\n";
    }
    out += "</main>\n<footer>Made by fxhost. The links open the copies on this PC.</footer>\n</body></html>\n";
    out.Flush();
}

// A group's heading shows its count, so the groups are counted in one pass
// and shown in a second.
void ReportSpool::RenderCopied(HtmlSink& out, const fs::path& pageFolder) {
    Spill counts(folder_);
    // All counts are written before the reader is made, as a reader's end is fixed at the spill's
    // end at that moment. The counts are in a spill too, so that many groups need not take more
    // memory.
    CountGroups(counts);
    Spill::Reader countReader = counts.Read();
    std::string count;
    uint64_t left = 0;
    FileOutcome f;
    const std::string pageFolderText = PathToUtf8(pageFolder);
    copied_->ForEach([&](const TileKey& k) {
        // Zero means that the last group is complete and this tile opens the next. Tiles in groups
        // A, A, B give counts 2 and 1: the first opens A with 2 left, the second closes it, and
        // the third both opens and closes B.
        if (left == 0) {
            if (!countReader.Next(count)) return;  // a failed spill; its error is reported
            left = RecordReader(count).Number();
            out += "<section class=\"group\"><h2>" + Isolated(k.group) + "<span class=\"count\">" +
                   std::to_string(left) + "</span></h2>\n<div class=\"grid\">\n";
        }
        DecodeTile(k.record, f);
        Tile(out, f, pageFolderText);
        if (--left == 0) out += "</div></section>\n";
    });
    // `counts` ends with this method and Error() does not look at it, so its failure is saved
    // here.
    if (!counts.Ok()) renderError_ = counts.Error();
}

// The tiles of each group, in the order ForEach gives the groups.
void ReportSpool::CountGroups(Spill& counts) {
    std::string group;
    uint64_t inGroup = 0;
    RecordWriter w;
    copied_->ForEach([&](const TileKey& k) {
        // Equal groups come next to each other in the sorted order, so a change of name ends a
        // group. The count is tested first because the first tile has no group before it.
        if (inGroup && k.group != group) {
            w.Clear();
            counts.Append(w.Number(inGroup).Bytes());
            inGroup = 0;
        }
        // A copy is kept, since the key's view may point into a record that the merge overwrites
        // when it moves on.
        if (!inGroup) group = k.group;
        ++inGroup;
    });
    // No later tile ends the last group, so its count is added here.
    w.Clear();
    counts.Append(w.Number(inGroup).Bytes());
}

// Writes the JSON first, if one is wanted, and then the page, because the one pass of Sort that
// fills the page's spills also gives the JSON. False comes with the reason in `error`; exceptions
// derived from std::exception are turned into that as well.
bool ReportSpool::Write(const fs::path& htmlFile, const fs::path& jsonFile, std::string& error) {
    try {
        if (const std::string e = Error(); !e.empty()) {
            error = e;
            return false;
        }
        if (!jsonFile.empty()) {
            if (!WriteFileWhole(
                    jsonFile, [&](std::ostream& out) { Sort(&out); }, error)) {
                // The spill's own error says more than the failed stream it led to, so it replaces
                // the writer's message.
                if (const std::string e = Error(); !e.empty()) error = e;
                return false;
            }
        } else {
            Sort(nullptr);
        }
        const fs::path page = fs::absolute(htmlFile);
        const bool written = WriteFileWhole(
            htmlFile,
            [&](std::ostream& stream) {
                HtmlSink out(&stream);
                Render(out, page);
                // A spill can also fail while the page is being rendered; the stream is then
                // marked as failed, so that a page with gaps does not pass for a whole one.
                if (!Error().empty()) stream.setstate(std::ios::badbit);
            },
            error);
        if (const std::string e = Error(); !written && !e.empty()) error = e;
        return written;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Returns the page as text. Sort does nothing if it has run before, and the sink is made without a
// stream. A failure does not show in the result: the caller has to ask Error().
std::string ReportSpool::RenderHtml(const fs::path& page) {
    Sort(nullptr);
    HtmlSink out;
    Render(out, page);
    return out.Take();
}

}  // namespace fxhost
