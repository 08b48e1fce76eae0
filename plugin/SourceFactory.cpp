#include "plugin/SourceFactory.h"

// The source object arrives with its own module; until then no phone opens.
FxResult CreateSourceFor(const FxChar*, ISource** out) {
    if (!out) return FX_E_INVALIDARG;
    *out = nullptr;
    return FX_E_FAIL;
}
