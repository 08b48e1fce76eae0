// Copies through the C library's buffered files; serves Windows and any system
// without the Linux fast paths.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "connsim/FileIo.h"
#include "connsim/Text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace connsim {

namespace fs = std::filesystem;

namespace {

// The counterpart of StatusFromErrno for std::filesystem errors. Comparing with std::errc
// conditions instead of raw numbers lets Windows system codes match as well; whatever is not
// listed becomes Failed.
IoStatus FromErrorCode(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return IoStatus::NotFound;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return IoStatus::AccessDenied;
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large) return IoStatus::NoSpace;
    if (ec == std::errc::file_exists) return IoStatus::Exists;
    if (ec == std::errc::is_a_directory) return IoStatus::IsFolder;
    return IoStatus::Failed;
}

// Binary mode keeps Windows from translating line ends, which would change the copied bytes.
// Writing empties an existing file, so CreateTemporary looks for a free name first.
std::FILE* Open(const fs::path& path, bool write) {
#if defined(_WIN32)
    return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// Closes the file on every early return. Finish takes the pointer out instead, because it needs
// the result of fclose.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Size and time are those found by OpenInput and are not refreshed. The read position lives in the
// FILE, so successive CopyFrom calls continue where the last one stopped.
class PortableInput final : public InputFile {
public:
    PortableInput(File file, uint64_t size, fs::file_time_type modified)
        : file_(std::move(file)), size_(size), modified_(modified) {}
    uint64_t Size() const override { return size_; }
    fs::file_time_type Modified() const override { return modified_; }
    std::FILE* Get() const { return file_.get(); }

private:
    File file_;
    uint64_t size_;
    fs::file_time_type modified_;
};

// The rename replaces an existing file and works only within one file system, which is why the
// temporary file is created in the target's folder.
IoStatus MoveReplacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? FromErrorCode(ec) : IoStatus::Ok;
}

// Expects CopyFrom until copied is 0, then Finish, then a commit, which may be repeated with
// another name after a failure. The data stays under the temporary path_ until a commit succeeds.
class PortableOutput final : public OutputFile {
public:
    PortableOutput(File file, fs::path path)
        : file_(std::move(file)), path_(std::move(path)), buffer_(std::make_unique<char[]>(kBuffer)) {}

    ~PortableOutput() override {
        // Closed before the removal because Windows does not delete a file that the C library
        // holds open. After Finish this does nothing.
        file_.reset();
        std::error_code ec;
        if (!committed_) fs::remove(path_, ec);
    }

    IoStatus CopyFrom(InputFile& inFile, uint64_t maxBytes, uint64_t& copied) override {
        // The cast is unchecked: inFile must come from the OpenInput of this file.
        std::FILE* in = static_cast<PortableInput&>(inFile).Get();
        // One call moves at most 1 MiB: with maxBytes 5000000, copied is at most 1048576 and the
        // caller has to call again. The minimum is taken in 64 bits, before the narrowing to
        // size_t.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(maxBytes, kBuffer));
        // The C library need not set errno when it fails, so an old value is cleared to keep it
        // from being reported as the cause.
        errno = 0;
        const size_t n = std::fread(buffer_.get(), 1, want, in);
        // Bytes read before an error are still written; the error is reported once a read returns
        // nothing.
        if (n == 0 && std::ferror(in)) return errno ? StatusFromErrno(errno) : IoStatus::Failed;
        if (n > 0 && std::fwrite(buffer_.get(), 1, n, file_.get()) != n)
            return errno ? StatusFromErrno(errno) : IoStatus::Failed;
        copied = n;
        return IoStatus::Ok;
    }

    IoStatus Finish(fs::file_time_type modified) override {
        errno = 0;
        const int flushed = std::fflush(file_.get());
        // Saved now because fclose may overwrite errno.
        const int error = errno;
        // release leaves file_ empty, so the destructor does not close the file a second time. No
        // CopyFrom may follow.
        const int closed = std::fclose(file_.release());
        if (flushed != 0 || closed != 0) return error ? StatusFromErrno(error) : IoStatus::Failed;
        std::error_code ec;
        // Set after closing, since data written out later would change the time again.
        fs::last_write_time(path_, modified, ec);  // a time the file system refuses is no failure of the copy
        return IoStatus::Ok;
    }

