// Import: every media item of the phone to DEST/<memory>/<folders>/<name>, in
// five steps, each keeping one promise:
//   plan    decides per file: copy, skip (already there, or imported before
//           as the history knows), or refuse; nothing else decides that a file
//           is skipped before its transfer (with --layout a copy whose content
//           is found there is skipped when it lands);
//   copy    writes under a partial name of this process, in a folder of its
//           own (DEST/.fxhost/partial, where the module's probe and the
//           library's temporary files land too, so that a placed file is
//           never taken for one of them), and moves it to its name only when
//           whole (size checked), never over a file that is there; so a file
//           of the final name is always complete (a large
//           copy is read back for its digest while the next one is made, and
//           moved to its name only once that is known);
//   verify  (--delete-after) before a phone file goes: its copy is on stable
//           storage, a second read of the phone file has the copy's digest
//           (unless --trust-size), and then the phone's folder listed again
//           shows the size and time the plan saw;
//   commit  deletes on the phone only what verify passed;
//   report  one record per file, lines for the user, JSON for --json, the
//           import page, and the history's row of each copy in DEST.
// The walk drives them: each file is planned and copied as it comes, and a
// move verifies and commits a batch at a time. One import at a time holds
// DEST/.fxhost/lock for its whole run.
#include "fxhost/import/Import.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "fxhost/import/ExifDate.h"
#include "fxhost/import/ImportHooks.h"
#include "fxhost/base/Paths.h"
#include "fxhost/phone/PhoneFolders.h"
#include "fxhost/base/Platform.h"
#include "fxhost/base/Time.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The longest PC path the module passes to the library.
constexpr size_t kMaxModulePath = 258;
// Files and bytes copied between two flushes to disk (and deletes).
constexpr size_t kBatchFiles = 2048;
constexpr uint64_t kBatchBytes = 1ull << 30;
// From this size on a copy is read back for its digest on a thread of its
// own while the next file is copied; a smaller one costs less to read than
// a thread.
constexpr uint64_t kDigestAheadBytes = 8ull << 20;
// The phones' file systems keep even seconds.
constexpr uint64_t kTimeSlack = 2 * 10000000ull;

enum class Plan { Copy, Compare, Skip, Conflict, Refused };

struct Planned {
    Item item;
    fs::path target;
    Plan plan;
    std::string reason;
    std::optional<History::Previous> before;  // skipped: its first import
};

// A name of its own for each import's log: the second and the process, so
// that two imports in one second (also from two PCs into one phone) differ.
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
    const std::string base = std::string(stamp) + "-" + std::to_string(ProcessId());
    std::error_code ec;
    fs::path file = folder / (base + ".log");
    for (int n = 2; fs::exists(file, ec) && n < 1000; ++n) file = folder / (base + "-" + std::to_string(n) + ".log");
    return file;
}

// The phone gives the low 32 bits of a size.
bool SameSize(uint64_t onDisk, uint32_t listed) { return static_cast<uint32_t>(onDisk) == listed; }

bool CloseTimes(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= kTimeSlack; }

void SetModified(const fs::path& file, const FILETIME& utc) {
    const uint64_t ticks = FileTimeValue(utc);
    if (ticks == 0) return;
    using namespace std::chrono;
    const auto since1970 = duration<int64_t, std::ratio<1, 10000000>>(static_cast<int64_t>(ticks) - kFileTimeEpochTicks);
    const auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since1970));
    std::error_code ec;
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
bool TestHoldsAt(uint64_t copyIndex) {
    static const long long at = [] {
        const char* v = std::getenv("FXHOST_TEST_HOLD_AT");
        return v ? std::atoll(v) : -1LL;
    }();
    return at >= 0 && copyIndex == static_cast<uint64_t>(at);
}
void TestHold(uint64_t copyIndex) {
    if (!TestHoldsAt(copyIndex)) return;
    while (!Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// "name (1).ext", "name (2).ext", ...
fs::path Numbered(const fs::path& target, int n) {
    const fs::path stem = target.stem(), ext = target.extension();
    fs::path name = stem;
    name += " (" + std::to_string(n) + ")";
    name += ext;
    return target.parent_path() / name;
}

// The names in each destination folder, read once per folder instead of one
// look-up per file; and the folders made so far. Partials that killed runs
// of earlier versions left beside their targets are removed as their folder
// is read (a phone file of that form is never imported). Only the folders used
// last are kept, so that memory does not grow with the phone: the files of a
// phone folder come together, and a folder come back to is read again (which
// also sees what others put there meanwhile).
class FolderCache {
public:
    explicit FolderCache(bool removeStale) : removeStale_(removeStale) {}
    bool Has(const fs::path& file) {
        fs::path::string_type name;
        const Names& names = NamesBeside(file, name);
        return names.count(name) > 0;
    }
    void Add(const fs::path& file) {
        fs::path::string_type name;
        NamesBeside(file, name).insert(std::move(name));
    }
    void Create(const fs::path& folder, std::error_code& ec) {
        ec.clear();
        if (made_.count(folder.native())) return;
        fs::create_directories(folder, ec);
        if (!ec) made_.insert(folder.native());
    }

private:
    using Names = std::unordered_set<fs::path::string_type>;
    // The names of the file's folder, and its own name. The files of one
    // folder come together: a file that is a plain name in the folder last
    // read is split by text, not by the path's parts.
    Names& NamesBeside(const fs::path& file, fs::path::string_type& name) {
        const fs::path::string_type& text = file.native();
        const size_t n = last_.size();
        if (lastNames_ && n > 0 && !IsSeparator(last_.back()) && text.size() > n + 1 &&
            text.compare(0, n, last_) == 0 && IsSeparator(text[n])) {
            name.assign(text, n + 1);
            if (std::none_of(name.begin(), name.end(), [](auto c) { return IsSeparator(c) || c == ':'; }))
                return *lastNames_;
        }
        const fs::path folder = file.parent_path();
        name = file.filename().native();
        Names& names = Read(folder);
        last_ = folder.native();
        lastNames_ = &names;
        return names;
    }
    template <class C>
    static bool IsSeparator(C c) {
        return c == '/' || c == '\\';
    }
    Names& Read(const fs::path& folder) {
        auto it = names_.find(folder.native());
        if (it != names_.end()) return it->second;
        while (order_.size() >= kKeptFolders) {
            const auto victim = names_.find(order_.front());
            if (victim != names_.end()) {
                if (&victim->second == lastNames_) {
                    lastNames_ = nullptr;
                    last_.clear();
                }
                names_.erase(victim);
            }
            order_.pop_front();
        }
        order_.push_back(folder.native());
        Names& names = names_[folder.native()];
        std::error_code ec;
        for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
            if (removeStale_ && IsStalePartial(d->path())) {
                std::error_code rec;
                fs::remove(d->path(), rec);
                continue;
            }
            names.insert(d->path().filename().native());
        }
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            if (fs::is_directory(folder, ec)) made_.insert(folder.native());
        }
        return names;
    }
    static constexpr size_t kKeptFolders = 16;
    bool removeStale_;
    std::unordered_map<fs::path::string_type, Names> names_;  // nodes stay put: lastNames_ stays valid
    std::deque<fs::path::string_type> order_;                  // the folders in names_, oldest first
    fs::path::string_type last_;
    Names* lastNames_ = nullptr;
    std::unordered_set<fs::path::string_type> made_;
};

