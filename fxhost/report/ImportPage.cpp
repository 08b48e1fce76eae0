/*
 * Collects the outcomes of an import in a spool and writes them at the end as a page and a JSON
 * file, from which RemakePage can build the page again. Add hands each outcome to the spool and,
 * where a thumbnail is wanted, its picture to the thumbnail maker, or to a spill when the maker
 * does not take it. Finish works off that spill, collects the remaining results and gives up the
 * spool, so a report is written once. The id that the spool returns ties a thumbnail to its
 * outcome throughout.
 */
#include "fxhost/report/ImportPage.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"
#include "fxhost/report/VideoPoster.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path ThumbnailFolder(const std::string& destination) { return PathFromUtf8(destination) / ".fxhost" / "thumbs"; }

// What a copied file's thumbnail is made of; none for a file whose tile
// shows its type.
std::optional<ThumbnailSource> ThumbnailOf(const FileOutcome& f) {
    if (f.status != FileOutcome::Status::Copied) return std::nullopt;
    if (f.mediaType == "image") return ThumbnailSource::Picture;
    if (f.mediaType == "video" && VideoPostersBuilt()) return ThumbnailSource::Video;
    return std::nullopt;
}

}  // namespace

FileOutcome MakeOutcome(const std::string& phonePath, const fs::path& copy, uint64_t size, int64_t modified,
                        const std::string& mediaType, FileOutcome::Status status, const std::string& reason) {
    FileOutcome f;
    f.phonePath = phonePath;
    f.destPath = copy.empty() ? std::string() : PathToUtf8(copy);
    f.size = size;
    f.modified = modified;
    f.mediaType = mediaType;
    f.status = status;
    f.reason = reason;
    return f;
}

static fs::path ReportsFolder(const std::string& destination) {
    return PathFromUtf8(destination) / ".fxhost" / "reports";
}

// Best effort: errors are dropped, and a folder that does not exist ends the loop at once.
void RemoveStaleSpills(const fs::path& reportsFolder) {
    std::error_code ec;
    for (fs::directory_iterator d(reportsFolder, ec), end; !ec && d != end; d.increment(ec)) {
        // A code of its own, so that one file that cannot be examined or removed does not end the
        // walk, which stops on ec.
        std::error_code rec;
        // is_regular_file follows links, so links have to be ruled out separately.
        if (IsStalePartial(d->path()) && d->is_regular_file(rec) && !d->is_symlink(rec)) fs::remove(d->path(), rec);
    }
}

ImportReporter::ImportReporter(const ReportOptions& options, ImportRun run) : options_(options) {
    run.grouping = options_.grouping;
    const fs::path folder = ReportsFolder(run.destination);
    // Has to come before the spool and the waiting list put their own spills into this folder.
    RemoveStaleSpills(folder);
    spool_ = std::make_unique<ReportSpool>(std::move(run), folder);
    // thumbnails_ and waiting_ are set together or not at all, so the other methods test only
    // thumbnails_. The destination is read from the spool, as run has been moved into it.
    if (ThumbnailsAvailable()) {
        thumbnails_ = std::make_unique<ThumbnailMaker>(ThumbnailFolder(spool_->Run().destination));
        waiting_ = std::make_unique<Spill>(folder);
    }
}

ImportReporter::~ImportReporter() = default;

void ImportReporter::Collect(std::vector<ThumbnailMaker::Result> results) {
    for (const ThumbnailMaker::Result& r : results)
        spool_->AddPicture(r.id, r.digest, r.thumbnail.empty() ? std::string() : PathToUtf8(r.thumbnail));
}

void ImportReporter::Add(FileOutcome outcome, const FileHead& head) {
    // A key the caller gave (a layout by date, say) stands.
    if (outcome.group.empty()) outcome.group = GroupKey(outcome, spool_->Run().destination, spool_->Run().grouping);
    // The outcome goes in first, because the thumbnail is queued under the id this returns.
    const size_t id = spool_->Add(outcome);
    if (!thumbnails_) return;
    // Taking finished results at every call keeps them from piling up over a long import.
    Collect(thumbnails_->Take());
    const std::optional<ThumbnailSource> source = ThumbnailOf(outcome);
    // Bytes that cannot be a picture (a video), of a copy whose digest is known: the
    // worker would only say so, and waking it costs more than the tile.
    if (source && !outcome.digest.empty() &&
        !(*source == ThumbnailSource::Picture ? MayBePicture(head) : MayBeVideo(head)))
        return;
    if (source && !thumbnails_->TryAdd(id, PathFromUtf8(outcome.destPath), outcome.digest, *source, head)) {
        // The maker did not take the picture, so it is spilled. Write reads these fields back in
        // the same order: id, path, digest, source, known flag, head bytes.
        RecordWriter w;
        const std::string_view bytes(reinterpret_cast<const char*>(head.bytes.data()), head.size);
        waiting_->Append(w.Number(id)
                             .Text(outcome.destPath)
                             .Text(outcome.digest)
                             .Number(static_cast<uint64_t>(*source))
                             .Number(head.known ? 1 : 0)
                             .Text(bytes)
                             .Bytes());
    }
}

