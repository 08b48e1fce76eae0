/*
 * Loads shared libraries through dlopen, turning a bare Windows name such as Foo.DLL into
 * libFoo.so first.
 */
#include "platform/Library.h"

#include <dlfcn.h>

#include "platform/Text.h"

namespace plat {

std::string PosixLibraryName(std::u16string_view fileName) {
    std::string name = ToUtf8(fileName);
    if (name.find('/') != std::string::npos) return name;  // a path is taken as it is
    const std::string lower = ToUtf8(AsciiLower(fileName));
    // The suffix is matched on the lowered copy, but the stem keeps its own case. A name that is
    // only ".dll" stays unchanged.
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
        return "lib" + name.substr(0, name.size() - 4) + ".so";
    return name;
}

void* LoadLibraryFile(std::u16string_view fileName) {
    const std::string name = PosixLibraryName(fileName);
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void FreeLibraryFile(void* library) {
    if (library) dlclose(library);
}

}  // namespace plat
