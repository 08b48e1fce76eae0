// A backup folder that an import writes a second copy of each file into, made
// from the copy in DEST (disk to disk, not a second read of the phone). It
// keeps DEST's rules: its own lock and partial folder, the same relative path,
// never a file replaced. Private to fxhost/import.
#pragma once

#include <filesystem>
#include <string>

#include "fxhost/base/Digest.h"
#include "fxhost/base/Platform.h"
#include "fxhost/import/FolderCache.h"

namespace fxhost {
struct Session;
}

namespace fxhost::importing {

class Backup {
public:
    explicit Backup(std::filesystem::path root, bool dryRun)
        : root_(std::move(root)), staging_(root_ / ".fxhost" / "partial"), dryRun_(dryRun), folders_(!dryRun) {}
    const std::filesystem::path& Root() const { return root_; }
    // The folder as an import needs it (its last folder made when its parent
    // is there); a dry run writes nothing. Exit code.
    int Check(Session& s);
    FileLock& Lock() { return lock_; }
    // Whatever a killed run left in the partial folder goes. Exit code.
    int PrepareStaging(Session& s);

    enum class Result { Copied, There, Failed };
    // `copy` (verified as `digest`) to `relative` below the backup, under a
    // partial name until its own read back has that digest. There: the same
    // bytes are at that name already. `where` is the backup's file.
    Result Put(const std::filesystem::path& copy, const std::filesystem::path& relative, const Digest128& digest,
               std::filesystem::path& where, std::string& why);

private:
    bool Write(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

    std::filesystem::path root_, staging_;
    bool dryRun_;
    FileLock lock_;
    FolderCache folders_;
};

}  // namespace fxhost::importing
