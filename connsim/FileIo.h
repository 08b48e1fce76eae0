// The file primitives a copy needs, with one implementation that uses the
// kernel's fast paths (FileIoPosix.cpp) and a portable one (FileIoPortable.cpp)
// that serves Windows.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace connsim {

enum class IoStatus { Ok, NotFound, AccessDenied, NoSpace, Exists, IsFolder, IsLink, Failed };

// The status of a failed system call, by its errno value.
inline IoStatus StatusFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return IoStatus::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return IoStatus::AccessDenied;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EFBIG: return IoStatus::NoSpace;
    case EEXIST: return IoStatus::Exists;
    case EISDIR: return IoStatus::IsFolder;
    default: return IoStatus::Failed;
    }
}

class InputFile {
public:
    virtual ~InputFile() = default;
    virtual uint64_t Size() const = 0;
    virtual std::filesystem::file_time_type Modified() const = 0;
};

// A copy's target while it is written: nobody finds it under its final name
// until it is committed, and one that is destroyed uncommitted leaves nothing.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Copies up to maxBytes from in; copied is 0 at the end of in.
    virtual IoStatus CopyFrom(InputFile& in, uint64_t maxBytes, uint64_t& copied) = 0;
    // Flushes the data and gives the file the modification time (as far as the
    // file system keeps it). Call once, before committing.
    virtual IoStatus Finish(std::filesystem::file_time_type modified) = 0;
    // Gives the finished file its name: replacing a file of that name, or
    // failing with Exists when there is one (then another name may be tried).
    virtual IoStatus CommitReplacing(const std::filesystem::path& target) = 0;
    virtual IoStatus CommitNew(const std::filesystem::path& target) = 0;
};

// Opens a regular file for reading. Without followLinks a symbolic link in
// the last element is not opened but answered with IsLink. The open never
// waits: a FIFO, device or socket in its place is AccessDenied (it cannot be
// read as a file), not a call that hangs until a writer comes.
IoStatus OpenInput(const std::filesystem::path& path, std::unique_ptr<InputFile>& out, bool followLinks = true);

// Opens a regular file whose path holds no symbolic link anywhere, in one
// call where the system can (Linux openat2); IsLink when a link is on the
// way, Failed where the system cannot tell (the caller then looks at each
// element itself). Never waits, as OpenInput.
IoStatus OpenInputWithoutLinks(const std::filesystem::path& path, std::unique_ptr<InputFile>& out);

// Reads a whole small file (links followed) without waiting on a FIFO or a
// device: Failed when it is no regular file or holds more than maxBytes;
// NotFound, AccessDenied or IsFolder when it cannot be opened as a file.
IoStatus ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& bytes);

// Creates the target of a copy inside folder: an unnamed file where the system
// has them, else one of a unique temporary name (~connsim-<16 hex digits>.part).
// The first copy of a process into a folder removes the temporary files that
// copies killed half way left there (IsTemporaryName); a file still being
// written by a live copy is kept (POSIX: it holds a lock on it; Windows: the
// name carries the writing process, and a file is removed only once that
// process has ended).
IoStatus CreateTemporary(const std::filesystem::path& folder, std::unique_ptr<OutputFile>& out);

// ~connsim-<16 hex digits>.part
inline bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view prefix = "~connsim-", suffix = ".part";
    if (name.size() != prefix.size() + 16 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(prefix.size() + 16) != suffix)
        return false;
    for (char c : name.substr(prefix.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One sub-folder or regular file of a listed folder.
struct FolderEntry {
    std::u16string name;
    bool folder = false;
    bool link = false;      // reached through a symbolic link (its target is described)
    uint64_t modified = 0;  // 100 ns units since 1601-01-01 UTC, 0 when unknown
    uint64_t size = 0;
};

// Appends the sub-folders and regular files of folder ("." and ".." left out,
// links to files followed, links to folders and anything else skipped, so a
// walk never loops). A folder that cannot be opened or read is an error
// (AccessDenied when the system refuses it), never an empty listing.
IoStatus ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);

// The same for a folder whose path holds no symbolic link anywhere, opened in
// one call where the system can (Linux openat2). Anything but Ok (IsLink when
// a link is on the way, Failed where the system cannot tell) leaves the caller
// to look at each element itself; entries may then hold a part of the listing.
IoStatus ListFolderWithoutLinks(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);

// The bytes of the regular files in folder and below it, symbolic links
// neither counted nor followed; folders that cannot be read count nothing.
uint64_t FileBytesBelow(const std::filesystem::path& folder);

// Deletes one file (not a folder).
IoStatus RemoveFile(const std::filesystem::path& path);

}  // namespace connsim