// Turns a standard exception into a warning and an empty path, so that a failed report does not
// reach the import as an exception.
fs::path ImportReporter::Finish(double seconds, const std::string& stopped, std::string& warning, bool hurry) {
    try {
        return Write(seconds, stopped, warning, hurry);
    } catch (const std::exception& e) {
        warning = std::string("warning: no import report: ") + e.what();
        return {};
    }
}

fs::path ImportReporter::Write(double seconds, const std::string& stopped, std::string& warning, bool hurry) {
    // The spool is given up at the end of a first call, so a second one stops here.
    if (!spool_) {
        warning = "warning: the import report was written already";
        return {};
    }
    ImportRun& run = spool_->Run();
    run.seconds = seconds;
    run.stopped = stopped;
    std::string spillError;
    if (thumbnails_) {
        if (hurry) {
            thumbnails_->Drop();  // those pictures get typed tiles; `fxhost report` makes them later
        } else {
            Spill::Reader reader = waiting_->Read();
            for (std::string record; reader.Next(record);) {
                RecordReader r(record);
                const uint64_t id = r.Number();
                const std::string_view path = r.Text();
                const std::string_view digest = r.Text();
                const auto source = static_cast<ThumbnailSource>(r.Number());
                FileHead head;
                head.known = r.Number() == 1;
                const std::string_view bytes = r.Text();
                // Limited to the array's size, so that a longer field cannot be copied past its
                // end.
                head.size = static_cast<uint8_t>(std::min(bytes.size(), head.bytes.size()));
                std::copy_n(bytes.begin(), head.size, head.bytes.begin());
                thumbnails_->Add(static_cast<size_t>(id), PathFromUtf8(std::string(path)), std::string(digest), source,
                                 head);
                Collect(thumbnails_->Take());
            }
        }
        // Needed after Drop as well: a picture already made still gets its place in the report.
        Collect(thumbnails_->Finish());
        thumbnails_.reset();
        // Has to be read before the spill goes on the next line.
        spillError = waiting_->Error();
        waiting_.reset();
    }
    const fs::path dest = PathFromUtf8(run.destination);
    const fs::path stamped = NewReportFile(dest, run.started);
    const fs::path page = options_.page.empty() ? stamped : fs::absolute(options_.page);
    // The JSON keeps the stamped name even when the page goes to a file of the caller's choice, so
    // that FindRunJson still finds it.
    fs::path jsonFile = stamped;
    jsonFile.replace_extension(".json");
    std::string error = spillError;
    // An error of the waiting spill alone is enough to give up the report: Write is not tried
    // then.
    const bool written = error.empty() && spool_->Write(page, jsonFile, error);
    spool_.reset();  // its spills go now
    if (!written) {
        warning = "warning: no import report: " + error;
        return {};
    }
    return page;
}

// A named run is tried first as a path as it stands, then by its file name in the reports folder.
// On success found holds the file, otherwise error says where the search went.
bool FindRunJson(const fs::path& dest, const std::string& run, fs::path& found, std::string& error) {
    std::error_code ec;
    const fs::path folder = dest / ".fxhost" / "reports";
    if (!run.empty()) {
        const fs::path given = PathFromUtf8(run);
        if (fs::is_regular_file(given, ec)) {
            found = given;
            return true;
        }
        fs::path named = folder / given.filename();
        // Both "run" and "run.html" lead to run.json.
        if (named.extension() != ".json") named.replace_extension(".json");
        // A name given with a folder is not looked up among the reports.
        if (given.has_parent_path() || !fs::is_regular_file(named, ec)) {
            error = "no import report \"" + run + "\" (looked for " + PathToUtf8(given) +
                    (given.has_parent_path() ? "" : " and " + PathToUtf8(named)) + ")";
            return false;
        }
        found = named;
        return true;
    }
    fs::file_time_type newest{};
    for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
        if (d->path().extension() != ".json" || !d->is_regular_file(ec)) continue;
        const auto t = d->last_write_time(ec);
        // Expects found to come in empty: the first candidate is taken for that reason, since the
        // clock's epoch in newest need not lie before real file times. On equal times the greater
        // path wins, so the choice does not hang on the directory's order.
        if (found.empty() || t > newest || (t == newest && d->path() > found)) {
            found = d->path();
            newest = t;
        }
    }
    if (found.empty()) {
        error = "no import report in " + PathToUtf8(folder) + " (an import of fxhost into " + PathToUtf8(dest) +
                " makes one)";
        return false;
    }
    return true;
}

