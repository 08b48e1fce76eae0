// Windows backend of the PC file services: each is the Win32 or shell path
// call named in Files.h.
#include "platform/Files.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>

#include "platform/FreeSpaceStub.h"

namespace plat {
namespace {

// Copies unit by unit, which loses nothing because wchar_t is 16 bits wide on Windows; unpaired
// surrogates pass through unchanged.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string Narrow(const wchar_t* text) {
    const std::wstring_view view(text);
    return std::u16string(view.begin(), view.end());
}

// Holds -1 while no start is forced, else 0 to 65535; the signed 32-bit type leaves room for that
// marker beside every 16-bit value.
std::atomic<int32_t> g_tempFileStart{-1};

}  // namespace

bool GetTempFolder(uint32_t capacity, std::u16string& folder) {
    if (capacity == 0) return false;
    std::wstring buffer(capacity, L'\0');
    const DWORD length = GetTempPathW(capacity, buffer.data());
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, terminator included. A path of 8 units thus needs a capacity of 9: given 8, the call
    // returns 9 and this fails with `folder` untouched.
    if (length == 0 || length >= capacity) return false;
    buffer.resize(length);
    folder.assign(buffer.begin(), buffer.end());
    return true;
}

bool CreateUniqueTempFile(const std::u16string& folder, const std::u16string& prefix, std::u16string& path) {
    if (folder.empty()) return false;
    const std::wstring wideFolder = Wide(folder);
    const std::wstring widePrefix = Wide(prefix);
    wchar_t name[MAX_PATH] = {};
    const int32_t forced = g_tempFileStart.load(std::memory_order_relaxed);
    if (forced < 0) {
        if (GetTempFileNameW(wideFolder.c_str(), widePrefix.c_str(), 0, name) == 0) return false;
        path = Narrow(name);
        return true;
    }
    // A given start: the system's own search, made here. A non-zero unique
    // value only forms the name; CREATE_NEW takes it or finds it taken.
    for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
        const auto unique = static_cast<UINT>((static_cast<uint32_t>(forced) + attempt) & 0xFFFF);
        if (unique == 0) continue;
        if (GetTempFileNameW(wideFolder.c_str(), widePrefix.c_str(), unique, name) == 0) return false;
        const std::u16string candidate = Narrow(name);
        switch (CreateNewFile(candidate)) {
        case CreateNewResult::Created: path = candidate; return true;
        case CreateNewResult::AlreadyExists: continue;
        case CreateNewResult::Failed: return false;
        }
    }
    return false;
}

void SetTempFileStartForTesting(std::optional<uint16_t> value) {
    g_tempFileStart.store(value ? static_cast<int32_t>(*value) : -1, std::memory_order_relaxed);
}

// Runs in cleanups, during unwinding too: no copy of the path, so nothing to
// allocate and nothing to throw.
bool DeleteFileAt(const std::u16string& path) {
    return !path.empty() && DeleteFileW(reinterpret_cast<const wchar_t*>(path.c_str())) != FALSE;
}

bool PathExists(const std::u16string& path) { return !path.empty() && PathFileExistsW(Wide(path).c_str()) != FALSE; }

bool PathIsFolder(const std::u16string& path) { return !path.empty() && PathIsDirectoryW(Wide(path).c_str()) != FALSE; }

PathKind GetPathKind(const std::u16string& path) {
    // The folder test comes first because PathExists is true for folders too.
    if (PathIsFolder(path)) return PathKind::Folder;
    return PathExists(path) ? PathKind::Other : PathKind::Missing;
}

uint32_t GetFileAttributesOf(const std::u16string& path) {
    if (path.empty()) return kInvalidFileAttributes;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kInvalidFileAttributes;
    const uint32_t used = attributes & (kFileAttributeReadOnly | kFileAttributeDirectory);
    // Other attributes are masked out, so a file with only the archive bit reports normal, never
    // 0.
    return used == 0 ? kFileAttributeNormal : used;
}

CreateNewResult CreateNewFile(const std::u16string& path) {
    if (path.empty()) return CreateNewResult::Failed;
    HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateNewResult::AlreadyExists
                                                                           : CreateNewResult::Failed;
    }
    CloseHandle(file);
    return CreateNewResult::Created;
}

CreateNewResult ProbeNewFile(const std::u16string& path) {
    const CreateNewResult made = CreateNewFile(path);
    // Only a file made by this call is deleted; one that already existed is left alone.
    if (made == CreateNewResult::Created) (void)DeleteFileAt(path);
    return made;
}

bool GetFreeBytesAvailable(const std::u16string& folder, uint64_t& freeBytes) {
    if (folder.empty()) return false;
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) return false;
    // The override replaces the figure only after the real query succeeded, so a folder the system
    // cannot answer for still fails.
    if (const auto stub = detail::FreeSpaceOverride()) {
        freeBytes = *stub;
        return true;
    }
    freeBytes = available.QuadPart;
    return true;
}

FolderProbe ProbeFolderForNewFile(const std::u16string& folder, const std::u16string& probeName, bool folderSeen) {
    FolderProbe probe;
    probe.outcome = FolderProbe::Outcome::NoFolder;
    if (folder.empty() || (!folderSeen && !PathIsFolder(folder))) return probe;
    std::u16string path = folder;
    if (path.back() != u'\\') path += u'\\';
    path += probeName;
    switch (ProbeNewFile(path)) {
    case CreateNewResult::Created: probe.outcome = FolderProbe::Outcome::Created; break;
    case CreateNewResult::AlreadyExists: probe.outcome = FolderProbe::Outcome::AlreadyExists; return probe;
    case CreateNewResult::Failed: probe.outcome = FolderProbe::Outcome::Failed; return probe;
    }
    uint64_t freeBytes = 0;
    if (GetFreeBytesAvailable(folder, freeBytes)) probe.freeBytes = freeBytes;
    return probe;
}

bool GetFileSizeOf(const std::u16string& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool UtcToLocalFileTime(const FILETIME& utc, FILETIME& local) { return FileTimeToLocalFileTime(&utc, &local) != FALSE; }

bool MoveFileNoReplace(const std::u16string& from, const std::u16string& to) {
    // Flags of 0 permit neither replacing an existing target nor copying a file to another volume;
    // both cases return false.
    return !from.empty() && !to.empty() && MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != FALSE;
}

}  // namespace plat
