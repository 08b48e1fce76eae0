#include "connsim/PhonePath.h"

#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

bool IsPlainName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':') return false;
    return true;
}

std::optional<LibraryPath> ParseLibraryPath(std::u16string_view text) {
    if (text.size() < 2 || text[0] != u'\\' || text[1] != u'\\') return std::nullopt;
    text.remove_prefix(2);
    LibraryPath path;
    if (text.empty()) return path;
    if (text.size() < 2 || text[1] != u':') return std::nullopt;
    char16_t d = text[0];
    if (d >= u'a' && d <= u'z') d = static_cast<char16_t>(d - u'a' + u'A');
    if (d < u'A' || d > u'Z') return std::nullopt;
    path.root = false;
    path.drive = static_cast<char>(d);
    text.remove_prefix(2);
    // A drive alone is a valid path, but C:Data, with no separator after the colon, is refused.
    if (!text.empty() && text[0] != u'\\') return std::nullopt;
    path.trailingSeparator = !text.empty() && text.back() == u'\\';
    while (!text.empty()) {
        const size_t sep = text.find(u'\\');
        const std::u16string_view name = text.substr(0, sep);
        // With \Data\\a.jpg left, the rounds give an empty name, Data, another empty name and
        // a.jpg; the empty ones are skipped below.
        text = sep == std::u16string_view::npos ? std::u16string_view() : text.substr(sep + 1);
        if (name.empty()) continue;
        if (!IsPlainName(name)) return std::nullopt;
        path.names.emplace_back(name);
    }
    return path;
}

fs::path MemoryRoot(const fs::path& phoneFolder, char drive) {
    if (phoneFolder.empty()) return {};
    for (char letter : {drive, static_cast<char>(drive - 'A' + 'a')}) {
        std::error_code ec;
        fs::path candidate = phoneFolder / fs::path(std::string(1, letter));
        // A link in a memory's place is never the memory: everything below
        // it would be the PC's files, to be listed, overwritten and deleted.
        if (fs::is_directory(fs::symlink_status(candidate, ec))) return candidate;
    }
    return {};
}

fs::path ExactPhonePath(const fs::path& phoneFolder, char drive, const std::vector<std::u16string>& names,
                        std::u16string_view fileName) {
    // One string, and one path made of it at the end: every copy spells its
    // file this way first, and a path appended element by element costs a
    // parse and an allocation each.
    fs::path::string_type native = phoneFolder.native();
    native += fs::path::preferred_separator;
    native += static_cast<fs::path::value_type>(drive);
    for (const auto& name : names) {
        native += fs::path::preferred_separator;
        AppendToNative(native, name);
    }
    native += fs::path::preferred_separator;
    AppendToNative(native, fileName);
    return fs::path(std::move(native));
}

bool IsInside(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the empty element after a trailing separator
        // Whole elements are compared, not characters: /farm/ab is not inside /farm/a, although
        // the text begins the same. A path shorter than root fails here too.
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

bool LinkStaysInside(const fs::path& root, const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    if (ec) return false;
    // The root is made canonical as well; if the root were itself reached through a link, the
    // resolved target would not share its leading elements.
    const fs::path canonicalRoot = fs::canonical(root, ec);
    return !ec && IsInside(canonicalRoot, target);
}

bool IsRefusedName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return true;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return true;
    return name.back() == u'.' || name.back() == u' ';
}

std::optional<fs::path> FindEntry(const fs::path& folder, std::u16string_view name, fs::file_status* status) {
    std::error_code ec;
    fs::path exact = folder / PathFromUtf16(name);
    fs::file_status st = fs::symlink_status(exact, ec);
    if (!ec && fs::exists(st)) {
        if (status) *status = st;
        return exact;
    }
    // Only a miss costs a look at the whole folder.
    std::optional<fs::path> best;
    std::u16string bestName;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u16string candidate = PathToUtf16(it->path().filename());
        // Directory order is not fixed, so the smallest matching name wins: asked for a.jpg in a
        // folder with A.jpg and A.JPG, the result is A.JPG whichever comes first.
        if (!SameName(candidate, name) || (best && !(candidate < bestName))) continue;
        best = it->path();
        bestName = candidate;
    }
    if (best && status) *status = fs::symlink_status(*best, ec);
    return best;
}

std::optional<fs::path> ResolveChild(const fs::path& root, const fs::path& folder, std::u16string_view name) {
    fs::file_status st;
    auto path = FindEntry(folder, name, &st);
    if (!path) return std::nullopt;
    if (fs::is_symlink(st)) {
        // A link to a folder is never entered (two links to "." would make an
        // endless tree); one to a file counts when it stays inside.
        std::error_code ec;
        if (!LinkStaysInside(root, *path) || fs::is_directory(fs::status(*path, ec))) return std::nullopt;
    }
    return path;
}

std::optional<fs::path> ResolveInside(const fs::path& root, const std::vector<std::u16string>& names) {
    if (root.empty()) return std::nullopt;
    // The names are plain (no "..", no separators), so only a symbolic link can
    // lead elsewhere: each element is looked at once.
    fs::path path = root;
    for (const auto& name : names) {
        auto next = ResolveChild(root, path, name);
        if (!next) return std::nullopt;
        path = std::move(*next);
    }
    return path;
}

}  // namespace connsim
