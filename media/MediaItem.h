// CZUVUDMediaItem: one file or folder on the phone as the walk listed it. The
// host reads its properties, copies the file to a PC folder, deletes it on the
// phone, or enumerates a folder's own contents.
//
// Threading: its data never changes after construction, so the getters may be
// called from any thread; copies and deletes block the caller while the SDK
// thread works. It holds a reference on its enumerator, which keeps the source
// and its folder lists alive.
#pragma once

#include <string>

#include "host/FxHost.h"
#include "host/Ref.h"
#include "host/RefCount.h"
#include "media/FolderRules.h"

class CSDKWrapper;
class CZUVUDEnumMediaItem;

class CZUVUDMediaItem final : public IMediaItem, public IMediaItemProperties {
public:
    struct Params {
        std::u16string name;
        std::u16string parentFolder;
        std::u16string deviceId;
        FILETIME modified{0, 0};
        uint32_t sizeLow = 0;
        uint32_t sizeHigh = 0;
        uint32_t typeBits = 0;
        CSDKWrapper* sdk = nullptr;
        CZUVUDEnumMediaItem* enumerator = nullptr;  // one reference held
        ITransferLog* transferLog = nullptr;        // one reference held when not null
        const FolderList* mediaFolders = nullptr;
        const FolderList* excludedFolders = nullptr;
    };

    // A new item with one reference, or null when memory is short (params
    // then keeps what it was given).
    static CZUVUDMediaItem* Create(Params&& params);
    static CZUVUDMediaItem* Create(const Params& params) { return Create(Params(params)); }

    // Whether a name from the phone can be a file name in a PC folder without
    // leaving it: no separator, no drive or stream, not "." or "..".
    static bool IsSafePcFileName(std::u16string_view name);

    // IFxBase (one implementation for both interfaces)
    bool FXAPI QueryInterface(int32_t number, void** out) override;
    int32_t FXAPI AddRef() override;
    int32_t FXAPI Release() override;

    // IMediaItem
    FxResult FXAPI EnumChildren(uint32_t typeFilter, IEnumMediaItem** out, bool flat) override;
    FxResult FXAPI CopyTo(const FxChar* pcPath, bool deleteAfterCopy, ProgressCallback progress) override;
    FxResult FXAPI Delete() override;
    FxResult FXAPI Reserved1(uint32_t) override;
    FxResult FXAPI Reserved2(uint32_t, uint32_t) override;

    // IMediaItemProperties
    FxResult FXAPI GetName(FxChar* buffer, uint32_t capacity) override;
    FxResult FXAPI GetPath(FxChar* buffer, uint32_t capacity) override;
    FxResult FXAPI GetModifiedTime(FILETIME* time) override;
    FxResult FXAPI GetSize(uint32_t* size) override;
    uint32_t FXAPI GetType() override;

    // folderSeen: the caller has just found the folder to be one, so that it
    // is not looked up a second time.
    FxResult CheckDestination(const std::u16string& folder, bool folderSeen = false) const;

private:
    FxResult CopyFromPhoneTo(const std::u16string& phonePath, const std::u16string& folder,
                             const std::u16string& fileName, const std::u16string& target,
                             ProgressCallback progress) const;

public:
private:
    explicit CZUVUDMediaItem(Params&& params);
    ~CZUVUDMediaItem();
    friend class RefCount;  // the last Release deletes through it

    RefCount m_refCount{1};
    std::u16string m_name;
    std::u16string m_parentFolder;
    std::u16string m_deviceId;
    const FolderList* m_mediaFolders;
    const FolderList* m_excludedFolders;
    uint32_t m_typeBits;
    uint32_t m_sizeLow;
    uint32_t m_sizeHigh;
    FILETIME m_modified;
    Ref<CZUVUDEnumMediaItem> m_enumerator;
    Ref<ITransferLog> m_transferLog;
    CSDKWrapper* m_sdk;
};

// The result code for a library error of a copy from the phone.
FxResult TranslateCopyFromPhoneError(uint32_t libraryError);
