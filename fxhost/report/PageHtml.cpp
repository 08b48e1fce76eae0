// The import page's pieces: a tile per copied file, a row per file not
// imported, the totals and the note of a run that stopped early. Phone text
// in them is escaped and isolated.
#include <cstdio>
#include <random>

#include "fxhost/base/Text.h"
#include "fxhost/report/ReportInternal.h"

namespace fxhost::report_detail {

namespace {

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext.size() <= 5 ? ext : std::string();
}

std::string LeafName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Glyph(const std::string& type) {
    if (type == "video") return "&#9654;";  // play
    if (type == "audio") return "&#9835;";  // notes
    return "&#9635;";                       // a framed square
}

std::string TypeClass(const std::string& type) {
    if (type == "video" || type == "audio" || type == "image") return "t-" + type;
    return "t-other";
}

constexpr uint32_t kPdi = 0x2069;

// Phone text shown as a unit of its own, escaped. A PDI that ends no isolate
// the text itself began would end the page's isolation of it instead, so it
// is left out: on its own it shows nothing.
void AppendIsolatedText(std::string& out, std::string_view text) {
    if (text.find('\xE2') == std::string_view::npos) return AppendHtmlEscaped(out, text);
    size_t kept = 0, open = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = BidiControlAt(text, i);
        if (c >= 0x2066 && c < kPdi) ++open;
        if (c != kPdi) continue;
        if (open > 0) {
            --open;
            continue;
        }
        AppendHtmlEscaped(out, text.substr(kept, i - kept));
        kept = i + 3;
    }
    AppendHtmlEscaped(out, text.substr(kept));
}

// Phone text in the page's own text, isolated, so that a right-to-left
// override in a name cannot reorder the words around it.
void AppendIsolated(std::string& out, std::string_view text) {
    out += "<bdi>";
    AppendIsolatedText(out, text);
    out += "</bdi>";
}

}  // namespace

// A nonce of this page alone: the page's own style and script carry it, and
// the page's policy runs nothing else, so even markup that slipped through
// could not run.
std::string Nonce() {
    std::random_device device;
    std::string text;
    static const char* const kDigits = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned v = device();
        for (int k = 0; k < 4; ++k) text += kDigits[(v >> (k * 4)) & 15];
    }
    return text;
}

std::string Isolated(std::string_view text) {
    std::string out;
    AppendIsolated(out, text);
    return out;
}

// The same where no markup goes (the page's title): between the isolate
// characters FSI and PDI.
std::string IsolatedPlain(std::string_view text) {
    std::string out = "\u2068";
    AppendIsolatedText(out, text);
    return out + "\u2069";
}