// Removes a file of ours when it goes out of scope, unless released.
class TempFile {
public:
    explicit TempFile(fs::path p) : path_(std::move(p)) { AddPartialFile(path_); }
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ~TempFile() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
            DropPartialFile(path_);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& Path() const { return path_; }
    void Release() {
        DropPartialFile(path_);
        path_.clear();
    }

private:
    fs::path path_;
};

class Importer {
public:
    Importer(Session& s, const Device& device, const fs::path& dest, const ImportOptions& o, bool oneLine)
        : s_(s), console_(s.console), device_(device), o_(o), dest_(dest), staging_(dest / ".fxhost" / "partial"),
          report_(s, device, dest, o, oneLine),
          folders_(!o.dryRun), history_(o.history, o.again),
          layout_(o.pattern && !o.pattern->IsDefault() ? o.pattern : nullptr) {}

    int Run() {
        const int code = Steps();
        FinishPending();  // a run that stopped early places its last copy too
        FinishHistory();  // also of a run that stopped before Finish
        report_.Close(code);
        return code;
    }

private:
    int Steps() {
        if (const int r = Prepare(); r != kExitOk) return r;
        if (const int r = PlanAll(); r != kExitOk) return r;
        if (o_.dryRun) return DryRun();
        LastBatch();
        return Finish();
    }

    int Prepare();
    int Lock();
    int PrepareStaging();
    struct ProfileLookup {
        bool known = true;   // false: whether the phone keeps one could not be told
        std::string folder;  // its folder when the phone keeps one that was not read
        std::string why;     // what failed when not known
    };
    ProfileLookup UnreadProfile();
    int RefuseUnreadProfile();
    int PlanAll();
    bool PlanItem(Item&& item);
    Planned Decide(Item&& item);
    int DryRun();
    void LastBatch();
    bool Target(Planned& p, const fs::path& relative);
    bool CopyOne(const Planned& p, TransferProgress& progress);
    fs::path CopyFolder(const Planned& p) const { return layout_ ? dest_ : p.target.parent_path(); }
    bool CopyFailed(FxResult r, const Planned& p, Outcome& o);
    bool NeedsDigest(const Planned& p) const {
        return (o_.deleteAfter && !o_.trustSize) || p.plan == Plan::Compare || history_.Enabled() || layout_;
    }
    void Place(const Planned& p, Outcome& o, TempFile& partial);
    void PlaceDigested(const Planned& p, Outcome& o, TempFile& partial);
    void FinishPending();
    void PlaceByLayout(const Planned& p, Outcome& o, TempFile& partial);
    void Placed(const Item& item, Outcome&& o);
    void Failed(Outcome& o, std::string reason);
    void Report(Outcome&& o);
    void FinishHistory();
    void VerifyAndDelete();
    std::string Reread(const Outcome& o, const Item& item);
    // A copy found in DEST is read again whatever --trust-size says.
    bool NeedsReread(const Outcome& o) const { return !o_.trustSize || o.alreadyThere; }
    struct Waiting;
    void CheckListings(const std::vector<Waiting>& batch, std::vector<std::string>& keep);
    int Finish();
    bool Connected() { return s_.module->IsConnected(device_.rawIdentifier); }
    void Stop(int code, std::string reason) {
        stop_ = code;
        stopReason_ = std::move(reason);
    }
    Outcome Start(const Planned& p) const {
        Outcome o;
        o.phonePath = p.item.phonePath;
        o.destPath = p.target;
        o.size = p.item.size;
        o.modified = p.item.modifiedUtc;
        o.type = p.item.type;
        return o;
    }

