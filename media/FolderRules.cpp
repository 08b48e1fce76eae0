#include "media/FolderRules.h"

#include <algorithm>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Unit `i` of text + "\" followed by its terminator.
char16_t WithSeparator(std::u16string_view text, size_t i) {
    if (i < text.size()) return text[i];
    return i == text.size() ? u'\\' : u'\0';
}

// Compares a + "\" with b + "\" over at most n units as _wcsnicmp does: A-Z
// fold to a-z, everything else by value, and a terminator met on both sides
// ends the comparison as equal.
bool EqualWithSeparatorNoCase(std::u16string_view a, std::u16string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAscii(WithSeparator(a, i));
        const char16_t y = FoldAscii(WithSeparator(b, i));
        if (x != y) return false;
        if (x == u'\0') return true;
    }
    return true;
}

}  // namespace

bool IsUnderAny(std::u16string_view path, const FolderList& folders) {
    for (const auto& folder : folders) {
        if (folder.size() > path.size()) continue;
        if (EqualWithSeparatorNoCase(path, folder, folder.size() + 1)) return true;
    }
    return false;
}

bool MatchesFolderSet(std::u16string_view path, const FolderList& folders, bool atOrUnder) {
    if (folders.empty()) return !atOrUnder;
    for (const auto& folder : folders) {
        if (atOrUnder && folder.size() > path.size()) continue;
        const size_t n = folder.size() < path.size() ? folder.size() + 1 : path.size() + 1;
        if (EqualWithSeparatorNoCase(path, folder, n)) return true;
    }
    return false;
}

bool FolderAllowed(std::u16string_view path, bool recursive, bool filterByMediaFolders, const FolderList& mediaFolders,
                   const FolderList& excludedFolders) {
    if (mediaFolders.empty() && excludedFolders.empty()) return true;
    if (IsUnderAny(path, excludedFolders)) return false;
    if (recursive && filterByMediaFolders) return MatchesFolderSet(path, mediaFolders, false);
    return true;
}

namespace {

// `entry` is `folder` itself or lies below it, a whole folder name at a time;
// case-sensitive, like the sort.
bool IsSameOrBelow(std::u16string_view entry, std::u16string_view folder) {
    if (!entry.starts_with(folder)) return false;
    return entry.size() == folder.size() || entry[folder.size()] == u'\\';
}

}  // namespace

void NormaliseFolderList(FolderList& folders) {
    std::sort(folders.begin(), folders.end());
    // After the sort, the entries that begin with a given text follow it in
    // one run. `chain` holds the kept entries that begin the current entry,
    // shortest first; a kept entry that does not begin the current one begins
    // no later one either, so it leaves the chain for good. Only the last of
    // the chain can cover the entry: were an earlier one to, the entry would
    // go on with a backslash after it, and so would the later chain member
    // that it begins with, which was then covered too and never kept.
    // (c:\a b sorts between c:\a and c:\a\x and leaves the chain before c:\a\x.)
    FolderList kept;
    kept.reserve(folders.size());
    std::vector<size_t> chain;  // indexes into `kept`
    for (auto& entry : folders) {
        while (!chain.empty() && !std::u16string_view(entry).starts_with(kept[chain.back()])) chain.pop_back();
        if (!chain.empty() && IsSameOrBelow(entry, kept[chain.back()])) continue;
        chain.push_back(kept.size());
        kept.push_back(std::move(entry));
    }
    folders = std::move(kept);
}
