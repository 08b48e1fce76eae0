#include "fxhost/base/Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"
#include "fxhost/base/Time.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost {

namespace fs = std::filesystem;

namespace {
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
std::atomic<int> g_phoneCalls{0};
std::atomic<bool> g_watching{false};  // the watcher runs; else a second Ctrl-C ends the program by the signal

// Waits until at least `count` interrupts have come, for at most `ms`
// milliseconds (negative: for ever); false when the time ran out. Each
// system has its own wake-up from the handler (below).
bool WaitForInterrupts(int count, int ms);

// Never destroyed: a Ctrl-C may come while the program's statics are torn down.
// Kept as text: a path's comparison splits both into their parts, and
// every copy adds and drops one.
struct Partials {
    std::mutex mutex;
    std::multiset<fs::path::string_type> paths;
};
union PartialsHolder {
    PartialsHolder() : partials() {}
    ~PartialsHolder() {}
    Partials partials;
};
Partials& ThePartials() {
    static PartialsHolder holder;
    return holder.partials;
}

// One whole line on standard error, over a progress bar if one is drawn.
void Say(const char* text) {
    std::fprintf(stderr, "%sfxhost: %s\n", IsTerminal(Stream::Err) ? "\r\033[K" : "", text);
    std::fflush(stderr);
}

// The user-facing wait before fxhost says that it waits on the phone.
int CancelWaitMilliseconds() {
    const char* v = std::getenv("FXHOST_TEST_CANCEL_WAIT_MS");
    return v && *v ? std::max(0, std::atoi(v)) : 5000;
}

// The Ctrl-C contract, on a thread of its own: the handler only counts and
// wakes it.
void WatchInterrupts(int exitCode) {
    WaitForInterrupts(1, -1);
    if (g_phoneCalls.load() > 0) Say("Ctrl-C: asking the phone to stop the copy (Ctrl-C again quits at once)");
    if (!WaitForInterrupts(2, CancelWaitMilliseconds())) {
        if (g_phoneCalls.load() > 0)
            Say("still waiting for the phone to give the copy back; Ctrl-C again quits at once, removing the partial file");
        WaitForInterrupts(2, -1);
    }
    Partials& partials = ThePartials();
    const std::unique_lock<std::mutex> lock(partials.mutex);  // held to the end: no file is added meanwhile
    std::error_code ec;
    for (const fs::path::string_type& p : partials.paths) fs::remove(fs::path(p), ec);
    Say("stopped at once; partial files were removed");
    std::_Exit(exitCode);
}

void StartInterruptWatcher(int exitCode) {
    try {
        std::thread(WatchInterrupts, exitCode).detach();
        g_watching.store(true);
    } catch (const std::system_error&) {
        // No thread to be had: Ctrl-C still sets the flag the host polls.
    }
}
}  // namespace

bool Interrupted() { return g_interrupts.load() > 0; }

PhoneCall::PhoneCall() { g_phoneCalls.fetch_add(1); }
PhoneCall::~PhoneCall() { g_phoneCalls.fetch_sub(1); }

void AddPartialFile(const fs::path& path) {
    Partials& partials = ThePartials();
    std::lock_guard<std::mutex> lock(partials.mutex);
    partials.paths.insert(path.native());
}

void DropPartialFile(const fs::path& path) {
    Partials& partials = ThePartials();
    std::lock_guard<std::mutex> lock(partials.mutex);
    if (const auto it = partials.paths.find(path.native()); it != partials.paths.end()) partials.paths.erase(it);
}

#if defined(_WIN32)

void* LoadSharedModule(const fs::path& path, std::string& error) {
    // The altered search looks for the module's own imports (ConnAPI.dll) in
    // the module's folder first; a plain LoadLibraryW searches the program's
    // folder and fails with error 126 when the module sits in a plug-in
    // folder of its own. The altered search wants a full path.
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    full.make_preferred();
    HMODULE module = ::LoadLibraryExW(full.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) error = "LoadLibraryExW failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* FindModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

fs::path ConnectivityLibraryOf(void*) {
    HMODULE library = ::GetModuleHandleW(L"ConnAPI.dll");
    wchar_t path[32768];
    const DWORD n = library ? ::GetModuleFileNameW(library, path, 32768) : 0;
    return n ? fs::path(std::wstring(path, n)) : fs::path();
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!words) {
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 0; i < count; ++i) out.push_back(ToUtf8(FxStringView(words[i])));
    ::LocalFree(words);
    return out;
}

void UseUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress lines move the cursor with ANSI sequences.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode))
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

