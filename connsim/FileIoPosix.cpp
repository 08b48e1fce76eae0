// Copies through copy_file_range, then sendfile where the kernel or the file
// system refuses it, then plain read and write, into an unnamed file (O_TMPFILE)
// that is linked under its name when whole, else into a file of a temporary
// name that is renamed. Listings read the folder once and look at each entry
// relative to the folder's descriptor.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "connsim/FileIo.h"
#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class PosixInput final : public InputFile {
public:
    PosixInput(int fd, const struct stat& st) : fd_(fd), st_(st) {}
    uint64_t Size() const override { return static_cast<uint64_t>(st_.st_size); }
    fs::file_time_type Modified() const override {
        using namespace std::chrono;
        const auto since = seconds(st_.st_mtim.tv_sec) + nanoseconds(st_.st_mtim.tv_nsec);
        return file_clock::from_sys(system_clock::time_point(duration_cast<system_clock::duration>(since)));
    }
    int Get() const { return fd_.Get(); }

private:
    Fd fd_;
    struct stat st_;
};

std::string TemporaryName() {
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char name[48];
    snprintf(name, sizeof name, "~connsim-%016llx.part", static_cast<unsigned long long>(random()));
    return name;
}

// Unnamed files are given their name through /proc, which needs no privilege.
// CONNSIM_UNNAMED_FILES=0 takes named temporary files instead.
bool UseUnnamedFiles() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    const char* setting = std::getenv("CONNSIM_UNNAMED_FILES");
    return proc && !(setting && std::strcmp(setting, "0") == 0);
}

class PosixOutput final : public OutputFile {
public:
    // temporary: the file's temporary name; empty for an unnamed file.
    // A named file is locked (CreateTemporary); a second descriptor of the
    // same open file keeps the lock after Finish closes the first, until the
    // file has its name or is gone. An unnamed one is locked only when it is
    // given a temporary name (CommitReplacing).
    PosixOutput(int fd, fs::path folder, fs::path temporary)
        : fd_(fd),
          lock_(temporary.empty() ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
          folder_(std::move(folder)),
          temporary_(std::move(temporary)),
          unnamed_(temporary_.empty()) {}

    ~PosixOutput() override {
        fd_.Reset();
        if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
        lock_.Reset();
    }

    IoStatus CopyFrom(InputFile& inFile, uint64_t maxBytes, uint64_t& copied) override {
        const int in = static_cast<PosixInput&>(inFile).Get();
        if (!advised_ && inFile.Size() >= kAdviseFrom) {
            // Read straight through, as cp does: the kernel then reads ahead
            // further on a file that is not in its cache.
            ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        advised_ = true;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(maxBytes, 1u << 30));
        copied = 0;
        while (mode_ == Mode::CopyFileRange) {
            const ssize_t n = ::copy_file_range(in, nullptr, fd_.Get(), nullptr, want, 0);
            if (n >= 0) {
                copied = static_cast<uint64_t>(n);
                return IoStatus::Ok;
            }
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
                return StatusFromErrno(errno);
            mode_ = Mode::SendFile;
        }
        while (mode_ == Mode::SendFile) {
            const ssize_t n = ::sendfile(fd_.Get(), in, nullptr, want);
            if (n >= 0) {
                copied = static_cast<uint64_t>(n);
                return IoStatus::Ok;
            }
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) return StatusFromErrno(errno);
            mode_ = Mode::ReadWrite;
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
        for (;;) {
            const ssize_t n = ::read(in, buffer_.get(), std::min<size_t>(want, kBuffer));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return StatusFromErrno(errno);
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd_.Get(), buffer_.get() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return StatusFromErrno(errno);
                done += w;
            }
            copied = static_cast<uint64_t>(n);
            return IoStatus::Ok;
        }
    }

