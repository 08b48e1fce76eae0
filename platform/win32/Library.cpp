// Windows backend of library loading: LoadLibraryW's own search, which looks
// beside the program first.
#include "platform/Library.h"

#include <windows.h>

namespace plat {

void* LoadLibraryFile(std::u16string_view fileName) {
    const std::wstring name(fileName.begin(), fileName.end());
    return LoadLibraryW(name.c_str());
}

// A name whose pointer value is below 0x10000 is taken as an ordinal, as
// GetProcAddress does.
void* FindSymbol(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryFile(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace plat