fs::path ProgramFolder() {
    wchar_t buffer[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

void SetEnvironmentDefault(const char* name, const std::string& value) {
    if (HasEnvironment(name)) return;
    // Wide, so that a value outside the ANSI code page (a path) stays whole
    // for a reader of the wide environment.
    _wputenv_s(FromUtf8(name).c_str(), FromUtf8(value).c_str());
}

bool HasEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

namespace {
HANDLE g_interruptEvent = nullptr;  // auto-reset: set by the handler, waited on by the watcher

// The system calls it on a thread of its own; a second Ctrl-C is the
// watcher's to act on too, so every one is taken as handled.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) > 0 && !g_watching.load()) return FALSE;  // the system's own end
    if (g_interruptEvent) ::SetEvent(g_interruptEvent);
    return TRUE;
}

bool WaitForInterrupts(int count, int ms) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
    while (g_interrupts.load() < count) {
        const ULONGLONG now = ::GetTickCount64();
        if (ms >= 0 && now >= end) return false;
        ::WaitForSingleObject(g_interruptEvent, ms < 0 ? INFINITE : static_cast<DWORD>(end - now));
    }
    return true;
}
}  // namespace

void InstallInterruptHandler(int exitCode) {
    g_interruptEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_interruptEvent) StartInterruptWatcher(exitCode);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool IsTerminal(Stream stream) {
    const int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
    return _isatty(fd) != 0;
}

int TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

CommitResult CommitNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) {
    if (::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0)) return CommitResult::Ok;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return CommitResult::Exists;
    error = std::error_code(static_cast<int>(code), std::system_category());
    return CommitResult::Failed;
}

bool RegularFileInfo(const fs::path& file, uint64_t& size, uint64_t& modified) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(file.wstring().c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    modified = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

FileLock::~FileLock() {
    if (handle_) {
        OVERLAPPED at{};
        ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
        ::CloseHandle(handle_);
    }
}

FileLock::Result FileLock::Acquire(const fs::path& file, bool wait, std::error_code& error) {
    HANDLE h = ::CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return Result::Failed;
    }
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Result::Busy;
        error = std::error_code(static_cast<int>(code), std::system_category());
        return Result::Failed;
    }
    handle_ = h;
    return Result::Locked;
}

bool SyncToDisk(const std::vector<fs::path>& files, std::error_code& error) {
    for (const fs::path& f : files) {
        HANDLE h =
            ::CreateFileW(f.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) {
            error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
            if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
            return false;
        }
        ::CloseHandle(h);
    }
    return true;
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool ProcessRuns(unsigned long id) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

bool FolderWritable(const fs::path& folder, std::string& why) {
    const DWORD attributes = ::GetFileAttributesW(folder.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = "it does not exist";
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "it is not a folder";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        why = "it is read-only";
        return false;
    }
    return true;
}

#else

void* LoadSharedModule(const fs::path& path, std::string& error) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* e = ::dlerror();
        error = e ? e : "dlopen failed";
    }
    return module;
}

void* FindModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

fs::path ConnectivityLibraryOf(void* module) {
    // dlsym on the module's handle also searches the libraries it needs.
    void* entry = ::dlsym(module, "ConnAPI_10");
    Dl_info info{};
    if (!entry || !::dladdr(entry, &info) || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path file = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname) : file;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseUtf8Console() {}

fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    return fs::current_path(ec);
}

void SetEnvironmentDefault(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 0); }

bool HasEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

namespace {
int g_wake[2] = {-1, -1};  // a pipe: the handler writes a byte, the watcher reads it

extern "C" void OnInterruptSignal(int signal) {
    const int saved = errno;
    if (g_interrupts.fetch_add(1) > 0 && !g_watching.load()) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);  // a full pipe has woken it already
    }
    errno = saved;
}

bool WaitForInterrupts(int count, int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (g_interrupts.load() < count) {
        int timeout = -1;
        if (ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd wake{g_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, timeout) > 0) {
            char bytes[64];
            while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
            }
        }
    }
    return true;
}
}  // namespace

void InstallInterruptHandler(int exitCode) {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0) StartInterruptWatcher(exitCode);
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool IsTerminal(Stream stream) {
    const int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
    return ::isatty(fd) != 0;
}