    Session& s_;
    Console& console_;
    const Device& device_;
    const ImportOptions& o_;
    fs::path dest_;
    fs::path staging_;  // where the module writes each copy
    ImportReport report_;
    FileLock lock_;
    Ref<ISource> source_;
    Ref<ILogger> logger_;
    Ref<TransferLog> log_;
    std::optional<PhoneFolders> phoneFolders_;
    Ref<IEnumMediaItem> enumerator_;
    WalkResult walk_;
    UnlistedFolders unlisted_;
    FolderCache folders_;
    std::unordered_set<fs::path::string_type> planned_;
    ImportHistory history_;
    const Layout* layout_;  // null for the phone's own folders
    Landings landings_;
    uint64_t started_ = 0;  // copies begun
    std::optional<TransferProgress> progress_;  // not for a dry run
    uint64_t copyFiles_ = 0, copyBytes_ = 0;
    int stop_ = kExitOk;
    std::string stopReason_;
    struct Waiting {
        Outcome outcome;
        Item item;
    };
    std::vector<Waiting> batch_;
    uint64_t batchBytes_ = 0;
    // A whole copy under its partial name whose digest is being taken while
    // the next file is copied; placed (and so reported) before anything
    // after it, so records, the transfer log and batches keep the walk's order.
    // Only its digest is taken on another thread (DigestInBackground says
    // how); the rest is the import thread's, as is all of the Importer.
    struct Pending {
        Pending(const Planned& p, Outcome&& o, TempFile&& t, std::optional<TransferLog::Pending> l)
            : planned(p), outcome(std::move(o)), partial(std::move(t)), logged(std::move(l)), digest(partial.Path()) {}
        Planned planned;
        Outcome outcome;
        TempFile partial;
        std::optional<TransferLog::Pending> logged;  // the module's report of it
        DigestInBackground digest;                   // last: reads the partial
    };
    std::unique_ptr<Pending> pending_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// --- prepare: DEST, its lock, the phone, the walk ------------------------------

int Importer::Lock() {
    std::error_code ec;
    const fs::path own = dest_ / ".fxhost";
    fs::create_directories(own, ec);
    if (ec) return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest_) + ": " + ec.message());
    const fs::path file = own / "lock";
    FileLock::Result r = lock_.Acquire(file, false, ec);
    if (r == FileLock::Result::Busy) {
        if (o_.noWait)
            return s_.Fail(kExitDestination,
                           "another fxhost is importing into " + PathToUtf8(dest_) + "; not waiting (--no-wait)");
        console_.Error("another fxhost is importing into " + PathToUtf8(dest_) + "; waiting for it to finish");
        // Asked again and again rather than blocked on, so that Ctrl-C ends the wait.
        while (r == FileLock::Result::Busy && !Interrupted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            r = lock_.Acquire(file, false, ec);
        }
    }
    if (r == FileLock::Result::Locked) return kExitOk;
    if (Interrupted()) return s_.Fail(kExitCancelled, "import cancelled while waiting; nothing was copied");
    return s_.Fail(kExitDestination, "cannot lock " + PathToUtf8(file) + ": " + ec.message());
}

// Nothing but the copies under way is written into the staging folder, and
// only by the import that holds DEST's lock: whatever is there now a killed
// run left (a partial, the module's probe, the library's temporary file).
int Importer::PrepareStaging() {
    std::error_code ec;
    fs::create_directories(staging_, ec);
    if (ec)
        return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest_) + ": cannot create " +
                                             PathToUtf8(staging_) + ": " + ec.message());
    for (fs::directory_iterator d(staging_, ec), end; !ec && d != end; d.increment(ec)) {
        std::error_code rec;
        if (d->is_symlink(rec) || !d->is_directory(rec)) fs::remove(d->path(), rec);
    }
    return kExitOk;
}

