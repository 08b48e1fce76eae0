// The import's backups: each file placed in DEST is copied on from there into
// every backup before it is reported, or for a move queued for its delete.
#include "fxhost/import/Importer.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

// Each backup checked as DEST is, before DEST gets anything.
int Importer::CheckBackupFolders() {
    for (const std::unique_ptr<Backup>& b : backups_)
        if (const int r = b->Check(s_); r != kExitOk) return r;
    return kExitOk;
}

// Each backup locked and its partial folder cleared, after DEST's.
int Importer::PrepareBackups() {
    for (const std::unique_ptr<Backup>& b : backups_) {
        if (const int r = LockFolder(b->Lock(), b->Root()); r != kExitOk) return r;
        if (const int r = b->PrepareStaging(s_); r != kExitOk) return r;
    }
    return kExitOk;
}

// The copy in DEST (of content `digest`) into every backup. One that fails
// fails this file only, and leaves the copies made alone: the file stays on
// the phone, and the next run, finding it in DEST, backs it up then.
bool Importer::BackUp(Outcome& o, const std::optional<Digest128>& digest) {
    if (backups_.empty()) return true;
    const fs::path relative = o.destPath.lexically_relative(dest_);
    std::string failed;
    for (const std::unique_ptr<Backup>& b : backups_) {
        std::string why;
        fs::path where;
        if (!digest)
            why = "its copy in DEST cannot be read";
        else if (relative.empty() || *relative.begin() == "..")
            why = "its copy " + PathToUtf8(o.destPath) + " is not in DEST";
        else if (b->Put(o.destPath, relative, *digest, where, why) != Backup::Result::Failed) {
            o.backups.push_back(where);
            continue;
        }
        failed += (failed.empty() ? "" : "; ") + ("not backed up into " + PathToUtf8(b->Root()) + ": " + why);
    }
    if (failed.empty()) return true;
    o.backups.clear();  // a file with a backup missing is recorded nowhere, so that the next run backs it up
    o.status = o_.deleteAfter ? Status::Kept : Status::Failed;
    o.reason = o_.deleteAfter ? failed + "; kept on the phone"
                              : "its copy is in DEST as " + PathToUtf8(relative) + ", but " + failed +
                                    " (the next run backs it up)";
    return false;
}

// The batch's backups on stable storage, each backup on its own: one that
// cannot be flushed keeps only the files with a copy in it.
void Importer::SyncBackups(const std::vector<Waiting>& batch, std::vector<std::string>& keep) {
    for (size_t k = 0; k < backups_.size(); ++k) {
        std::vector<fs::path> copies;
        for (const Waiting& w : batch)
            if (k < w.outcome.backups.size()) copies.push_back(w.outcome.backups[k]);
        std::error_code ec;
        if (copies.empty() || SyncToDisk(copies, ec)) continue;
        const std::string why =
            "its backup in " + PathToUtf8(backups_[k]->Root()) + " could not be flushed to disk (" + ec.message() + ")";
        for (size_t i = 0; i < batch.size(); ++i)
            if (keep[i].empty() && k < batch[i].outcome.backups.size()) keep[i] = why;
    }
}

}  // namespace fxhost::importing
