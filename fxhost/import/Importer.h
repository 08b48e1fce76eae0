// The import's steps (Import.cpp says what each promises) share one object,
// the Importer; each step has a file of its own: Prepare, Plan, Copy, Place,
// Verify and Finish. Private to fxhost/import.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fxhost/import/Backup.h"
#include "fxhost/import/FolderCache.h"
#include "fxhost/import/Import.h"
#include "fxhost/import/ImportHooks.h"
#include "fxhost/base/Paths.h"
#include "fxhost/phone/PhoneFolders.h"
#include "fxhost/base/Platform.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

// The longest PC path the module passes to the library.
constexpr size_t kMaxModulePath = 258;
// Files and bytes copied between two flushes to disk (and deletes).
constexpr size_t kBatchFiles = 2048;
constexpr uint64_t kBatchBytes = 1ull << 30;
// From this size on a copy is read back for its digest on a thread of its
// own while the next file is copied; a smaller one costs less to read than
// a thread.
constexpr uint64_t kDigestAheadBytes = 8ull << 20;

enum class Plan { Copy, Compare, Skip, Conflict, Refused, LeftOut };

struct Planned {
    Item item;
    fs::path target;
    Plan plan;
    std::string reason;
    std::optional<History::Previous> before;  // skipped: its first import
};

// The phone gives the low 32 bits of a size.
inline bool SameSize(uint64_t onDisk, uint32_t listed) { return static_cast<uint32_t>(onDisk) == listed; }

// "name (1).ext", "name (2).ext", ...
fs::path Numbered(const fs::path& target, int n);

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
        : s_(s),
          console_(s.console),
          device_(device),
          o_(o),
          dest_(dest),
          staging_(dest / ".fxhost" / "partial"),
          stagingFx_(PathToFx(staging_) + static_cast<FxChar>(fs::path::preferred_separator)),
          report_(s, device, dest, o, oneLine),
          folders_(!o.dryRun),
          history_(o.history, o.again),
          layout_(o.pattern && !o.pattern->IsDefault() ? o.pattern : nullptr) {
        for (const fs::path& b : o.backups) backups_.push_back(std::make_unique<Backup>(b, o.dryRun));
    }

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
    int CheckDest();
    int OpenWalk();
    int Count();
    void CountUnreached();
    int Lock();
    int LockFolder(FileLock& lock, const fs::path& folder);
    int CheckBackupFolders();
    int PrepareBackups();
    bool BackUp(Outcome& o, const std::optional<Digest128>& digest);
    int PrepareStaging();
    struct ProfileLookup {
        bool known = true;   // false: whether the phone keeps one could not be told
        std::string folder;  // its folder when the phone keeps one that was not read
        std::string why;     // what failed when not known
    };
    ProfileLookup UnreadProfile();
    int RefuseUnreadProfile();
    int PlanAll();
    int EndOfWalk();
    bool PlanItem(Item&& item);
    Planned Decide(Item&& item);
    int DryRun();
    void LastBatch();
    bool Target(Planned& p, std::string_view relative);
    bool CopyOne(const Planned& p, TransferProgress& progress);
    TempFile NewPartial(FxString& forModule) const;
    fs::path CopyFolder(const Planned& p) const { return layout_ ? dest_ : p.target.parent_path(); }
    bool CopyFailed(FxResult r, const Planned& p, Outcome& o);
    bool NeedsDigest(const Planned& p) const {
        return (o_.deleteAfter && !o_.trustSize) || p.plan == Plan::Compare || history_.Enabled() || layout_ ||
               !backups_.empty();
    }
    void Place(const Planned& p, Outcome& o, TempFile& partial, OpenedFile& copy);
    void PlaceDigested(const Planned& p, Outcome& o, TempFile& partial);
    void FinishPending();
    void PlaceByLayout(const Planned& p, Outcome& o, TempFile& partial);
    bool TakenOutside(const Planned& p, const TempFile& partial);
    void ReportFolders();
    void Placed(const Item& item, Outcome&& o);
    void Failed(Outcome& o, std::string reason);
    void Report(Outcome&& o);
    void FinishHistory();
    void VerifyAndDelete();
    bool RecordedCopy(Outcome& o);
    std::string Reread(const Outcome& o, const Item& item);
    // A copy found in DEST is read again whatever --trust-size says.
    bool NeedsReread(const Outcome& o) const { return !o_.trustSize || o.alreadyThere; }
    struct Waiting;
    void CheckListings(const std::vector<Waiting>& batch, std::vector<std::string>& keep);
    void SyncBackups(const std::vector<Waiting>& batch, std::vector<std::string>& keep);
    void CheckListing(const std::vector<Waiting>& batch, const FxString& folder, const std::vector<size_t>& files,
                      std::vector<std::string>& keep);
    bool WithdrawCopy(Outcome& o);
    int Finish();
    std::string Stopped();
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
    fs::path staging_;    // where the module writes each copy
    FxString stagingFx_;  // the same as the module takes it, with a separator to put a name after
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
    const Layout* layout_;                          // null for the phone's own folders
    std::vector<std::unique_ptr<Backup>> backups_;  // --backup, in the command line's order
    Landings landings_;
    uint64_t started_ = 0;                          // copies begun
    std::optional<TransferProgress> progress_;      // not for a dry run
    uint64_t copyFiles_ = 0, copyBytes_ = 0;        // the copies the walk has met
    uint64_t countedFiles_ = 0, countedBytes_ = 0;  // the copies the count found
    bool counted_ = false;                          // the count was made before the copies
    std::string uncounted_;                         // why what a stop left could not be counted
    std::vector<bool> folderHit_;                   // each phone folder asked for has media
    uint64_t unfinished_ = 0;                       // copies under way when the import stopped, with no record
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

}  // namespace fxhost::importing