    IoStatus Finish(fs::file_time_type modified) override {
        using namespace std::chrono;
        const auto since = duration_cast<nanoseconds>(file_clock::to_sys(modified).time_since_epoch()).count();
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(since / 1000000000 - (since % 1000000000 < 0 ? 1 : 0)),
                                    static_cast<long>((since % 1000000000 + 1000000000) % 1000000000)}};
        ::futimens(fd_.Get(), times);       // a time the file system refuses is no failure of the copy
        if (unnamed_) return IoStatus::Ok;  // it stays open: it is named through its descriptor
        if (::close(fd_.Release()) != 0 && errno != EINTR) return StatusFromErrno(errno);
        return IoStatus::Ok;
    }

    IoStatus CommitNew(const fs::path& target) override {
        if (unnamed_) {
            const IoStatus s = Link(target);
            committed_ = s == IoStatus::Ok;
            return s;
        }
        // A hard link fails when the name is taken, so no file is replaced even
        // when another writer gets there between the check and the commit.
        if (::link(temporary_.c_str(), target.c_str()) == 0) {
            ::unlink(temporary_.c_str());
            committed_ = true;
            return IoStatus::Ok;
        }
        if (errno == EEXIST) return IoStatus::Exists;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return StatusFromErrno(errno);
        // File systems without hard links: a checked rename.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return IoStatus::Exists;
        return CommitReplacing(target);
    }

    IoStatus CommitReplacing(const fs::path& target) override {
        if (unnamed_) {
            IoStatus s = Link(target);
            if (s != IoStatus::Exists) {
                committed_ = s == IoStatus::Ok;
                return s;
            }
            // The name is taken: a temporary name first, then a rename over it.
            // Locked first, so that no other process takes it for abandoned.
            while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
            for (int attempt = 0; attempt < 16 && s == IoStatus::Exists; ++attempt) {
                fs::path candidate = folder_ / TemporaryName();
                s = Link(candidate);
                if (s == IoStatus::Ok) temporary_ = std::move(candidate);
            }
            if (s != IoStatus::Ok) return s == IoStatus::Exists ? IoStatus::Failed : s;
            unnamed_ = false;
        }
        if (::rename(temporary_.c_str(), target.c_str()) != 0) return StatusFromErrno(errno);
        committed_ = true;
        return IoStatus::Ok;
    }

private:
    enum class Mode { CopyFileRange, SendFile, ReadWrite };
    static constexpr size_t kBuffer = 1 << 20;
    // Smaller files gain too little from a longer read-ahead to pay its call.
    static constexpr uint64_t kAdviseFrom = 1 << 20;
    // Links the unnamed file under path. Through the descriptor itself where
    // the kernel lets this process (it answers ENOENT where it does not), else
    // through /proc.
    IoStatus Link(const fs::path& path) {
        static std::atomic<bool> throughDescriptor{true};
        if (throughDescriptor.load(std::memory_order_relaxed)) {
            if (::linkat(fd_.Get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return IoStatus::Ok;
            if (errno != ENOENT) return StatusFromErrno(errno);
        }
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.Get());
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return StatusFromErrno(errno);
        throughDescriptor.store(false, std::memory_order_relaxed);
        return IoStatus::Ok;
    }

    Fd fd_;
    Fd lock_;
    fs::path folder_;
    fs::path temporary_;
    bool unnamed_;
    bool committed_ = false;
    Mode mode_ = Mode::CopyFileRange;
    std::unique_ptr<char[]> buffer_;
    bool advised_ = false;
};

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Reads one open folder (the descriptor is taken): the bytes of its regular
// files, and each sub-folder handed to subFolder(fd, name), links neither
// counted nor followed.
template <typename SubFolder>
uint64_t BytesIn(int fd, SubFolder&& subFolder) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    uint64_t total = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (IsDotOrDotDot(d->d_name)) continue;
        bool folder = d->d_type == DT_DIR;
        if (d->d_type == DT_REG || d->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
            folder = S_ISDIR(st.st_mode);
        }
        if (folder) total += subFolder(fd, d->d_name);
    }
    return total;
}

int OpenSubFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes the descriptor of an open folder.
uint64_t BytesBelow(int fd) {
    return BytesIn(fd, [](int parent, const char* name) -> uint64_t {
        const int sub = OpenSubFolder(parent, name);
        return sub >= 0 ? BytesBelow(sub) : 0;
    });
}

// A folder still to be counted: its name in a folder that is kept open for it.
struct PendingFolder {
    std::shared_ptr<Fd> parent;
    std::string name;
};

