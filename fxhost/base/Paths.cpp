/*
 * Maps phone paths to host paths and makes the temporary names under which files are written
 * before they get their final ones. A phone path is split at its backslashes, each part is
 * checked, and the parts are joined as UTF-8 text that can then be put below a folder. A partial
 * name holds the process number and a counter shared by the whole process, so the name alone later
 * tells whose it was and whether that process still runs. Whole-file writes use a random temporary
 * beside the target instead and rename it into place.
 */
#include "fxhost/base/Paths.h"

#include <atomic>
#include <fstream>
#include <random>
#include <vector>

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace {

#if defined(_WIN32)
// Windows takes these names as devices whatever extension follows, so only the text before the
// first dot counts, lower-cased and without trailing spaces: "NUL.txt" and "com1 .log" both match,
// "com10" does not.
bool IsDeviceName(FxStringView name) {
    std::string stem = AsciiLower(ToUtf8(name.substr(0, name.find(u'.'))));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* n : {"con", "prn", "aux", "nul"})
        if (stem == n) return true;
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}
#endif

}  // namespace

// Sets `why` only when it returns false. The empty name goes first, as the later checks read the
// last character.
bool IsSafeComponent(FxStringView name, std::string& why) {
    if (name.empty()) {
        why = "an empty name";
        return false;
    }
    // Either name would make the path point at the folder itself or its parent instead of an entry
    // in it.
    if ((name.size() == 1 && name[0] == '.') || (name.size() == 2 && name[0] == '.' && name[1] == '.')) {
        why = "the name \"" + ToUtf8(name) + "\"";
        return false;
    }
    for (FxChar c : name) {
        const auto u = static_cast<uint16_t>(c);
        if (u < 0x20 || u == 0x7F) {
            why = "a control character in the name";
            return false;
        }
        // A separator inside one part would turn it into several levels on the host.
        if (u == '/' || u == '\\' || u == ':') {
            why = std::string("a \"") + static_cast<char>(u) + "\" in the name";
            return false;
        }
#if defined(_WIN32)
        if (u == '<' || u == '>' || u == '"' || u == '|' || u == '?' || u == '*') {
            why = std::string("a \"") + static_cast<char>(u) + "\" in the name";
            return false;
        }
#endif
    }
    // Valid UTF-16: every surrogate in a pair, high then low.
    bool valid = true;
    // A high surrogate followed by a low one is skipped as a pair, so D83D DE00 passes. A low one
    // met on its own, or a high one at the end, has no UTF-8 form and is refused.
    for (size_t i = 0; i < name.size() && valid; ++i) {
        const auto u = static_cast<uint16_t>(name[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() && static_cast<uint16_t>(name[i + 1]) >= 0xDC00 &&
            static_cast<uint16_t>(name[i + 1]) <= 0xDFFF)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            valid = false;
    }
    if (!valid) {
        why = "a name that is not valid UTF-16";
        return false;
    }
#if defined(_WIN32)
    // Windows drops these endings when it opens a path, so "a." and "a" would be the same file.
    if (name.back() == u'.' || name.back() == u' ') {
        why = "a name ending in a dot or a space";
        return false;
    }
    if (IsDeviceName(name)) {
        why = "a Windows device name";
        return false;
    }
#endif
    return true;
}

// "C:\Data\a.jpg" becomes "C/Data/a.jpg" where the separator is a slash. A leading, doubled or
// trailing backslash yields an empty part and is refused. After a false return `out` may hold the
// parts mapped so far.
bool MapPhonePathText(FxStringView phonePath, std::string& out, std::string& why) {
    // Joined as text: the plan maps every file.
#if defined(_WIN32)
    constexpr char kSeparator = '\\';
#else
    constexpr char kSeparator = '/';
#endif
    out.clear();
    out.reserve(phonePath.size() + 8);
    size_t parts = 0, start = 0;
    for (;;) {
        const size_t sep = phonePath.find(static_cast<FxChar>('\\'), start);
        const FxStringView part = phonePath.substr(start, sep == FxStringView::npos ? FxStringView::npos : sep - start);
        if (parts > 0) out += kSeparator;
        // Only the first part may be a drive. Its letter is kept in its own case and the colon
        // dropped, since IsSafeComponent would refuse it.
        if (parts == 0 && part.size() == 2 && part[1] == static_cast<FxChar>(':') &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
            out += static_cast<char>(part[0]);
        } else {
            std::string reason;
            if (!IsSafeComponent(part, reason)) {
                why = "unsafe phone path \"" + ToUtf8(phonePath) + "\": " + reason;
                return false;
            }
            out += ToUtf8(part);
        }
        ++parts;
        if (sep == FxStringView::npos) break;
        start = sep + 1;
    }
    // A single part, such as "C:" alone, is a drive or a bare name without a folder.
    if (parts < 2) {
        why = "phone path \"" + ToUtf8(phonePath) + "\" names no file";
        return false;
    }
    return true;
}

bool MapPhonePath(FxStringView phonePath, std::filesystem::path& relative, std::string& why) {
    std::string text;
    if (!MapPhonePathText(phonePath, text, why)) return false;
    relative = PathFromUtf8(text);
    return true;
}

// Plain text joining, so `relative` must already be a mapped path: nothing is checked here. An
// empty folder adds no separator, which keeps the result relative.
std::filesystem::path JoinBelow(const std::filesystem::path& folder, std::string_view relative) {
    std::filesystem::path::string_type text;
    text.reserve(folder.native().size() + relative.size() + 1);
    text = folder.native();
#if defined(_WIN32)
    if (!text.empty() && text.back() != L'\\' && text.back() != L'/') text += L'\\';
    text += FromUtf8(relative);
#else
    if (!text.empty() && text.back() != '/') text += '/';
    text += relative;
#endif
    return std::filesystem::path(std::move(text));
}

namespace {
// The process's number is asked once: the import makes a name for each file.
const std::string& PartialPrefix() {
    static const std::string prefix = ".fx" + std::to_string(ProcessId()) + "-";
    return prefix;
}
// Atomic, so that threads asking at the same time get different numbers.
std::atomic<unsigned> g_nextPartial{0};
}  // namespace

std::string PartialFileNameText() {
    // The final name is not part of it: a name of NAME_MAX bytes must fit.
    const std::string& prefix = PartialPrefix();
    std::string name;
    name.reserve(prefix.size() + 16);
    name += prefix;
    name += std::to_string(g_nextPartial.fetch_add(1));
    name += ".part";
    return name;
}

std::filesystem::path PartialFileName() { return std::filesystem::path(PartialFileNameText()); }

// With the prefix ".fx1234-" and the counter at 10 this is 8 + 2 + 5 = 15, the 5 being ".part". It
// reserves no number: another thread may take that name first.
size_t NextPartialFileNameSize() {
    size_t digits = 1;
    for (unsigned n = g_nextPartial.load(); n >= 10; n /= 10) ++digits;
    return PartialPrefix().size() + digits + 5;
}

std::filesystem::path PartialName(const std::filesystem::path& finalPath) {
    return finalPath.parent_path() / PartialFileName();
}

namespace {
// The process of a partial name; empty when the name is not one.
std::string_view PartialOwner(std::string_view n) {
    // The length test comes first because the subtractions below would wrap on a shorter name.
    if (n.size() < 9 || n.compare(0, 3, ".fx") != 0 || n.compare(n.size() - 5, 5, ".part") != 0) return {};
    // For ".fx12-3.part" this is "12-3", and the owner is "12". The result is a view into `n`,
    // which must outlive it.
    const std::string_view middle = n.substr(3, n.size() - 8);
    const size_t dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return {};
    for (size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9')) return {};
    return middle.substr(0, dash);
}
}  // namespace

bool IsPartialName(const std::filesystem::path& name) { return IsPartialFileName(name.filename().string()); }

bool IsPartialFileName(std::string_view name) { return !PartialOwner(name).empty(); }

// This process's own partial files are never stale, even those it has finished with.
bool IsStalePartial(const std::filesystem::path& name) {
    const std::string file = name.filename().string();
    const std::string owner(PartialOwner(file));
    if (owner.empty() || owner.size() > 10 || owner == std::to_string(ProcessId())) return false;
    // Another import whose DEST overlaps this one may still be writing it.
    return !ProcessRuns(std::stoul(owner));
}

bool WriteFileWhole(const std::filesystem::path& file, const std::function<void(std::ostream&)>& fill,
                    std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failure here is not reported at once; it shows when the temporary cannot be opened.
    if (!file.parent_path().empty()) fs::create_directories(file.parent_path(), ec);
    fs::path temporary = file;
    // In pieces: GCC 12 warns falsely (-Wrestrict) on "." + a temporary string.
    temporary += ".";
    temporary += std::to_string(std::random_device{}());
    temporary += ".part";
    AddPartialFile(temporary);
    // Runs on every way out, and is declared after `temporary` so that the path still exists when
    // it does.
    const struct Forget {
        const fs::path& path;
        ~Forget() { DropPartialFile(path); }
    } forget{temporary};
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) fill(out);
        // Closed before the test, since buffered data may fail to reach the disk only now.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            error = "cannot write " + PathToUtf8(file);
            return false;
        }
    }
    // Same folder, so the finished file takes the name without its contents being copied.
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot write " + PathToUtf8(file) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace fxhost