    IoStatus CommitReplacing(const fs::path& target) override {
        const IoStatus s = MoveReplacing(path_, target);
        committed_ = s == IoStatus::Ok;
        return s;
    }

    IoStatus CommitNew(const fs::path& target) override {
#if defined(_WIN32)
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
        if (::MoveFileExW(path_.c_str(), target.c_str(), 0)) {
            committed_ = true;
            return IoStatus::Ok;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return IoStatus::Exists;
        if (error == ERROR_ACCESS_DENIED) return IoStatus::AccessDenied;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return IoStatus::NoSpace;
        return IoStatus::Failed;
#else
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is missing still counts
        // as a taken name.
        if (fs::exists(fs::symlink_status(target, ec))) return IoStatus::Exists;
        return CommitReplacing(target);
#endif
    }

private:
    static constexpr size_t kBuffer = 1 << 20;
    File file_;
    fs::path path_;
    bool committed_ = false;
    std::unique_ptr<char[]> buffer_;
};

// What may be read as a file: a FIFO, device or socket cannot (its open or
// its reads may wait for ever).
IoStatus ReadableKind(const fs::file_status& st) {
    if (fs::is_directory(st)) return IoStatus::IsFolder;
    return fs::is_regular_file(st) ? IoStatus::Ok : IoStatus::AccessDenied;
}

// Opens a file for reading that was a regular file a moment ago. Where the
// system has FIFOs the open does not wait for a writer, and what was opened
// is checked again: a FIFO may have taken the file's place meanwhile.
File OpenForReading(const fs::path& path, IoStatus& status) {
#if defined(_WIN32)
    errno = 0;
    File file(Open(path, false));
    status = file ? IoStatus::Ok : errno ? StatusFromErrno(errno) : IoStatus::Failed;
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        status = fd < 0 ? StatusFromErrno(errno) : S_ISDIR(st.st_mode) ? IoStatus::IsFolder : IoStatus::AccessDenied;
        if (fd >= 0) ::close(fd);
        return File();
    }
    File file(::fdopen(fd, "rb"));
    if (!file) ::close(fd);
    status = file ? IoStatus::Ok : IoStatus::Failed;
    return file;
#endif
}

}  // namespace

IoStatus OpenInput(const fs::path& path, std::unique_ptr<InputFile>& out, bool followLinks) {
    std::error_code ec;
    if (!followLinks && fs::is_symlink(fs::symlink_status(path, ec))) return IoStatus::IsLink;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return FromErrorCode(ec);
    if (const IoStatus kind = ReadableKind(st); kind != IoStatus::Ok) return kind;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return FromErrorCode(ec);
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    if (ec) return FromErrorCode(ec);
    IoStatus opened = IoStatus::Failed;
    File file = OpenForReading(path, opened);
    if (!file) return opened;
    out = std::make_unique<PortableInput>(std::move(file), size, modified);
    return IoStatus::Ok;
}

IoStatus ReadWholeFile(const fs::path& path, uint64_t maxBytes, std::string& bytes) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return FromErrorCode(ec);
    if (const IoStatus kind = ReadableKind(st); kind != IoStatus::Ok)
        return kind == IoStatus::AccessDenied ? IoStatus::Failed : kind;
    IoStatus opened = IoStatus::Failed;
    const File file = OpenForReading(path, opened);
    if (!file) return opened;
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0) return std::ferror(file.get()) ? IoStatus::Failed : IoStatus::Ok;
        if (bytes.size() + n > maxBytes) return IoStatus::Failed;
        bytes.append(chunk, n);
    }
}

