// Library paths ("\\" followed by a phone path such as C:\Data\a.jpg) and
// their resolution inside a phone folder. Every name comes from outside: a
// path that is not plainly inside one memory folder is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connsim {

struct LibraryPath {
    bool root = true;  // "\\" alone: the phone's top level
    char drive = 0;    // upper-case letter of the memory
    std::vector<std::u16string> names;
    bool trailingSeparator = false;
};

// Exactly two backslashes, then nothing or a drive "X:" and names separated by
// backslashes (runs of backslashes count as one). Names "." and "..", and
// names holding '/', ':' or control characters, refuse the whole path.
std::optional<LibraryPath> ParseLibraryPath(std::u16string_view text);

// A single element that may name a file inside a phone folder.
bool IsPlainName(std::u16string_view name);

// The memory folder for a drive letter, empty when the phone has none (the
// folder is named by the letter, upper or lower case).
std::filesystem::path MemoryRoot(const std::filesystem::path& phoneFolder, char drive);

// The path of an existing entry root/names..., or nothing when it is missing
// or a symbolic link on the way leads outside root.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root,
                                                   const std::vector<std::u16string>& names);

// The symbolic link resolves to root or below it.
bool LinkStaysInside(const std::filesystem::path& root, const std::filesystem::path& link);

// True when path is root or below it (both canonical).
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace connsim
