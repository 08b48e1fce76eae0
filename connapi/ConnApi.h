// Entry points of the maker's connectivity library. Ordinal N is the C function
// ConnAPI_N: exported by name from libConnAPI.so on POSIX, by ordinal only from
// ConnAPI.dll on Windows (the import library maps each name to its ordinal).
// Only the SDK thread calls these; the library calls the two notification
// routines back on its own account.
#pragma once

#include <cstdint>

#include "host/FxTypes.h"

#if defined(_WIN32) && !defined(_WIN64)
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

typedef uint32_t(CONNAPI* ConnDeviceNotify)(uint32_t status, const FxChar* identifier);
typedef uint32_t(CONNAPI* ConnFileNotify)(uint32_t event, uint32_t value, uint32_t, uint32_t);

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
    alignas(8) FILETIME modified;
    uint32_t reserved[2];
};

struct ConnFileInfo {
    const FxChar* name;
    alignas(8) FILETIME modified;
    uint32_t size;
    uint32_t reserved;
};

struct ConnObjectRequest {
    const FxChar* name;
    uint32_t reserved[3];
    uint32_t length;
    uint32_t type;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ConnDeviceEntry) == 24 && offsetof(ConnDeviceEntry, listed) == 16);
static_assert(sizeof(ConnFolderInfo) == 24 && offsetof(ConnFolderInfo, modified) == 8);
static_assert(sizeof(ConnFileInfo) == 24 && offsetof(ConnFileInfo, size) == 16);
static_assert(sizeof(ConnObjectRequest) == 24 && offsetof(ConnObjectRequest, length) == 16 &&
              offsetof(ConnObjectRequest, type) == 20);
#endif

CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_10(uint32_t version, uint32_t reserved1, uint32_t reserved2);
CONNAPI_EXPORT uint32_t CONNAPI ConnAPI_11(uint32_t reserved);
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
constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kResultCancel = 0x80100020u;  // answered by the file notification: stop
constexpr uint32_t kErrNoSpace = 0x80300001u;
constexpr uint32_t kErrExists = 0x80400003u;
constexpr uint32_t kErrExistsAlt = 0x8040000Bu;
constexpr uint32_t kErrCannotWrite = 0x80400007u;
constexpr uint32_t kErrCannotWriteAlt = 0x80500006u;
constexpr uint32_t kErrNotFound = 0x80500005u;
constexpr uint32_t kErrNotFoundAlt = 0x80500001u;

constexpr uint32_t kCopyPhoneToPc = 2;
constexpr uint32_t kCopyPcToPhone = 4;
constexpr uint32_t kFsEventProgress = 0x200;
}  // namespace conn