int Importer::Prepare() {
    std::error_code ec;
    // As rsync does, the last folder of DEST is made when its parent is there.
    if (!o_.dryRun && !fs::exists(dest_, ec) && fs::is_directory(dest_.parent_path(), ec) &&
        !fs::create_directory(dest_, ec) && ec)
        return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest_) + ": it cannot be made in " +
                                             PathToUtf8(dest_.parent_path()) + ": " + ec.message());
    std::string why;
    if (!FolderWritable(dest_, why)) {
        const bool readable = fs::is_directory(dest_, ec);
        if (!o_.dryRun || !readable)
            return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest_) + ": " + why);
    }
    if (!o_.dryRun) {
        if (const int r = Lock(); r != kExitOk) return r;
        if (const int r = PrepareStaging(); r != kExitOk) return r;
    }

    if (const int r = s_.OpenSource(device_, source_); r != kExitOk) return r;
    phoneFolders_.emplace(source_.Get());
    report_.OpenPage();

    // With a profile the phone takes a transfer log; the module then keeps
    // the walk to the phone's own media folders. Without one the log is
    // written all the same, on the PC.
    logger_ = source_.Query<ILogger>(FX_IF_LOGGER);
    log_ = TransferLog::Create(o_.dryRun ? fs::path() : LogFile(dest_ / ".fxhost"));
    if (logger_ && logger_->AttachLog(log_.Get()) != FX_OK) logger_.Reset();
    report_.mediaFoldersOnly = static_cast<bool>(logger_);

    if (!logger_)
        if (const int r = RefuseUnreadProfile(); r != kExitOk) return r;

    // Folders come too: a move lists each again, and one that cannot be
    // listed can be named.
    const uint32_t filter = o_.filter | FX_TYPE_FOLDER;
    if (const FxResult r = source_->EnumMediaItems(filter, enumerator_.Put(), false); r != FX_OK || !enumerator_) {
        if (!Connected())
            return s_.Fail(kExitPhoneGone, "cannot list the media of " + Shown(device_.identifier) +
                                               ": the phone is no longer connected");
        return s_.Fail(kExitFailure, "cannot list the media of " + Shown(device_.identifier) + ": " + ResultWords(r));
    }
    return kExitOk;
}

// Without a profile the module walks the whole phone. When the phone keeps
// one all the same (a request failed, or the file is unreadable), or when
// that cannot be told, a move refuses: it would delete outside the phone's
// own media folders. An import goes on with a warning.
int Importer::RefuseUnreadProfile() {
    const ProfileLookup profile = UnreadProfile();
    if (profile.known && profile.folder.empty()) return kExitOk;
    if (!profile.known && !Connected())
        return s_.Fail(kExitPhoneGone, "cannot list the media of " + Shown(device_.identifier) +
                                           ": the phone is no longer connected");
    const std::string what = profile.known ? "the phone keeps a device profile in " + Shown(profile.folder) +
                                                 ", but it could not be read"
                                           : "cannot tell whether the phone keeps a device profile (" + profile.why + ")";
    if (o_.deleteAfter)
        return s_.Fail(kExitFailure, what + "; --delete-after refuses to walk and delete across the whole phone "
                                            "(try again, or import without it)");
    console_.Error("warning: " + what + "; importing from the whole phone");
    return kExitOk;
}

// Whether the phone keeps a profile folder on its first memory although the
// module read no profile. A look-up that fails tells nothing: not known.
Importer::ProfileLookup Importer::UnreadProfile() {
    ProfileLookup found;
    const auto unknown = [&](std::string why) {
        found.known = false;
        found.why = std::move(why);
        return found;
    };
    Ref<IEnumMediaItem> top;
    if (const FxResult r = source_->EnumMediaItems(FX_TYPE_FOLDER, top.Put(), true); r != FX_OK || !top)
        return unknown("the phone's memories cannot be listed: " + ResultWords(r));
    MediaItemRecord record{};
    record.size = FX_MEDIA_ITEM_RECORD_SIZE;
    const FxResult r = top->Next(&record);
    if (r == FX_E_NO_MORE_ITEMS) return found;  // no memory, so no profile
    Item first;
    if (r != FX_OK || !record.item || !ReadItem(record, first))
        return unknown("the phone's memories cannot be listed: " + ResultWords(r == FX_OK ? FX_E_FAIL : r));
    // A memory's path is "\C:"; its name "C:".
    const FxString folder = FromUtf8(first.name) + FromUtf8("\\Data\\NEF");
    std::string why;
    bool notKnown = false;
    if (phoneFolders_->Find(folder, why, &notKnown)) found.folder = ToUtf8(folder);
    else if (notKnown) return unknown(why);
    return found;
}

// --- plan: the one place that decides what is copied and what is skipped -------

// The target of a file: by the phone's folders, or by the pattern and the
// phone's file time (the copy may tell the photo's own date, and the final
// name is found when the copy lands). False, with the plan refused, when the
// module or the PC cannot take it.
bool Importer::Target(Planned& p, const fs::path& relative) {
    p.plan = Plan::Refused;
    if (layout_ && !LayoutTarget(*layout_, device_.name, p.item, DateFromLocalFileTime(p.item.modifiedLocal), dest_,
                                 p.target, p.reason))
        return false;
    if (!layout_) p.target = dest_ / relative;
    if (IsPartialName(p.target)) {
        p.reason = "its name has the form fxhost gives to partial files";
        return false;
    }
    // The module writes the partial.
    const fs::path partial = staging_ / PartialFileName();
    if (PathToFx(partial).size() > kMaxModulePath) {
        p.reason = "the PC path " + PathToUtf8(partial) + " is longer than the module can take";
        return false;
    }
    p.plan = Plan::Copy;
    return true;
}

