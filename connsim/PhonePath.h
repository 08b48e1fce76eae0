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
// folder is named by the letter, upper or lower case; a symbolic link is none).
std::filesystem::path MemoryRoot(const std::filesystem::path& phoneFolder, char drive);

// A name the phones' file systems refuse to create: one holding < > : " / \ |
// ? * or a control character, one ending with a dot or a blank, "." and "..".
bool IsRefusedName(std::u16string_view name);

// The entry of folder called name, with case ignored as on the phones' FAT
// and exFAT memories: the entry of exactly that name, else, of the entries
// whose names differ from it only in case, the first in byte order. status
// gets the entry's own status (links not followed).
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder, std::u16string_view name,
                                               std::filesystem::file_status* status = nullptr);

// The entry of folder called name (FindEntry) when it may be used: a
// symbolic link counts only when it leads to a file inside root.
std::optional<std::filesystem::path> ResolveChild(const std::filesystem::path& root,
                                                  const std::filesystem::path& folder, std::u16string_view name);

// The path of an existing entry root/names..., each name found as FindEntry
// finds it, or nothing when one is missing or is a symbolic link to a folder
// or to anything outside root.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root,
                                                   const std::vector<std::u16string>& names);

// The path of the phone file drive:\names...\fileName spelt exactly as asked,
// under the phone's folder (which is not empty): no element is looked up.
std::filesystem::path ExactPhonePath(const std::filesystem::path& phoneFolder, char drive,
                                     const std::vector<std::u16string>& names, std::u16string_view fileName);

// The symbolic link resolves to root or below it.
bool LinkStaysInside(const std::filesystem::path& root, const std::filesystem::path& link);

// True when path is root or below it (both canonical).
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace connsim
