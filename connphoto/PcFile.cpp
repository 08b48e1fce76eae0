/*
 * Settles where a copied file goes on the PC and gives it its final name only at the end.
 * ResolvePcTarget checks the folder and the name; a PcOutput then needs Create before its
 * descriptor can be written and Commit once the content is whole. Without a successful Commit the
 * destructor discards the file.
 */
#include "connphoto/PcFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "connphoto/Codes.h"
#include "connphoto/Text.h"

namespace conngp {

namespace fs = std::filesystem;

namespace {

// Read-only as the simulator judges it, by the owner's write bit, so that it
// holds for root too.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

std::string UniqueName(const char* suffix) {
    // One generator for each thread, so concurrent copies share no state and need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[64];
    // The leading dot hides the file. Nine characters, 16 hex digits and ".part" make 30, so text
    // has ample room.
    std::snprintf(text, sizeof text, ".~conngp-%016llx%s", static_cast<unsigned long long>(random()), suffix);
    return text;
}

}  // namespace

uint32_t ResolvePcTarget(const std::u16string& target, const std::u16string& fileName, PcTarget& out) {
    if (target.empty() || fileName.empty()) return kNotFound;
    const fs::path path(ToUtf8(target));
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // "out/pics" has no dot and counts as a folder, so it ends in kNotFound below when missing;
    // "out/a.jpg" is a file unless a folder of that name exists.
    const bool toFolder = (exists && S_ISDIR(st.st_mode)) || target.back() == u'/' ||
                          path.filename().string().find('.') == std::string::npos;
    out.folder = toFolder ? path : path.parent_path();
    // A bare "a.jpg" has an empty parent path, which stat would reject; it means the current
    // folder.
    if (out.folder.empty()) out.folder = ".";
    out.name = toFolder ? fs::path(ToUtf8(fileName)) : path.filename();
    struct stat folder {};
    if (::stat(out.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return kNotFound;
    if (ReadOnly(folder)) return kFolderReadOnly;
    // A target naming the file was looked at already.
    struct stat file {};
    const bool found = toFolder ? ::stat((out.folder / out.name).c_str(), &file) == 0 : exists;
    if (!toFolder) file = st;
    if (found && S_ISDIR(file.st_mode)) return kTargetIsFolder;
    if (found && ReadOnly(file)) return kFileReadOnly;
    return kOk;
}

PcOutput::~PcOutput() {
    // An unnamed file that was never linked vanishes with this close; a hidden one has to be
    // unlinked.
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

uint32_t PcOutput::Create(const fs::path& folder) {
    folder_ = folder;
    // O_EXCL is left out on purpose here: with O_TMPFILE it would forbid the linkat in Commit.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd_ >= 0) return kOk;
    // File systems without unnamed files: a hidden name, removed unless whole.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = folder / UniqueName(".part");
        fd_ = ::open(temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        // Only a name already taken is worth another try.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0) return kOk;
    // Saved first, since later calls may change errno.
    const int error = errno;
    // Emptied so that the destructor does not unlink a file that this object did not create.
    temporary_.clear();
    if (error == ENOSPC || error == EDQUOT) return kNoSpace;
    return error == EACCES || error == EPERM || error == EROFS ? kFolderReadOnly : kIoError;
}

uint64_t PcOutput::Written() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint32_t PcOutput::Commit(const fs::path& name, int64_t mtime) {
    if (mtime > 0) {
        // Set through the descriptor before the final name exists, so the file appears there with
        // its time stamp; UTIME_OMIT leaves the access time alone.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        ::futimens(fd_, times);
    }
    const fs::path final = folder_ / name;
    if (temporary_.empty()) {
        // An unnamed file takes a free name in one step; in place of an
        // existing file it gets a hidden name first, which rename then puts
        // there in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            return kOk;
        }
        if (errno != EEXIST) return errno == ENOSPC ? kNoSpace : kIoError;
        for (int attempt = 0; attempt < 16 && temporary_.empty(); ++attempt) {
            const fs::path candidate = folder_ / UniqueName(".tmp");
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporary_ = candidate;
            else if (errno != EEXIST)
                return errno == ENOSPC ? kNoSpace : kIoError;
        }
        if (temporary_.empty()) return kIoError;
    }
    // Reached with a hidden file from Create or from the loop above. If the rename fails,
    // committed_ stays false and the destructor removes that file.
    if (::rename(temporary_.c_str(), final.c_str()) != 0) return errno == EISDIR ? kTargetIsFolder : kIoError;
    committed_ = true;
    return kOk;
}

bool LacksSpace(const fs::path& folder, uint64_t bytes) {
    struct statvfs st {};
    // Unknown free space counts as enough, so a copy is not refused on a failed query.
    if (::statvfs(folder.c_str(), &st) != 0) return false;
    // 1000 available blocks of 4096 bytes hold 4096000 bytes: a file of exactly that size passes,
    // one byte more does not.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize < bytes;
}

}  // namespace conngp