Planned Importer::Decide(Item&& walked) {
    Planned p{std::move(walked), {}, Plan::Copy, {}, {}};
    const Item& item = p.item;
    std::string relative;  // made a path only for a file that may be copied
    if (!MapPhonePathText(item.phonePathRaw, relative, p.reason)) {
        p.plan = Plan::Refused;
        return p;
    }
    // Imported before: whatever DEST holds now, and before any transfer.
    if ((p.before = history_.Find(item))) {
        p.plan = Plan::Skip;
        p.reason = ImportedBeforeReason(*p.before);
        return p;
    }
    if (!Target(p, PathFromUtf8(relative))) return p;
    if (layout_ || !folders_.Has(p.target)) return p;

    uint64_t size = 0, modified = 0;
    const bool file = RegularFileInfo(p.target, size, modified);
    const bool sameSize = file && SameSize(size, item.size);
    if (sameSize && o_.checksum) {
        p.plan = Plan::Compare;  // decided once the phone file is read
        return p;
    }
    if (sameSize && (o_.sizeOnly || o_.checksum || CloseTimes(modified, FileTimeValue(item.modifiedUtc)))) {
        p.plan = Plan::Skip;
        p.reason = "already there";
        return p;
    }
    if (o_.keepBoth) {
        for (int n = 1; n < 10000; ++n) {
            const fs::path other = Numbered(p.target, n);
            if (!folders_.Has(other) && !planned_.count(other.native())) {
                p.target = other;
                return p;
            }
        }
    }
    p.plan = Plan::Conflict;
    p.reason = std::string("a different file of that name is already there (") +
               (sameSize ? "another time" : "another size") + "); it was left alone (--keep-both imports both)";
    return p;
}

// The walk and the plan in one pass: a file skipped or refused is reported
// at once and not held.
//
// Each file is copied as soon as it is planned, and a move verifies and
// deletes a batch at a time, so that nothing but a batch is held.
int Importer::PlanAll() {
    // What the history knows of this phone: one read for the whole plan.
    if (std::string error; !history_.Load(device_.identifier, error)) return s_.Fail(kExitFailure, error);
    if (!o_.dryRun) history_.Start(device_.identifier, device_.name, dest_);
    if (!o_.dryRun) progress_.emplace(console_, 0, 0);
    {
        std::optional<ScopedProgress> scope;
        if (progress_) scope.emplace(&*progress_);
        walk_ = WalkItems(enumerator_.Get(), [&](Item&& item) { return PlanItem(std::move(item)); },
                          [&] { return Connected(); }, &unlisted_);
        FinishPending();
    }
    enumerator_.Reset();
    if (stop_ != kExitOk) return kExitOk;  // Finish says why
    const bool copied = copyFiles_ > 0 && !o_.dryRun;
    if (Interrupted()) {
        if (copied) {
            Stop(kExitCancelled, "cancelled");
            return kExitOk;
        }
        return s_.Fail(kExitCancelled, "import cancelled while listing; nothing was copied");
    }
    if (!walk_.complete && !Connected()) {
        if (copied) {
            Stop(kExitPhoneGone, "the phone " + Shown(device_.identifier) + " was disconnected");
            return kExitOk;
        }
        return s_.Fail(kExitPhoneGone, "the phone " + Shown(device_.identifier) +
                                           " was disconnected while its media were listed; nothing was copied");
    }
    return kExitOk;
}

// False ends the walk (the import stopped).
bool Importer::PlanItem(Item&& item) {
    if (item.type == FX_TYPE_FOLDER) {
        phoneFolders_->Remember(item);
        return true;
    }
    Planned p = Decide(std::move(item));
    if (p.plan != Plan::Copy && p.plan != Plan::Compare) FinishPending();
    if (p.plan == Plan::Copy || p.plan == Plan::Compare) {
        // Only a numbered name must not take one planned before; the rest are in DEST once placed.
        if (o_.keepBoth) planned_.insert(p.target.native());
        ++copyFiles_;
        copyBytes_ += p.item.size;
        if (o_.dryRun) {
            Outcome o = Start(p);
            o.status = Status::WouldCopy;
            if (layout_) o.destPath = landings_.Guess(p.target, p.item.size, dest_, o.note);
            report_.Add(std::move(o));
        } else {
            progress_->AddTotals(1, p.item.size);
            return CopyOne(p, *progress_) && stop_ == kExitOk;  // a batch's deletes may find the phone gone
        }
        return true;
    }
    Outcome o = Start(p);
    o.status = p.plan == Plan::Skip ? Status::Skipped : Status::Failed;
    o.reason = p.reason;
    o.before = p.before;
    // A skip from the history has no copy here to verify: its phone file stays.
    if (p.plan == Plan::Skip && o_.deleteAfter && !o_.dryRun && !p.before) {
        // A copy from an earlier run (maybe killed before it flushed) goes
        // through the same checks as a new one before the phone's file may go.
        // Its name, size and time are no proof of its bytes: --trust-size
        // spares only the reread of a copy this run made.
        o.alreadyThere = true;
        o.digest = DigestFile(o.destPath);
        batchBytes_ += o.size;
        batch_.push_back({std::move(o), std::move(p.item)});
        if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) VerifyAndDelete();
        return stop_ == kExitOk;
    }
    Report(std::move(o));
    return true;
}

int Importer::DryRun() {
    const bool complete = walk_.complete && walk_.failedListings == 0;
    if (!complete)
        report_.Problem(UnlistedLine(walk_, unlisted_.Names(o_.filter | FX_TYPE_FOLDER)));
    if (layout_ && layout_->UsesDate())
        console_.Line("Dates from the phone's file times; a photo's own date, read from its copy, may file it elsewhere.");
    report_.Finish(0, complete, {});
    return report_.failed || !complete ? kExitPartial : kExitOk;
}

