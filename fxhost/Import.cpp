// Import: every media item of the phone to DEST/<memory>/<folders>/<name>.
// A file is copied under a temporary name, checked against the size the phone
// gave, given the phone's time and only then moved to its name, never over a
// file that is there. So a file of the final name is always complete, and a
// second run can skip what it finds.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "fxhost/Commands.h"
#include "fxhost/ExifDate.h"
#include "fxhost/Paths.h"
#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The longest PC path the module passes to the library.
constexpr size_t kMaxModulePath = 258;

// Only Copy entries reach the transfer loop. Skip counts as skipped, while Conflict and Refused
// both count as failed and so lead to the partial exit code.
enum class Plan { Copy, Skip, Conflict, Refused };

// Holds pointers, not copies: item points into the list of media and before into the history
// index, so both must outlive the plan and must not change while it is in use. The target can
// still change during the transfer when a layout is used.
struct Planned {
    Item* item;
    fs::path target;
    Plan plan;
    std::string reason;
    const History::Previous* before = nullptr;  // its first import, when the history knows it
};

// A name of its own for each import's log, also for two in one second.
fs::path LogFile(const fs::path& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "fxhost-%Y%m%d-%H%M%S", &local);
    std::error_code ec;
    fs::path file = folder / (std::string(stamp) + ".log");
    // The first log of a second has the bare time stamp; if that name exists, the next ones get
    // -2, -3 and so on.
    for (int n = 2; fs::exists(file, ec) && n < 1000; ++n) file = folder / (std::string(stamp) + "-" + std::to_string(n) + ".log");
    return file;
}

// The phone gives the low 32 bits of a size.
bool SameSize(uint64_t onDisk, uint32_t listed) { return static_cast<uint32_t>(onDisk) == listed; }

void SetModified(const fs::path& file, const FILETIME& utc) {
    const uint64_t ticks = FileTimeValue(utc);
    // Zero means that the phone gave no time; the file then keeps the time it got when it was
    // written.
    if (ticks == 0) return;
    using namespace std::chrono;
    // FILETIME counts 100 ns steps from 1601, and the constant is the number of such steps up to
    // 1970. A value of 116444736010000000 leaves 10000000 steps, which is one second after the
    // start of 1970.
    const auto since1970 = duration<int64_t, std::ratio<1, 10000000>>(static_cast<int64_t>(ticks) - 116444736000000000LL);
    const auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since1970));
    std::error_code ec;
    // The error is dropped on purpose of the flow: a copy whose time cannot be set still goes on
    // to be committed.
    fs::last_write_time(file, file_clock::from_sys(sys), ec);
}