// The same sum over several threads: the stats of a large memory are most of
// the time a phone takes to open. The top of the tree is read in turn until
// there are enough folders to share, then each thread counts whole subtrees.
uint64_t BytesBelowShared(int fd) {
    // As many hands as the machine has, up to 16: on 100,000 files in 1000
    // folders, 4 threads took 0.08 s, 12 took 0.015 s and 15 0.012 s.
    const size_t kThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16), kShares = 4 * kThreads;
    uint64_t total = 0;
    std::deque<PendingFolder> pending;
    const auto readAndQueue = [&](int folderFd) {
        // The folder's descriptor stays open for as long as a queued sub-folder needs it.
        auto self = std::make_shared<Fd>(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        if (self->Get() < 0) return BytesBelow(folderFd);
        return BytesIn(folderFd, [&](int, const char* name) -> uint64_t {
            pending.push_back(PendingFolder{self, name});
            return 0;
        });
    };
    total += readAndQueue(fd);
    while (!pending.empty() && pending.size() < kShares) {
        PendingFolder next = std::move(pending.front());
        pending.pop_front();
        const int sub = OpenSubFolder(next.parent->Get(), next.name.c_str());
        if (sub >= 0) total += readAndQueue(sub);
    }
    if (pending.empty()) return total;
    std::atomic<size_t> taken{0};
    std::atomic<uint64_t> shared{0};
    const auto work = [&] {
        uint64_t mine = 0;
        for (size_t i; (i = taken.fetch_add(1, std::memory_order_relaxed)) < pending.size();) {
            const int sub = OpenSubFolder(pending[i].parent->Get(), pending[i].name.c_str());
            if (sub >= 0) mine += BytesBelow(sub);
        }
        shared.fetch_add(mine, std::memory_order_relaxed);
    };
    {
        std::vector<std::thread> helpers;
        const size_t wanted = std::min<size_t>(kThreads, pending.size()) - 1;
        for (size_t i = 0; i < wanted; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: fewer hands
            }
        }
        work();
        for (std::thread& t : helpers) t.join();
    }
    return total + shared.load();
}

}  // namespace

namespace {

// Takes a descriptor opened with O_NONBLOCK, so that the open itself did not
// wait for a FIFO's writer or a device. Only a regular file is read, and the
// flag means nothing to one (its reads wait for the disk all the same), so it
// stays set: clearing it was a system call a copy.
IoStatus TakeRegularInput(Fd fd, std::unique_ptr<InputFile>& out) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return StatusFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return IoStatus::IsFolder;
    if (!S_ISREG(st.st_mode)) return IoStatus::AccessDenied;
    out = std::make_unique<PosixInput>(fd.Release(), st);
    return IoStatus::Ok;
}

}  // namespace

IoStatus OpenInput(const fs::path& path, std::unique_ptr<InputFile>& out, bool followLinks) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
    if (fd.Get() < 0) return !followLinks && errno == ELOOP ? IoStatus::IsLink : StatusFromErrno(errno);
    return TakeRegularInput(std::move(fd), out);
}

