#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/FreeSpaceStub.h"
#include "platform/Text.h"

namespace plat {
namespace {

// Every PC path is built in a buffer of 260 units, terminator included.
constexpr size_t kMaxPath = 260;

// -1 means that no start is forced; the type is wider than the 16-bit values stored, so none of
// them can be mistaken for it.
std::atomic<int32_t> g_tempFileStart{-1};

// Filled from the right, so leading zeros stay: 0x2F gives 002F. Bits above the low 16 are
// dropped.
std::u16string HexDigits4(uint32_t value) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out(4, u'0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

}  // namespace

bool GetTempFolder(uint32_t capacity, std::u16string& folder) {
    const char* dir = std::getenv("TMPDIR");
    // The fallback also covers an empty TMPDIR, so path has at least one unit when back() is
    // called.
    std::u16string path = FromUtf8(dir && *dir ? dir : "/tmp");
    if (path.back() != u'/') path += u'/';
    // The capacity counts the terminator: "/tmp/" has five units and needs 6.
    if (path.size() + 1 > capacity) return false;
    folder = std::move(path);
    return true;
}

bool CreateUniqueTempFile(const std::u16string& folder, const std::u16string& prefix, std::u16string& path) {
    if (folder.empty()) return false;
    std::u16string base = folder;
    if (base.back() != u'/') base += u'/';
    base += prefix;
    // Four hex digits and ".tmp".
    if (base.size() + 8 >= kMaxPath) return false;
    static std::atomic<uint32_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Clock, process and counter only spread the starting points, so that callers seldom try the
    // same names; uniqueness itself comes from O_EXCL below.
    uint32_t start = static_cast<uint32_t>(now) ^ (static_cast<uint32_t>(getpid()) << 4) ^ counter.fetch_add(1);
    if (const int32_t forced = g_tempFileStart.load(std::memory_order_relaxed); forced >= 0)
        start = static_cast<uint32_t>(forced);
    // Goes through each 16-bit number once from any start, wrapping from FFFF to 0. Zero is
    // skipped, which leaves 65535 names to try.
    for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
        const uint32_t unique = (start + attempt) & 0xFFFF;
        if (unique == 0) continue;
        std::u16string candidate = base + HexDigits4(unique) + u".tmp";
        const std::string name = ToUtf8(candidate);
        // O_CREAT with O_EXCL tests and creates in one step: of two processes trying the same
        // name, one gets EEXIST and moves on.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The empty file stays on disk and keeps the name taken.
            close(fd);
            path = std::move(candidate);
            return true;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail for
        // the next number too.
        if (errno != EEXIST) return false;
    }
    return false;
}

void SetTempFileStartForTesting(std::optional<uint16_t> value) {
    g_tempFileStart.store(value ? static_cast<int32_t>(*value) : -1, std::memory_order_relaxed);
}

bool DeleteFileAt(const std::u16string& path) {
    // Runs in cleanups, during unwinding too: a path of usual length is
    // converted without allocating, so that the deletion cannot fail for want
    // of memory (nor throw out of a destructor).
    char name[4 * kMaxPath];
    // The encoder needs at most three bytes per unit, so 259 units take 777 and the NUL. Longer
    // paths that do not fit use the allocating way below.
    if (ToUtf8Into(path, name, sizeof name)) return unlink(name) == 0;
    try {
        return unlink(ToUtf8(path).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

bool PathExists(const std::u16string& path) {
    // lstat: a link counts even when it leads nowhere, so that nothing is ever
    // written through one.
    struct stat st {};
    return !path.empty() && lstat(ToUtf8(path).c_str(), &st) == 0;
}

bool PathIsFolder(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && stat(ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind GetPathKind(const std::u16string& path) {
    if (path.empty()) return PathKind::Missing;
    const std::string name = ToUtf8(path);
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return PathKind::Missing;
    // A link is a folder when it leads to one, and something in any case.
    if (S_ISLNK(st.st_mode) && stat(name.c_str(), &st) != 0) return PathKind::Other;
    // For a link, st now describes its target, since the second stat overwrote what lstat had
    // filled in.
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

uint32_t GetFileAttributesOf(const std::u16string& path) {
    if (path.empty()) return kInvalidFileAttributes;
    const std::string name = ToUtf8(path);
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return kInvalidFileAttributes;
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kFileAttributeDirectory;
    // Both tests are needed: access grants root writing whatever the mode bits say, while a set
    // write bit may belong to another user or the file system may be mounted read-only.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(name.c_str(), W_OK) != 0)
        attributes |= kFileAttributeReadOnly;
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

CreateNewResult CreateNewFile(const std::u16string& path) {
    if (path.empty()) return CreateNewResult::Failed;
    // O_EXCL does not follow a link in the last place, so even one that leads nowhere gives
    // AlreadyExists.
    const int fd = open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? CreateNewResult::AlreadyExists : CreateNewResult::Failed;
    close(fd);
    return CreateNewResult::Created;
}

namespace {

uint64_t FreeBytesOf(const struct statvfs& vfs) {
    if (const auto stub = detail::FreeSpaceOverride()) return *stub;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::optional<uint64_t> FreeBytesAt(const char* folder) {
    struct statvfs vfs {};
    if (statvfs(folder, &vfs) != 0) return std::nullopt;
    return FreeBytesOf(vfs);
}

bool IsFolderAt(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// What a file system or kernel without unnamed files answers.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The named probe file of ProbeNewFile, for a folder without unnamed files.
FolderProbe ProbeWithNamedFile(const std::string& folder, const std::u16string& probeName) {
    std::string file = folder;
    if (file.back() != '/') file += '/';
    file += ToUtf8(probeName);
    FolderProbe probe;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        probe.outcome = errno == EEXIST ? FolderProbe::Outcome::AlreadyExists : FolderProbe::Outcome::Failed;
        return probe;
    }
    close(fd);
    (void)unlink(file.c_str());
    probe.outcome = FolderProbe::Outcome::Created;
    probe.freeBytes = FreeBytesAt(folder.c_str());
    return probe;
}

}  // namespace

CreateNewResult ProbeNewFile(const std::u16string& path) {
    if (path.empty()) return CreateNewResult::Failed;
    const std::string file = ToUtf8(path);
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int fd = open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return CreateNewResult::Created;
    }
    // A file system or kernel without unnamed files: the named file then.
    if (!NoUnnamedFiles(errno)) return CreateNewResult::Failed;
    const CreateNewResult made = CreateNewFile(path);
    if (made == CreateNewResult::Created) (void)unlink(file.c_str());
    return made;
}

FolderProbe ProbeFolderForNewFile(const std::u16string& folder, const std::u16string& probeName, bool folderSeen) {
    FolderProbe probe;
    probe.outcome = FolderProbe::Outcome::NoFolder;
    if (folder.empty()) return probe;
    const std::string dir = ToUtf8(folder);
    // The unnamed file answers for the folder too: it is made only in one.
    const int fd = open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct statvfs vfs {};
        if (fstatvfs(fd, &vfs) == 0) probe.freeBytes = FreeBytesOf(vfs);
        close(fd);
        probe.outcome = FolderProbe::Outcome::Created;
        return probe;
    }
    const int error = errno;
    // A failure is told apart as the named questions would tell it: no
    // folder first, then a folder that takes no new file.
    if (!folderSeen && !IsFolderAt(dir.c_str())) return probe;
    if (!NoUnnamedFiles(error)) {
        probe.outcome = FolderProbe::Outcome::Failed;
        return probe;
    }
    return ProbeWithNamedFile(dir, probeName);
}

bool GetFreeBytesAvailable(const std::u16string& folder, uint64_t& freeBytes) {
    if (folder.empty()) return false;
    const std::optional<uint64_t> found = FreeBytesAt(ToUtf8(folder).c_str());
    if (!found) return false;
    freeBytes = *found;
    return true;
}

bool UtcToLocalFileTime(const FILETIME& utc, FILETIME& local) {
    static std::once_flag zoneRead;
    // POSIX does not oblige localtime_r to read the time zone, so it is read once before the first
    // conversion.
    std::call_once(zoneRead, [] { tzset(); });
    const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    if (ticks > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t signedTicks = static_cast<int64_t>(ticks);
    // Division truncates towards zero, so a time before 1970 with a remainder needs one second
    // less: one tick before the epoch gives 0 - 1 = -1.
    const time_t seconds = static_cast<time_t>((signedTicks - kEpochTicks) / kTicksPerSecond -
                                               ((signedTicks - kEpochTicks) % kTicksPerSecond < 0 ? 1 : 0));
    struct tm parts {};
    if (!localtime_r(&seconds, &parts)) return false;
    // The offset is the one in force at the converted time, daylight saving included; one hour
    // east adds 36000000000 ticks.
    const int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
    // Signed overflow would be undefined, so it is ruled out before adding. A negative offset
    // cannot overflow here, but it can lead below zero, which is refused next.
    if (offset > 0 && signedTicks > INT64_MAX - offset) return false;
    const int64_t result = signedTicks + offset;
    if (result < 0) return false;
    local.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(result) & 0xFFFFFFFFu);
    local.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(result) >> 32);
    return true;
}

bool GetFileSizeOf(const std::u16string& path, uint64_t& size) {
    struct stat st {};
    if (path.empty() || stat(ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool MoveFileNoReplace(const std::u16string& from, const std::u16string& to) {
    const std::string source = ToUtf8(from), target = ToUtf8(to);
    // The flag makes the check and the move one step, so a target that appears meanwhile is not
    // replaced.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link cannot replace either.
    if (link(source.c_str(), target.c_str()) != 0) return false;
    // The new name is in place before the old one goes, so a break in between does not lose the
    // file.
    unlink(source.c_str());
    return true;
}

}  // namespace plat
