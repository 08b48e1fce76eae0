/*
 * Turns a finished ImportRun into an HTML page and a JSON document, and reads the JSON back into a
 * run. WriteReport drives the writing: the JSON goes out through StreamJson, then the page through
 * RenderReportHtmlTo, which sorts the files into groups and fills an HtmlOut. RenderReportHtml
 * gives the same page as a string. The JSON has two writers, FileJson for the tree and
 * AppendFileJson for the stream, and one reader, FromJson, so a field has to be added to all
 * three. Text from the run goes through HtmlEscape on its way into the page, and paths become
 * links in LinkTo.
 */
#include "fxhost/Report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>

#include "fxhost/Paths.h"
#include "fxhost/Text.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// FromJson refuses a report with a higher number and takes equal or lower ones, so raise it when
// older code could no longer read the result.
constexpr int kReportVersion = 1;

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "C:\a.b\file" has no extension.
    // "IMG.jpeg" gives "JPEG"; more than five characters after the dot give an empty text.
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

// A nonce of this page alone: the page's own style and script carry it, and
// the page's policy runs nothing else, so even markup that slipped through
// could not run.
std::string Nonce() {
    std::random_device device;
    std::string text;
    static const char* const kDigits = "0123456789abcdef";
    // Eight draws of four digits each use the low 16 bits of a draw: 32 hex digits, or 128 bits.
    for (int i = 0; i < 8; ++i) {
        const unsigned v = device();
        for (int k = 0; k < 4; ++k) text += kDigits[(v >> (k * 4)) & 15];
    }
    return text;
}

