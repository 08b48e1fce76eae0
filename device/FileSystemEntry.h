// One entry of a phone folder listing, as the device layer hands it up. A
// header of its own: the layers that only read listings need nothing else of
// the device access service.
#pragma once

#include <cstdint>
#include <string>

#include "host/FxTypes.h"

constexpr int32_t ENTRY_KIND_FILE = 1;
constexpr int32_t ENTRY_KIND_FOLDER = 2;

struct FileSystemEntry {
    int32_t kind = ENTRY_KIND_FILE;
    std::u16string name;
    uint32_t size = 0;
    FILETIME modified{0, 0};
};
