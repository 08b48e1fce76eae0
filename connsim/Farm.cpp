#include "connsim/Farm.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "connsim/FileIo.h"
#include "connsim/Text.h"

namespace connsim {

namespace {

// Far more than any description holds; a file beyond it is no description.
constexpr uint64_t kMaxDescriptionBytes = 1 << 20;

// The whole text must be decimal digits. from_chars stops at the first other character, so "12x"
// ends early and is refused, as are a sign, an empty text and a value above 64 bits.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Any other word gives nothing, so the caller can keep the value it has.
std::optional<bool> ParseYesNo(std::string_view text) {
    for (const char* yes : {"yes", "true", "1", "on"})
        if (AsciiEqualNoCase(text, std::string_view(yes))) return true;
    for (const char* no : {"no", "false", "0", "off"})
        if (AsciiEqualNoCase(text, std::string_view(no))) return false;
    return std::nullopt;
}

}  // namespace

PhoneDescription ParseDescription(std::string_view text, std::u16string_view folderName) {
    PhoneDescription d;
    bool haveIdentifier = false;
    // A UTF-8 byte order mark would otherwise become part of the first key, which would then match
    // none of the names below.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Only the first '=' separates, so "name=A=B" names the phone "A=B".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (AsciiEqualNoCase(key, std::string_view("identifier"))) {
            d.identifier = FromUtf8(value);
            // The last identifier line decides: an empty one after a filled one brings back the
            // folder name.
            haveIdentifier = !d.identifier.empty();
        } else if (AsciiEqualNoCase(key, std::string_view("name"))) {
            d.name = FromUtf8(value);
        } else if (AsciiEqualNoCase(key, std::string_view("connection"))) {
            // A number above 255 or no number at all leaves the kind as it was, 2 by default.
            if (auto n = ParseNumber(value); n && *n <= 0xFF) d.connectionKind = static_cast<uint32_t>(*n);
        } else if (AsciiEqualNoCase(key, std::string_view("listed"))) {
            if (auto b = ParseYesNo(value)) d.listed = *b;
        } else if (AsciiEqualNoCase(key, std::string_view("quota"))) {
            // Unlike the settings above, an unreadable value here clears a quota set by an earlier
            // line.
            d.quota = ParseNumber(value);
        }
    }
    if (!haveIdentifier) d.identifier = std::u16string(folderName);
    return d;
}

std::vector<FarmPhone> ScanFarm(const std::filesystem::path& farm, const std::vector<FarmPhone>& previous) {
    namespace fs = std::filesystem;
    std::vector<FarmPhone> phones;
    if (farm.empty()) return phones;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(farm, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sec;
        // A link to a folder is no phone: a phone's folders are its own.
        if (it->is_directory(sec) && !it->is_symlink(sec)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    std::set<std::u16string> seen;
    for (const fs::path& folder : folders) {
        // Read without waiting: a FIFO in the description's place would
        // hold every scan, and with it the library, for ever.
        std::string text;
        if (ReadWholeFile(folder / kDescriptionFile, kMaxDescriptionBytes, text) != IoStatus::Ok) continue;
        FarmPhone phone;
        if (text.empty()) {
            const auto was =
                std::find_if(previous.begin(), previous.end(), [&](const FarmPhone& p) { return p.folder == folder; });
            if (was == previous.end()) continue;
            phone = *was;
        } else {
            phone = {ParseDescription(text, PathToUtf16(folder.filename())), folder};
        }
        if (!seen.insert(phone.description.identifier).second) continue;
        phones.push_back(std::move(phone));
    }
    return phones;
}

std::vector<char> MemoryLetters(const std::filesystem::path& phoneFolder) {
    namespace fs = std::filesystem;
    std::vector<char> letters;
    if (phoneFolder.empty()) return letters;
    std::error_code ec;
    for (fs::directory_iterator it(phoneFolder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().native();
        if (name.size() != 1) continue;
        char c = static_cast<char>(name[0]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') continue;
        std::error_code sec;
        if (!it->is_directory(sec) || it->is_symlink(sec)) continue;  // a link is no memory (MemoryRoot)
        if (std::find(letters.begin(), letters.end(), c) == letters.end()) letters.push_back(c);
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

}  // namespace connsim
