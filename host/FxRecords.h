// Flat records exchanged with the host by pointer. Each begins with a 32-bit
// tag and a 32-bit size. On 32-bit targets the offsets are fixed and checked
// below; on 64-bit targets the one pointer field is 8 bytes wide and the record
// is laid out naturally.
#pragma once

#include "host/FxTypes.h"

struct IMediaItem;

constexpr uint32_t FX_DEVICE_RECORD_LISTED_SIZE = 3640;
constexpr uint32_t FX_DEVICE_RECORD_EVENT_SIZE = 3644;
constexpr uint32_t FX_DEVICE_RECORD_LISTED_TAG = 2;
constexpr uint32_t FX_DEVICE_RECORD_EVENT_TAG = 0;
// What the host reads in every phone's record; their meaning is the host's.
constexpr uint32_t FX_DEVICE_SOURCE_KIND = 2;
constexpr uint32_t FX_DEVICE_RECORD_FLAGS = 7;

// A phone as the host sees it. The listed form (source enumerator) ends before
// connectionType; the event form (device notification) includes it.
struct DeviceRecord {
    uint32_t tag;
    uint32_t size;
    FxChar identifier[260];
    FxChar name[260];
    FxChar description[1024];
    FxChar manufacturer[260];
    uint32_t sourceKind;
    uint32_t flags;
    GUID pluginId;
    uint32_t connectionType;
};

constexpr uint32_t FX_FILE_TYPE_RECORD_SIZE = 28;
constexpr uint32_t FX_FILE_TYPE_RECORD_TAG = 4;

// One entry of the host's file-type list.
struct FileTypeRecord {
    uint32_t tag;
    uint32_t size;
    FxChar extension[8];
    uint32_t typeBits;
};

// One media item handed out by a media item enumerator.
struct MediaItemRecord {
    uint32_t tag;
    uint32_t size;
    uint32_t flags;
    uint32_t typeBits;
    FxChar displayName[260];
    FxChar reserved[260];
    FILETIME modified;
    IMediaItem* item;
};

constexpr uint32_t FX_MEDIA_ITEM_RECORD_SIZE = sizeof(MediaItemRecord);
// The tag a host puts in the records it hands to Next (the module walks its
// own items that way too); Next leaves it as it is.
constexpr uint32_t FX_MEDIA_ITEM_RECORD_TAG = 3;
// The flags word of every record Next fills; its meaning is the host's.
constexpr uint32_t FX_MEDIA_ITEM_RECORD_FLAGS = 7;

constexpr uint32_t FX_ADVANCED_FORMAT_RECORD_SIZE = 32;

// One advanced file format of a sink. Note formatFlags before formatType.
struct AdvancedFileFormatRecord {
    uint32_t tag;
    uint32_t size;
    FxChar extension[8];
    uint32_t formatFlags;
    uint32_t formatType;
};

// What the progress callback is handed during a transfer.
struct ProgressInfo {
    int32_t percent;
    int32_t flag;
};

typedef bool(FXAPI* ProgressCallback)(ProgressInfo* info);

// Layouts that do not depend on the pointer width.
static_assert(offsetof(DeviceRecord, identifier) == 8);
static_assert(offsetof(DeviceRecord, name) == 528);
static_assert(offsetof(DeviceRecord, description) == 1048);
static_assert(offsetof(DeviceRecord, manufacturer) == 3096);
static_assert(offsetof(DeviceRecord, sourceKind) == 3616);
static_assert(offsetof(DeviceRecord, flags) == 3620);
static_assert(offsetof(DeviceRecord, pluginId) == 3624);
static_assert(offsetof(DeviceRecord, connectionType) == FX_DEVICE_RECORD_LISTED_SIZE);
static_assert(sizeof(DeviceRecord) == FX_DEVICE_RECORD_EVENT_SIZE);
static_assert(offsetof(FileTypeRecord, extension) == 8);
static_assert(offsetof(FileTypeRecord, typeBits) == 24);
static_assert(sizeof(FileTypeRecord) == FX_FILE_TYPE_RECORD_SIZE);
static_assert(offsetof(AdvancedFileFormatRecord, extension) == 8);
static_assert(offsetof(AdvancedFileFormatRecord, formatFlags) == 24);
static_assert(offsetof(AdvancedFileFormatRecord, formatType) == 28);
static_assert(sizeof(AdvancedFileFormatRecord) == FX_ADVANCED_FORMAT_RECORD_SIZE);
static_assert(sizeof(ProgressInfo) == 8);
static_assert(offsetof(MediaItemRecord, flags) == 8);
static_assert(offsetof(MediaItemRecord, typeBits) == 12);
static_assert(offsetof(MediaItemRecord, displayName) == 16);
static_assert(offsetof(MediaItemRecord, reserved) == 536);
static_assert(offsetof(MediaItemRecord, modified) == 1056);
static_assert(offsetof(MediaItemRecord, item) == 1064);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MediaItemRecord) == 1068, "32-bit MediaItemRecord");
#else
static_assert(sizeof(MediaItemRecord) == 1072, "64-bit MediaItemRecord");
#endif
