#include "source/Source.h"

#include <cstring>
#include <new>
#include <utility>

#include "device/SDKWrapper.h"
#include "host/QueryInterface.h"
#include "media/EnumMediaItem.h"
#include "media/MediaItem.h"
#include "platform/HostBoundary.h"
#include "platform/Text.h"
#include "source/AdvancedFileFormats.h"

// True means that a "Memory" element was met, not that `memories` gained an entry: one without a
// "MemType" still counts. A null service or a failed fetch gives false.
bool ReadMemories(CSDKWrapper* sdk, std::vector<MemoryInfo>& memories) {
    std::u16string text;
    if (!sdk || !sdk->GetCapability(text)) return false;
    return ParseCapability(text, memories);
}

// Pairs of library codes fold into one host result. Call it only after a copy has failed, because
// a code not listed here, whatever it means, becomes FX_E_FAIL.
FxResult TranslateCopyToPhoneError(uint32_t libraryError) {
    switch (libraryError) {
    case conn::kErrNoSpace: return FX_E_DISK_FULL;
    case conn::kErrExists:
    case conn::kErrExistsAlt: return FX_E_ALREADY_EXISTS;
    case conn::kErrCannotWrite:
    case conn::kErrCannotWriteAlt: return FX_E_ACCESS_DENIED;
    case conn::kErrNotFoundAlt:
    case conn::kErrNotFound: return FX_E_PATH_NOT_FOUND;
    default: return FX_E_FAIL;
    }
}

CZUVUDSource* CZUVUDSource::Create(const std::u16string& deviceId) { return new (std::nothrow) CZUVUDSource(deviceId); }

CZUVUDSource::CZUVUDSource(const std::u16string& deviceId) : m_deviceId(deviceId) {
    RegisterLiveSource(this);
    m_sdk = CSDKWrapper::Instance();
}

CZUVUDSource::~CZUVUDSource() { ReleaseHeld(); }

// Reached from DestroyLeaked and again from the destructor when the last reference goes;
// m_released turns the second pass into a no-op.
void CZUVUDSource::ReleaseHeld() {
    if (m_released) return;
    m_released = true;
    m_logTarget.Reset();
    UnregisterLiveSource(this);
    // Enumerators may still point at these lists: they are emptied, not freed.
    m_profile.mediaFolders.clear();
    m_profile.excludedFolders.clear();
    m_profile.extStoreFolders.clear();
    m_memories.clear();
}

// Leaves the object allocated for a host that still holds references. With m_sdk null, a later
// PutFile or PutLogFile fails at its own check instead of reaching the service.
void CZUVUDSource::DestroyLeaked() {
    ReleaseHeld();
    // The service goes with Unload; nothing here may reach it afterwards.
    m_sdk = nullptr;
}

FxResult CZUVUDSource::Init() {
    if (!m_sdk || !m_sdk->OpenDevice(m_deviceId)) return FX_E_FAIL;
    // The result is ignored on purpose of the flow below: without memories ReadDeviceProfile
    // returns false before fetching anything, and Init still succeeds with m_profileLoaded false.
    ReadMemories(m_sdk, m_memories);
    CSDKWrapper* sdk = m_sdk;
    m_profileLoaded = ReadDeviceProfile(
        [sdk](const std::u16string& phoneFolder, std::vector<FileSystemEntry>& entries) {
            return sdk->ListFolder(phoneFolder, entries);
        },
        [sdk](const std::u16string& phonePath, const std::u16string& pcPath) {
            return sdk->CopyFromPhone(phonePath, pcPath, nullptr);
        },
        m_memories, m_profile);
    return FX_OK;
}

bool FXAPI CZUVUDSource::QueryInterface(int32_t number, void** out) {
    // Each interface is a separate base with its own address, so the cast has to happen before the
    // pointer becomes void*. The root number goes through ISource, which gives it one fixed
    // address.
    return AnswerQueryInterface(number, out,
                                {{FX_IF_ROOT, static_cast<ISource*>(this)},
                                 {FX_IF_SOURCE, static_cast<ISource*>(this)},
                                 {FX_IF_SINK, static_cast<ISink*>(this)},
                                 {FX_IF_SINK_CAPABILITIES_PASSIVE, static_cast<ISinkCapabilitiesPassive*>(this)},
                                 // A phone without a profile has nowhere to keep logs.
                                 {FX_IF_LOGGER, m_profileLoaded ? static_cast<ILogger*>(this) : nullptr}});
}

int32_t FXAPI CZUVUDSource::AddRef() {
    m_refCount.Add();
    return 0;
}