int TerminalWidth() {
    struct winsize size {};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

#if defined(__linux__) && defined(RENAME_NOREPLACE)
namespace {

// Copies `size` bytes from `in` to `out`: in the kernel where it can (most
// kernels copy between file systems of one type only), else through a buffer.
// 0, or the error; EIO when the file turned out shorter.
int CopyData(int in, int out, off_t size) {
    off_t left = size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (left != size || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return errno;
        break;
    }
    std::vector<char> buffer(left > 0 ? 1 << 20 : 0);
    while (left > 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w == 0 ? EIO : errno;
            done += w;
        }
        left -= n;
    }
    return 0;
}

// Copies `from` whole, with its modification time, to a partial name beside
// `to` on another file system, and gives that name back; empty, with `error`,
// when it could not (nothing is left behind then).
fs::path CopyBeside(const fs::path& from, const fs::path& to, std::error_code& error) {
    const auto failed = [&error](int code) {
        error = std::error_code(code, std::generic_category());
        return fs::path();
    };
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failed(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        return failed(e);
    }
    fs::path partial = PartialName(to);
    const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return failed(e);
    }
    AddPartialFile(partial);
    int e = CopyData(in, out, st.st_size);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (e == 0 && ::futimens(out, times) != 0) e = errno;
    if (::close(out) != 0 && e == 0) e = errno;
    ::close(in);
    if (e != 0) {
        ::unlink(partial.c_str());
        DropPartialFile(partial);
        return failed(e);
    }
    return partial;
}

// A finished file moved onto another file system (a folder of DEST that
// links elsewhere): copied beside its name, then renamed as on one.
CommitResult CommitAcross(const fs::path& from, const fs::path& to, std::error_code& error) {
    const fs::path partial = CopyBeside(from, to, error);
    if (partial.empty()) return CommitResult::Failed;
    CommitResult r = CommitResult::Failed;
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        r = CommitResult::Ok;
    else if (errno == EEXIST)
        r = CommitResult::Exists;
    else
        error = std::error_code(errno, std::generic_category());
    if (r == CommitResult::Ok)
        ::unlink(from.c_str());
    else
        ::unlink(partial.c_str());
    DropPartialFile(partial);
    return r;
}

}  // namespace
#endif

CommitResult CommitNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return CommitResult::Ok;
    if (errno == EEXIST) return CommitResult::Exists;
    if (errno == EXDEV) return CommitAcross(from, to, error);
    if (errno != EINVAL && errno != ENOSYS) {
        error = std::error_code(errno, std::generic_category());
        return CommitResult::Failed;
    }
#endif
    // A hard link cannot replace anything either; file systems without links
    // fall back to a check and a plain rename.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return CommitResult::Ok;
    }
    if (errno == EEXIST) return CommitResult::Exists;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return CommitResult::Exists;
    if (::rename(from.c_str(), to.c_str()) == 0) return CommitResult::Ok;
    error = std::error_code(errno, std::generic_category());
    return CommitResult::Failed;
}

namespace {
bool RegularOf(const struct stat& st, uint64_t& size, uint64_t& modified) {
    if (!S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * kFileTimeTicksPerSecond +
               static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100 + kFileTimeEpochTicks;
    return true;
}
}  // namespace

bool RegularFileInfo(const fs::path& file, uint64_t& size, uint64_t& modified) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && RegularOf(st, size, modified);
}

bool RegularFileInfo(int fd, uint64_t& size, uint64_t& modified) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && RegularOf(st, size, modified);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

FileLock::Result FileLock::Acquire(const fs::path& file, bool wait, std::error_code& error) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return Result::Failed;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
        if (errno == EINTR && !Interrupted()) continue;
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Result::Busy;
        error = std::error_code(e, std::generic_category());
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Locked;
}

bool SyncToDisk(const std::vector<fs::path>& files, std::error_code& error) {
#if defined(__linux__)
    // One syncfs per file system costs about as much as one fsync, and covers
    // the folder entries of the renames too.
    std::vector<dev_t> done;
    for (const fs::path& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
        bool seen = false;
        for (dev_t d : done) seen = seen || d == st.st_dev;
        if (seen) continue;
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            error = std::error_code(errno, std::generic_category());
            if (fd >= 0) ::close(fd);
            return false;
        }
        ::close(fd);
        done.push_back(st.st_dev);
    }
    return true;
#else
    for (const fs::path& f : files) {
        for (const fs::path& p : {f, f.parent_path()}) {
            const int fd = ::open(p.c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0) {
                error = std::error_code(errno, std::generic_category());
                if (fd >= 0) ::close(fd);
                return false;
            }
            ::close(fd);
        }
    }
    return true;
#endif
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ProcessRuns(unsigned long id) {
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

bool FolderWritable(const fs::path& folder, std::string& why) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        why = errno == ENOENT ? "it does not exist" : std::error_code(errno, std::generic_category()).message();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (::access(folder.c_str(), W_OK) != 0 || !(st.st_mode & S_IWUSR)) {
        why = "it is not writable";
        return false;
    }
    return true;
}

#endif

}  // namespace fxhost