// Results and reasons are written straight into made, so after a failure it still holds the JSON
// path, if one was found, and the error.
bool RemakePage(const fs::path& destIn, const std::string& runName, const ReportOptions& o, bool groupGiven,
                RemadePage& made) {
    std::error_code ec;
    const fs::path dest = fs::absolute(destIn, ec).lexically_normal();
    fs::path& file = made.json;
    std::string& error = made.error;
    if (!FindRunJson(dest, runName, file, error)) return false;
    ImportRun run;
    if (!ReadReportHead(file, run, error)) return false;
    // A DEST that was moved since: its files are where the report now lies.
    const fs::path recorded = PathFromUtf8(run.destination);
    const fs::path reports = (dest / ".fxhost" / "reports").lexically_normal();
    // Only a JSON in this DEST's own reports folder shows a move; one read from elsewhere keeps
    // its recorded paths.
    const bool moved = file.parent_path().lexically_normal() == reports && recorded != dest;
    // With /a/old recorded and /b/new as DEST, /a/old/C/x.jpg becomes /b/new/C/x.jpg. A path
    // outside, such as /a/other/y.jpg, comes out as ../other/y.jpg and is left alone.
    const auto rebase = [&](std::string& path) {
        if (path.empty()) return;
        const fs::path relative = PathFromUtf8(path).lexically_relative(recorded);
        if (!relative.empty() && *relative.begin() != "..") path = PathToUtf8(dest / relative);
    };
    if (moved) run.destination = PathToUtf8(dest);
    if (groupGiven) run.grouping = o.grouping;

    fs::path& page = made.page;
    page = o.page;
    if (page.empty()) {
        page = file;
        page.replace_extension(".html");
    }
    page = fs::absolute(page, ec);
    // The files are read one at a time into spills beside the reports (or
    // the page), never held all at once.
    ReportSpool spool(run, file.parent_path().lexically_normal() == reports ? reports : page.parent_path());
    // Thumbnails that have gone from the cache are made again from the copies.
    std::unique_ptr<ThumbnailMaker> maker;
    if (ThumbnailsAvailable()) maker = std::make_unique<ThumbnailMaker>(ThumbnailFolder(run.destination));
    const auto collect = [&](std::vector<ThumbnailMaker::Result> results) {
        for (const ThumbnailMaker::Result& r : results)
            spool.AddPicture(r.id, r.digest, r.thumbnail.empty() ? std::string() : PathToUtf8(r.thumbnail), true);
    };
    const bool read = ReadReportFiles(
        file,
        [&](FileOutcome& f, std::string&) {
            // Comes first, since the group key and the file checks below use the new paths.
            if (moved) {
                rebase(f.destPath);
                rebase(f.thumbnail);
            }
            if (groupGiven) f.group = GroupKey(f, run.destination, run.grouping);
            const size_t id = spool.Add(f);
            if (maker) {
                const std::optional<ThumbnailSource> source = ThumbnailOf(f);
                // Only a thumbnail that was never recorded or is gone is made, and only while the
                // copy is still there.
                if (source && (f.thumbnail.empty() || !fs::is_regular_file(PathFromUtf8(f.thumbnail), ec)) &&
                    fs::is_regular_file(PathFromUtf8(f.destPath), ec))
                    maker->Add(id, PathFromUtf8(f.destPath), {}, *source);
                collect(maker->Take());
            }
            return true;
        },
        error);
    // Finishes the thumbnails before the page is written, so that it can show them.
    if (maker) collect(maker->Finish());
    if (!read) return false;
    // Stays false on the earlier returns, which tells an unreadable run from a page that could not
    // be written.
    made.writeFailed = !spool.Write(page, {}, error);
    return !made.writeFailed;
}

}  // namespace fxhost
