// Entry points of the maker's connectivity library. Ordinal N is the C function
// ConnAPI_N: exported by name from libConnAPI.so on POSIX, by ordinal only from
// ConnAPI.dll on Windows (the import library maps each name to its ordinal).
// Only the SDK thread calls these; the library calls the two notification
// routines back on its own account.
#pragma once

#include <cstdint>

#include "host/FxTypes.h"

#if defined(_WIN32) && !defined(_WIN64)
// With __stdcall the called function removes its arguments from the stack, so both the entry
// points and the routines handed to the library must carry CONNAPI, or the stack is left
// unbalanced on 32-bit Windows.
#define CONNAPI __stdcall
#else
#define CONNAPI
#endif

#if defined(CONNSIM_BUILDING_LIBRARY)
#if defined(_WIN32)
#define CONNAPI_EXPORT __declspec(dllexport)
#else
#define CONNAPI_EXPORT __attribute__((visibility("default")))
#endif
#else
#define CONNAPI_EXPORT
#endif

extern "C" {

// The library calls this on its own account, so an implementation must not assume it runs on the
// SDK thread.
typedef uint32_t(CONNAPI* ConnDeviceNotify)(uint32_t status, const FxChar* identifier);
// The return value matters: kResultCancel asks the library to stop the transfer. For
// kFsEventProgress, value is the percentage done.
typedef uint32_t(CONNAPI* ConnFileNotify)(uint32_t event, uint32_t value, uint32_t, uint32_t);

// Filled by ListDevices. The two texts belong to the library until the entries go back through
// ReleaseDeviceList, so copy whatever must outlive that call.
struct ConnDeviceEntry {
    const FxChar* identifier;
    const FxChar* name;
    uint32_t word2;
    uint32_t word3;
    uint32_t listed;  // 0 for entries that are not listed
    uint32_t word5;
};

struct ConnFolderInfo {
    const FxChar* name;
    // FILETIME needs only 4-byte alignment, so with 4-byte pointers it would land at offset 4;
    // alignas moves it to offset 8 and makes the whole structure 24 bytes.
    alignas(8) FILETIME modified;
    uint32_t reserved[2];
};

struct ConnFileInfo {
    const FxChar* name;
    alignas(8) FILETIME modified;
    // Only 32 bits wide, so a size of 4 GiB or more cannot be expressed here.
    uint32_t size;
    uint32_t reserved;
};

struct ConnObjectRequest {
    const FxChar* name;
    uint32_t reserved[3];
    uint32_t length;
    // Takes the number that ObjectType returns for a type name, not the name itself.
    uint32_t type;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// These layouts are shared with a separately built library, so a field added or reordered must
// fail the build. The figures hold for 4-byte pointers only: with 8-byte ones ConnDeviceEntry
// already grows to 32 bytes.
static_assert(sizeof(ConnDeviceEntry) == 24 && offsetof(ConnDeviceEntry, listed) == 16);
static_assert(sizeof(ConnFolderInfo) == 24 && offsetof(ConnFolderInfo, modified) == 8);
static_assert(sizeof(ConnFileInfo) == 24 && offsetof(ConnFileInfo, size) == 16);
static_assert(sizeof(ConnObjectRequest) == 24 && offsetof(ConnObjectRequest, length) == 16 &&
              offsetof(ConnObjectRequest, type) == 20);
#endif

CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_10(uint32_t version, uint32_t reserved1, uint32_t reserved2);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_11(uint32_t reserved);
// Unlike its neighbours, this returns a value and not a result code, so it must not be tested for
// success.
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_100(const FxChar* typeName);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_200(uint32_t* deviceManager);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_201(uint32_t deviceManager);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_202(uint32_t deviceManager, uint32_t* count);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_203(uint32_t deviceManager, uint32_t* count, ConnDeviceEntry* entries);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_205(uint32_t count, ConnDeviceEntry* entries);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_208(uint32_t deviceManager, uint32_t remove, ConnDeviceNotify routine);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_300(const FxChar* identifier, uint32_t* one, uint32_t* fileSystem,
                                            uint32_t* zero);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_301(uint32_t fileSystem);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_302(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_308(uint32_t fileSystem, uint32_t zero, uint32_t* search,
                                            const FxChar* libraryPath);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_309(uint32_t search, ConnFolderInfo* info);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_310(uint32_t search, ConnFileInfo* info);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_311(uint32_t search);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_316(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_318(uint32_t fileSystem, uint32_t options, const FxChar* fileName,
                                            const FxChar* sourceFolder, const FxChar* target);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_320(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data,
                                            uint32_t zero, void* reserved);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_323(ConnFileInfo* info);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_324(ConnFolderInfo* info);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_326(uint8_t* data);

}  // extern "C"

// Library results the plug-in tests for.
namespace conn {
// Ends a listing rather than reporting a failure: a loop over NextFolder or NextFile stops on it
// and still has to call FindEnd.
constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kResultCancel = 0x80100020u;  // answered by the file notification: stop
constexpr uint32_t kErrNoSpace = 0x80300001u;
// The simulator tells the two apart when copying to the phone: this one means a folder has the
// target's name, the Alt code that a file has it.
constexpr uint32_t kErrExists = 0x80400003u;
constexpr uint32_t kErrExistsAlt = 0x8040000Bu;
// In the simulator this stands for a read-only file and the Alt code for a folder that cannot be
// written.
constexpr uint32_t kErrCannotWrite = 0x80400007u;
constexpr uint32_t kErrCannotWriteAlt = 0x80500006u;
// The simulator gives this for a missing phone file, phone folder or PC folder, and the Alt code
// for a missing PC source file.
constexpr uint32_t kErrNotFound = 0x80500005u;
constexpr uint32_t kErrNotFoundAlt = 0x80500001u;

// Direction values for the options word of TransferFile. The simulator reads further flags from
// the same word, such as 0x20 for replacing, so a replacing copy to the phone is 4 | 0x20 = 0x24.
constexpr uint32_t kCopyPhoneToPc = 2;
constexpr uint32_t kCopyPcToPhone = 4;
constexpr uint32_t kFsEventProgress = 0x200;

// The `remove` word of the two notification registrations.
constexpr uint32_t kNotifyRegister = 0;
constexpr uint32_t kNotifyRemove = 1;

// The entry points by what they do. The library knows only their ordinals;
// these names are the module's own.
inline uint32_t Initialize(uint32_t version, uint32_t reserved1, uint32_t reserved2) {
    return ConnAPI_10(version, reserved1, reserved2);
}
// In the simulator, texts and data not yet handed back stay outstanding after this call, so
// release them first.
inline uint32_t Terminate(uint32_t reserved) { return ConnAPI_11(reserved); }
// The value of an object request's type word for a type name.
inline uint32_t ObjectType(const FxChar* typeName) { return ConnAPI_100(typeName); }

// The handle written here is what CountDevices, ListDevices and DeviceNotification take, until
// CloseDeviceManager.
inline uint32_t OpenDeviceManager(uint32_t* deviceManager) { return ConnAPI_200(deviceManager); }
inline uint32_t CloseDeviceManager(uint32_t deviceManager) { return ConnAPI_201(deviceManager); }
inline uint32_t CountDevices(uint32_t deviceManager, uint32_t* count) { return ConnAPI_202(deviceManager, count); }
inline uint32_t ListDevices(uint32_t deviceManager, uint32_t* count, ConnDeviceEntry* entries) {
    return ConnAPI_203(deviceManager, count, entries);
}
inline uint32_t ReleaseDeviceList(uint32_t count, ConnDeviceEntry* entries) { return ConnAPI_205(count, entries); }
inline uint32_t DeviceNotification(uint32_t deviceManager, uint32_t remove, ConnDeviceNotify routine) {
    return ConnAPI_208(deviceManager, remove, routine);
}

// The identifier names the phone, as in ConnDeviceEntry. The handle for the file calls comes back
// through fileSystem, the third parameter, and is given up with CloseFileSystem.
inline uint32_t OpenFileSystem(const FxChar* identifier, uint32_t* one, uint32_t* fileSystem, uint32_t* zero) {
    return ConnAPI_300(identifier, one, fileSystem, zero);
}
inline uint32_t CloseFileSystem(uint32_t fileSystem) { return ConnAPI_301(fileSystem); }
inline uint32_t FileNotification(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine) {
    return ConnAPI_302(fileSystem, remove, routine);
}

// Starts a search whose handle serves both NextFolder and NextFile; FindEnd closes it.
inline uint32_t FindBegin(uint32_t fileSystem, uint32_t zero, uint32_t* search, const FxChar* libraryPath) {
    return ConnAPI_308(fileSystem, zero, search, libraryPath);
}
inline uint32_t NextFolder(uint32_t search, ConnFolderInfo* info) { return ConnAPI_309(search, info); }
inline uint32_t NextFile(uint32_t search, ConnFileInfo* info) { return ConnAPI_310(search, info); }
inline uint32_t FindEnd(uint32_t search) { return ConnAPI_311(search); }
// Mind the ordinals: listing has folders at 309 and files at 310, while releasing has files at 323
// and folders at 324. Each entry obtained goes back through the call for its own kind.
inline uint32_t ReleaseFileInfo(ConnFileInfo* info) { return ConnAPI_323(info); }
inline uint32_t ReleaseFolderInfo(ConnFolderInfo* info) { return ConnAPI_324(info); }

inline uint32_t RemoveFile(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder) {
    return ConnAPI_316(fileSystem, fileName, folder);
}
inline uint32_t TransferFile(uint32_t fileSystem, uint32_t options, const FxChar* fileName, const FxChar* sourceFolder,
                             const FxChar* target) {
    return ConnAPI_318(fileSystem, options, fileName, sourceFolder, target);
}
// On success the library supplies the buffer behind data, which goes back through
// ReleaseObjectData and not through free or delete. The content may hold NUL bytes, so do not
// treat it as a C string.
inline uint32_t FetchObject(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data, uint32_t zero,
                            void* reserved) {
    return ConnAPI_320(fileSystem, request, data, zero, reserved);
}
inline uint32_t ReleaseObjectData(uint8_t* data) { return ConnAPI_326(data); }
}  // namespace conn