// --- copy -----------------------------------------------------------------------

// The record of a file that did not reach DEST.
void Importer::Failed(Outcome& o, std::string reason) {
    log_->Discard();
    o.status = Status::Failed;
    o.reason = std::move(reason);
    Report(std::move(o));
}

// Every record reaches the report here, and what is in DEST for good the history.
void Importer::Report(Outcome&& o) {
    history_.Remember(device_.identifier, o);
    report_.Add(std::move(o));
}

// One file to its partial name and on to its own; false when the import stops.
bool Importer::CopyOne(const Planned& p, TransferProgress& progress) {
    Outcome o = Start(p);
    std::error_code ec;
    const fs::path folder = CopyFolder(p);
    folders_.Create(folder, ec);
    if (ec) {
        FinishPending();
        if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system ||
            ec == std::errc::no_space_on_device) {
            Stop(kExitDestination, "cannot create the folder " + PathToUtf8(folder) + ": " + ec.message());
            return false;
        }
        Failed(o, "cannot create the folder " + PathToUtf8(folder) + ": " + ec.message());
        return true;
    }
    TempFile partial(staging_ / PartialFileName());
    if (TestHoldsAt(started_)) FinishPending();  // what came before the hold is in DEST
    TestPause();
    TestHold(started_++);
    progress.StartFile(Shown(p.item.name), p.item.size);
    const FxResult r = [&] {
        const PhoneCall waiting;
        return p.item.item->CopyTo(PathToFx(partial.Path()).c_str(), false, ProgressCallbackFunction);
    }();
    FinishPending();
    if (r != FX_OK) {
        progress.EndFile(false, 0);
        return CopyFailed(r, p, o);
    }
    uint64_t onDisk = 0, modified = 0;
    if (!RegularFileInfo(partial.Path(), onDisk, modified) || !SameSize(onDisk, p.item.size)) {
        progress.EndFile(false, 0);
        Failed(o, "the copy is incomplete (" + std::to_string(onDisk) + " of " + std::to_string(p.item.size) +
                      " bytes); it was removed");
        return true;
    }
    o.size = onDisk;  // the real size, also of files of 4 GiB and more
    progress.EndFile(true, onDisk);
    // The phone's time, unless the library has set it already.
    if (modified / 10000000 != FileTimeValue(p.item.modifiedUtc) / 10000000) SetModified(partial.Path(), p.item.modifiedUtc);
    if (NeedsDigest(p) && onDisk >= kDigestAheadBytes) {
        // Read back while the next file is copied: its history row, like
        // everything else that needs the digest, waits for it.
        pending_ = std::make_unique<Pending>(p, std::move(o), std::move(partial), log_->Take());
        return true;
    }
    Place(p, o, partial);
    return true;
}

// The copy read back in the background, placed now; the transfer log's
// report of the copy made meanwhile is held aside until then.
void Importer::FinishPending() {
    if (!pending_) return;
    const std::unique_ptr<Pending> p = std::move(pending_);
    std::optional<TransferLog::Pending> next = log_->Take();
    log_->PutBack(std::move(p->logged));
    std::string error;
    p->outcome.digest = p->digest.Wait(&error);
    if (!p->outcome.digest) Failed(p->outcome, "cannot read the copy back: " + error);
    else PlaceDigested(p->planned, p->outcome, p->partial);
    log_->Discard();
    log_->PutBack(std::move(next));
}

// Why a copy failed decides whether the import goes on: a full or unwritable
// DEST and a phone that has gone stop it; a file the phone cannot give is
// that file's failure only.
bool Importer::CopyFailed(FxResult r, const Planned& p, Outcome& o) {
    const fs::path folder = CopyFolder(p);
    std::error_code ec;
    std::string why;
    if (Interrupted()) {
        Stop(kExitCancelled, "cancelled");
    } else if (r == FX_E_DISK_FULL) {
        Stop(kExitDestination, "not enough free space in " + PathToUtf8(folder) + " for " + Shown(p.item.phonePath) +
                                   " (" + HumanSize(p.item.size) + ")");
    } else if (!Connected()) {
        Stop(kExitPhoneGone, "the phone " + Shown(device_.identifier) + " was disconnected");
    } else if (!fs::is_directory(folder, ec) || !fs::is_directory(staging_, ec)) {
        Stop(kExitDestination, "the folder " + PathToUtf8(fs::is_directory(folder, ec) ? staging_ : folder) + " has gone");
    } else if (r == FX_E_ACCESS_DENIED && !FolderWritable(staging_, why)) {
        // The module writes into the staging folder; the copy's own folder is met when it is placed.
        Stop(kExitDestination, "cannot write into " + PathToUtf8(staging_) + ": " + why);
    } else {
        Failed(o, r == FX_E_ACCESS_DENIED ? "the phone cannot read this file (" + ResultWords(r) + ")" : ResultWords(r));
        return true;
    }
    return false;
}