IoStatus ReadWholeFile(const fs::path& path, uint64_t maxBytes, std::string& bytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return StatusFromErrno(errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return StatusFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return IoStatus::IsFolder;
    if (!S_ISREG(st.st_mode)) return IoStatus::Failed;
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return StatusFromErrno(errno);
        if (n == 0) return IoStatus::Ok;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) return IoStatus::Failed;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

namespace {

// Removes the temporary files of copies that were killed: a live copy holds
// a lock on its file for as long as it writes, which the system drops when
// the process ends, however it ends.
void RemoveAbandoned(const fs::path& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    while (const dirent* d = ::readdir(dir)) {
        if (!IsTemporaryName(d->d_name)) continue;
        Fd fd(::openat(dirFd, d->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
        struct stat held {
        }, named{};
        // Still the file that was locked: not one that took the name meanwhile.
        if (::fstat(fd.Get(), &held) == 0 && S_ISREG(held.st_mode) &&
            ::fstatat(dirFd, d->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            ::unlinkat(dirFd, d->d_name, 0);
    }
}

// Once per folder and process: a copy that this process killed would have
// taken its own file with it.
void RemoveAbandonedOnce(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    static std::string last;  // as given: copies come a folder at a time
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (folder.native() == last) return;
        last = folder.native();
        if (!done.insert(folder.lexically_normal().native()).second) return;
    }
    RemoveAbandoned(folder);
}

// Locks a new temporary file for as long as it is open; false when a cleaner
// removed it before the lock was taken (then another name is tried).
bool LockFresh(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return true;  // no locks on this file system: nothing to guard
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

}  // namespace

IoStatus OpenInputWithoutLinks(const fs::path& path, std::unique_ptr<InputFile>& out) {
#if defined(SYS_openat2)
    static std::atomic<bool> available{true};
    if (!available.load(std::memory_order_relaxed)) return IoStatus::Failed;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Fd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
    if (fd.Get() < 0) {
        if (errno == ENOSYS || errno == EPERM) {  // an old kernel, or a sandbox that forbids the call
            available.store(false, std::memory_order_relaxed);
            return IoStatus::Failed;
        }
        return errno == ELOOP ? IoStatus::IsLink : StatusFromErrno(errno);
    }
    return TakeRegularInput(std::move(fd), out);
#else
    (void)path;
    (void)out;
    return IoStatus::Failed;
#endif
}

IoStatus CreateTemporary(const fs::path& folder, std::unique_ptr<OutputFile>& out) {
    RemoveAbandonedOnce(folder);
    if (UseUnnamedFiles()) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            out = std::make_unique<PosixOutput>(fd, folder, fs::path());
            return IoStatus::Ok;
        }
        // Systems and file systems without unnamed files take a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return StatusFromErrno(errno);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = folder / TemporaryName();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (!LockFresh(fd)) {
                ::close(fd);
                continue;
            }
            out = std::make_unique<PosixOutput>(fd, folder, std::move(candidate));
            return IoStatus::Ok;
        }
        if (errno != EEXIST) return StatusFromErrno(errno);
    }
    return IoStatus::Failed;
}

namespace {

// Takes the descriptor of an open folder. The entries are read straight
// into a buffer on the stack: a DIR would cost an allocation of 32 KiB a
// folder, which also makes the allocator sort its small free blocks each time.
IoStatus ListOpenFolder(int folderFd, std::vector<FolderEntry>& entries) {
    const Fd fd(folderFd);
    alignas(8) char buffer[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return StatusFromErrno(errno);
        if (n == 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (IsDotOrDotDot(name)) continue;
            struct stat st {};
            if (::fstatat(fd.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            const bool link = S_ISLNK(st.st_mode);
            if (link && ::fstatat(fd.Get(), name, &st, 0) != 0) continue;  // a broken link
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
            if (link && S_ISDIR(st.st_mode)) continue;  // never entered: a link to a folder may loop
            // Nanoseconds to 100 ns units, cut toward zero as the clocks' conversion does.
            const int64_t ticks = (static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) / 100 +
                                  116444736000000000LL;
            entries.push_back(FolderEntry{FromUtf8(name), S_ISDIR(st.st_mode), link,
                                          ticks < 0 ? 0 : static_cast<uint64_t>(ticks),
                                          S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0});
        }
    }
    return IoStatus::Ok;
}

}  // namespace

IoStatus ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries) {
    // The caller has looked at every element before the last; a link that
    // took the last one's place meanwhile is not entered.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? IoStatus::NotFound : StatusFromErrno(errno);
    return ListOpenFolder(fd, entries);
}

IoStatus ListFolderWithoutLinks(const fs::path& folder, std::vector<FolderEntry>& entries) {
#if defined(SYS_openat2)
    static std::atomic<bool> available{true};
    if (!available.load(std::memory_order_relaxed)) return IoStatus::Failed;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) {  // an old kernel, or a sandbox that forbids the call
            available.store(false, std::memory_order_relaxed);
            return IoStatus::Failed;
        }
        return errno == ELOOP ? IoStatus::IsLink : StatusFromErrno(errno);
    }
    return ListOpenFolder(fd, entries);
#else
    (void)folder;
    (void)entries;
    return IoStatus::Failed;
#endif
}

uint64_t FileBytesBelow(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? 0 : BytesBelowShared(fd);
}

IoStatus RemoveFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return StatusFromErrno(errno);
    return IoStatus::Ok;
}

}  // namespace connsim
