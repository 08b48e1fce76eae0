// Loads the installed module through the installed interfaces and prints the
// name it gives, as ASCII.
#include <dlfcn.h>

#include <cstdio>

#include "host/FxHost.h"

int main() {
    void* module = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<FxPluginMainFn>(dlsym(module, FX_PLUGIN_ENTRY_NAME));
    IFxPlugin* plugin = nullptr;
    if (!entry || !entry(&plugin) || !plugin) {
        std::fprintf(stderr, "consumer: no plug-in object\n");
        return 1;
    }
    FxChar name[256] = {};
    plugin->GetName(name, 256);
    for (const FxChar* c = name; *c; ++c) std::putchar(*c < 128 ? static_cast<char>(*c) : '?');
    std::putchar('\n');
    plugin->Release();
    return 0;
}