// A whole copy under its partial name: compared when the plan asked, moved to
// its name (never over a file), logged, and queued for its delete.
//
// The copy is read once for its digest, which the compare, the layout, the
// history, the page and a move's verification all share.
void Importer::Place(const Planned& p, Outcome& o, TempFile& partial) {
    if (NeedsDigest(p)) {
        std::string error;
        o.digest = DigestFile(partial.Path(), &error);
        if (!o.digest) return Failed(o, "cannot read the copy back: " + error);
    }
    PlaceDigested(p, o, partial);
}

void Importer::PlaceDigested(const Planned& p, Outcome& o, TempFile& partial) {
    if (layout_) return PlaceByLayout(p, o, partial);
    fs::path target = p.target;
    if (p.plan == Plan::Compare) {
        const std::optional<Digest128> there = DigestFile(p.target);
        if (there && *there == *o.digest) {
            log_->Discard();
            o.status = Status::Skipped;
            o.reason = "already there (same content)";
            return Report(std::move(o));
        }
        if (!o_.keepBoth)
            return Failed(o, "a different file of that name is already there (same size, other content); it was left "
                             "alone (--keep-both imports both)");
        for (int n = 1; n < 10000 && (folders_.Has(target) || planned_.count(target.native())); ++n)
            target = Numbered(p.target, n);
        planned_.insert(target.native());
        o.destPath = target;
    }
    std::error_code ec;
    const CommitResult c = CommitNoReplace(partial.Path(), target, ec);
    if (c != CommitResult::Ok)
        return Failed(o, c == CommitResult::Exists ? "a file of that name appeared meanwhile; it was left alone"
                                                   : "cannot move the copy to its name: " + ec.message());
    partial.Release();
    folders_.Add(target);
    if (!logger_) log_->Record(device_.identifier, p.item.phonePath, p.item.size, p.item.modifiedUtc);
    log_->Commit(target);
    o.status = Status::Copied;
    Placed(p.item, std::move(o));
}

// With a pattern: the photo's own date may move the copy to another folder,
// and a file of the same content at its name or a numbered one means the copy
// is there already (a skip, which a move verifies as any copy).
void Importer::PlaceByLayout(const Planned& p, Outcome& o, TempFile& partial) {
    std::string why;
    if (layout_->UsesDate() && IsJpegName(p.item.name)) {
        if (const auto taken = ReadDateTaken(partial.Path()))
            if (!LayoutTarget(*layout_, device_.name, p.item, taken, dest_, o.destPath, why)) return Failed(o, why);
    }
    fs::path where;
    const Landings::Result l = landings_.Land(partial.Path(), o.destPath, *o.digest, where, why);
    if (l == Landings::Result::Failed) return Failed(o, why);
    o.destPath = where;
    if (l == Landings::Result::Same) {
        log_->Discard();
        o.status = Status::Skipped;
        o.alreadyThere = true;
        o.reason = "the same file is already there as " + PathToUtf8(where.lexically_relative(dest_));
        return Placed(p.item, std::move(o));
    }
    partial.Release();
    if (!logger_) log_->Record(device_.identifier, p.item.phonePath, p.item.size, p.item.modifiedUtc);
    log_->Commit(where);
    o.status = Status::Copied;
    Placed(p.item, std::move(o));
}

// A copy in DEST: reported, or for a move queued for its verification.
void Importer::Placed(const Item& item, Outcome&& o) {
    if (!o_.deleteAfter) return Report(std::move(o));
    batchBytes_ += o.size;
    batch_.push_back({std::move(o), item});
    if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) VerifyAndDelete();
}

// The last batch of a move, once the walk has copied everything.
void Importer::LastBatch() {
    if (progress_) progress_->Finish();
    VerifyAndDelete();
}

// --- verify and commit: only what is proven safe goes from the phone ------------

// A second read of the phone file, compared with the copy: empty when equal,
// else why the phone file stays.
std::string Importer::Reread(const Outcome& o, const Item& item) {
    TempFile again(staging_ / PartialFileName());
    const FxResult r = [&] {
        const PhoneCall waiting;
        return item.item->CopyTo(PathToFx(again.Path()).c_str(), false, nullptr);
    }();
    log_->Discard();
    if (r != FX_OK) return "it could not be read again to compare (" + ResultWords(r) + ")";
    std::string error;
    const std::optional<Digest128> second = DigestFile(again.Path(), &error);
    if (!second) return "it could not be read again to compare (" + error + ")";
    if (o.digest && *second == *o.digest) return {};
    // Found under its name by the plan, the file in DEST may be another one.
    return o.alreadyThere && !layout_ ? "the file of that name in DEST has other content" : "changed during its copy";
}

// Each folder of the batch listed once, after the rereads: a file whose size
// or time differs from the plan's listing changed meanwhile.
void Importer::CheckListings(const std::vector<Waiting>& batch, std::vector<std::string>& keep) {
    std::map<FxString, std::vector<Item>> listings;
    std::map<FxString, std::string> unlisted;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!keep[i].empty()) continue;
        const Item& item = batch[i].item;
        const FxString folder = FxString(PhoneFolderOf(FxStringView(item.phonePathRaw)));
        if (!listings.count(folder) && !unlisted.count(folder)) {
            std::string why;
            std::vector<Item> entries;
            if (phoneFolders_->List(folder, o_.filter, entries, why)) listings[folder] = std::move(entries);
            else unlisted[folder] = why;
        }
        if (auto u = unlisted.find(folder); u != unlisted.end()) {
            keep[i] = u->second;
            continue;
        }
        const Item* now = nullptr;
        for (const Item& e : listings[folder])
            if (e.phonePathRaw == item.phonePathRaw) now = &e;
        if (!now) keep[i] = "it is no longer in its folder on the phone";
        else if (now->size != item.size || FileTimeValue(now->modifiedUtc) != FileTimeValue(item.modifiedUtc))
            keep[i] = "changed during its copy";
    }
}

