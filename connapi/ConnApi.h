// Entry points of the maker's connectivity library. Ordinal N is the C function
// ConnAPI_N: exported by name from libConnAPI.so on POSIX, by ordinal only from
// ConnAPI.dll on Windows (the import library maps each name to its ordinal).
// Only the SDK thread calls these; the library calls the two notification
// routines back on its own account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/FxTypes.h"

#if defined(_WIN32) && !defined(_WIN64)
#define CONNAPI __stdcall
#else
#define CONNAPI
#endif

// Defined for an implementation of the library by connapi_exports
// (cmake/ConnApiOrdinals.cmake).
#if defined(CONNAPI_BUILDING_LIBRARY)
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
static_assert(sizeof(ConnDeviceEntry) == 24 && offsetof(ConnDeviceEntry, listed) == 16);
static_assert(sizeof(ConnFolderInfo) == 24 && offsetof(ConnFolderInfo, modified) == 8);
static_assert(sizeof(ConnFileInfo) == 24 && offsetof(ConnFileInfo, size) == 16);
static_assert(sizeof(ConnObjectRequest) == 24 && offsetof(ConnObjectRequest, length) == 16 &&
              offsetof(ConnObjectRequest, type) == 20);
#endif

// The entry points, from the one table of them.
#define CONNAPI_ORDINAL(ordinal, bytes, name, parameters) CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_##ordinal parameters;
#include "connapi/Ordinals.inc"
#undef CONNAPI_ORDINAL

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

// The stack bytes of an entry point's arguments on Windows i686, where every
// argument takes a word of 4 bytes: the table's decoration must match them,
// or the .def files made from it would name functions that do not exist.
template <class... Parameters>
constexpr uint32_t ArgumentBytes(uint32_t(CONNAPI*)(Parameters...)) {
    return ((std::is_pointer_v<Parameters> ? 4u : (static_cast<uint32_t>(sizeof(Parameters)) + 3u) / 4u * 4u) + ... +
            0u);
}
#define CONNAPI_ORDINAL(ordinal, bytes, name, parameters)       \
    static_assert(ArgumentBytes(&ConnAPI_##ordinal) == (bytes), \
                  "ConnAPI_" #ordinal ": its row's argument bytes do not match its parameters");
#include "connapi/Ordinals.inc"
#undef CONNAPI_ORDINAL

// The entry points by what they do. The library knows only their ordinals;
// these names are the module's own.
#define CONNAPI_ORDINAL(ordinal, bytes, name, parameters) inline constexpr auto& name = ConnAPI_##ordinal;
#include "connapi/Ordinals.inc"
#undef CONNAPI_ORDINAL
}  // namespace conn
