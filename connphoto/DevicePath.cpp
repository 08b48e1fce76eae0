/*
 * Turns a library path into a storage index and a list of names, and those names into a folder
 * path on the device. Parsing checks each name with IsPlainName(), so a parsed path cannot climb
 * with ".." or hide a separator. Letters and indexes convert both ways through one shared table.
 */
#include "connphoto/DevicePath.h"

#include "connphoto/Text.h"

namespace conngp {

namespace {

// The position is the storage index; A, B and D are left out, so a path naming them is refused.
constexpr char16_t kLetters[] = u"CEFGHIJKLMNOPQRSTUVWXYZ";

std::optional<size_t> StorageOf(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    for (size_t i = 0; kLetters[i]; ++i)
        if (kLetters[i] == letter) return i;
    return std::nullopt;
}

}  // namespace

bool IsPlainName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (const char16_t c : name)
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':') return false;
    return true;
}

// The array holds 23 letters and a terminator: 48 bytes / 2 - 1 = 23, so index 22 gives Z and 23
// gives 0.
char16_t MemoryLetter(size_t storage) { return storage < sizeof kLetters / 2 - 1 ? kLetters[storage] : 0; }

std::optional<DevicePath> ParseDevicePath(std::u16string_view text) {
    if (text.size() < 2 || text[0] != u'\\' || text[1] != u'\\') return std::nullopt;
    text.remove_prefix(2);
    DevicePath path;
    if (text.empty()) {
        path.top = true;
        return path;
    }
    if (text.size() < 2 || text[1] != u':') return std::nullopt;
    const auto storage = StorageOf(text[0]);
    if (!storage) return std::nullopt;
    path.storage = *storage;
    text.remove_prefix(2);
    // "\\C:" alone is the memory itself, but "\\C:Data" is refused.
    if (!text.empty() && text[0] != u'\\') return std::nullopt;
    while (!text.empty()) {
        const size_t start = text.find_first_not_of(u'\\');
        if (start == std::u16string_view::npos) break;
        text.remove_prefix(start);
        const size_t end = text.find(u'\\');
        const std::u16string_view name = text.substr(0, end);
        if (!IsPlainName(name)) return std::nullopt;
        path.names.emplace_back(name);
        // The separator stays in text, for the next round to skip along with any run of them.
        text.remove_prefix(end == std::u16string_view::npos ? text.size() : end);
    }
    return path;
}

std::string GphotoFolder(const std::string& baseFolder, const std::vector<std::u16string>& names) {
    std::string folder = baseFolder.empty() ? "/" : baseFolder;
    for (const std::u16string& name : names) {
        if (folder.back() != '/') folder.push_back('/');
        folder += ToUtf8(name);
    }
    return folder;
}

}  // namespace conngp