// Before a phone file goes: its copy is on disk, a second read equals it, and
// then its folder, listed once for the batch after those reads, shows the
// size and time the plan saw (so a change during either read shows).
void Importer::VerifyAndDelete() {
    if (batch_.empty()) return;
    std::vector<Waiting> batch = std::move(batch_);
    batch_.clear();
    batchBytes_ = 0;
    std::vector<fs::path> copies;
    for (const Waiting& w : batch) copies.push_back(w.outcome.destPath);
    std::error_code ec;
    const bool flushed = SyncToDisk(copies, ec);
    bool gone = stop_ == kExitPhoneGone;
    std::vector<std::string> keep(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        Outcome& o = batch[i].outcome;
        if (!flushed) keep[i] = "its copy could not be flushed to disk (" + ec.message() + ")";
        else if (stop_ == kExitCancelled || Interrupted()) keep[i] = "cancelled before its delete";
        else if (gone) keep[i] = "the phone was disconnected";
        else if (!NeedsReread(o)) continue;
        else if (!o.digest) keep[i] = "its copy in DEST cannot be read";
        else keep[i] = Reread(o, batch[i].item);
        if (!keep[i].empty() && !gone && !Connected()) {
            gone = true;
            keep[i] = "the phone was disconnected";
        }
    }
    CheckListings(batch, keep);
    for (size_t i = 0; i < batch.size(); ++i) {
        Outcome& o = batch[i].outcome;
        if (keep[i].empty()) {
            const FxResult d = batch[i].item.item->Delete();
            if (d == FX_OK) {
                o.deleted = true;
                Report(std::move(o));
                continue;
            }
            keep[i] = "it could not be deleted on the phone (" + ResultWords(d) + ")";
        }
        if (!gone && !Connected()) gone = true;
        if (gone && stop_ == kExitOk) Stop(kExitPhoneGone, "the phone " + Shown(device_.identifier) + " was disconnected");
        o.status = Status::Kept;
        o.reason = keep[i] + "; kept on the phone";
        Report(std::move(o));
    }
}

// --- report -----------------------------------------------------------------------

void Importer::FinishHistory() {
    std::vector<std::string> warnings;
    // No file failed: the history is named as what failed.
    if (!history_.Finish(warnings)) report_.historyFailed = true;
    for (const std::string& line : warnings) report_.Problem(line);
}

int Importer::Finish() {
    FinishHistory();
    // The transfer log: kept on the PC, and handed to the phone while it is there.
    if (log_->Count() > 0) {
        std::string error;
        if (!log_->Close(error)) {
            report_.Problem("warning: " + error);
        } else {
            report_.log = PathToUtf8(log_->File());
            if (logger_ && stop_ != kExitPhoneGone) {
                const FxResult r = logger_->PutLogFile(PathToFx(log_->File()).c_str());
                report_.logSent = r == FX_OK;
                if (!report_.logSent)
                    report_.Problem("warning: could not send the transfer log to the phone: " + ResultWords(r));
            }
        }
    }
    const bool listed = walk_.complete && walk_.failedListings == 0;
    if (!listed) {
        ++report_.failed;
        report_.Problem(UnlistedLine(walk_, Connected() ? unlisted_.Names(o_.filter | FX_TYPE_FOLDER)
                                                        : std::vector<std::string>()) +
                        "; their files were not imported");
    }
    if (stop_ != kExitOk) {
        const uint64_t done = report_.copied + report_.kept;
        report_.Problem("import stopped: " + stopReason_ + "; " + std::to_string(done) + " of " +
                        std::to_string(copyFiles_) + " files copied, " + std::to_string(copyFiles_ - std::min(done, copyFiles_)) +
                        " not copied, nothing half-written left");
    }
    report_.Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                   listed && stop_ == kExitOk, stop_ == kExitOk ? std::string() : stopReason_, stop_ == kExitCancelled);
    if (stop_ != kExitOk) return stop_;
    return report_.failed || report_.kept || report_.historyFailed ? kExitPartial : kExitOk;
}

}  // namespace

const char* StatusWord(Status status) {
    switch (status) {
    case Status::WouldCopy: return "would copy";
    case Status::Copied: return "copied";
    case Status::Skipped: return "skipped";
    case Status::Failed: return "failed";
    case Status::Kept: return "kept";
    }
    return "";
}

int ImportDevice(Session& s, const Device& device, const fs::path& destIn, const ImportOptions& o, bool oneLine) {
    std::error_code ec;
    const fs::path dest = fs::absolute(destIn, ec).lexically_normal();
    Importer run(s, device, dest, o, oneLine);
    return run.Run();
}

int RunImport(Session& s, const fs::path& dest, const ImportOptions& o) {
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    return ImportDevice(s, device, dest, o, false);
}

}  // namespace fxhost
