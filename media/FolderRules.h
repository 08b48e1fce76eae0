// Decisions taken from a phone's folder lists: which subfolders a walk enters,
// which files belong to the media folders, and the normal form of a list.
// Pure functions; they hold no state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Full phone paths ("C:\data\images"), no trailing backslash.
using FolderList = std::vector<std::u16string>;

// The path equals a listed folder or lies below one (case of A-Z ignored).
bool IsUnderAny(std::u16string_view path, const FolderList& folders);

// atOrUnder false: the path and a listed folder lie on one branch (equal,
// below it, or on the way down to it); an empty list answers true.
// atOrUnder true: as IsUnderAny; an empty list answers false.
bool MatchesFolderSet(std::u16string_view path, const FolderList& folders, bool atOrUnder);

// Whether a walk may queue and show the subfolder at `path`. Excluded folders
// always win; only a recursive walk filtered by the media folders is kept to
// the branches that lead to or lie in a media folder.
bool FolderAllowed(std::u16string_view path, bool recursive, bool filterByMediaFolders, const FolderList& mediaFolders,
                   const FolderList& excludedFolders);

// Sorts by code unit (case-sensitive) and drops every entry that repeats a
// kept one or lies below it, by whole folder names as the rules above test
// them: c:\a drops c:\a\x but keeps c:\ab, which the rules never count as
// under c:\a. O(n log n): a profile may list hundreds of thousands.
void NormaliseFolderList(FolderList& folders);