namespace {

#if defined(_WIN32)
// The first 8 of the name's 16 hex digits are the process that writes it.
uint32_t WriterOf(const std::string& name) {
    // The name must have passed IsTemporaryName, which guarantees the digits. "000004d2" gives
    // process 1234.
    return static_cast<uint32_t>(std::strtoul(name.substr(std::strlen("~connsim-"), 8).c_str(), nullptr, 16));
}

// Whether the process is still running; a process that cannot be asked is
// taken as running, so its file is kept.
bool Running(uint32_t process) {
    if (process == ::GetCurrentProcessId()) return true;
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so its exit
    // code is asked as well.
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}
#endif

// Removes, once per folder and process, the temporary files of copies that
// were killed. On Windows a file is removed only when the process named in it
// has ended: a live copy closes its file before renaming it, and a file in
// that gap must not go. Elsewhere nothing tells a live copy's file from an
// abandoned one, so they are left alone.
void RemoveAbandonedOnce([[maybe_unused]] const fs::path& folder) {
#if defined(_WIN32)
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The normalised path makes "a/./b" and "a/b" one folder. The lock covers only this set,
        // so other copies do not wait for the walk below.
        if (!done.insert(folder.lexically_normal()).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rec;
        const std::string name = PathToUtf8(it->path().filename());
        // The name test comes first because WriterOf relies on it. The separate error code lets
        // the walk go on after a removal that failed.
        if (IsTemporaryName(name) && !Running(WriterOf(name))) fs::remove(it->path(), rec);
    }
#endif
}

// The 16 hex digits of a new temporary name: on Windows the writing process
// and 32 random bits, elsewhere 64 random bits.
uint64_t TemporaryNumber(std::mt19937_64& random) {
#if defined(_WIN32)
    // The process id fills the upper half and so becomes the first 8 digits that WriterOf reads
    // back: 1234 gives a number starting 000004d2.
    return (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) | (random() & 0xFFFFFFFFu);
#else
    return random();
#endif
}

}  // namespace

IoStatus OpenInputWithoutLinks(const fs::path&, std::unique_ptr<InputFile>&) { return IoStatus::Failed; }

IoStatus CreateTemporary(const fs::path& folder, std::unique_ptr<OutputFile>& out) {
    RemoveAbandonedOnce(folder);
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return ec ? FromErrorCode(ec) : IoStatus::NotFound;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, "~connsim-%016llx.part",
                      static_cast<unsigned long long>(TemporaryNumber(random)));
        fs::path candidate = folder / name;
        if (fs::exists(candidate, ec)) continue;
        errno = 0;
        File file(Open(candidate, true));
        if (!file) return errno ? StatusFromErrno(errno) : IoStatus::Failed;
        out = std::make_unique<PortableOutput>(std::move(file), std::move(candidate));
        return IoStatus::Ok;
    }
    return IoStatus::Failed;
}

IoStatus ListFolderWithoutLinks(const fs::path&, std::vector<FolderEntry>&) { return IoStatus::Failed; }

IoStatus ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return FromErrorCode(ec);
    for (; it != end; it.increment(ec)) {
        if (ec) return FromErrorCode(ec);
        std::error_code sec;
        const bool link = it->is_symlink(sec);
        const fs::file_status st = it->status(sec);
        // Skips links with a missing target and entries that vanished during the walk without
        // failing the listing.
        if (sec || (!fs::is_directory(st) && !fs::is_regular_file(st))) continue;
        if (link && fs::is_directory(st)) continue;  // never entered: a link to a folder may loop
        FolderEntry entry{PathToUtf16(it->path().filename()), fs::is_directory(st), link, 0, 0};
        const auto time = it->last_write_time(sec);
        if (!sec) entry.modified = ToFileTime(time);
        if (!entry.folder) {
            // Kept in a local first, because file_size returns the largest value on an error and
            // that must not reach the entry.
            const uint64_t size = it->file_size(sec);
            if (!sec) entry.size = size;
        }
        entries.push_back(std::move(entry));
    }
    // A failed increment turns the iterator into end, so an error half way leaves the loop
    // normally and is caught here. entries then holds what was read before it.
    return ec ? FromErrorCode(ec) : IoStatus::Ok;
}

uint64_t FileBytesBelow(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // is_regular_file follows links, hence the second test. Linked folders are not entered,
        // which is the iterator's default.
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) total += it->file_size(sec);
    }
    return total;
}

IoStatus RemoveFile(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself, so a link to a folder is removed as a link and its target stays.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return FromErrorCode(ec);
    // Needed because fs::remove would also delete an empty folder.
    if (fs::is_directory(st)) return IoStatus::IsFolder;
    // A false result without an error means the file disappeared after the check above.
    if (!fs::remove(path, ec)) return ec ? FromErrorCode(ec) : IoStatus::NotFound;
    return IoStatus::Ok;
}

}  // namespace connsim
