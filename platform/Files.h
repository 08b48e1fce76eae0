// PC file system services, each shaped like the Windows call named beside it
// so that the Windows backend maps one to one. Paths are UTF-16; on POSIX they
// are UTF-8 on disk and use "/" as separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/FxTypes.h"

namespace plat {

// The platform's path separator, as appended to a PC folder.
#if defined(_WIN32)
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

// GetTempPathW: the temporary folder with a trailing separator (POSIX: TMPDIR,
// else /tmp). `capacity` counts the terminator as nBufferLength does: the call
// fails when the path has `capacity` units or more.
[[nodiscard]] bool GetTempFolder(uint32_t capacity, std::u16string& folder);

// GetTempFileNameW(folder, prefix, 0, ...): creates a new empty file named
// prefix + a unique hexadecimal part + ".tmp" (obex1A2B.tmp) in the folder,
// exclusively: an existing file is never taken over. Stores its path.
[[nodiscard]] bool CreateUniqueTempFile(const std::u16string& folder, const std::u16string& prefix,
                                        std::u16string& path);
// Makes the unique part start its search at `value` (then counts upwards,
// skipping 0); nullopt restores the time-based start.
void SetTempFileStartForTesting(std::optional<uint16_t> value);

// DeleteFileW.
// Safe in destructors: it allocates nothing for a path of usual length and never throws.
[[nodiscard]] bool DeleteFileAt(const std::u16string& path);

// PathFileExistsW: something exists at the path (a file or a folder).
[[nodiscard]] bool PathExists(const std::u16string& path);
// PathIsDirectoryW.
[[nodiscard]] bool PathIsFolder(const std::u16string& path);
// Both questions at once: Folder when PathIsFolder holds, else Other when
// PathExists holds, else Missing. One look-up where the object is no link.
enum class PathKind { Missing, Folder, Other };
PathKind GetPathKind(const std::u16string& path);

// GetFileAttributesW, reduced to the bits that are used.
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;
// POSIX: read-only when the object cannot be written by the caller or has no
// write permission bit at all (so it also holds for root).
uint32_t GetFileAttributesOf(const std::u16string& path);

// CreateFileW(CREATE_NEW) and CloseHandle: a new empty file, never an existing one.
enum class CreateNewResult { Created, AlreadyExists, Failed };
CreateNewResult CreateNewFile(const std::u16string& path);

// CreateFileW(CREATE_NEW), CloseHandle and DeleteFileW: whether a new file of
// that name can be made, the file gone again when the call returns (an
// empty one may stay where the deletion fails). POSIX asks the file system
// for an unnamed file in the path's folder (O_TMPFILE) where it has them:
// the question is the same (may the caller create a file there), it costs
// one change of the folder instead of two, and no kill between the creation
// and the deletion can leave a file behind. AlreadyExists only where a named
// file is made.
CreateNewResult ProbeNewFile(const std::u16string& path);

// The destination check's questions of a folder in one call, answered as
// the calls named beside them answer: PathIsDirectoryW (unless the caller has
// seen the folder already), then ProbeNewFile of `probeName` in it, then, for
// a probe that made its file, GetFreeBytesAvailable. POSIX asks the first two
// with one unnamed file in the folder and reads the free space through it;
// only where the folder turns out missing or has no unnamed files does it ask
// the folder by name, in the order above.
struct FolderProbe {
    enum class Outcome { Created, AlreadyExists, NoFolder, Failed };
    Outcome outcome = Outcome::Failed;
    // Set only for Created, when the free space could be read.
    std::optional<uint64_t> freeBytes;
};
FolderProbe ProbeFolderForNewFile(const std::u16string& folder, const std::u16string& probeName, bool folderSeen);

// GetDiskFreeSpaceExW's lpFreeBytesAvailableToCaller for the volume holding
// the folder. Fails when the folder cannot be reached.
[[nodiscard]] bool GetFreeBytesAvailable(const std::u16string& folder, uint64_t& freeBytes);
// Replaces the answer of GetFreeBytesAvailable for a reachable folder; nullopt
// restores the real one. The environment variable FX_TEST_FREE_BYTES (a
// decimal number) does the same for a process that cannot call this, such as
// a host that loads the module; the function's value wins.
void SetFreeSpaceOverrideForTesting(std::optional<uint64_t> freeBytes);

// FileTimeToLocalFileTime, with the local time zone's offset at that instant.
[[nodiscard]] bool UtcToLocalFileTime(const FILETIME& utc, FILETIME& local);

// GetFileAttributesExW's size: the size of the regular file at the path.
[[nodiscard]] bool GetFileSizeOf(const std::u16string& path, uint64_t& size);

// MoveFileExW without MOVEFILE_REPLACE_EXISTING: renames a file, failing when
// something is already at the new name.
[[nodiscard]] bool MoveFileNoReplace(const std::u16string& from, const std::u16string& to);

}  // namespace plat
