#include "fxhost/import/Importer.h"

#include <chrono>

#include "fxhost/import/TestHooks.h"
#include "fxhost/base/Time.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

namespace {

void SetModified(const fs::path& file, const FILETIME& utc) {
    const uint64_t ticks = FileTimeValue(utc);
    if (ticks == 0) return;
    using namespace std::chrono;
    const auto since1970 =
        duration<int64_t, std::ratio<1, 10000000>>(static_cast<int64_t>(ticks) - kFileTimeEpochTicks);
    const auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since1970));
    std::error_code ec;
    fs::last_write_time(file, file_clock::from_sys(sys), ec);
}

}  // namespace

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
    for (const fs::path& b : o.backups) history_.Remember(device_.identifier, o, &b);
    report_.Add(std::move(o));
}

// One file to its partial name and on to its own; false when the import stops.
bool Importer::CopyOne(const Planned& p, TransferProgress& progress) {
    Outcome o = Start(p);
    if (layout_ || !folders_.MadeLastBeside(p.target)) {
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
    }
    FxString forModule;
    TempFile partial = NewPartial(forModule);
    if (TestHoldsAt(started_)) FinishPending();  // what came before the hold is in DEST
    TestPause();
    TestHold(started_++);
    progress.StartFile(Shown(p.item.name), p.item.size);
    const FxResult r = [&] {
        const PhoneCall waiting;
        return p.item.item->CopyTo(forModule.c_str(), false, ProgressCallbackFunction);
    }();
    FinishPending();
    if (r != FX_OK) {
        progress.EndFile(false, 0);
        return CopyFailed(r, p, o);
    }
    uint64_t onDisk = 0, modified = 0;
    // A copy to be digested is opened once, for its size and its bytes.
    OpenedFile copy;
    const bool regular = NeedsDigest(p) ? copy.Open(partial.Path(), onDisk, modified)
                                        : RegularFileInfo(partial.Path(), onDisk, modified);
    if (!regular || !SameSize(onDisk, p.item.size)) {
        progress.EndFile(false, 0);
        Failed(o, "the copy is incomplete (" + std::to_string(onDisk) + " of " + std::to_string(p.item.size) +
                      " bytes); it was removed");
        return true;
    }
    o.size = onDisk;  // the real size, also of files of 4 GiB and more
    progress.EndFile(true, onDisk);
    // The phone's time, unless the library has set it already.
    if (modified / 10000000 != FileTimeValue(p.item.modifiedUtc) / 10000000)
        SetModified(partial.Path(), p.item.modifiedUtc);
    if (NeedsDigest(p) && onDisk >= kDigestAheadBytes) {
        // Read back while the next file is copied: its history row, like
        // everything else that needs the digest, waits for it.
        pending_ = std::make_unique<Pending>(p, std::move(o), std::move(partial), log_->Take());
        return true;
    }
    Place(p, o, partial, copy);
    return true;
}

// A new partial name in the staging folder, and the same as the module takes it.
TempFile Importer::NewPartial(FxString& forModule) const {
    const std::string name = PartialFileNameText();
    forModule = stagingFx_;
    forModule.append(name.begin(), name.end());  // ASCII
    return TempFile(JoinBelow(staging_, name));
}

// The copy read back in the background, placed now; the transfer log's
// report of the copy made meanwhile is held aside until then.
void Importer::FinishPending() {
    if (!pending_) return;
    const std::unique_ptr<Pending> p = std::move(pending_);
    std::optional<TransferLog::Pending> next = log_->Take();
    log_->PutBack(std::move(p->logged));
    std::string error;
    p->outcome.digest = p->digest.Wait(&error, &p->outcome.head);
    if (!p->outcome.digest)
        Failed(p->outcome, "cannot read the copy back: " + error);
    else
        PlaceDigested(p->planned, p->outcome, p->partial);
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
        Stop(kExitDestination,
             "the folder " + PathToUtf8(fs::is_directory(folder, ec) ? staging_ : folder) + " has gone");
    } else if (r == FX_E_ACCESS_DENIED && !FolderWritable(staging_, why)) {
        // The module writes into the staging folder; the copy's own folder is met when it is placed.
        Stop(kExitDestination, "cannot write into " + PathToUtf8(staging_) + ": " + why);
    } else {
        Failed(o,
               r == FX_E_ACCESS_DENIED ? "the phone cannot read this file (" + ResultWords(r) + ")" : ResultWords(r));
        return true;
    }
    return false;
}

}  // namespace fxhost::importing
