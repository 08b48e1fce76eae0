#include "fxhost/import/Importer.h"
#include "fxhost/base/Time.h"

#include <cerrno>

#include <chrono>
#include <ctime>
#include <thread>

namespace fxhost::importing {

namespace fs = std::filesystem;

namespace {

// A name of its own for each import's log: the second and the process, so
// that two imports in one second (also from two PCs into one phone) differ.
fs::path LogFile(const fs::path& folder) {
    const std::tm local = LocalTime(std::time(nullptr));
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "fxhost-%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(stamp) + "-" + std::to_string(ProcessId());
    std::error_code ec;
    fs::path file = folder / (base + ".log");
    for (int n = 2; fs::exists(file, ec) && n < 1000; ++n) file = folder / (base + "-" + std::to_string(n) + ".log");
    return file;
}

}  // namespace

// --- prepare: DEST, its lock, the phone, the walk ------------------------------

int Importer::Lock() { return LockFolder(lock_, dest_); }

// DEST's lock, and each backup's the same way: a backup shared by two
// imports is written by one at a time.
int Importer::LockFolder(FileLock& lock, const fs::path& folder) {
    std::error_code ec;
    const fs::path own = folder / ".fxhost";
    fs::create_directories(own, ec);
    if (ec) return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(folder) + ": " + ec.message());
    const fs::path file = own / "lock";
    FileLock::Result r = lock.Acquire(file, false, ec);
    if (r == FileLock::Result::Busy) {
        if (o_.noWait)
            return s_.Fail(kExitDestination,
                           "another fxhost is importing into " + PathToUtf8(folder) + "; not waiting (--no-wait)");
        console_.Error("another fxhost is importing into " + PathToUtf8(folder) + "; waiting for it to finish");
        // Asked again and again rather than blocked on, so that Ctrl-C ends the wait.
        while (r == FileLock::Result::Busy && !Interrupted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            r = lock.Acquire(file, false, ec);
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

// DEST as the import needs it. As rsync does, its last folder is made when
// its parent is there. A dry run makes the same checks and writes nothing:
// a DEST the import would make is one whose parent is writable.
int Importer::CheckDest() {
    const auto fail = [&](const std::string& why) {
        return s_.Fail(kExitDestination, "cannot import into " + PathToUtf8(dest_) + ": " + why);
    };
    std::error_code ec;
    std::string why;
    const fs::path parent = dest_.parent_path();
    if (!fs::exists(dest_, ec) && fs::is_directory(parent, ec)) {
        // The parent's answer is the one the folder's making would get, so
        // that a dry run says what the import says.
        if (!FolderWritable(parent, why))
            return fail(
                "it cannot be made in " + PathToUtf8(parent) + ": " +
                (why == "it is not writable" ? std::error_code(EACCES, std::generic_category()).message() : why));
        if (o_.dryRun) return kExitOk;
        if (fs::create_directory(dest_, ec); ec)
            return fail("it cannot be made in " + PathToUtf8(parent) + ": " + ec.message());
    }
    if (!FolderWritable(dest_, why)) return fail(why);
    // The folders of its own that Lock and PrepareStaging make.
    for (const fs::path& own : {dest_ / ".fxhost", staging_}) {
        if (fs::exists(own, ec) && !fs::is_directory(own, ec))
            return fail(PathToUtf8(own) + " is in the way (it is not a folder)");
    }
    return kExitOk;
}

int Importer::Prepare() {
    if (const int r = CheckDest(); r != kExitOk) return r;
    if (const int r = CheckBackupFolders(); r != kExitOk) return r;
    if (!o_.dryRun) {
        if (const int r = Lock(); r != kExitOk) return r;
        if (const int r = PrepareStaging(); r != kExitOk) return r;
        if (const int r = PrepareBackups(); r != kExitOk) return r;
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

    return OpenWalk();
}

// Folders come too: a move lists each again, and one that cannot be listed
// can be named.
int Importer::OpenWalk() {
    const uint32_t filter = o_.filter | FX_TYPE_FOLDER;
    enumerator_.Reset();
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
        return s_.Fail(kExitPhoneGone,
                       "cannot list the media of " + Shown(device_.identifier) + ": the phone is no longer connected");
    const std::string what =
        profile.known ? "the phone keeps a device profile in " + Shown(profile.folder) + ", but it could not be read"
                      : "cannot tell whether the phone keeps a device profile (" + profile.why + ")";
    if (o_.deleteAfter)
        return s_.Fail(kExitFailure, what +
                                         "; --delete-after refuses to walk and delete across the whole phone "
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
    if (phoneFolders_->Find(folder, why, &notKnown))
        found.folder = ToUtf8(folder);
    else if (notKnown)
        return unknown(why);
    return found;
}

}  // namespace fxhost::importing