int32_t FXAPI CZUVUDSource::Release() { return m_refCount.Release(this); }

FxResult FXAPI CZUVUDSource::EnumMediaItems(uint32_t typeFilter, IEnumMediaItem** out, bool flat) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!out || (typeFilter & ~FX_TYPE_FILTER_BITS) != 0) return FX_E_INVALIDARG;
        // Until the host has asked for a sink folder, the folders for media from outside are added
        // to the excluded ones. Asking later stops further merging but does not take out what an
        // earlier call merged.
        if (!m_sinkFolderAsked.load()) {
            auto& excluded = m_profile.excludedFolders;
            excluded.insert(excluded.end(), m_profile.extStoreFolders.begin(), m_profile.extStoreFolders.end());
            NormaliseFolderList(excluded);
        }
        CZUVUDEnumMediaItem::Params params;
        params.typeFilter = typeFilter;
        params.deviceId = m_deviceId;
        params.recursive = !flat;
        params.sdk = m_sdk;
        params.owner = static_cast<ISource*>(this);
        params.transferLog = m_logTarget.Get();
        // These point at the source's own vectors, not at copies, so a later merge or clear is
        // seen by an enumerator that still reads them. That is why enumerations of one source must
        // not overlap.
        params.mediaFolders = &m_profile.mediaFolders;
        params.excludedFolders = &m_profile.excludedFolders;
        params.filterByMediaFolders = !flat;
        Ref<CZUVUDEnumMediaItem> enumerator(CZUVUDEnumMediaItem::Create(params));
        if (!enumerator || !enumerator->Fill()) return FX_E_FAIL;
        *out = enumerator.Detach();
        return FX_OK;
    });
}

namespace {

// Walks every item of the filter and applies `act`; false from `act` ends the
// walk with the result it stored.
template <class Act>
FxResult ForEachItem(ISource* source, uint32_t typeFilter, Act act) {
    Ref<IEnumMediaItem> enumerator;
    if (const FxResult r = source->EnumMediaItems(typeFilter, enumerator.Put(), false); r != FX_OK) return r;
    MediaItemRecord record;
    std::memset(&record, 0, sizeof(record));
    record.tag = FX_MEDIA_ITEM_RECORD_TAG;
    record.size = FX_MEDIA_ITEM_RECORD_SIZE;
    FxResult result = FX_OK;
    FxResult next;
    while ((next = enumerator->Next(&record)) == FX_OK) {
        // Takes the item out of the record, so its reference is dropped at the end of each round
        // and the next call to Next starts with a null item field.
        const Ref<IMediaItem> item(std::exchange(record.item, nullptr));
        if (!act(item.Get(), result)) break;
    }
    // A walk that broke off (the phone gone, a folder that cannot be listed)
    // did not reach every item: that is no success.
    if (result == FX_OK && next != FX_OK && next != FX_E_NO_MORE_ITEMS) result = next;
    return result;
}

void FinalProgress(ProgressCallback progress) {
    if (!progress) return;
    ProgressInfo info{100, 0};
    progress(&info);
}

}  // namespace

FxResult FXAPI CZUVUDSource::CopyItems(uint32_t typeFilter, const FxChar* destination, int32_t* count,
                                       int32_t deleteAfterCopy, ProgressCallback progress) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!count) return FX_E_INVALIDARG;
        *count = 0;
        if (!destination) return FX_E_INVALIDARG;
        const FxResult result = ForEachItem(this, typeFilter, [&](IMediaItem* item, FxResult& stop) {
            const FxResult r = item->CopyTo(destination, deleteAfterCopy != 0, nullptr);
            if (r == FX_OK)
                ++*count;
            else if (r != FX_E_ALREADY_EXISTS) {
                stop = r;
                return false;
            }
            return true;
        });
        if (result != FX_OK) return result;
        FinalProgress(progress);
        return FX_OK;
    });
}

FxResult FXAPI CZUVUDSource::DeleteItems(uint32_t typeFilter, int32_t* count, ProgressCallback progress) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!count) return FX_E_INVALIDARG;
        *count = 0;
        // A failed deletion does not stop the walk and shows only as a lower count, so FX_OK does
        // not mean that every item is gone.
        const FxResult result = ForEachItem(this, typeFilter, [&](IMediaItem* item, FxResult&) {
            if (item->Delete() == FX_OK) ++*count;
            return true;
        });
        if (result != FX_OK) return result;
        FinalProgress(progress);
        return FX_OK;
    });
}

FxResult FXAPI CZUVUDSource::SourceReserved6(uint32_t, uint32_t) { return FX_E_NOTSUPPORTED; }

