// The host's file types: module-wide, ordered, replaced whole by SetFileTypes
// and searched in order by the media walk. Not locked: the host must not
// replace it while a media enumeration reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileTypeEntry {
    std::u16string extension;  // without the dot, or "*"
    uint32_t typeBits = 0;
};

// Holds 30 empty entries until the host sets its types.
std::vector<FileTypeEntry>& FileTypeTable();

struct IFileTypeList;
// Replaces the table with what the host's list yields.
uint32_t SetFileTypesFrom(IFileTypeList* list);