namespace {

// A message that quotes names among its own words (a reason, why an import
// stopped): where a name ends in it is not known, so its bidirectional
// controls are shown as the terminal shows them (\u202E), as text.
void AppendMessage(std::string& out, std::string_view text) {
    size_t kept = 0;
    for (size_t i = text.find('\xE2'); i < text.size(); i = text.find('\xE2', i + 1)) {
        const uint32_t c = BidiControlAt(text, i);
        if (c == 0) continue;
        AppendHtmlEscaped(out, text.substr(kept, i - kept));
        char shown[8];
        std::snprintf(shown, sizeof shown, "\\u%04X", static_cast<unsigned>(c & 0xFFFF));
        out += shown;
        kept = i + 3;
        i += 2;
    }
    AppendHtmlEscaped(out, text.substr(kept));
}

std::string Files(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

// A page has a tile or a row per file: each is built in one string, its
// pieces appended rather than joined from temporaries.
void Tile(HtmlSink& out, const FileOutcome& f, std::string_view pageFolder) {
    thread_local std::string t;
    t.clear();
    const std::string name = LeafName(f.destPath.empty() ? f.phonePath : f.destPath);
    t += "<a class=\"tile ";
    t += TypeClass(f.mediaType);
    t += "\" href=\"";
    AppendHtmlEscaped(t, LinkToText(pageFolder, f.destPath));
    t += "\" title=\"";
    AppendHtmlEscaped(t, f.phonePath);
    t += "\" data-phone-path=\"";
    AppendHtmlEscaped(t, f.phonePath);
    t += "\"><div class=\"pic\">";
    if (!f.thumbnail.empty()) {
        t += "<img class=\"thumb\" alt=\"";
        AppendHtmlEscaped(t, name);
        t += "\" loading=\"lazy\" decoding=\"async\" src=\"";
        AppendHtmlEscaped(t, LinkToText(pageFolder, f.thumbnail));
        t += "\">";
        if (f.mediaType == "video") t += "<span class=\"play\">&#9654;</span>";  // a poster frame, not a photo
    } else {
        t += "<div class=\"glyph\">";
        t += Glyph(f.mediaType);
        t += "<small>";
        AppendIsolated(t, Extension(name));
        t += "</small></div>";
    }
    t += "</div><div class=\"meta\"><div class=\"name\">";
    AppendIsolated(t, name);
    t += "</div><div class=\"sub\"><span>";
    AppendHtmlEscaped(t, HumanSize(f.size));
    t += "</span><span>";
    AppendHtmlEscaped(t, FormatLocalTime(f.modified, "%Y-%m-%d %H:%M"));
    t += "</span></div></div></a>\n";
    out += t;
}

const char* const kTableHead =
    "<table><thead><tr><th>Phone file</th><th>Size</th><th>Reason</th></tr></thead><tbody>\n";
const char* const kTableTail = "</tbody></table>\n";

void TableRow(std::string& row, const FileOutcome& f) {
    row.assign("<tr><td class=\"path\">");
    AppendIsolated(row, f.phonePath);
    row += "</td><td class=\"size\">";
    AppendHtmlEscaped(row, HumanSize(f.size));
    row += "</td><td class=\"reason\">";
    AppendMessage(row, f.reason);
    row += "</td></tr>\n";
}

std::string ShortDuration(double seconds) {
    if (seconds >= 60) return HumanDuration(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

void Total(HtmlSink& out, const std::string& value, const char* label, const char* kind) {
    out += std::string("<div class=\"total ") + kind + "\"><b>" + HtmlEscape(value) + "</b><span>" + label +
           "</span></div>";
}

// What a run that stopped early did and left: the files copied, those it did
// not reach (still on the phone), and that running it again goes on from
// there, since what is in DEST is skipped then.
void StoppedNote(HtmlSink& out, const ImportRun& run, const ReportTotals& totals) {
    std::string why;
    AppendMessage(why, run.stopped);
    out += run.cancelled ? std::string("<div class=\"stopped\" id=\"stopped\"><p>The import was cancelled.</p>")
                         : "<div class=\"stopped\" id=\"stopped\"><p>The import stopped early: " + why + "</p>";
    out += "<p class=\"done\">Copied: " + Files(totals.copied) + " (" + HumanSize(totals.bytes) + ")" +
           (totals.copied ? ", shown below." : ".") + "</p>";
    std::string left;
    if (run.notReached) left = Files(run.notReached) + (run.walked ? "" : " it had found");
    if (!run.walked)
        left += std::string(left.empty() ? "" : ", and ") + "whatever lies in the folders its walk had not reached";
    if (!left.empty()) out += "<p class=\"left\">Not reached, still on the phone: " + left + ".</p>";
    if (totals.kept)
        out += "<p class=\"kept\">Copied but kept on the phone: " + Files(totals.kept) + ", listed above.</p>";
    if (left.empty() && !totals.kept) out += "<p class=\"left\">Not reached: none.</p>";
    out +=
        "<p class=\"again\">Run the same import again to go on: what is in DEST now is skipped, the rest is "
        "copied.</p></div>\n";
}

}  // namespace fxhost::report_detail