FxResult FXAPI CZUVUDSource::AttachLog(ITransferLog* log) {
    if (!m_profileLoaded) return FX_E_NOTSUPPORTED;
    if (!log) return FX_E_INVALIDARG;
    // Only enumerations started from now on get this log, since EnumMediaItems passes it along
    // when it creates the enumerator.
    m_logTarget = Ref<ITransferLog>::Share(log);
    log->OpenLog(plat::AsFx(m_deviceId.c_str()), plat::AsFx(u""));
    return FX_OK;
}

FxResult FXAPI CZUVUDSource::PutLogFile(const FxChar* pcPath) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!pcPath) return FX_E_INVALIDARG;
        return m_sdk && m_sdk->CopyToPhone(plat::FromFx(pcPath), m_profile.logFolder, nullptr) ? FX_OK : FX_E_FAIL;
    });
}

FxResult FXAPI CZUVUDSource::LoggerReserved5() { return FX_E_NOTSUPPORTED; }
FxResult FXAPI CZUVUDSource::SinkReserved3(uint32_t, uint32_t, uint32_t, uint32_t) { return FX_E_NOTSUPPORTED; }
FxResult FXAPI CZUVUDSource::SinkReserved4(uint32_t, uint32_t) { return FX_E_NOTSUPPORTED; }

FxResult FXAPI CZUVUDSource::PutFile(const FxChar* pcPath, const FxChar* destination, ProgressCallback progress,
                                     int32_t copyMode) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!pcPath || !destination) return FX_E_INVALIDARG;
        std::u16string path = plat::FromFx(destination, 259);

        // A label path ("Phone Memory (C)\...") becomes a phone path ("C:\...").
        size_t start = 0;
        while (start < path.size() && path[start] == u'\\') ++start;
        const size_t slash = path.find(u'\\', start);
        if (slash != std::u16string::npos && slash > 2 && path[slash - 1] == u')') {
            path[slash - 1] = u':';
            path.erase(0, slash - 2);
        }

        // The folder: the last component goes; a drive root keeps its backslash.
        const size_t last = path.rfind(u'\\');
        if (last == std::u16string::npos)
            path.clear();
        else if (last == 2 && path[1] == u':')
            path.resize(3);
        else
            path.resize(last);
        if (path.empty()) return FX_E_INVALIDARG;  // no phone folder to put the file in

        if (!m_sdk) return FX_E_FAIL;
        m_sdk->SetCopyFlags(copyMode == FX_COPY_REPLACE ? 0x20u : copyMode == FX_COPY_KEEP_BOTH ? 0x10u : 0u);
        if (m_sdk->CopyToPhone(plat::FromFx(pcPath), path, progress)) return FX_OK;
        return TranslateCopyToPhoneError(m_sdk->GetLibraryError());
    });
}

FxResult FXAPI CZUVUDSource::EnumAdvancedFileFormats(IEnumAdvancedFileFormat** out) {
    if (!out) return FX_E_INVALIDARG;
    // The enumerator's first reference passes to the caller; on failure the caller's pointer is
    // set to null.
    CZUVUDEnumAdvancedFileFormats* enumerator = CZUVUDEnumAdvancedFileFormats::Create();
    *out = enumerator;
    return enumerator ? FX_OK : FX_E_FAIL;
}

FxResult CZUVUDSource::GetSinkFolder(const std::u16string& folder, FxChar* buffer, uint32_t capacity) {
    // Recorded before the checks, so even a call that fails here changes what EnumMediaItems
    // excludes afterwards. An empty folder is reported ahead of a null buffer.
    m_sinkFolderAsked.store(true);
    if (folder.empty()) return FX_E_NOTSUPPORTED;
    if (!buffer) return FX_E_INVALIDARG;
    plat::CopyToFixed(buffer, capacity, folder);
    return FX_OK;
}

FxResult FXAPI CZUVUDSource::GetImageFolder(FxChar* buffer, uint32_t capacity) {
    return GetSinkFolder(m_profile.imageSinkFolder, buffer, capacity);
}
FxResult FXAPI CZUVUDSource::GetAudioFolder(FxChar* buffer, uint32_t capacity) {
    return GetSinkFolder(m_profile.audioSinkFolder, buffer, capacity);
}
FxResult FXAPI CZUVUDSource::GetVideoFolder(FxChar* buffer, uint32_t capacity) {
    return GetSinkFolder(m_profile.videoSinkFolder, buffer, capacity);
}
FxResult FXAPI CZUVUDSource::CapabilityReserved7(uint32_t, uint32_t) { return FX_E_NOTSUPPORTED; }
