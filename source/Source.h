// CZUVUDSource: one opened phone as the host sees it. Its reading side
// enumerates, copies and deletes the phone's media (ISource); its writing side
// puts files (ISink) and log files (ILogger) into the phone's folders and tells
// the host where they belong (ISinkCapabilitiesPassive).
//
// Threading: any host thread may call it; the count is atomic. Every phone
// access is a request that blocks the caller. The folder lists are written only
// by Init and EnumMediaItems; the host must not run EnumMediaItems while
// another enumeration of the same source is in progress.
//
// Lifetime: the host owns it; it also stands in the live-source list, from
// which Unload destroys it whatever its count. What it held is released then;
// the object itself goes with the last Release, so that enumerators and items
// the host still holds can let go of it safely.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/FxHost.h"
#include "host/Ref.h"
#include "host/RefCount.h"
#include "source/Capability.h"
#include "source/DeviceProfile.h"
#include "source/LiveSources.h"

class CSDKWrapper;

class CZUVUDSource final : public ISource,
                           public ILogger,
                           public ISink,
                           public ISinkCapabilitiesPassive,
                           public LiveSource {
public:
    // A new source with one reference, listed as live; null when memory is short.
    static CZUVUDSource* Create(const std::u16string& deviceId);

    FxResult Init();

    // IFxBase (one implementation for all four interfaces)
    bool FXAPI QueryInterface(int32_t number, void** out) override;
    int32_t FXAPI AddRef() override;
    int32_t FXAPI Release() override;

    // ISource
    FxResult FXAPI EnumMediaItems(uint32_t typeFilter, IEnumMediaItem** out, bool flat) override;
    FxResult FXAPI CopyItems(uint32_t typeFilter, const FxChar* destination, int32_t* count, int32_t deleteAfterCopy,
                             ProgressCallback progress) override;
    FxResult FXAPI DeleteItems(uint32_t typeFilter, int32_t* count, ProgressCallback progress) override;
    FxResult FXAPI SourceReserved6(uint32_t, uint32_t) override;

    // ILogger
    FxResult FXAPI AttachLog(ITransferLog* log) override;
    FxResult FXAPI PutLogFile(const FxChar* pcPath) override;
    FxResult FXAPI LoggerReserved5() override;

    // ISink
    FxResult FXAPI SinkReserved3(uint32_t, uint32_t, uint32_t, uint32_t) override;
    FxResult FXAPI SinkReserved4(uint32_t, uint32_t) override;
    FxResult FXAPI PutFile(const FxChar* pcPath, const FxChar* destination, ProgressCallback progress,
                           int32_t copyMode) override;

    // ISinkCapabilitiesPassive
    FxResult FXAPI EnumAdvancedFileFormats(IEnumAdvancedFileFormat** out) override;
    FxResult FXAPI GetImageFolder(FxChar* buffer, uint32_t capacity) override;
    FxResult FXAPI GetAudioFolder(FxChar* buffer, uint32_t capacity) override;
    FxResult FXAPI GetVideoFolder(FxChar* buffer, uint32_t capacity) override;
    FxResult FXAPI CapabilityReserved7(uint32_t, uint32_t) override;

    // LiveSource
    void DestroyLeaked() override;

    const std::vector<MemoryInfo>& Memories() const { return m_memories; }
    const DeviceProfile& Profile() const { return m_profile; }
    bool ProfileLoaded() const { return m_profileLoaded; }

private:
    explicit CZUVUDSource(const std::u16string& deviceId);
    ~CZUVUDSource();
    friend class RefCount;  // the last Release deletes through it

    // What the destructor releases; once only.
    void ReleaseHeld();
    FxResult GetSinkFolder(const std::u16string& folder, FxChar* buffer, uint32_t capacity);

    std::u16string m_deviceId;
    RefCount m_refCount{1};
    CSDKWrapper* m_sdk = nullptr;
    Ref<ITransferLog> m_logTarget;
    DeviceProfile m_profile;
    std::vector<MemoryInfo> m_memories;
    bool m_profileLoaded = false;
    std::atomic<bool> m_sinkFolderAsked{false};
    bool m_released = false;
};

// The phone's memories from its capability object: the fetch through the
// device service, then the parse.
bool ReadMemories(CSDKWrapper* sdk, std::vector<MemoryInfo>& memories);

// The result code for a library error of a copy to the phone.
FxResult TranslateCopyToPhoneError(uint32_t libraryError);
