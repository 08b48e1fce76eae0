// CDUZAZIduduzi: the plug-in object that FxPluginMain hands out. It is the
// plug-in's identity (IFxPlugin), its source manager (ISourceManager) and its
// capabilities (ISourceManagerCapabilities). It holds nothing but its count:
// phones, the SDK thread and the listeners live in CSDKWrapper.
//
// Threading: any host thread may call it; the count is atomic. The operations
// that need the phone block the caller while the SDK thread works.
#pragma once

#include "host/FxHost.h"
#include "host/RefCount.h"

class CDUZAZIduduzi final : public IFxPlugin, public ISourceManager, public ISourceManagerCapabilities {
public:
    CDUZAZIduduzi() = default;
    CDUZAZIduduzi(const CDUZAZIduduzi&) = delete;
    CDUZAZIduduzi& operator=(const CDUZAZIduduzi&) = delete;

    // IFxBase
    bool FXAPI QueryInterface(int32_t number, void** out) override;
    int32_t FXAPI AddRef() override;
    int32_t FXAPI Release() override;

    // IFxPlugin
    void FXAPI GetName(FxChar* buffer, uint32_t capacity) override;
    uint32_t FXAPI GetFlags() override;
    GUID* FXAPI GetId(GUID* id) override;
    void* FXAPI Load() override;
    bool FXAPI Unload() override;

    // ISourceManager
    FxResult FXAPI Initialize() override;
    FxResult FXAPI EnumSources(IEnumSource** out) override;
    FxResult FXAPI CreateSource(const FxChar* deviceId, ISource** out) override;
    FxResult FXAPI AddListener(ISourceNotify* listener, uint32_t ignored) override;
    FxResult FXAPI RemoveListener(ISourceNotify* listener) override;
    FxResult FXAPI SetFileTypes(IFileTypeList* list) override;
    FxResult FXAPI Reserved(uint32_t value) override;

    // ISourceManagerCapabilities
    FxResult FXAPI GetPrimaryCapabilities(int32_t* value) override;
    FxResult FXAPI GetSecondaryCapabilities(int32_t* value) override;

private:
    ~CDUZAZIduduzi() = default;
    friend class RefCount;  // the last Release deletes through it

    RefCount m_refCount{0};
};
