// Library paths ("\\C:\Data\Images") and what they name on a device: a
// storage by its memory letter and the folders below its base folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace conngp {

struct DevicePath {
    bool top = false;    // "\\" alone: the device's top level, whose folders are its memories
    size_t storage = 0;  // index of the memory: C: 0, E: 1, F: 2, ...
    std::vector<std::u16string> names;
};

// Two leading backslashes, then nothing or a memory and names. Runs of
// backslashes count as one and a trailing one is allowed. Nothing when the
// text is not such a path or a name in it is not a plain name.
std::optional<DevicePath> ParseDevicePath(std::u16string_view text);

// A single name that can stand in a path on both sides: not empty, not "."
// or "..", without separators, ':' or control characters.
bool IsPlainName(std::u16string_view name);

// The memory letter of a storage index (C, E, F, ... Z); 0 past Z.
char16_t MemoryLetter(size_t storage);

// The folder on the device: the storage's base folder and the names, in
// libgphoto2's form ("/store_00010001/DCIM").
std::string GphotoFolder(const std::string& baseFolder, const std::vector<std::u16string>& names);

}  // namespace conngp
