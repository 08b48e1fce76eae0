#include "plugin/DUZAZIduduzi.h"

#include <cstring>

#include "device/SDKWrapper.h"
#include "platform/HostBoundary.h"
#include "host/PluginConstants.h"
#include "host/QueryInterface.h"
#include "host/Ref.h"
#include "media/FileTypeTable.h"
#include "platform/Library.h"
#include "platform/Text.h"
#include "plugin/EnumSource.h"
#include "plugin/SourceFactory.h"
#include "source/LiveSources.h"

bool FXAPI CDUZAZIduduzi::QueryInterface(int32_t number, void** out) {
    return AnswerQueryInterface(number, out,
                                {{FX_IF_ROOT, static_cast<ISourceManager*>(this)},
                                 {FX_IF_SOURCE_MANAGER, static_cast<ISourceManager*>(this)},
                                 {FX_IF_PLUGIN, static_cast<IFxPlugin*>(this)},
                                 {FX_IF_SOURCE_MANAGER_CAPABILITIES, static_cast<ISourceManagerCapabilities*>(this)}});
}

int32_t FXAPI CDUZAZIduduzi::AddRef() { return m_refCount.Add(); }

int32_t FXAPI CDUZAZIduduzi::Release() { return m_refCount.Release(this); }

void FXAPI CDUZAZIduduzi::GetName(FxChar* buffer, uint32_t capacity) {
    plat::Guarded([&] {
        if (!buffer) return;
        // The copy is bounded by the smaller of the host's capacity and 260: 64 stays 64, 1000
        // becomes 260.
        plat::CopyToFixed(buffer, capacity < 260 ? capacity : 260, PLUGIN_DISPLAY_NAME);
    });
}

uint32_t FXAPI CDUZAZIduduzi::GetFlags() { return PLUGIN_FLAGS; }

GUID* FXAPI CDUZAZIduduzi::GetId(GUID* id) {
    if (id) std::memcpy(id, &PLUGIN_ID, sizeof(GUID));
    return id;
}

void* FXAPI CDUZAZIduduzi::Load() {
    return plat::Guarded(static_cast<void*>(nullptr),
                         [&]() -> void* { return plat::LoadLibraryFile(CONNECTIVITY_LIBRARY_FILE); });
}

bool FXAPI CDUZAZIduduzi::Unload() {
    return plat::Guarded(false, [&]() -> bool {
        // Sources go first, while the device service has not yet been shut down.
        ReleaseLeakedSources();
        (void)CSDKWrapper::Shutdown();  // always completes
        return true;
    });
}

FxResult FXAPI CDUZAZIduduzi::Initialize() {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        CSDKWrapper* service = CSDKWrapper::Instance();
        // The && binds before the ?:, so a missing service gives FX_E_FAIL without Start being
        // called.
        return service && service->Start() ? FX_OK : FX_E_FAIL;
    });
}

FxResult FXAPI CDUZAZIduduzi::EnumSources(IEnumSource** out) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (!out) return FX_E_INVALIDARG;
        Ref<CZUVUDEnumSource> enumerator(CZUVUDEnumSource::Create());
        // A failed fill returns before Detach, so the caller's pointer is written only for a
        // filled enumerator.
        if (!enumerator || !enumerator->Fill()) return FX_E_FAIL;
        *out = enumerator.Detach();
        return FX_OK;
    });
}

FxResult FXAPI CDUZAZIduduzi::CreateSource(const FxChar* deviceId, ISource** out) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult { return CreateSourceFor(deviceId, out); });
}

FxResult FXAPI CDUZAZIduduzi::AddListener(ISourceNotify* listener, uint32_t) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (CSDKWrapper* service = CSDKWrapper::Instance()) (void)service->AddListener(listener);  // cannot fail
        return FX_OK;
    });
}

FxResult FXAPI CDUZAZIduduzi::RemoveListener(ISourceNotify* listener) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult {
        if (CSDKWrapper* service = CSDKWrapper::Instance())
            (void)service->RemoveListener(listener);  // a listener never added is no error
        return FX_OK;
    });
}

FxResult FXAPI CDUZAZIduduzi::SetFileTypes(IFileTypeList* list) {
    return plat::Guarded(FX_E_FAIL, [&]() -> FxResult { return SetFileTypesFrom(list); });
}

FxResult FXAPI CDUZAZIduduzi::Reserved(uint32_t) { return FX_E_NOTSUPPORTED; }

FxResult FXAPI CDUZAZIduduzi::GetPrimaryCapabilities(int32_t* value) {
    if (!value) return FX_E_INVALIDARG;
    *value = PRIMARY_CAPABILITIES;
    return FX_OK;
}

FxResult FXAPI CDUZAZIduduzi::GetSecondaryCapabilities(int32_t* value) {
    if (!value) return FX_E_INVALIDARG;
    *value = SECONDARY_CAPABILITIES;
    return FX_OK;
}
