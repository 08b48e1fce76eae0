// CZUVUDEnumMediaItem: the media items of a phone, or of one of its folders,
// walked lazily and breadth-first: one folder is listed at a time, and the next
// queued folder only when the items before it have been handed out.
//
// Threading: one host thread at a time; only the count is atomic. Every
// listing is a request to the SDK thread that blocks the caller. The folder
// lists and the file-type table are read without a lock.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/FileSystemEntry.h"
#include "host/FxHost.h"
#include "host/Ref.h"
#include "host/RefCount.h"
#include "media/FolderRules.h"

class CSDKWrapper;

// One listed item waiting to be handed out. The items of a folder share its
// path: a folder of 100,000 files would otherwise hold it 100,000 times.
struct PendingItem {
    std::u16string name;
    std::shared_ptr<const std::u16string> parentFolder;
    FILETIME modified{0, 0};
    uint32_t sizeLow = 0;
    uint32_t sizeHigh = 0;
    uint32_t typeBits = FX_TYPE_NONE;
};

class CZUVUDEnumMediaItem final : public IEnumMediaItem {
public:
    struct Params {
        uint32_t typeFilter = 0;
        std::u16string startFolder;
        std::u16string deviceId;
        bool recursive = true;
        CSDKWrapper* sdk = nullptr;
        IFxBase* owner = nullptr;             // one reference held
        ITransferLog* transferLog = nullptr;  // one reference held when not null
        const FolderList* mediaFolders = nullptr;
        const FolderList* excludedFolders = nullptr;
        bool filterByMediaFolders = false;
    };

    // A new enumerator with one reference, or null when memory is short.
    static CZUVUDEnumMediaItem* Create(const Params& params);

    // Empties both queues and lists the start folder.
    bool Fill();

    // Whether a file of that name is an item under the filter, and its bits.
    bool ClassifyFile(const std::u16string& name, uint32_t& typeBits) const;

    bool FXAPI QueryInterface(int32_t number, void** out) override;
    int32_t FXAPI AddRef() override;
    int32_t FXAPI Release() override;
    FxResult FXAPI GetCount(int32_t* count) override;
    FxResult FXAPI Next(void* record) override;
    FxResult FXAPI Reset() override;

private:
    explicit CZUVUDEnumMediaItem(const Params& params);
    ~CZUVUDEnumMediaItem();
    friend class RefCount;  // the last Release deletes through it

    bool Walk(const std::u16string& folder);
    // UtcToLocalFileTime, with the offset of the last second converted kept.
    bool ToLocalTime(const FILETIME& utc, FILETIME& local);

    RefCount m_refCount{1};
    CSDKWrapper* m_sdk;
    bool m_recursive;
    std::u16string m_startFolder;
    std::u16string m_deviceId;
    std::deque<PendingItem> m_pendingItems;
    std::deque<std::u16string> m_folderQueue;
    uint32_t m_typeFilter;
    bool m_filterByMediaFolders;
    Ref<IFxBase> m_owner;
    Ref<ITransferLog> m_transferLog;
    const FolderList* m_mediaFolders;
    const FolderList* m_excludedFolders;
    std::u16string m_filePath;               // Walk's scratch: a file's full path
    std::vector<FileSystemEntry> m_listing;  // Walk's scratch: a folder's entries, its room kept
    bool m_localKnown = false;
    uint64_t m_localSecond = 0;
    int64_t m_localOffset = 0;
};
