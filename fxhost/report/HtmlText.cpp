// Text as HTML and paths as links from a page.
#include <algorithm>
#include <array>
#include <cctype>

#include "fxhost/base/Paths.h"
#include "fxhost/report/Report.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// Bytes that HTML text cannot carry as they are: markup, quotes, controls.
constexpr std::array<bool, 256> kHtmlSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\x7f'}) t[c] = true;
    return t;
}();

}  // namespace

// Copies runs of plain bytes whole: a special byte first flushes the run before it, then its
// replacement follows. Multibyte UTF-8 passes unchanged, as none of its bytes is in the table.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
    size_t kept = 0;  // where the run of bytes that stay as they are began
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kHtmlSpecial[c]) continue;
        out.append(text.data() + kept, i - kept);
        kept = i + 1;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case 0x7F: out += "&#9249;"; break;
        // A tab, 0x09, becomes &#9225; (0x2400 is 9216).
        default: out += "&#" + std::to_string(0x2400 + c) + ";";  // the Control Pictures block
        }
    }
    out.append(text.data() + kept, text.size() - kept);
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlEscaped(out, text);
    return out;
}

// Works byte by byte, so a two-byte UTF-8 character gives two escapes. The slash stays, as it
// separates the components.
std::string UrlPathEscape(std::string_view path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        // A plain char may be negative above 0x7F, and would then index kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            // High four bits, then low four: a colon, 0x3A, becomes %3A.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LinkToText(std::string_view pageFolder, std::string_view target) {
    if (target.empty()) return {};
    std::string text = RelativePathText(target, pageFolder);
#if defined(_WIN32)
    const bool sameRoot = PathFromUtf8(target).root_name() == PathFromUtf8(pageFolder).root_name();
#else
    const bool sameRoot = true;
#endif
    if (!text.empty() && sameRoot) {
        std::replace(text.begin(), text.end(), '\\', '/');
        // A first component like "C:" would read as a URL scheme.
        if (text.find(':') != std::string::npos && text.find(':') < text.find('/')) text = "./" + text;
        return UrlPathEscape(text);
    }
    text = target;
    std::replace(text.begin(), text.end(), '\\', '/');
    // The leading slash leaves the URL's host empty: C:/a becomes /C:/a.
    if (text.empty() || text[0] != '/') text = "/" + text;
    std::string url = "file://" + UrlPathEscape(text);
    // A drive keeps its colon: file:///C:/Users/...
    if (url.size() >= 11 && url.compare(9, 3, "%3A") == 0 && std::isalpha(static_cast<unsigned char>(url[8])))
        url.replace(9, 3, ":");
    return url;
}

std::string LinkTo(const fs::path& pageFolder, const fs::path& target) {
    return LinkToText(PathToUtf8(pageFolder), PathToUtf8(target));
}

}  // namespace fxhost
