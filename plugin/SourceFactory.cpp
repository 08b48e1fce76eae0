#include "plugin/SourceFactory.h"

#include "platform/Text.h"
#include "source/Source.h"

FxResult CreateSourceFor(const FxChar* deviceId, ISource** out) {
    if (!out) return FX_E_INVALIDARG;
    *out = nullptr;
    CZUVUDSource* source = CZUVUDSource::Create(plat::FromFx(deviceId));
    if (!source) return FX_E_FAIL;
    if (source->Init() != FX_OK) {
        source->Release();
        return FX_E_FAIL;
    }
    *out = source;
    return FX_OK;
}
