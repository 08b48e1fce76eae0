// Loading a library by file name (LoadLibraryW). On POSIX a Windows file name
// "X.dll" maps to the shared object "libX.so", found by the dynamic loader's
// ordinary search.
#pragma once

#include <string>
#include <string_view>

namespace plat {

void* LoadLibraryFile(std::u16string_view fileName);
void* FindSymbol(void* library, const char* name);
void FreeLibraryFile(void* library);

// The POSIX file name the loader is asked for ("ConnAPI.dll" -> "libConnAPI.so").
std::string PosixLibraryName(std::u16string_view fileName);

}  // namespace plat
