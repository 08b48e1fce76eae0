/*
 * Gives the rest of the program one set of system services in two versions, Win32 and POSIX, of
 * which the preprocessor keeps one. Failures come back as return values, with the reason in an
 * out-parameter where a caller needs it. The handle from LoadSharedModule is what FindModuleSymbol
 * takes next. The shared state is the interrupt counter: the handler set by
 * InstallInterruptHandler raises it and Interrupted reads it, so work that wants to stop early has
 * to ask.
 */
#include "fxhost/Platform.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "fxhost/Text.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost {

namespace fs = std::filesystem;

namespace {
// A count rather than a flag, because the handlers treat the first interrupt and later ones
// differently. Nothing here sets it back.
std::atomic<int> g_interrupts{0};
// A lock inside the atomic could be held by the very thread the signal stopped, and the handler
// would then wait for ever.
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
}  // namespace

bool Interrupted() { return g_interrupts.load() > 0; }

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

// Looks the library up by name among the modules already loaded, so the handle is not needed.
// GetModuleHandleW adds no reference, hence nothing is freed; a library not loaded gives an empty
// path.
fs::path ConnectivityLibraryOf(void*) {
    HMODULE library = ::GetModuleHandleW(L"ConnAPI.dll");
    wchar_t path[32768];
    const DWORD n = library ? ::GetModuleFileNameW(library, path, 32768) : 0;
    return n ? fs::path(std::wstring(path, n)) : fs::path();
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    // The argv of a narrow main has been through the ANSI code page and may have lost characters,
    // so the wide command line is split anew; argv serves when that fails.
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
    // GetConsoleMode fails when stderr goes to a file or pipe, and then nothing is changed.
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
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    // fetch_add gives the count before this event. The first Ctrl-C sees 0 and is reported as
    // handled, so the program runs on; the next sees 1 and passes to the default handler, which
    // ends the process.
    return g_interrupts.fetch_add(1) == 0 ? TRUE : FALSE;
}
}  // namespace

void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool IsTerminal(Stream stream) {
    const int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
    return _isatty(fd) != 0;
}

int TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // srWindow includes both of its edges: Left 0 and Right 119 make 120 columns.
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

CommitResult CommitNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) {
    // Without MOVEFILE_REPLACE_EXISTING a file at the target makes the move fail, so check and
    // move are one step. Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of
    // becoming a copy.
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
        // An unlock must name the same range as the lock: offset zero and the greatest length, as
        // in Acquire.
        OVERLAPPED at{};
        ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
        ::CloseHandle(handle_);
    }
}

// Stores the handle only after success, so the destructor has nothing to unlock after Busy or
// Failed. Expects an object without a lock. Busy leaves `error` as it was.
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
        // FlushFileBuffers needs a handle with write access, though nothing is written.
        // OPEN_EXISTING keeps a missing file from being created empty.
        HANDLE h = ::CreateFileW(f.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    // ERROR_INVALID_PARAMETER is the answer for an id that no process has. After another error,
    // such as denied access, the process counts as running.
    if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides.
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
    // RTLD_NOW resolves the symbols at once, so a missing one fails here with a message and not at
    // a later call. RTLD_LOCAL keeps the module's symbols from other modules.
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
    // dladdr leads from the function's address back to the file it was loaded from.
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
extern "C" void OnInterruptSignal(int signal) {
    // SIGINT and SIGTERM share the counter, so one of each counts as two. The first is only
    // counted; stopping is left to code that asks Interrupted.
    if (g_interrupts.fetch_add(1) > 0) {
        // A second Ctrl-C: the user wants out now. Files in flight carry a
        // temporary name, so nothing half-written looks complete.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its handler runs, so this one is delivered when the handler
        // returns, and the process ends as killed by it.
        std::raise(signal);
    }
}
}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    // Slow calls such as a read go on after the handler instead of failing with EINTR.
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

CommitResult CommitNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // The kernel tests the target and renames in one step, so no other process can put a file
    // there in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return CommitResult::Ok;
    if (errno == EEXIST) return CommitResult::Exists;
    // EINVAL comes from a file system that does not support the flag, ENOSYS from a kernel without
    // the call; both go on to the hard link. Other errors are final.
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
    // symlink_status looks at the link itself, so a link to nothing also counts as an existing
    // target.
    if (fs::exists(fs::symlink_status(to, ec))) return CommitResult::Exists;
    if (::rename(from.c_str(), to.c_str()) == 0) return CommitResult::Ok;
    error = std::error_code(errno, std::generic_category());
    return CommitResult::Failed;
}

bool RegularFileInfo(const fs::path& file, uint64_t& size, uint64_t& modified) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    // Converted to the unit of the Windows version, 100 ns since 1601, so both give the same
    // number for the same time. One second into 1970 gives 10000000 + 116444736000000000 =
    // 116444736010000000.
    modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100 +
               116444736000000000ull;
    return true;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

FileLock::Result FileLock::Acquire(const fs::path& file, bool wait, std::error_code& error) {
    // A flock belongs to the open file and would live on in a program that inherits the
    // descriptor; O_CLOEXEC closes it there.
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
        // Files on devices 1, 1 and 2 need two syncfs calls; the second file is skipped.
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
        // The folder is synced too, since the entry of a renamed file lives there and not in the
        // file.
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
    // kill reads 0 as the caller's own process group, and an id too large for pid_t could turn
    // negative and mean a group too.
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 sends nothing and only checks. EPERM means that the process is there but may not be
    // signalled.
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
    // For root, access says yes whatever the mode, so the owner's write bit is asked as well: mode
    // 0555 is refused even then.
    if (::access(folder.c_str(), W_OK) != 0 || !(st.st_mode & S_IWUSR)) {
        why = "it is not writable";
        return false;
    }
    return true;
}

#endif

}  // namespace fxhost
