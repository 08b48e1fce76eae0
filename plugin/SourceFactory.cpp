/*
 * Hands over a source only once creation and Init have both succeeded; on either failure the
 * caller's pointer is left null.
 */
#include "plugin/SourceFactory.h"

#include "platform/HostBoundary.h"
#include "host/Ref.h"
#include "platform/Text.h"
#include "source/Source.h"

FxResult CreateSourceFor(const FxChar* deviceId, ISource** out) {
    if (!out) return FX_E_INVALIDARG;
    *out = nullptr;
    Ref<CZUVUDSource> source(CZUVUDSource::Create(plat::FromFx(deviceId)));
    if (!source || source->Init() != FX_OK) return FX_E_FAIL;
    *out = source.Detach();
    return FX_OK;
}
