// The least an import of small files can take on this machine while it keeps
// its guarantees: the system calls an import needs, made lean, with the walk
// and the hand-over of each request to one worker thread and back, and no
// module, library or host code. bench/targets.py puts fxhost beside it.
//
//   bench_import_floor [--syscalls-only | --before] SOURCE_FOLDER DEST_FOLDER
//
// SOURCE_FOLDER holds folders of files (a simulated phone's DCIM); each is
// copied to DEST_FOLDER/<folder>/<file> through a partial file in
// DEST_FOLDER/.fxhost/partial, as fxhost copies.
//
// The floor (no option). Per folder, on the worker: the folder listed and each
// entry looked at without following links (the library's listing). Per file:
//   the destination check (caller): the partial name looked up, the write
//     probe (an unnamed file in the folder, which fails by itself when the
//     folder is missing), the free space on the probe's descriptor;
//   the library's copy (worker): the phone file opened without following
//     links and looked at, an unnamed file, the data, the phone's time, the
//     link under the partial name, both closed;
//   the host's (caller): the copy opened and looked at on that descriptor,
//     its bytes read for the digest (no read past a size it knows), the
//     rename to the final name that never replaces a file.
// The caller hands the listing and each copy to the worker, bound to the
// caller's processor, and sleeps on a futex until it is done, as the
// module's request channel does.
//
// --syscalls-only: the same copy calls on one thread, with neither the walk's
// looks at the entries nor the hand-over. --before: the calls the import made
// per file before they were made lean (the folder looked at before the probe,
// the free space by path, the target and folder looked up again by the
// library, the copy's size by path, a read to the end), on one thread.
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct Copy {
    std::string from, partial;
    bool ok = false;
    off_t size = 0;
};

// --- the library's side -------------------------------------------------------