// Goes into the style element unescaped, so it must not hold a closing style tag. The class names
// are the ones that Tile, Table, Total and TypeClass write; rename them on both sides.
const char* const kStyle = R"(
:root{--bg:#f4f5f7;--card:#fff;--ink:#1d2330;--muted:#6b7385;--line:#e1e4ea;--accent:#2f6fed;--bad:#c62828;--warn:#b26a00}
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;background:var(--bg);color:var(--ink)}
header{background:#1d2330;color:#fff;padding:20px 28px 18px}
header h1{margin:0 0 4px;font-size:22px;font-weight:600}
header .where{color:#b8c0d2;font-size:13px;word-break:break-all}
.totals{display:flex;flex-wrap:wrap;gap:10px;margin-top:14px}
.total{background:#2a3142;border-radius:8px;padding:8px 14px;min-width:96px}
.total b{display:block;font-size:18px;font-weight:600}
.total span{color:#b8c0d2;font-size:12px;text-transform:uppercase;letter-spacing:.04em}
.total.bad b{color:#ff8a80}.total.warn b{color:#ffd180}
main{padding:8px 28px 40px}
h2{font-size:16px;margin:26px 0 10px;font-weight:600}
h2 .count{color:var(--muted);font-weight:400;margin-left:6px}
.stopped{margin:18px 0 0;padding:12px 16px;border-radius:8px;background:#fdecea;color:var(--bad);font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(176px,1fr));gap:14px}
.tile{display:block;background:var(--card);border-radius:10px;overflow:hidden;box-shadow:0 1px 2px rgba(16,24,40,.08);
  color:inherit;text-decoration:none;transition:box-shadow .15s,transform .15s}
.tile:hover{box-shadow:0 6px 18px rgba(16,24,40,.16);transform:translateY(-1px)}
.pic{height:150px;display:flex;align-items:center;justify-content:center;background:#e9ebf0;overflow:hidden}
.pic img{width:100%;height:100%;object-fit:cover;display:block}
.glyph{width:100%;height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;color:#fff;font-size:42px}
.glyph small{font-size:12px;letter-spacing:.08em;margin-top:4px;opacity:.85}
.t-video .glyph{background:linear-gradient(135deg,#5b4bdb,#8a63f0)}
.t-audio .glyph{background:linear-gradient(135deg,#0f8f7e,#2bb5a0)}
.t-image .glyph,.t-other .glyph{background:linear-gradient(135deg,#7d8596,#a3aab8)}
.meta{padding:8px 10px 10px}
.name{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.sub{color:var(--muted);font-size:12px;display:flex;justify-content:space-between;gap:6px}
section.failed h2{color:var(--bad)}
table{border-collapse:collapse;width:100%;background:var(--card);border-radius:10px;overflow:hidden;box-shadow:0 1px 2px rgba(16,24,40,.08)}
th,td{text-align:left;padding:8px 12px;border-bottom:1px solid var(--line);vertical-align:top}
th{font-size:12px;color:var(--muted);text-transform:uppercase;letter-spacing:.04em;background:#fafbfc}
td.path{word-break:break-all;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:13px}
td.size{white-space:nowrap;color:var(--muted)}
section.failed table{border-left:4px solid var(--bad)}
details summary{cursor:pointer;font-size:16px;font-weight:600;margin:26px 0 10px}
footer{color:var(--muted);font-size:12px;padding:0 28px 24px}
)";

// Marks each thumbnail as loaded or not once the page has loaded, and gives
// one that did not load its typed tile instead of a broken image.
const char* const kScript = R"(
window.addEventListener('load', function () {
  var ok = 0, bad = 0;
  document.querySelectorAll('img.thumb').forEach(function (img) {
    var loaded = img.complete && img.naturalWidth > 0;
    img.setAttribute('data-loaded', loaded ? 'yes' : 'no');
    if (loaded) { ok++; return; }
    bad++;
    var box = img.parentNode;
    box.removeChild(img);
    var g = document.createElement('div');
    g.className = 'glyph';
    g.textContent = '\u25A3';
    box.appendChild(g);
  });
  document.body.setAttribute('data-thumbs-loaded', String(ok));
  document.body.setAttribute('data-thumbs-missing', String(bad));
});
)";

// The result is markup already and must not pass through HtmlEscape, which would show the entity
// as text.
std::string Glyph(const std::string& type) {
    if (type == "video") return "&#9654;";  // play
    if (type == "audio") return "&#9835;";  // notes
    return "&#9635;";                       // a framed square
}

// The type may come from a report that was read back, so a word not known here becomes "t-other"
// and never reaches the class attribute itself.
std::string TypeClass(const std::string& type) {
    if (type == "video" || type == "audio" || type == "image") return "t-" + type;
    return "t-other";
}

// Where a page is written: kept as text, or handed to a stream in pieces so
// that the page of a large import is never held whole.
class HtmlOut {
public:
    // Without a sink the text gathers in text_ until Take. With one, it is written out whenever an
    // append brings it to kPiece or more, and the rest waits for a last Flush. The stream is not
    // owned and must outlive this object.
    explicit HtmlOut(std::ostream* sink = nullptr) : sink_(sink) {}
    HtmlOut& operator+=(std::string_view text) {
        text_ += text;
        if (sink_ && text_.size() >= kPiece) Flush();
        return *this;
    }
    void Flush() {
        // Nothing to do without a sink, so the renderer can end with Flush in both cases and Take
        // still finds the text.
        if (!sink_) return;
        sink_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    std::string Take() { return std::move(text_); }

private:
    static constexpr size_t kPiece = 256 * 1024;
    std::ostream* sink_;
    std::string text_;
};

void Tile(HtmlOut& out, const FileOutcome& f, const fs::path& pageFolder) {
    const std::string name = LeafName(f.destPath.empty() ? f.phonePath : f.destPath);
    const std::string when = FormatLocalTime(f.modified, "%Y-%m-%d %H:%M");
    out += "<a class=\"tile " + TypeClass(f.mediaType) + "\" href=\"" +
           HtmlEscape(LinkTo(pageFolder, PathFromUtf8(f.destPath))) + "\" title=\"" + HtmlEscape(f.phonePath) +
           "\" data-phone-path=\"" + HtmlEscape(f.phonePath) + "\"><div class=\"pic\">";
    // Without a thumbnail the tile gets its glyph here; one that is named but does not load is
    // replaced by kScript in the browser.
    if (!f.thumbnail.empty()) {
        out += "<img class=\"thumb\" alt=\"" + HtmlEscape(name) + "\" decoding=\"async\" src=\"" +
               HtmlEscape(LinkTo(pageFolder, PathFromUtf8(f.thumbnail))) + "\">";
    } else {
        out += "<div class=\"glyph\">" + Glyph(f.mediaType) + "<small>" + HtmlEscape(Extension(name)) + "</small></div>";
    }
    out += "</div><div class=\"meta\"><div class=\"name\">" + HtmlEscape(name) + "</div><div class=\"sub\"><span>" +
           HtmlEscape(HumanSize(f.size)) + "</span><span>" + HtmlEscape(when) + "</span></div></div></a>\n";
}

void Table(HtmlOut& out, const std::vector<const FileOutcome*>& files) {
    out += "<table><thead><tr><th>Phone file</th><th>Size</th><th>Reason</th></tr></thead><tbody>\n";
    for (const FileOutcome* f : files)
        out += "<tr><td class=\"path\">" + HtmlEscape(f->phonePath) + "</td><td class=\"size\">" +
               HtmlEscape(HumanSize(f->size)) + "</td><td class=\"reason\">" + HtmlEscape(f->reason) + "</td></tr>\n";
    out += "</tbody></table>\n";
}

std::string ShortDuration(double seconds) {
    // Short runs keep a decimal: 3.24 seconds gives "3.2 s", where whole seconds would say little.
    if (seconds >= 60) return HumanDuration(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Only the value is escaped. The label and the kind go out as they are, so pass literals; the kind
// is a class such as "bad", which colours the number.
void Total(HtmlOut& out, const std::string& value, const char* label, const char* kind = "") {
    out += std::string("<div class=\"total ") + kind + "\"><b>" + HtmlEscape(value) + "</b><span>" + label +
           "</span></div>";
}


}  // namespace

// These words are stored in the JSON, so changing one makes earlier reports unreadable. The switch
// has no default, so that a compiler can point out a new status without a word.
const char* StatusWord(FileOutcome::Status s) {
    switch (s) {
    case FileOutcome::Status::Copied: return "copied";
    case FileOutcome::Status::Skipped: return "skipped";
    case FileOutcome::Status::Failed: return "failed";
    case FileOutcome::Status::Kept: return "kept";
    }
    return "failed";
}

// Compares with StatusWord, so the words stand in one place. A new status has to join this list
// too, or FromJson refuses the reports that hold it.
std::optional<FileOutcome::Status> StatusFromWord(std::string_view word) {
    for (auto s : {FileOutcome::Status::Copied, FileOutcome::Status::Skipped, FileOutcome::Status::Failed,
                   FileOutcome::Status::Kept})
        if (word == StatusWord(s)) return s;
    return std::nullopt;
}

ReportTotals Totals(const ImportRun& run) {
    ReportTotals t;
    for (const FileOutcome& f : run.files) {
        switch (f.status) {
        case FileOutcome::Status::Copied:
            ++t.copied;
            // The bytes are those copied in this run: a copied file of 100 and a skipped one of 50
            // give 100.
            t.bytes += f.size;
            break;
        case FileOutcome::Status::Skipped: ++t.skipped; break;
        case FileOutcome::Status::Failed: ++t.failed; break;
        case FileOutcome::Status::Kept: ++t.kept; break;
        }
    }
    return t;
}

// The heading a file is listed under: its local day, or its folder below the destination. With
// destination "/d", the file "/d/C/Images/a.jpg" gives "C/Images" and "/d/a.jpg" gives "DEST",
// since its relative folder is ".". A file without a copy has no folder and gives an empty key.
std::string GroupKey(const FileOutcome& f, const std::string& destination, ReportGrouping grouping) {
    if (grouping == ReportGrouping::Date) {
        const std::string day = FormatLocalTime(f.modified, "%Y-%m-%d");
        return day.empty() ? "undated" : day;
    }
    if (f.destPath.empty()) return {};
    const fs::path folder = PathFromUtf8(f.destPath).parent_path().lexically_relative(PathFromUtf8(destination));
    std::string generic = PathToUtf8(folder);
    std::replace(generic.begin(), generic.end(), '\\', '/');
    return generic.empty() || generic == "." ? "DEST" : generic;
}

// Texts that are empty are left out, and FromJson reads a missing one as empty, so nothing is
// lost. The numbers are written even when 0.
static json FileJson(const FileOutcome& f) {
    json j{{"phonePath", f.phonePath}, {"size", f.size},   {"modified", f.modified},
           {"type", f.mediaType},      {"status", StatusWord(f.status)}};
    if (!f.destPath.empty()) j["path"] = f.destPath;
    if (!f.reason.empty()) j["reason"] = f.reason;
    if (!f.digest.empty()) j["digest"] = f.digest;
    if (!f.thumbnail.empty()) j["thumbnail"] = f.thumbnail;
    if (!f.group.empty()) j["group"] = f.group;
    return j;
}

namespace {

// FileJson's text as dump(-1) gives it (keys in order, no spaces), written
// straight: a report has a line per file. Text that needs escaping or
// checking as UTF-8 is left to the library.
void AppendJsonText(std::string& out, std::string_view text) {
    // Looks through the text before writing anything, so the first byte outside printable ASCII
    // can hand the whole text to the library. There the replace handler puts U+FFFD for invalid
    // UTF-8 instead of throwing.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    // Phone paths are full of backslashes: the text between them goes in whole.
    size_t kept = 0;
    // For C:\a the loop stops at index 2: "C:" goes out, then one added backslash, and kept = 2
    // makes the original backslash start the last run, "\a". The result is "C:\\a" in quotes.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\') continue;
        out.append(text.substr(kept, i - kept));
        out += '\\';
        kept = i;  // the character itself starts the next run
    }
    out.append(text.substr(kept));
    out += '"';
}

// The library keeps the keys of an object sorted, so a new field must be put in its alphabetical
// place here to match dump. The lambda `key` writes the comma before each field but the first,
// which lets the optional ones drop out freely.
void AppendFileJson(std::string& out, const FileOutcome& f) {
    bool first = true;
    const auto key = [&](const char* name) {
        out += first ? "\"" : ",\"";
        first = false;
        out += name;
        out += "\":";
    };
    const auto field = [&](const char* name, std::string_view text) {
        key(name);
        AppendJsonText(out, text);
    };
    const auto number = [&](const char* name, const std::string& digits) {
        key(name);
        out += digits;
    };
    out += '{';
    if (!f.digest.empty()) field("digest", f.digest);
    if (!f.group.empty()) field("group", f.group);
    number("modified", std::to_string(f.modified));
    if (!f.destPath.empty()) field("path", f.destPath);
    field("phonePath", f.phonePath);
    if (!f.reason.empty()) field("reason", f.reason);
    number("size", std::to_string(f.size));
    field("status", StatusWord(f.status));
    if (!f.thumbnail.empty()) field("thumbnail", f.thumbnail);
    field("type", f.mediaType);
    out += '}';
}

}  // namespace

// All of a run but its files, which ToJson and StreamJson add each in their own way. A run that
// was not stopped has null there, which FromJson reads as an empty text.
static json RunJson(const ImportRun& run) {
    return json{{"fxhostReport", kReportVersion},
                {"phone", {{"identifier", run.phoneIdentifier}, {"name", run.phoneName}}},
                {"destination", run.destination},
                {"started", run.started},
                {"seconds", run.seconds},
                {"grouping", run.grouping == ReportGrouping::Date ? "date" : "folder"},
                {"stopped", run.stopped.empty() ? json(nullptr) : json(run.stopped)}};
}

json ToJson(const ImportRun& run) {
    json files = json::array();
    for (const FileOutcome& f : run.files) files.push_back(FileJson(f));
    json j = RunJson(run);
    j["files"] = std::move(files);
    return j;
}

namespace {

// The same document as ToJson, written a file at a time: a run of many files
// is never held as one JSON tree. Text that is not UTF-8 is kept readable
// rather than refused.
void StreamJson(std::ostream& out, const ImportRun& run) {
    // By default dump throws on text that is not valid UTF-8, and one odd file name would cost the
    // whole report.
    const auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string head = dump(RunJson(run));
    // Leaves the object open so that the files can be written into it; the last line of this
    // function closes it. The head always has members, so the comma that follows is right.
    head.pop_back();  // the closing brace
    out << head << (run.files.empty() ? "," : ",\n") << "\"files\":[";
    std::string line;
    for (size_t i = 0; i < run.files.size(); ++i) {
        line.assign(i ? ",\n" : "\n");
        AppendFileJson(line, run.files[i]);
        out << line;
    }
    out << "]}\n";
}

}  // namespace

// Fills a local run and moves it into `run` at the very end, so a report that fails halfway leaves
// the caller's run untouched. A missing required key or a value of the wrong type throws inside
// the library and comes back as false with a message.
bool FromJson(const json& j, ImportRun& run, std::string& error) {
    try {
        if (!j.is_object() || !j.contains("fxhostReport")) {
            error = "not an fxhost import report";
            return false;
        }
        if (j.at("fxhostReport").get<int>() > kReportVersion) {
            error = "a report of a newer fxhost (version " + std::to_string(j.at("fxhostReport").get<int>()) + ")";
            return false;
        }
        ImportRun r;
        // Keys read with at() are required: phone, destination, files, and the phonePath and
        // status of each file. Those read with value() have a default when missing, but still fail
        // when the type is wrong.
        r.phoneIdentifier = j.at("phone").value("identifier", "");
        r.phoneName = j.at("phone").value("name", "");
        r.destination = j.at("destination").get<std::string>();
        r.started = j.value("started", int64_t{0});
        r.seconds = j.value("seconds", 0.0);
        r.grouping = j.value("grouping", "folder") == "date" ? ReportGrouping::Date : ReportGrouping::Folder;
        if (j.contains("stopped") && j["stopped"].is_string()) r.stopped = j["stopped"].get<std::string>();
        for (const json& f : j.at("files")) {
            FileOutcome o;
            o.phonePath = f.at("phonePath").get<std::string>();
            o.size = f.value("size", uint64_t{0});
            o.modified = f.value("modified", int64_t{0});
            o.mediaType = f.value("type", "");
            const auto status = StatusFromWord(f.at("status").get<std::string>());
            // One unknown word refuses the whole report, since a guessed status would make the
            // totals wrong.
            if (!status) {
                error = "unknown status \"" + f.at("status").get<std::string>() + "\" of " + o.phonePath;
                return false;
            }
            o.status = *status;
            o.destPath = f.value("path", "");
            o.reason = f.value("reason", "");
            o.digest = f.value("digest", "");
            o.thumbnail = f.value("thumbnail", "");
            o.group = f.value("group", "");
            r.files.push_back(std::move(o));
        }
        run = std::move(r);
        return true;
    } catch (const json::exception& e) {
        error = std::string("not a readable fxhost import report: ") + e.what();
        return false;
    }
}

// Escapes both kinds of quotes, so the result fits into an attribute as well as between tags.
// Bytes from 0x80 up stay as they are, which keeps UTF-8 sequences whole.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t kept = 0;  // where the run of bytes that stay as they are began
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') continue;
        // For "a<b" the "a" goes out here, kept moves to 2 behind the "<", the switch adds "&lt;",
        // and the append after the loop brings the "b".
        out.append(text.substr(kept, i - kept));
        kept = i + 1;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case 0x7F: out += "&#9249;"; break;
        // Makes a control character visible: a tab, 9, gives 0x2400 + 9 = 9225, its picture in
        // that block.
        default: out += "&#" + std::to_string(0x2400 + c) + ";";  // the Control Pictures block
        }
    }
    out.append(text.substr(kept));
    return out;
}

// Works byte by byte, so a character of two UTF-8 bytes becomes two escapes: "é" gives "%C3%A9".
// The slash stays, so a whole path can be passed; a colon does not, and a percent sign becomes
// "%25". Escaping twice would therefore spoil a link.
std::string UrlPathEscape(std::string_view path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LinkTo(const fs::path& pageFolder, const fs::path& target) {
    if (target.empty()) return {};
    const fs::path relative = target.lexically_relative(pageFolder);
    if (!relative.empty() && target.root_name() == pageFolder.root_name()) {
        std::string text = PathToUtf8(relative);
        std::replace(text.begin(), text.end(), '\\', '/');
        // A first component like "C:" would read as a URL scheme.
        if (text.find(':') != std::string::npos && text.find(':') < text.find('/')) text = "./" + text;
        return UrlPathEscape(text);
    }
    std::string text = PathToUtf8(target);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text[0] != '/') text = "/" + text;
    std::string url = "file://" + UrlPathEscape(text);
    // A drive keeps its colon: file:///C:/Users/...
    if (url.size() >= 11 && url.compare(9, 3, "%3A") == 0 && std::isalpha(static_cast<unsigned char>(url[8])))
        url.replace(9, 3, ":");
    return url;
}

namespace {

// Writes the page from top to bottom in one pass, so the totals and lists are made first. `page`
// is where the page will lie; its folder is the base of the links, so a page saved elsewhere would
// have broken ones.
void RenderReportHtmlTo(HtmlOut& out, const ImportRun& run, const fs::path& page) {
    const fs::path pageFolder = page.parent_path();
    const ReportTotals totals = Totals(run);
    const std::string nonce = Nonce();

    // The map puts the headings in order, and days written year first sort by time. The pointers
    // lead into run.files, which stays unchanged while the page is made.
    std::map<std::string, std::vector<const FileOutcome*>> groups;
    std::vector<const FileOutcome*> failed, skipped;
    for (const FileOutcome& f : run.files) {
        switch (f.status) {
        case FileOutcome::Status::Copied: {
            // A group stored with the file wins over one worked out now, so a report that was read
            // back keeps its headings.
            const std::string key = f.group.empty() ? GroupKey(f, run.destination, run.grouping) : f.group;
            groups[key].push_back(&f);
            break;
        }
        case FileOutcome::Status::Skipped: skipped.push_back(&f); break;
        case FileOutcome::Status::Failed:
        case FileOutcome::Status::Kept: failed.push_back(&f); break;
        }
    }
    for (auto& [key, files] : groups)
        std::stable_sort(files.begin(), files.end(), [&](const FileOutcome* a, const FileOutcome* b) {
            // By time within a day, by path within a folder. The sort is stable, so equal ones
            // stay in the order of the run.
            return run.grouping == ReportGrouping::Date ? a->modified < b->modified : a->destPath < b->destPath;
        });

    const std::string phone = run.phoneName.empty() ? run.phoneIdentifier : run.phoneName;
    const std::string when = FormatLocalTime(run.started, "%Y-%m-%d %H:%M:%S");
    // The policy starts from nothing and allows images from the page's own place, file: and data:,
    // and the one style and script that carry the nonce. An inline style attribute or event
    // handler added to the page would not work.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
           "style-src 'nonce-" + nonce + "'; script-src 'nonce-" + nonce + "'\">\n";
    out += "<title>Import from " + HtmlEscape(phone) + (when.empty() ? "" : ", " + HtmlEscape(when)) + "</title>\n";
    out += "<style nonce=\"" + nonce + "\">" + kStyle + "</style></head>\n<body>\n<header>\n";
    out += "<h1>Import from <span class=\"phone\">" + HtmlEscape(phone) + "</span></h1>\n";
    out += "<div class=\"where\">" + HtmlEscape(run.phoneIdentifier) + " &rarr; <span class=\"dest\">" +
           HtmlEscape(run.destination) + "</span>" + (when.empty() ? "" : " &middot; " + HtmlEscape(when)) + "</div>\n";
    out += "<div class=\"totals\">";
    Total(out, std::to_string(totals.copied), "copied");
    Total(out, std::to_string(totals.skipped), "skipped");
    Total(out, std::to_string(totals.failed + totals.kept), "failed", totals.failed + totals.kept ? "bad" : "");
    Total(out, HumanSize(totals.bytes), "copied bytes");
    Total(out, ShortDuration(run.seconds), "time");
    // A run of 0 seconds shows a dash, as there is nothing to divide by. 10000000 bytes in 4
    // seconds give 2500000 a second.
    Total(out,
          run.seconds > 0 ? HumanSize(static_cast<uint64_t>(static_cast<double>(totals.bytes) / run.seconds)) + "/s"
                          : std::string("\u2013"),
          "rate");
    out += "</div>\n</header>\n<main>\n";
    if (!run.stopped.empty())
        out += "<div class=\"stopped\">The import stopped early: " + HtmlEscape(run.stopped) + "</div>\n";

    // Failures first: they are what needs a look.
    if (!failed.empty()) {
        out += std::string("<section class=\"failed\" id=\"failed\"><h2>") +
               (totals.kept ? "Failed or kept on the phone" : "Not imported") + "<span class=\"count\">" +
               std::to_string(failed.size()) + "</span></h2>\n";
        Table(out, failed);
        out += "</section>\n";
    }
    out += "<section class=\"copied\" id=\"copied\">\n";
    if (groups.empty()) out += "<h2>Nothing was copied</h2>\n";  // (all skipped or failed)
    for (const auto& [key, files] : groups) {
        out += "<section class=\"group\"><h2>" + HtmlEscape(key) + "<span class=\"count\">" +
               std::to_string(files.size()) + "</span></h2>\n<div class=\"grid\">\n";
        for (const FileOutcome* f : files) Tile(out, *f, pageFolder);
        out += "</div></section>\n";
    }
    out += "</section>\n";
    if (!skipped.empty()) {
        // Open when it is all there is to see.
        out += std::string("<section class=\"skipped\" id=\"skipped\"><details") + (groups.empty() ? " open" : "") +
               "><summary>Skipped<span class=\"count\"> " +
               std::to_string(skipped.size()) + "</span></summary>\n";
        Table(out, skipped);
        out += "</details></section>\n";
    }
    out += "</main>\n<footer>Made by fxhost. The links open the copies on this PC.</footer>\n";
    out += "<script nonce=\"" + nonce + "\">" + kScript + "</script>\n</body></html>\n";
    // Hands over the last piece, which is smaller than kPiece and would otherwise stay in the
    // buffer.
    out.Flush();
}

}  // namespace

std::string RenderReportHtml(const ImportRun& run, const fs::path& page) {
    HtmlOut out;
    RenderReportHtmlTo(out, run, page);
    return out.Take();
}

// The JSON comes first, and when it fails the page is not written; when the page fails, the JSON
// stays. An empty jsonFile means that no JSON is wanted. Exceptions end here and come back as
// false with their text.
bool WriteReport(const ImportRun& run, const fs::path& htmlFile, const fs::path& jsonFile, std::string& error) {
    try {
        if (!jsonFile.empty() && !WriteFileWhole(jsonFile, [&](std::ostream& out) { StreamJson(out, run); }, error))
            return false;
        // LinkTo compares folders as text, so a page given as a relative path has to be made
        // absolute to find the way to absolute file paths.
        const fs::path page = fs::absolute(htmlFile);
        return WriteFileWhole(
            htmlFile,
            [&](std::ostream& stream) {
                HtmlOut out(&stream);
                RenderReportHtmlTo(out, run, page);
            },
            error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Only chooses a name: neither the folder nor the file is created here.
fs::path NewReportFile(const fs::path& destination, int64_t started) {
    const fs::path folder = destination / ".fxhost" / "reports";
    std::string stamp = FormatLocalTime(started, "%Y%m%d-%H%M%S");
    if (stamp.empty()) stamp = "report";
    std::error_code ec;
    fs::path file = folder / (stamp + ".html");
    // The page and its JSON share a stem, so a name counts as free when neither of the two exists.
    // With "report.html" or "report.json" there, "report-2.html" is tried next, then
    // "report-3.html".
    for (int n = 2; (fs::exists(file, ec) || fs::exists(fs::path(file).replace_extension(".json"), ec)) && n < 10000;
         ++n)
        file = folder / (stamp + "-" + std::to_string(n) + ".html");
    return file;
}

}  // namespace fxhost
