#include "fxhost/import/Importer.h"

#include <map>
#include <unordered_map>

namespace fxhost::importing {

namespace fs = std::filesystem;

// Why a phone file stays when its second read or its folder's second listing
// shows it changed after the plan.
constexpr const char* kChangedDuringCopy = "changed during its copy";

// --- verify and commit: only what is proven safe goes from the phone ------------

// The copy the history recorded of a file imported before, as a move's
// stand-in for a copy of this run: still at its path with the recorded
// digest. Otherwise the phone file is kept, and its record says why.
bool Importer::RecordedCopy(Outcome& o) {
    const fs::path copy = PathFromUtf8(o.before->destPath);
    o.destPath = copy;
    std::string why;
    std::string error;
    uint64_t size = 0, modified = 0;
    if (!RegularFileInfo(copy, size, modified))
        why = "is gone";
    else if (!o.before->digest)
        why = "has no readable digest in the history";
    else if (const std::optional<Digest128> now = DigestFile(copy, &error); !now)
        why = "cannot be read (" + error + ")";
    else if (*now != *o.before->digest)
        why = "has other content now";
    if (!why.empty()) {
        o.status = Status::Kept;
        o.reason = "its copy from an earlier import, " + o.before->destPath + ", " + why +
                   "; kept on the phone (--again imports it anew)";
        return false;
    }
    o.digest = o.before->digest;
    return true;
}

// A second read of the phone file, compared with the copy: empty when equal,
// else why the phone file stays.
std::string Importer::Reread(const Outcome& o, const Item& item) {
    FxString forModule;
    TempFile again = NewPartial(forModule);
    const FxResult r = [&] {
        const PhoneCall waiting;
        return item.item->CopyTo(forModule.c_str(), false, nullptr);
    }();
    log_->Discard();
    if (r != FX_OK) return "it could not be read again to compare (" + ResultWords(r) + ")";
    std::string error;
    const std::optional<Digest128> second = DigestFile(again.Path(), &error);
    if (!second) return "it could not be read again to compare (" + error + ")";
    if (o.digest && *second == *o.digest) return {};
    if (o.before)
        return "it has other content than its copy from an earlier import, " + o.before->destPath +
               " (--again imports it anew)";
    // Found under its name by the plan, the file in DEST may be another one.
    return o.alreadyThere && !layout_ ? "the file of that name in DEST has other content" : kChangedDuringCopy;
}

// Each folder of the batch listed once, after the rereads: a file whose size
// or time differs from the plan's listing changed meanwhile.
void Importer::CheckListings(const std::vector<Waiting>& batch, std::vector<std::string>& keep) {
    std::map<FxString, std::vector<size_t>> folders;  // the batch's files in each folder
    for (size_t i = 0; i < batch.size(); ++i)
        if (keep[i].empty()) folders[FxString(PhoneFolderOf(FxStringView(batch[i].item.phonePathRaw)))].push_back(i);
    for (const auto& [folder, files] : folders) CheckListing(batch, folder, files, keep);
}

// One folder's listing, looked up in as it comes: a folder of any size costs
// the batch's files, not its own entries, and one pass.
void Importer::CheckListing(const std::vector<Waiting>& batch, const FxString& folder, const std::vector<size_t>& files,
                            std::vector<std::string>& keep) {
    std::unordered_multimap<FxStringView, size_t> wanted;
    wanted.reserve(files.size());
    for (const size_t i : files) {
        wanted.emplace(batch[i].item.phonePathRaw, i);
        keep[i] = "it is no longer in its folder on the phone";
    }
    const auto seen = [&](Item&& now) {
        const auto [first, last] = wanted.equal_range(now.phonePathRaw);
        for (auto it = first; it != last; ++it) {
            const Item& item = batch[it->second].item;
            const bool same =
                now.size == item.size && FileTimeValue(now.modifiedUtc) == FileTimeValue(item.modifiedUtc);
            keep[it->second] = same ? std::string() : kChangedDuringCopy;
        }
    };
    std::string why;
    if (!phoneFolders_->Each(folder, o_.filter, seen, why))
        for (const size_t i : files) keep[i] = why;
}

// A copy this run made of a phone file that changed while it was read holds
// bytes the phone no longer has, maybe torn: under its final name it would
// pass for the file, and the next run would take the phone's new version for
// another file of that name. It goes; the phone keeps the file for that run.
bool Importer::WithdrawCopy(Outcome& o) {
    std::error_code ec;
    if (!fs::remove(o.destPath, ec) || ec) return false;
    log_->Withdraw(o.destPath);
    for (const fs::path& b : o.backups) fs::remove(b, ec);
    o.backups.clear();
    o.status = Status::Failed;
    o.reason =
        std::string(kChangedDuringCopy) + "; kept on the phone, and its copy taken out of DEST (import it again)";
    o.destPath.clear();
    return true;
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
    SyncBackups(batch, keep);
    for (size_t i = 0; i < batch.size(); ++i) {
        Outcome& o = batch[i].outcome;
        if (!keep[i].empty()) continue;
        if (!flushed)
            keep[i] = "its copy could not be flushed to disk (" + ec.message() + ")";
        else if (stop_ == kExitCancelled || Interrupted())
            keep[i] = "cancelled before its delete";
        else if (gone)
            keep[i] = "the phone was disconnected";
        else if (!NeedsReread(o))
            continue;
        else if (!o.digest)
            keep[i] = "its copy in DEST cannot be read";
        else
            keep[i] = Reread(o, batch[i].item);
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
        if (gone && stop_ == kExitOk)
            Stop(kExitPhoneGone, "the phone " + Shown(device_.identifier) + " was disconnected");
        if (keep[i] == kChangedDuringCopy && !o.alreadyThere && !o.before && WithdrawCopy(o)) {
            Report(std::move(o));
            continue;
        }
        o.status = Status::Kept;
        o.reason = keep[i] + "; kept on the phone";
        Report(std::move(o));
    }
}

}  // namespace fxhost::importing