// The names of the regular files in a folder; each entry looked at as the
// library lists, when `look` (the floor's walk).
std::vector<std::string> List(const std::string& folder, bool look) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    struct stat st {};
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (look && (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

int OpenNoLinks(const std::string& path) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int in = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    return in >= 0 ? in : open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a kernel without openat2
}

bool LinkUnnamed(int fd, const std::string& name) {
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The library's copy into `folder` under the partial name; `before` adds the
// two look-ups it made before the unnamed file.
void LibraryCopy(Copy& c, const std::string& folder, bool before) {
    struct stat st {};
    const Fd in(OpenNoLinks(c.from));
    if (in.fd < 0 || fstat(in.fd, &st) != 0) return;
    c.size = st.st_size;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (before) {
        (void)stat(c.partial.c_str(), &st);
        (void)stat(folder.c_str(), &st);
    }
    const Fd out(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (out.fd < 0) return;
    for (off_t left = c.size; left > 0;) {
        const ssize_t n = copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(left), 0);
        if (n <= 0) return;
        left -= n;
    }
    c.ok = futimens(out.fd, times) == 0 && LinkUnnamed(out.fd, c.partial);
}

// --- the caller's side --------------------------------------------------------

bool CheckDestination(const std::string& folder, const std::string& partial, bool before) {
    struct stat st {};
    struct statfs fs {};
    (void)stat(partial.c_str(), &st);
    if (before && stat(folder.c_str(), &st) != 0) return false;
    const Fd probe(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (probe.fd < 0) return false;
    return before ? statfs(folder.c_str(), &fs) == 0 : fstatfs(probe.fd, &fs) == 0;
}

bool ReadBack(const std::string& partial, off_t size, bool before) {
    static char block[512 * 1024];
    struct stat st {};
    if (before && (stat(partial.c_str(), &st) != 0 || st.st_size != size)) return false;
    const Fd back(open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (back.fd < 0) return false;
    if (!before && (fstat(back.fd, &st) != 0 || st.st_size != size)) return false;
    for (off_t left = size; left > 0 || before;) {
        const ssize_t n = read(back.fd, block, sizeof block);
        if (n < 0) return false;
        if (n == 0) return !before || left == 0;
        left -= n;
    }
    return true;
}

// --- the hand-over ------------------------------------------------------------

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen) {
    while (word.load(std::memory_order_acquire) == seen)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// One thread that runs each request it is handed while the caller sleeps, as
// the module's SDK thread does: one request at a time.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        job_ = nullptr;
        quit_ = true;
        Hand();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    template <typename F>
    void Run(F&& f) {
        struct Job : Task {
            F& f;
            explicit Job(F& g) : f(g) {}
            void Do() override { f(); }
        } job(f);
        job_ = &job;
        Hand();
    }

private:
    struct Task {
        virtual void Do() = 0;
        virtual ~Task() = default;
    };

    void Hand() {
        BindToCaller();
        const uint32_t seen = done_.load(std::memory_order_acquire);
        FutexWake(posted_);
        FutexWait(done_, seen);
    }

    // The worker runs on the processor the caller leaves idle while it
    // sleeps, as the module binds its SDK thread: a wake-up on the same core
    // instead of one across cores. Bound again only when the caller moved.
    void BindToCaller() {
        const int cpu = sched_getcpu();
        if (cpu < 0 || cpu == bound_) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set) == 0) bound_ = cpu;
    }

    void Loop() {
        // One request at a time: the caller posts again only once this one
        // is done, so the count seen on waking is the one to wait past.
        for (uint32_t seen = 0;;) {
            FutexWait(posted_, seen);
            seen = posted_.load(std::memory_order_acquire);
            if (quit_) return FutexWake(done_);
            job_->Do();
            FutexWake(done_);
        }
    }

    Task* job_ = nullptr;  // written before posted_ is raised, read after
    bool quit_ = false;
    int bound_ = -1;  // the caller's thread only
    std::atomic<uint32_t> posted_{0}, done_{0};
    std::thread thread_;  // last: it starts once the rest is made
};

// --- the import ---------------------------------------------------------------

enum class Mode { Floor, SyscallsOnly, Before };

struct Import {
    Mode mode;
    std::string source, dest, staging;
    unsigned long n = 0;
    std::string prefix = "/.fx" + std::to_string(getpid()) + "-";
    Worker* worker = nullptr;

    template <typename F>
    void OnLibrary(F&& f) {
        if (worker)
            worker->Run(f);
        else
            f();
    }

    bool File(const std::string& from, const std::string& to) {
        const bool before = mode == Mode::Before;
        Copy c{from, staging + prefix + std::to_string(n++) + ".part"};
        if (!CheckDestination(staging, c.partial, before)) return false;
        OnLibrary([&] { LibraryCopy(c, staging, before); });
        return c.ok && ReadBack(c.partial, c.size, before) &&
               renameat2(AT_FDCWD, c.partial.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    }

    bool Folder(const std::string& sub) {
        const std::string from = source + "/" + sub, to = dest + "/" + sub;
        std::vector<std::string> names;
        OnLibrary([&] { names = List(from, mode == Mode::Floor); });
        mkdir(to.c_str(), 0755);
        for (const std::string& name : names)
            if (!File(from + "/" + name, to + "/" + name)) {
                perror((from + "/" + name).c_str());
                return false;
            }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Mode mode = Mode::Floor;
    if (argc == 4 && strcmp(argv[1], "--syscalls-only") == 0) mode = Mode::SyscallsOnly;
    if (argc == 4 && strcmp(argv[1], "--before") == 0) mode = Mode::Before;
    if (argc != 3 && (argc != 4 || mode == Mode::Floor)) {
        fprintf(stderr, "usage: %s [--syscalls-only | --before] SOURCE_FOLDER DEST_FOLDER\n", argv[0]);
        return 2;
    }
    Import im{mode, argv[argc - 2], argv[argc - 1], std::string(argv[argc - 1]) + "/.fxhost/partial"};
    mkdir(im.dest.c_str(), 0755);
    mkdir((im.dest + "/.fxhost").c_str(), 0755);
    mkdir(im.staging.c_str(), 0755);
    std::optional<Worker> worker;
    if (mode == Mode::Floor) im.worker = &worker.emplace();
    for (const std::string& sub : List(im.source, false))
        if (!im.Folder(sub)) return 1;
    return 0;
}
