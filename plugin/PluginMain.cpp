// The module's only export.
#include <new>

#include "host/FxHost.h"
#include "platform/HostBoundary.h"
#include "plugin/DUZAZIduduzi.h"

#if defined(_WIN32)
#define FX_EXPORT
#else
#define FX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FX_EXPORT bool FXCDECL FxPluginMain(IFxPlugin** out) {
    return plat::Guarded(false, [&]() -> bool {
        if (!out) return false;
        auto* plugin = new (std::nothrow) CDUZAZIduduzi();
        if (!plugin) return false;
        IFxPlugin* handed = plugin;
        // The count starts at 0, so this call creates the reference the host receives; without it
        // the host's matching Release would have nothing to drop.
        handed->AddRef();
        *out = handed;
        return true;
    });
}