// Test hooks, so that a test can pull the phone out or press Ctrl-C in the
// middle of an import: FXHOST_TEST_DELAY_MS pauses before each copy;
// FXHOST_TEST_HOLD names a file, and while it exists every copy after the
// first waits for the test to remove it (Ctrl-C ends the wait too).
void TestPause() {
    static const int ms = [] {
        const char* v = std::getenv("FXHOST_TEST_DELAY_MS");
        return v ? std::atoi(v) : 0;
    }();
    static const char* const hold = std::getenv("FXHOST_TEST_HOLD");
    static int copies = 0;
    // The counter is read before it is raised, so the first copy sees 0 and passes, and the later
    // ones wait for the file to go.
    if (hold && *hold && copies++ > 0) {
        const fs::path file = PathFromUtf8(hold);
        std::error_code ec;
        while (!Interrupted() && fs::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Test hook: the import stops before its N-th copy (from 0) and waits there
// until it is killed or interrupted, so that a test can kill it at a point
// the import cannot have passed.
void TestHold(uint64_t copyIndex) {
    // The variable is read once per process. Without it the value is -1, which the test below
    // takes as no hold at all.
    static const long long at = [] {
        const char* v = std::getenv("FXHOST_TEST_HOLD_AT");
        return v ? std::atoll(v) : -1LL;
    }();
    if (at < 0 || copyIndex != static_cast<uint64_t>(at)) return;
    while (!Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string Relative(const fs::path& path, const fs::path& base) {
    // Works on the text of the paths alone, without touching the disk, so it also serves for
    // targets that do not exist yet in a dry run.
    return PathToUtf8(path.lexically_relative(base));
}

// The names in each destination folder, read once per folder instead of one
// look-up per file; and the folders made so far.
class FolderCache {
public:
    // Answers from the listing made at the first question about a folder, so files that appear
    // later are not seen. The commit step, which refuses to replace a file, covers that gap.
    bool Has(const fs::path& file) {
        const Names& names = Read(file.parent_path());
        return names.count(file.filename().native()) > 0;
    }
    void Create(const fs::path& folder, std::error_code& ec) {
        ec.clear();
        // Only folders that were found or made are remembered, so one that failed is tried again
        // for the next file. A folder removed after it was remembered is not made again here; the
        // copy then fails and ImportDevice checks whether the folder has gone.
        if (made_.count(folder.native())) return;
        fs::create_directories(folder, ec);
        if (!ec) made_.insert(folder.native());
    }

private:
    using Names = std::unordered_set<fs::path::string_type>;
    // The returned reference stays valid when other folders are added, because an unordered_map
    // does not move its elements when it grows.
    const Names& Read(const fs::path& folder) {
        auto it = names_.find(folder.native());
        if (it != names_.end()) return it->second;
        // The entry is made before the folder is read, so a missing folder is cached as an empty
        // set and not looked up again for each of its files.
        Names& names = names_[folder.native()];
        std::error_code ec;
        for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec))
            names.insert(d->path().filename().native());
        // A folder that was read to its end is marked as made, which spares Create a call. A
        // missing one passes this test too but fails is_directory, so Create still has to make it.
        // After any other error nothing is marked.
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            if (fs::is_directory(folder, ec)) made_.insert(folder.native());
        }
        return names;
    }
    std::unordered_map<fs::path::string_type, Names> names_;
    std::unordered_set<fs::path::string_type> made_;
};

// --- History and layout -----------------------------------------------------
// Kept apart from the steps above so that they move as one piece.

// "imported before on 2026-12-01 to /photos/C/Data/Images/IMG_0001.jpg"
std::string ImportedBefore(const History::Previous& p) {
    const std::time_t when = static_cast<std::time_t>(p.imported);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char day[32];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return std::string("imported before on ") + day + " to " + p.destPath;
}

bool IsJpegName(const std::string& name) {
    // The last dot counts, and case does not: IMG.JPG gives jpg, while a name without a dot is no
    // JPEG. The answer decides whether the copy is searched for the date on which the photo was
    // taken.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = AsciiLower(name.substr(dot + 1));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe";
}

// The pattern's path of a file, dated by `date` (the phone's file time until
// the copy tells the photo's own).
bool LayoutTarget(const Layout& layout, const Device& device, const Item& item, std::optional<LocalDate> date,
                  const fs::path& dest, fs::path& target, std::string& why) {
    fs::path relative;
    // When the pattern cannot be expanded, target is left as it was and the caller must not go on
    // with it.
    if (!layout.Expand(FieldsOfPhoneFile(item.phonePath, item.type, device.name, date), relative, why)) return false;
    target = dest / relative;
    return true;
}

// Where a copy with a pattern lands: the pattern's path, or the first of
// "name (1).ext", "name (2).ext", ... that is free. A file that holds the same
// bytes at one of them means the copy is there already: `same` names it.
// Never replaces a file.
enum class Landing { Moved, Same, Failed };
// Tries the candidates in order, and looks at each one first in the map of this run's own copies
// and then on disk. The partial file is moved only on Moved; after Same or Failed it is still
// there and the caller has to remove it.
Landing LandCopy(const fs::path& partial, const fs::path& wanted, const Digest128& digest,
                 std::unordered_map<fs::path::string_type, Digest128>& landed, fs::path& where, std::string& why) {
    std::error_code ec;
    int retries = 0;
    for (int n = 0; n < 10000; ++n) {
        const fs::path candidate = NumberedName(wanted, n);
        // Copies landed by this run have a known digest, so they are compared without reading them
        // again. A different digest means that the name is taken, and the next number is tried.
        if (auto it = landed.find(candidate.native()); it != landed.end()) {
            if (it->second == digest) {
                where = candidate;
                return Landing::Same;
            }
            continue;
        }
        // The status is that of the entry itself, not of what a link points to. A link, even a
        // broken one, therefore occupies the name, and its content is not compared.
        const fs::file_status st = fs::symlink_status(candidate, ec);
        if (fs::exists(st)) {
            if (fs::is_regular_file(st)) {
                const auto there = DigestFile(candidate);
                if (there && *there == digest) {
                    where = candidate;
                    return Landing::Same;
                }
            }
            continue;
        }
        // Needed for each candidate that looks free, since the pattern may name folders that do
        // not exist; for a folder that is there it does nothing.
        fs::create_directories(candidate.parent_path(), ec);
        if (ec) {
            why = "cannot create the folder " + PathToUtf8(candidate.parent_path()) + ": " + ec.message();
            return Landing::Failed;
        }
        std::error_code cec;
        // The name was free a moment ago, but another program may have taken it since. The commit
        // refuses to replace a file and reports that case apart from real failures.
        const CommitResult c = CommitNoReplace(partial, candidate, cec);
        if (c == CommitResult::Ok) {
            // Later files of this run find the digest here, so two phone files with the same bytes
            // and the same pattern path end as one file on the PC.
            landed[candidate.native()] = digest;
            where = candidate;
            return Landing::Moved;
        }
        if (c == CommitResult::Failed) {
            why = "cannot move the copy to " + PathToUtf8(candidate) + ": " + cec.message();
            return Landing::Failed;
        }
        // The first two collisions step n back, so that the same name is examined again and may
        // turn out to hold the same bytes. With n at 0 it becomes -1 and the loop raises it to 0.
        // From the third collision on, the next number is tried, so the loop cannot stick to one
        // name.
        if (++retries < 3) --n;  // one appeared meanwhile: look at it again
    }
    why = "no free name for " + PathToUtf8(wanted);
    return Landing::Failed;
}

// These words become the status in the JSON report. ReportOutcome knows neither conflict nor
// refused by name and files both under failed.
const char* PlanWord(Plan p) {
    switch (p) {
    case Plan::Copy: return "copy";
    case Plan::Skip: return "skipped";
    case Plan::Conflict: return "conflict";
    case Plan::Refused: return "refused";
    }
    return "";
}

// The report's view of the run and of each planned file.
ImportRun ReportRun(const Device& device, const fs::path& dest) {
    ImportRun run;
    run.phoneIdentifier = device.identifier;
    run.phoneName = device.name;
    run.destination = PathToUtf8(dest);
    run.started = static_cast<int64_t>(std::time(nullptr));
    return run;
}

FileOutcome ReportOutcome(const Planned& p, const std::string& status, const std::string& reason) {
    // The comparison is with the exact words that ImportDevice passes to its record step. Changing
    // a word there without changing it here would turn that outcome into Failed.
    const FileOutcome::Status s = status == "copied"                ? FileOutcome::Status::Copied
                                  : status == "skipped"             ? FileOutcome::Status::Skipped
                                  : status == "copied, not deleted" ? FileOutcome::Status::Kept
                                                                    : FileOutcome::Status::Failed;
    return MakeOutcome(p.item->phonePath, p.target, p.item->size, FileTimeToUnix(p.item->modifiedUtc),
                       TypeName(p.item->type), s, reason);
}

}  // namespace

// Lists the phone's media, decides for each file what to do, reports what needs no transfer, and
// then copies the rest one by one. A dry run returns after the plan. During the transfer, problems
// of one file raise the failed count and the loop goes on, while problems that would hit the
// following files too set stop and end it. The log, history and reports are still completed after
// a stop. Early failures return through Fail and leave report without its files entry.
int ImportDevice(Session& s, const Device& device, const fs::path& destIn, const ImportOptions& o, json& report) {
    Console& console = s.console;
    std::error_code ec;
    const fs::path dest = fs::absolute(destIn, ec).lexically_normal();
    report = json{{"device", {{"identifier", device.identifier}, {"name", device.name}}},
                  {"destination", PathToUtf8(dest)},
                  {"dryRun", o.dryRun}};
    std::string why;
    if (!FolderWritable(dest, why)) {
        // A dry run may go on with a folder that exists but cannot be written, since it puts
        // nothing there. A real import stops here, before the phone is opened.
        const bool readable = fs::is_directory(dest, ec);
        if (!o.dryRun || !readable)
            return s.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest) + ": " + why);
    }

    Ref<ISource> source;
    if (const int r = s.OpenSource(device, source); r != kExitOk) return r;
    // The report step: fed each file's outcome, written at the end.
    std::unique_ptr<ImportReporter> reporter;
    if (o.report.enabled && !o.dryRun) reporter = std::make_unique<ImportReporter>(o.report, ReportRun(device, dest));
    // Asks the module anew at each call. It is used after a failure to tell a lost phone from
    // other causes, which decides the exit code.
    const auto connected = [&] { return s.module->IsConnected(device.rawIdentifier); };

    // With a profile the phone takes a transfer log; the module then keeps
    // the walk to the phone's own media folders.
    Ref<ILogger> logger = source.Query<ILogger>(FX_IF_LOGGER);
    Ref<TransferLog> log;
    if (logger) {
        // A dry run attaches a log too, with an empty path, because the attached log narrows the
        // walk; without it the dry run could list other files than the import would.
        log = TransferLog::Create(o.dryRun ? fs::path() : LogFile(dest / ".fxhost"));
        // If the phone does not take the log, both references are dropped. From here on a non-null
        // log implies a usable logger.
        if (logger->AttachLog(log.Get()) != FX_OK) {
            log.Reset();
            logger.Reset();
        }
    }

    Ref<IEnumMediaItem> enumerator;
    // A success code without an enumerator counts as a failure too, because the walk below needs
    // the object.
    if (const FxResult r = source->EnumMediaItems(o.filter, enumerator.Put(), false); r != FX_OK || !enumerator) {
        if (!connected())
            return s.Fail(kExitPhoneGone, "cannot list the media of " + device.identifier + ": the phone is no longer connected");
        return s.Fail(kExitFailure, "cannot list the media of " + device.identifier + ": " + ResultWords(r));
    }
    std::vector<Item> items;
    const WalkResult walk = CollectItems(enumerator.Get(), items, connected);
    enumerator.Reset();
    // Checked before the connection, so that Ctrl-C during the listing is reported as a
    // cancellation whatever state the phone is in.
    if (Interrupted()) return s.Fail(kExitCancelled, "import cancelled while listing; nothing was copied");
    // An incomplete walk with the phone still connected is not fatal: what was listed is imported,
    // and the gap is counted as a failure at the end.
    if (!walk.complete && !connected())
        return s.Fail(kExitPhoneGone, "the phone " + device.identifier +
                                          " was disconnected while its media were listed; nothing was copied");

    // What the history knows of this phone: one read for the whole plan.
    History::Index previous;
    if (o.history) {
        std::string error;
        // A history that cannot be read ends the import. Going on without it would copy again what
        // was imported before.
        if (!o.history->Load(device.identifier, previous, error)) return s.Fail(kExitFailure, error);
    }
    // A default pattern is treated like none. From here on a null layout means the phone's own
    // folders, with names that are fixed in the plan.
    const Layout* layout = o.pattern && !o.pattern->IsDefault() ? o.pattern : nullptr;

    // The plan: what goes where, and what is there already.
    FolderCache folders;
    std::vector<Planned> plan;
    uint64_t copyFiles = 0, copyBytes = 0;
    // Each Planned keeps a pointer to its item, so the vector must not grow or shrink after this
    // loop has begun.
    for (Item& item : items) {
        if (item.type == FX_TYPE_FOLDER) continue;
        Planned p{&item, {}, Plan::Copy, {}};
        fs::path relative;
        const History::Index::const_iterator before =
            o.history && !o.again
                ? previous.find(History::Key(item.phonePath, item.size, FileTimeValue(item.modifiedUtc)))
                : previous.end();
        // This check comes first, so a phone path that cannot be mapped is refused with a layout
        // and for files in the history too. The relative path itself is used only without a
        // layout.
        if (!MapPhonePath(item.phonePathRaw, relative, p.reason)) {
            p.plan = Plan::Refused;
        } else if (before != previous.end()) {
            // Imported before: whatever DEST holds now, and before any transfer.
            p.plan = Plan::Skip;
            // The key holds the path, the size and the modification time, so a phone file that has
            // changed since its import is not found and is treated as new. With the again option
            // the look-up is not made at all.
            p.reason = ImportedBefore(before->second);
            p.before = &before->second;
        } else if (layout) {
            // The final name is found when the copy is there (its own date,
            // names taken meanwhile); the plan has the pattern's path by the
            // phone's file time.
            if (!LayoutTarget(*layout, device, item, DateFromLocalFileTime(item.modifiedLocal), dest, p.target, p.reason))
                p.plan = Plan::Refused;
            else if (PathToFx(dest / PartialName(p.target).filename()).size() > kMaxModulePath) {
                // With a pattern the copy is first written straight into DEST, so it is that
                // temporary path which must fit the module's limit, not the final one.
                p.plan = Plan::Refused;
                p.reason = "the PC path " + PathToUtf8(dest / PartialName(p.target).filename()) +
                           " is longer than the module can take";
            }
        } else {
            p.target = dest / relative;
            // The module is given the temporary name, so its length is what counts. The final name
            // is set by the commit step and does not pass through the module.
            if (PathToFx(PartialName(p.target)).size() > kMaxModulePath) {
                p.plan = Plan::Refused;
                p.reason = "the PC path " + PathToUtf8(p.target) + " is longer than the module can take";
            } else if (folders.Has(p.target)) {
                const fs::file_status st = fs::symlink_status(p.target, ec);
                // Without a layout, equal size is enough to count as there; the content is not
                // read. A link or a folder of that name is not a regular file and so becomes a
                // conflict. If the size cannot be read, ec turns the answer to false.
                const bool same = fs::is_regular_file(st) && SameSize(fs::file_size(p.target, ec), item.size) && !ec;
                p.plan = same ? Plan::Skip : Plan::Conflict;
                p.reason = same ? "already there" : "a different file of that name is already there; it was left alone";
            }
        }
        if (p.plan == Plan::Copy) {
            ++copyFiles;
            copyBytes += item.size;
        }
        plan.push_back(std::move(p));
    }

    uint64_t copied = 0, skipped = 0, failed = 0, deleted = 0, copiedBytes = 0, skippedBefore = 0;
    int stop = kExitOk;
    std::string stopReason;
    json files = json::array();
    // Feeds the JSON list and the report page from one place. The counters are not touched here,
    // so each caller has to raise its own.
    const auto record = [&](const Planned& p, const char* status, const std::string& reason) {
        json f{{"phonePath", p.item->phonePath}, {"size", p.item->size}, {"status", status}};
        if (!p.target.empty()) f["path"] = PathToUtf8(p.target);
        if (!reason.empty()) f["reason"] = reason;
        files.push_back(std::move(f));
        if (reporter) reporter->Add(ReportOutcome(p, status, reason));
    };
    const auto failLine = [&](const Planned& p, const std::string& reason) {
        console.Error("cannot import " + p.item->phonePath + ": " + reason);
    };

    for (const Planned& p : plan) {
        if (p.plan == Plan::Skip) {
            ++skipped;
            record(p, "skipped", p.reason);
            if (p.before) {
                ++skippedBefore;
                // Relies on record having just appended this file's entry at the end of the list.
                files.back()["importedBefore"] = {{"path", p.before->destPath}, {"at", p.before->imported}};
            }
            if (!console.Bars()) console.Line("skipped " + p.item->phonePath + ": " + (p.before ? p.reason : "already there"));
        } else if (p.plan == Plan::Conflict || p.plan == Plan::Refused) {
            // A conflict or refusal makes the run end as partial even when every copy succeeds.
            ++failed;
            record(p, PlanWord(p.plan), p.reason);
            failLine(p, p.reason);
        }
    }

    if (o.dryRun) {
        // Stands in for the files that the import would have created. Two phone files with the
        // same pattern path then show as name.jpg and name (1).jpg, and not twice as the same
        // target.
        std::unordered_set<fs::path::string_type> taken;  // by the files before, with a pattern
        for (Planned& p : plan) {
            if (p.plan != Plan::Copy) continue;
            std::string note;
            if (layout) {
                // The first free name, as the copy will find it. A file there of
                // the same size may hold the same bytes: then it is a skip.
                fs::path wanted = p.target;
                for (int n = 0; n < 10000; ++n) {
                    const fs::path candidate = NumberedName(wanted, n);
                    if (taken.count(candidate.native())) continue;
                    const fs::file_status st = fs::symlink_status(candidate, ec);
                    if (!fs::exists(st)) {
                        p.target = candidate;
                        break;
                    }
                    // Nothing is copied in a dry run, so the bytes cannot be compared. The first
                    // existing file of equal size is named as a possible match, and the search for
                    // a free name goes on.
                    if (note.empty() && fs::is_regular_file(st) && SameSize(fs::file_size(candidate, ec), p.item->size))
                        note = "; skipped instead if " + Relative(candidate, dest) + " holds the same bytes";
                }
                taken.insert(p.target.native());
            }
            record(p, "would copy", {});
            console.Line("would copy " + p.item->phonePath + " -> " + Relative(p.target, dest) + " (" +
                         HumanSize(p.item->size) + note + ")");
        }
        if (layout && layout->UsesDate())
            console.Line("Dates from the phone's file times; a photo's own date, read from its copy, may file it elsewhere.");
        report["wouldCopy"] = copyFiles;
        report["wouldCopyBytes"] = copyBytes;
        report["skipped"] = skipped;
        report["skippedFromHistory"] = skippedBefore;
        report["failed"] = failed;
        report["complete"] = walk.complete && walk.failedListings == 0;
        report["files"] = std::move(files);
        console.Line("Dry run: " + std::to_string(copyFiles) + " to copy (" + HumanSize(copyBytes) + "), " +
                     std::to_string(skipped - skippedBefore) + " already there, " +
                     (o.history ? std::to_string(skippedBefore) + " imported before, " : std::string()) +
                     std::to_string(failed) + " refused; nothing was written");
        if (walk.failedListings > 0)
            console.Error(std::to_string(walk.failedListings) + " folders of the phone could not be listed");
        return failed || !walk.complete || walk.failedListings ? kExitPartial : kExitOk;
    }

    // Begun only after the dry run has returned, so a dry run adds no run to the history.
    if (o.history) o.history->StartRun(device.identifier, device.name, PathToUtf8(dest));
    bool historyFailed = false;
    // Must be called when p.target is final, since that path is what later runs show. A failed Add
    // does not stop the import: every file is still tried, only the first error is printed, and
    // the flag makes the run end as partial.
    const auto remember = [&](const Planned& p, const Digest128& digest) {
        if (!o.history) return;
        HistoryFile f;
        f.phone = device.identifier;
        f.phonePath = p.item->phonePath;
        f.size = p.item->size;
        f.modified = FileTimeValue(p.item->modifiedUtc);
        f.digest = digest;
        f.destPath = PathToUtf8(p.target);
        f.imported = static_cast<int64_t>(std::time(nullptr));
        std::string error;
        if (!o.history->Add(std::move(f), error) && !historyFailed) {
            historyFailed = true;
            console.Error("warning: " + error);
        }
    };
    std::unordered_map<fs::path::string_type, Digest128> landed;  // by this run, with a pattern
    uint64_t started = 0;

    TransferProgress progress(console, copyFiles, copyBytes);
    {
        ScopedProgress scope(&progress);
        for (Planned& p : plan) {
            if (p.plan != Plan::Copy) continue;
            // Asked between files, when no temporary file of the next copy exists yet.
            if (Interrupted()) {
                stop = kExitCancelled;
                stopReason = "cancelled";
                break;
            }
            // With a pattern the copy waits in DEST itself until its folder is known.
            const fs::path folder = layout ? dest : p.target.parent_path();
            // This uses the cache, so a folder shared by many files is made once.
            folders.Create(folder, ec);
            if (ec) {
                // These three errors would meet the following files as well, so they end the
                // import. Any other error, such as a file in the place of the folder, fails this
                // file alone.
                const bool fatal = ec == std::errc::permission_denied || ec == std::errc::read_only_file_system ||
                                   ec == std::errc::no_space_on_device;
                if (fatal) {
                    stop = kExitDestination;
                    stopReason = "cannot create the folder " + PathToUtf8(folder) + ": " + ec.message();
                    break;
                }
                ++failed;
                record(p, "failed", "cannot create the folder: " + ec.message());
                failLine(p, "cannot create the folder " + PathToUtf8(folder) + ": " + ec.message());
                continue;
            }
            const fs::path partial = folder / PartialName(p.target).filename();
            // The cached listing was read once, so this finds leftovers of earlier runs without
            // asking the disk for each file. Partial files of this run are removed on the paths
            // below.
            if (folders.Has(partial)) fs::remove(partial, ec);  // left by an earlier run that was killed
            TestPause();
            TestHold(started++);
            progress.StartFile(p.item->name, p.item->size);
            const FxResult r = p.item->item->CopyTo(PathToFx(partial).c_str(), false, ProgressCallbackFunction);
            if (r == FX_OK) {
                uint64_t onDisk = 0, modified = 0;
                const bool there = RegularFileInfo(partial, onDisk, modified);
                // A success code alone is not enough. The temporary file must be a regular file of
                // the listed size before it can get its final name.
                if (!there || !SameSize(onDisk, p.item->size)) {
                    // Each attempted copy ends in exactly one of Discard and Commit, so that the
                    // log's entries match the files that were really placed.
                    if (log) log->Discard();
                    fs::remove(partial, ec);
                    progress.EndFile(false);
                    ++failed;
                    const std::string reason = "the copy is incomplete (" + std::to_string(onDisk) + " of " +
                                               std::to_string(p.item->size) + " bytes); it was removed";
                    record(p, "failed", reason);
                    failLine(p, reason);
                    continue;
                }
                // The phone's time, unless the library has set it already.
                if (modified / 10000000 != FileTimeValue(p.item->modifiedUtc) / 10000000)
                    SetModified(partial, p.item->modifiedUtc);
                // Undoes one copy completely: log entry, temporary file and progress. It does not
                // leave the loop, so each caller must continue right after it.
                const auto dropCopy = [&](const std::string& reason) {
                    if (log) log->Discard();
                    fs::remove(partial, ec);
                    progress.EndFile(false);
                    ++failed;
                    record(p, "failed", reason);
                    failLine(p, reason);
                };
                // The copy's own date, and its digest for the history and for
                // telling a copy that is there already from another file.
                std::string why;
                // This has to come before landing, because the photo's own date can change the
                // target folder. Without such a date the target keeps the path made from the
                // phone's file time.
                if (layout && layout->UsesDate() && IsJpegName(p.item->name)) {
                    if (const auto taken = ReadDateTaken(partial);
                        taken && !LayoutTarget(*layout, device, *p.item, taken, dest, p.target, why)) {
                        dropCopy(why);
                        continue;
                    }
                }
                Digest128 digest;
                // The copy is read back only when its digest is needed. In a plain import the
                // digest stays zero, which does no harm because remember returns at once without a
                // history.
                if (o.history || layout) {
                    const auto d = DigestFile(partial, &why);
                    if (!d) {
                        dropCopy("cannot read the copy back: " + why);
                        continue;
                    }
                    digest = *d;
                }
                if (layout) {
                    fs::path where;
                    const Landing l = LandCopy(partial, p.target, digest, landed, where, why);
                    if (l == Landing::Failed) {
                        dropCopy(why);
                        continue;
                    }
                    // The landing may have picked a numbered name or found an existing file. The
                    // history, the log and the reports below all use this path.
                    p.target = where;
                    // The file was transferred but turned out to be there already, so it counts as
                    // skipped and not as copied. It still goes into the history, which lets a
                    // later run skip it before the transfer. The phone's file is left, as the
                    // delete step is not reached.
                    if (l == Landing::Same) {
                        if (log) log->Discard();
                        fs::remove(partial, ec);
                        progress.EndFile(true);
                        ++skipped;
                        const std::string reason = "the same file is already there as " + Relative(where, dest);
                        record(p, "skipped", reason);
                        if (!console.Bars()) console.Line("skipped " + p.item->phonePath + ": " + reason);
                        remember(p, digest);
                        continue;
                    }
                } else {
                    std::error_code cec;
                    // The plan's look at the folder may be old by now. If a file has taken the
                    // name since, the copy is dropped and counted as failed, and that file stays
                    // as it is.
                    const CommitResult c = CommitNoReplace(partial, p.target, cec);
                    if (c != CommitResult::Ok) {
                        dropCopy(c == CommitResult::Exists ? "a file of that name appeared meanwhile; it was left alone"
                                                           : "cannot move the copy to its name: " + cec.message());
                        continue;
                    }
                }
                // Recorded before the deletion below, so the history is given the import while the
                // phone's file still exists.
                remember(p, digest);
                if (log) log->Commit(p.target);
                ++copied;
                copiedBytes += p.item->size;
                progress.EndFile(true);
                std::string status = "copied";
                std::string note;
                std::string deleteFailure;
                if (o.deleteAfter) {
                    // The copy is whole and in place: only now may the phone's file go.
                    const FxResult d = p.item->item->Delete();
                    if (d == FX_OK) {
                        ++deleted;
                        note = ", deleted on the phone";
                    } else {
                        // The file counts both as copied and as failed. One file that was copied
                        // but not deleted gives copied 1 and failed 1, and the run ends as
                        // partial.
                        ++failed;
                        status = "copied, not deleted";
                        deleteFailure = "copied, but could not be deleted on the phone: " + ResultWords(d);
                        note = ", NOT deleted on the phone";
                        console.Error("copied " + p.item->phonePath + " but could not delete it on the phone: " +
                                      ResultWords(d));
                    }
                }
                record(p, status.c_str(), deleteFailure);
                if (!console.Bars())
                    console.Line("copied " + p.item->phonePath + " -> " + Relative(p.target, dest) + " (" +
                                 HumanSize(p.item->size) + note + ")");
                continue;
            }

            // The copy failed: whatever is under the temporary name is ours.
            if (log) log->Discard();
            fs::remove(partial, ec);
            progress.EndFile(false);
            // The order of these tests sets the exit code. Ctrl-C comes first, because a copy cut
            // short by it fails as well; then the codes that name a cause, then the phone, then
            // the folder. Whatever is left concerns this file alone. After a stop, neither this
            // file nor the ones behind it are entered in the files list.
            if (Interrupted()) {
                stop = kExitCancelled;
                stopReason = "cancelled";
                break;
            }
            if (r == FX_E_DISK_FULL) {
                stop = kExitDestination;
                stopReason = "not enough free space in " + PathToUtf8(folder) + " for " + p.item->phonePath + " (" +
                             HumanSize(p.item->size) + ")";
                break;
            }
            if (r == FX_E_ACCESS_DENIED) {
                stop = kExitDestination;
                stopReason = "cannot write into " + PathToUtf8(folder) + ": " + ResultWords(r);
                break;
            }
            if (!connected()) {
                stop = kExitPhoneGone;
                stopReason = "the phone " + device.identifier + " was disconnected";
                break;
            }
            // The folder may have been removed, or its drive unplugged, during the import. The
            // following copies would fail in the same way, so the import stops.
            if (!fs::is_directory(folder, ec)) {
                stop = kExitDestination;
                stopReason = "the folder " + PathToUtf8(folder) + " has gone";
                break;
            }
            ++failed;
            record(p, "failed", ResultWords(r));
            failLine(p, ResultWords(r));
        }
    }
    progress.Finish();
    if (o.history) {
        std::string error;
        if (!o.history->FinishRun(error)) {
            historyFailed = true;
            console.Error("warning: " + error);
        }
        // Adds a single failure however many entries were lost. The copies themselves stay in
        // place and keep their count.
        if (historyFailed) {
            ++failed;
            console.Error("the import history " + PathToUtf8(o.history->File()) +
                          " lacks some of the files copied now; they will not be skipped as imported before");
        }
    }

    // The transfer log: kept on the PC, and handed to the phone while it is there.
    bool logSent = false;
    // A log without a committed file is neither closed nor sent, and the report then has no log
    // entry.
    if (log && log->Count() > 0) {
        std::string error;
        // The log has to be closed before it is sent, so that the phone gets the finished file. A
        // failure here or in sending is only a warning and does not change the exit code.
        if (!log->Close(error)) {
            console.Error("warning: " + error);
        } else if (stop != kExitPhoneGone) {
            const FxResult r = logger->PutLogFile(PathToFx(log->File()).c_str());
            logSent = r == FX_OK;
            if (!logSent) console.Error("warning: could not send the transfer log to the phone: " + ResultWords(r));
        }
        report["log"] = PathToUtf8(log->File());
        report["logSent"] = logSent;
    }

    const double seconds = progress.Seconds();
    if (!walk.complete || walk.failedListings > 0) {
        // Counts as one failure, however many folders are missing, which is enough to make the run
        // partial.
        ++failed;
        console.Error(std::to_string(walk.failedListings) + " folders of the phone could not be listed (" +
                      ResultWords(walk.lastFailure) + "); their files were not imported");
    }
    if (stop != kExitOk) {
        // Everything planned but not copied is in this number, including files that failed before
        // the stop. With 10 planned, 6 copied and 1 failed it says 4.
        const uint64_t left = copyFiles - copied;
        console.Error("import stopped: " + stopReason + "; " + std::to_string(copied) + " of " +
                      std::to_string(copyFiles) + " files copied, " + std::to_string(left) +
                      " not copied, nothing half-written left");
    }
    report["copied"] = copied;
    report["copiedBytes"] = copiedBytes;
    report["skipped"] = skipped;
    report["skippedFromHistory"] = skippedBefore;
    report["failed"] = failed;
    if (o.deleteAfter) report["deleted"] = deleted;
    report["seconds"] = seconds;
    // Speaks of the listing and of an early stop only. It can be true while failed is above zero,
    // so a reader of the report has to look at both.
    report["complete"] = walk.complete && walk.failedListings == 0 && stop == kExitOk;
    report["stopped"] = stop == kExitOk ? json(nullptr) : json(stopReason);
    report["files"] = std::move(files);

    // The skipped count includes the files known from the history, so those are taken out to avoid
    // naming them twice. With 7 skipped, 5 of them from the history, the line says 2 already there
    // and 5 imported before.
    std::string summary = "Imported " + std::to_string(copied) + " files (" + HumanSize(copiedBytes) + ") from " +
                          device.name + " into " + PathToUtf8(dest) + ": " + std::to_string(skipped - skippedBefore) +
                          " already there, " +
                          (o.history ? std::to_string(skippedBefore) + " imported before, " : std::string()) +
                          std::to_string(failed) + " failed";
    if (o.deleteAfter) summary += ", " + std::to_string(deleted) + " deleted on the phone";
    // Both conditions are needed: no speed is given for a run without copies, and a zero duration
    // would divide by zero.
    if (copied > 0 && seconds > 0)
        summary += "; " + HumanDuration(seconds) + " at " +
                   HumanSize(static_cast<uint64_t>(static_cast<double>(copiedBytes) / seconds)) + "/s";
    if (reporter) {
        std::string warning;
        const fs::path page = reporter->Finish(seconds, stop == kExitOk ? std::string() : stopReason, warning,
                                                 stop == kExitCancelled);
        // An empty path means that the page could not be written. That is only a warning; the exit
        // code still tells how the import itself went.
        if (page.empty()) {
            console.Error(warning);
        } else {
            summary += "; report: " + PathToUtf8(page);
            report["report"] = PathToUtf8(page);
        }
    }
    console.Line(summary);
    if (log && log->Count() > 0)
        console.Line("Transfer log: " + PathToUtf8(log->File()) + (logSent ? " (also on the phone)" : ""));

    // The reason for a stop goes before partial, so a lost phone gives 6 even if some files had
    // failed earlier.
    if (stop != kExitOk) return stop;
    return failed ? kExitPartial : kExitOk;
}

int RunImport(Session& s, const fs::path& dest, const ImportOptions& o) {
    // The order is fixed: the module must be open before a phone can be picked, and the import
    // needs that phone. Each step returns its own exit code.
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    json report;
    const int code = ImportDevice(s, device, dest, o, report);
    // The files entry is set only when ImportDevice has got past the listing and the plan. Without
    // it the import ended early through Fail, and no half-filled report is printed.
    if (s.options.json && report.contains("files")) s.Print(report);
    return code;
}

}  // namespace fxhost
