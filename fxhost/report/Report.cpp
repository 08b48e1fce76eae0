#include "fxhost/report/Report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

// Where a page is written: kept as text, or handed to a stream in pieces so
// that the page of a large import is never held whole.
class HtmlSink {
public:
    explicit HtmlSink(std::ostream* sink = nullptr) : sink_(sink) {}
    HtmlSink& operator+=(std::string_view text) {
        text_ += text;
        if (sink_ && text_.size() >= kPiece) Flush();
        return *this;
    }
    void Flush() {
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

namespace {

constexpr int kReportVersion = 1;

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
.stopped{margin:18px 0 0;padding:12px 16px;border-radius:8px;background:#fdecea;color:var(--bad)}
.stopped p{margin:0}.stopped p+p{margin-top:4px;color:var(--ink)}.stopped p:first-child{font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(176px,1fr));gap:14px}
.tile{display:block;background:var(--card);border-radius:10px;overflow:hidden;box-shadow:0 1px 2px rgba(16,24,40,.08);
  color:inherit;text-decoration:none;transition:box-shadow .15s,transform .15s}
.tile:hover{box-shadow:0 6px 18px rgba(16,24,40,.16);transform:translateY(-1px)}
.pic{height:150px;display:flex;align-items:center;justify-content:center;background:#e9ebf0;overflow:hidden}
.pic img{width:100%;height:100%;object-fit:contain;display:block}
.glyph{width:100%;height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;color:#fff;font-size:42px}
.glyph small{font-size:12px;letter-spacing:.08em;margin-top:4px;opacity:.85}
.t-video .glyph{background:linear-gradient(135deg,#5b4bdb,#8a63f0)}
.t-video .pic{position:relative}
.play{position:absolute;left:8px;bottom:8px;padding:2px 7px;border-radius:10px;background:rgba(0,0,0,.6);color:#fff;font-size:12px}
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

// Marks each thumbnail as loaded when it loads, and gives one that fails its
// typed tile instead of a broken image. The thumbnails load lazily, as they
// come near the screen, so each is watched for its own event (caught on the
// way down, from the head, so that none comes before the watch).
const char* const kScript = R"(
(function () {
  var ok = 0, bad = 0;
  function counts() {
    if (!document.body) return;
    document.body.setAttribute('data-thumbs-loaded', String(ok));
    document.body.setAttribute('data-thumbs-missing', String(bad));
  }
  function thumb(e) { var t = e.target; return t && t.classList && t.classList.contains('thumb') ? t : null; }
  document.addEventListener('load', function (e) {
    var img = thumb(e);
    if (!img) return;
    img.setAttribute('data-loaded', 'yes');
    ok++;
    counts();
  }, true);
  document.addEventListener('error', function (e) {
    var img = thumb(e);
    if (!img || !img.parentNode) return;
    bad++;
    var box = img.parentNode;
    box.removeChild(img);
    var g = document.createElement('div');
    g.className = 'glyph';
    g.textContent = '\u25A3';
    box.appendChild(g);
    counts();
  }, true);
  document.addEventListener('DOMContentLoaded', counts);
})();
)";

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

const char* const kTableHead = "<table><thead><tr><th>Phone file</th><th>Size</th><th>Reason</th></tr></thead><tbody>\n";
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

void Total(HtmlSink& out, const std::string& value, const char* label, const char* kind = "") {
    out += std::string("<div class=\"total ") + kind + "\"><b>" + HtmlEscape(value) + "</b><span>" + label +
           "</span></div>";
}

std::string Files(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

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
    if (totals.kept) out += "<p class=\"kept\">Copied but kept on the phone: " + Files(totals.kept) + ", listed above.</p>";
    if (left.empty() && !totals.kept) out += "<p class=\"left\">Not reached: none.</p>";
    out += "<p class=\"again\">Run the same import again to go on: what is in DEST now is skipped, the rest is "
           "copied.</p></div>\n";
}


}  // namespace

const char* StatusWord(FileOutcome::Status s) {
    switch (s) {
    case FileOutcome::Status::Copied: return "copied";
    case FileOutcome::Status::Skipped: return "skipped";
    case FileOutcome::Status::Failed: return "failed";
    case FileOutcome::Status::Kept: return "kept";
    }
    return "failed";
}

std::optional<FileOutcome::Status> StatusFromWord(std::string_view word) {
    for (auto s : {FileOutcome::Status::Copied, FileOutcome::Status::Skipped, FileOutcome::Status::Failed,
                   FileOutcome::Status::Kept})
        if (word == StatusWord(s)) return s;
    return std::nullopt;
}

namespace {

void Count(ReportTotals& t, const FileOutcome& f) {
    switch (f.status) {
    case FileOutcome::Status::Copied:
        ++t.copied;
        t.bytes += f.size;
        break;
    case FileOutcome::Status::Skipped: ++t.skipped; break;
    case FileOutcome::Status::Failed: ++t.failed; break;
    case FileOutcome::Status::Kept: ++t.kept; break;
    }
}

}  // namespace

ReportTotals Totals(const ImportRun& run) {
    ReportTotals t;
    for (const FileOutcome& f : run.files) Count(t, f);
    return t;
}

std::string GroupKey(const FileOutcome& f, const std::string& destination, ReportGrouping grouping) {
    if (grouping == ReportGrouping::Date) {
        const std::string day = FormatLocalTime(f.modified, "%Y-%m-%d");
        return day.empty() ? "undated" : day;
    }
    if (f.destPath.empty()) return {};
#if defined(_WIN32)
    const size_t slash = std::string::npos;  // "\\" separates too: the parent is the library's to find
#else
    const size_t slash = f.destPath.rfind('/');
#endif
    std::string generic =
        slash != std::string::npos && slash > 0
            ? RelativePathText(std::string_view(f.destPath).substr(0, slash), destination)
            : PathToUtf8(PathFromUtf8(f.destPath).parent_path().lexically_relative(PathFromUtf8(destination)));
    std::replace(generic.begin(), generic.end(), '\\', '/');
    return generic.empty() || generic == "." ? "DEST" : generic;
}

namespace {

bool IsDayKey(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (key[i] < '0' || key[i] > '9') return false;
    return true;
}

}  // namespace

bool DaysByMonth(const std::map<std::string, uint64_t>& tilesPerDay) {
    uint64_t days = 0, sparse = 0, months = 0;
    std::string_view month;
    for (const auto& [day, tiles] : tilesPerDay) {
        if (!IsDayKey(day)) continue;
        ++days;
        sparse += tiles <= 2;
        const std::string_view m = std::string_view(day).substr(0, 7);
        months += m != month;  // the map is in order: a month's days come together
        month = m;
    }
    return 2 * sparse > days && months < days;
}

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
// 0: as it is; 1: after a backslash; 2: for the library (controls, and
// bytes past ASCII, which must be checked as UTF-8).
constexpr std::array<uint8_t, 256> kJsonClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 2;
    for (int c = 0x7F; c < 0x100; ++c) t[c] = 2;
    t['"'] = t['\\'] = 1;
    return t;
}();

void AppendJsonText(std::string& out, std::string_view text) {
    const size_t start = out.size();
    out += '"';
    // Phone paths are full of backslashes: the text between them goes in whole.
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t k = kJsonClass[static_cast<unsigned char>(text[i])];
        if (k == 0) continue;
        if (k == 2) {
            out.resize(start);
            out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
        out.append(text.data() + kept, i - kept);
        out += '\\';
        kept = i;  // the character itself starts the next run
    }
    out.append(text.data() + kept, text.size() - kept);
    out += '"';
}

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

static json RunJson(const ImportRun& run) {
    return json{{"fxhostReport", kReportVersion},
                {"phone", {{"identifier", run.phoneIdentifier}, {"name", run.phoneName}}},
                {"destination", run.destination},
                {"started", run.started},
                {"seconds", run.seconds},
                {"grouping", run.grouping == ReportGrouping::Date ? "date" : "folder"},
                {"stopped", run.stopped.empty() ? json(nullptr) : json(run.stopped)},
                {"cancelled", run.cancelled},
                {"notReached", run.notReached},
                {"walked", run.walked}};
}

json ToJson(const ImportRun& run) {
    json files = json::array();
    for (const FileOutcome& f : run.files) files.push_back(FileJson(f));
    json j = RunJson(run);
    j["files"] = std::move(files);
    return j;
}


namespace {

// Both throw json::exception for a value of the wrong type.
bool HeadFromJson(const json& j, ImportRun& r, std::string& error) {
    if (!j.is_object() || !j.contains("fxhostReport")) {
        error = "not an fxhost import report";
        return false;
    }
    if (j.at("fxhostReport").get<int>() > kReportVersion) {
        error = "a report of a newer fxhost (version " + std::to_string(j.at("fxhostReport").get<int>()) + ")";
        return false;
    }
    r.phoneIdentifier = j.at("phone").value("identifier", "");
    r.phoneName = j.at("phone").value("name", "");
    r.destination = j.at("destination").get<std::string>();
    r.started = j.value("started", int64_t{0});
    r.seconds = j.value("seconds", 0.0);
    r.grouping = j.value("grouping", "folder") == "date" ? ReportGrouping::Date : ReportGrouping::Folder;
    if (j.contains("stopped") && j["stopped"].is_string()) r.stopped = j["stopped"].get<std::string>();
    r.cancelled = j.value("cancelled", false);
    r.notReached = j.value("notReached", uint64_t{0});
    r.walked = j.value("walked", true);
    return true;
}

bool FileFromJson(const json& f, FileOutcome& o, std::string& error) {
    o = FileOutcome();
    o.phonePath = f.at("phonePath").get<std::string>();
    o.size = f.value("size", uint64_t{0});
    o.modified = f.value("modified", int64_t{0});
    o.mediaType = f.value("type", "");
    const auto status = StatusFromWord(f.at("status").get<std::string>());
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
    return true;
}

const char* const kUnreadable = "not a readable fxhost import report: ";

// Builds a document but for the elements of its top-level "files" array,
// which are built one at a time and handed to `each` (dropped when it is
// empty): a report of many files is never held as one tree.
class ReportSax : public nlohmann::json_sax<json> {
public:
    explicit ReportSax(std::function<bool(const json&)> each) : each_(std::move(each)) {}
    json root;
    bool stoppedByEach = false;

    bool null() override { return Value(nullptr); }
    bool boolean(bool v) override { return Value(v); }
    bool number_integer(number_integer_t v) override { return Value(v); }
    bool number_unsigned(number_unsigned_t v) override { return Value(v); }
    bool number_float(number_float_t v, const string_t&) override { return Value(v); }
    bool string(string_t& v) override { return Value(std::move(v)); }
    bool binary(binary_t& v) override { return Value(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the next value goes. The containers still open stay where they
    // are: only the last element of an array is ever open.
    json* Slot() {
        if (open_.empty()) return &root;
        json* top = open_.back();
        if (top == files_) return &element_;
        if (top->is_array()) return &top->emplace_back();
        return &(*top)[key_];
    }
    bool Value(json v) {
        json* slot = Slot();
        *slot = std::move(v);
        return slot == &element_ ? Deliver() : true;
    }
    bool Open(json container) {
        const bool files = open_.size() == 1 && open_.back() == &root && key_ == "files" && container.is_array();
        json* slot = Slot();
        *slot = std::move(container);
        open_.push_back(slot);
        if (files) files_ = slot;
        return true;
    }
    bool Close() {
        json* closed = open_.back();
        open_.pop_back();
        return closed == &element_ ? Deliver() : true;
    }
    bool Deliver() {
        bool go = true;
        if (each_) {
            go = each_(element_);
            stoppedByEach = !go;
        }
        element_ = json();
        return go;
    }

    std::function<bool(const json&)> each_;
    std::vector<json*> open_;
    json* files_ = nullptr;
    json element_;
    std::string key_;
};

}  // namespace

bool FromJson(const json& j, ImportRun& run, std::string& error) {
    try {
        ImportRun r;
        if (!HeadFromJson(j, r, error)) return false;
        for (const json& f : j.at("files")) {
            FileOutcome o;
            if (!FileFromJson(f, o, error)) return false;
            r.files.push_back(std::move(o));
        }
        run = std::move(r);
        return true;
    } catch (const json::exception& e) {
        error = std::string(kUnreadable) + e.what();
        return false;
    }
}

namespace {

bool ParseReport(const fs::path& file, ReportSax& sax, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + PathToUtf8(file);
        return false;
    }
    if (json::sax_parse(in, &sax)) return true;
    if (!sax.stoppedByEach) error = PathToUtf8(file) + " is not JSON";
    return false;
}

}  // namespace

bool ReadReportHead(const fs::path& file, ImportRun& run, std::string& error) {
    try {
        ReportSax head(nullptr);
        if (!ParseReport(file, head, error)) return false;
        ImportRun r;
        std::string why;
        // A "files" that is no array is refused as FromJson refuses it.
        if (!HeadFromJson(head.root, r, why) || (!head.root.at("files").is_array() && !FromJson(head.root, r, why))) {
            error = PathToUtf8(file) + ": " + why;
            return false;
        }
        run = std::move(r);
        return true;
    } catch (const json::exception& e) {
        error = PathToUtf8(file) + ": " + kUnreadable + e.what();
        return false;
    }
}

bool ReadReportFiles(const fs::path& file, const std::function<bool(FileOutcome& f, std::string& error)>& each,
                     std::string& error) {
    std::string why;
    ReportSax files([&](const json& element) {
        FileOutcome o;
        try {
            if (!FileFromJson(element, o, why)) return false;
        } catch (const json::exception& e) {
            why = std::string(kUnreadable) + e.what();
            return false;
        }
        return each(o, why);
    });
    if (ParseReport(file, files, error)) return true;
    if (files.stoppedByEach) error = PathToUtf8(file) + ": " + why;
    return false;
}

namespace {

// Bytes that HTML text cannot carry as they are: markup, quotes, controls.
constexpr std::array<bool, 256> kHtmlSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\x7f'}) t[c] = true;
    return t;
}();

}  // namespace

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

namespace {

// The outcome as a spill record, every field of it.
std::string EncodeOutcome(const FileOutcome& f) {
    RecordWriter w;
    w.Number(static_cast<uint64_t>(f.status)).Number(f.size).Signed(f.modified);
    w.Text(f.phonePath).Text(f.destPath).Text(f.mediaType).Text(f.reason).Text(f.digest).Text(f.thumbnail).Text(f.group);
    return w.Bytes();
}

bool DecodeOutcome(std::string_view bytes, FileOutcome& f) {
    RecordReader r(bytes);
    const uint64_t status = r.Number();
    f.status = status <= static_cast<uint64_t>(FileOutcome::Status::Kept) ? static_cast<FileOutcome::Status>(status)
                                                                          : FileOutcome::Status::Failed;
    f.size = r.Number();
    f.modified = r.Signed();
    f.phonePath = r.Text();
    f.destPath = r.Text();
    f.mediaType = r.Text();
    f.reason = r.Text();
    f.digest = r.Text();
    f.thumbnail = r.Text();
    f.group = r.Text();
    return r.Ok();
}

// A copied file as the sorter holds it: the sort key first (group, then the
// path or the time, then the order it came in), then what its tile shows.
std::string EncodeTile(const FileOutcome& f, std::string_view group, uint64_t id) {
    RecordWriter w;
    w.Text(group).Text(f.destPath).Signed(f.modified).Number(id);
    w.Text(f.phonePath).Text(f.mediaType).Number(f.size).Text(f.thumbnail);
    return w.Bytes();
}

struct TileKey {
    std::string_view group, path;
    int64_t modified = 0;
    uint64_t id = 0;
    std::string_view record;
    bool ok = false;
};

TileKey ParseTileKey(std::string_view record) {
    RecordReader r(record);
    TileKey k;
    k.group = r.Text();
    k.path = r.Text();
    k.modified = r.Signed();
    k.id = r.Number();
    k.record = record;
    k.ok = r.Ok();
    return k;
}

void DecodeTile(std::string_view record, FileOutcome& f) {
    RecordReader r(record);
    r.Text();
    f.destPath = r.Text();
    f.modified = r.Signed();
    r.Number();
    f.phonePath = r.Text();
    f.mediaType = r.Text();
    f.size = r.Number();
    f.thumbnail = r.Text();
}

ImportRun HeadOf(const ImportRun& run) {
    ImportRun head;
    head.phoneIdentifier = run.phoneIdentifier;
    head.phoneName = run.phoneName;
    head.destination = run.destination;
    head.started = run.started;
    head.seconds = run.seconds;
    head.grouping = run.grouping;
    head.stopped = run.stopped;
    head.cancelled = run.cancelled;
    head.notReached = run.notReached;
    head.walked = run.walked;
    return head;
}

// The heading of a copied file's tile. The JSON keeps its day; the page
// shows the month when the days are sparse.
std::string TileGroup(const FileOutcome& f, const ImportRun& run, bool byMonth) {
    std::string group = f.group.empty() ? GroupKey(f, run.destination, run.grouping) : f.group;
    if (byMonth && IsDayKey(group)) group.resize(7);
    return group;
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// The copied files in the page's order: groups by their key, in a group by
// path (or by time when grouped by date), ties in the order they came. Up to
// the budget they are sorted in memory; past it each full arena is sorted
// into a run of the spill, and the runs are merged as they are read.
class ReportSpool::Sorter {
public:
    Sorter(const fs::path& folder, size_t budget, bool byDate) : runs_(folder), budget_(budget), byDate_(byDate) {}

    void Add(std::string_view record) {
        // The arena never grows past the budget (but for one record larger than it).
        if (!entries_.empty() && arena_.size() + record.size() > budget_) SortArena(true);
        if (arena_.capacity() < budget_) arena_.reserve(budget_);
        entries_.push_back({arena_.size(), record.size()});
        arena_ += record;
    }

    // After the last Add.
    void Finish() {
        if (!runStarts_.empty()) {
            if (!entries_.empty()) SortArena(true);
            arena_ = std::string();
            entries_ = {};
            sorted_ = {};
        } else {
            SortArena(false);
        }
    }

    // Hands each record in order to `each(const TileKey&)`; may be called again.
    template <class Each>
    void ForEach(Each&& each) {
        if (runStarts_.empty()) {
            for (const TileKey& k : sorted_) each(k);
            return;
        }
        struct Cursor {
            Spill::Reader reader;
            std::string record;
            TileKey key;
        };
        std::vector<Cursor> cursors;
        cursors.reserve(runStarts_.size());  // never moved: the keys point into the records
        std::vector<size_t> heap;
        const auto later = [&](size_t a, size_t b) { return Less(cursors[b].key, cursors[a].key); };
        for (size_t i = 0; i < runStarts_.size(); ++i) {
            const uint64_t end = i + 1 < runStarts_.size() ? runStarts_[i + 1] : runs_.End();
            cursors.push_back({runs_.Read(runStarts_[i], end), {}, {}});
            if (cursors.back().reader.Next(cursors.back().record)) {
                cursors.back().key = ParseTileKey(cursors.back().record);
                heap.push_back(i);
            }
        }
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& c = cursors[heap.back()];
            if (!c.key.ok && damaged_.empty()) damaged_ = "a damaged spill " + PathToUtf8(runs_.File());
            each(c.key);
            if (c.reader.Next(c.record)) {
                c.key = ParseTileKey(c.record);
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                heap.pop_back();
            }
        }
    }

    std::string Error() const { return runs_.Ok() ? damaged_ : runs_.Error(); }

private:
    bool Less(const TileKey& a, const TileKey& b) const {
        if (const int c = a.group.compare(b.group); c != 0) return c < 0;
        if (byDate_) {
            if (a.modified != b.modified) return a.modified < b.modified;
        } else if (const int c = a.path.compare(b.path); c != 0) {
            return c < 0;
        }
        return a.id < b.id;
    }

    void SortArena(bool toRun) {
        sorted_.clear();
        sorted_.reserve(entries_.size());
        for (const auto& [at, size] : entries_) sorted_.push_back(ParseTileKey(std::string_view(arena_).substr(at, size)));
        std::sort(sorted_.begin(), sorted_.end(), [&](const TileKey& a, const TileKey& b) { return Less(a, b); });
        if (!toRun) return;
        runStarts_.push_back(runs_.End());
        for (const TileKey& k : sorted_) runs_.Append(k.record);
        sorted_.clear();
        entries_.clear();
        arena_.clear();
    }

    Spill runs_;
    const size_t budget_;
    const bool byDate_;
    std::string arena_;
    std::vector<std::pair<size_t, size_t>> entries_;  // where each record lies in the arena
    std::vector<TileKey> sorted_;
    std::vector<uint64_t> runStarts_;
    std::string damaged_;
};

ReportSpool::ReportSpool(ImportRun run, const fs::path& spillFolder, size_t sortBudget)
    : run_(HeadOf(run)), folder_(spillFolder), budget_(std::max<size_t>(1, sortBudget)), outcomes_(spillFolder),
      pictures_(spillFolder) {}

ReportSpool::~ReportSpool() = default;

size_t ReportSpool::Add(const FileOutcome& f) {
    outcomes_.Append(EncodeOutcome(f));
    Count(totals_, f);
    if (run_.grouping == ReportGrouping::Date && f.status == FileOutcome::Status::Copied) {
        const std::string key = f.group.empty() ? GroupKey(f, run_.destination, run_.grouping) : f.group;
        if (IsDayKey(key)) ++days_[key];
    }
    return files_++;
}

void ReportSpool::AddPicture(size_t id, std::string_view digest, std::string_view thumbnail, bool remade) {
    // Mostly in rising order: a new run begins where an id falls back.
    if (pictureRuns_.empty() || id < lastPicture_) pictureRuns_.push_back(pictures_.End());
    lastPicture_ = id;
    RecordWriter w;
    w.Number(id).Text(digest).Text(thumbnail).Number(remade ? 1 : 0);
    pictures_.Append(w.Bytes());
}

std::string ReportSpool::Error() const {
    for (const Spill* s : {static_cast<const Spill*>(&outcomes_), static_cast<const Spill*>(&pictures_),
                           static_cast<const Spill*>(failedRows_.get()), static_cast<const Spill*>(skippedRows_.get())})
        if (s && !s->Ok()) return s->Error();
    if (copied_ && !copied_->Error().empty()) return copied_->Error();
    return renderError_;
}

void ReportSpool::Sort(std::ostream* jsonOut) {
    if (sorted_) {
        if (jsonOut) jsonOut->setstate(std::ios::badbit);  // the files were read once already
        return;
    }
    sorted_ = true;
    failedRows_ = std::make_unique<Spill>(folder_);
    skippedRows_ = std::make_unique<Spill>(folder_);
    copied_ = std::make_unique<Sorter>(folder_, budget_, run_.grouping == ReportGrouping::Date);
    const bool byMonth = run_.grouping == ReportGrouping::Date && DaysByMonth(days_);

    // The pictures' results, merged by id from their runs.
    struct Cursor {
        Spill::Reader reader;
        std::string record;
        uint64_t id = 0;
        std::string_view digest, thumbnail;
        bool remade = false;
        bool damaged = false;
        bool Next() {
            if (!reader.Next(record)) return false;
            RecordReader r(record);
            id = r.Number();
            digest = r.Text();
            thumbnail = r.Text();
            remade = r.Number() != 0;
            damaged = !r.Ok();
            return !damaged;
        }
    };
    std::vector<Cursor> pictures;
    pictures.reserve(pictureRuns_.size());  // never moved: the views point into the records
    std::vector<size_t> heap;
    const auto later = [&](size_t a, size_t b) {
        return pictures[a].id != pictures[b].id ? pictures[a].id > pictures[b].id : a > b;
    };
    for (size_t i = 0; i < pictureRuns_.size(); ++i) {
        const uint64_t end = i + 1 < pictureRuns_.size() ? pictureRuns_[i + 1] : pictures_.End();
        pictures.push_back({pictures_.Read(pictureRuns_[i], end), {}, 0, {}, {}, false, false});
        if (pictures.back().Next()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);

    if (jsonOut) {
        std::string head = Dump(RunJson(run_));
        head.pop_back();  // the closing brace
        *jsonOut << head << (files_ == 0 ? "," : ",\n") << "\"files\":[";
    }
    Spill::Reader reader = outcomes_.Read();
    std::string record, line;
    FileOutcome f;
    for (uint64_t id = 0; reader.Next(record); ++id) {
        if (!DecodeOutcome(record, f)) {
            renderError_ = "a damaged spill " + PathToUtf8(outcomes_.File());
            break;
        }
        while (!heap.empty() && pictures[heap.front()].id <= id) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& c = pictures[heap.back()];
            if (c.id == id && c.remade) {
                if (!c.digest.empty()) f.digest = c.digest;
                f.thumbnail = c.thumbnail;
            } else if (c.id == id) {
                if (f.digest.empty()) f.digest = c.digest;
                if (!c.thumbnail.empty()) f.thumbnail = c.thumbnail;
            }
            if (c.Next()) {
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                if (c.damaged) renderError_ = "a damaged spill " + PathToUtf8(pictures_.File());
                heap.pop_back();
            }
        }
        if (jsonOut) {
            line.assign(id ? ",\n" : "\n");
            AppendFileJson(line, f);
            *jsonOut << line;
        }
        switch (f.status) {
        case FileOutcome::Status::Copied:
            copied_->Add(EncodeTile(f, TileGroup(f, run_, byMonth), id));
            break;
        case FileOutcome::Status::Skipped:
            TableRow(line, f);
            skippedRows_->Append(line);
            break;
        case FileOutcome::Status::Failed:
        case FileOutcome::Status::Kept:
            TableRow(line, f);
            failedRows_->Append(line);
            break;
        }
    }
    copied_->Finish();
    if (jsonOut) *jsonOut << "]}\n";
    // A spill that could not be read must not give a JSON that looks whole.
    if (jsonOut && !Error().empty()) jsonOut->setstate(std::ios::badbit);
}

void ReportSpool::Render(HtmlSink& out, const fs::path& page) {
    const fs::path pageFolder = page.parent_path();
    const ReportTotals& totals = totals_;
    const std::string nonce = Nonce();
    const uint64_t failedCount = totals.failed + totals.kept;

    const std::string phone = run_.phoneName.empty() ? run_.phoneIdentifier : run_.phoneName;
    const std::string when = FormatLocalTime(run_.started, "%Y-%m-%d %H:%M:%S");
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
           "style-src 'nonce-" + nonce + "'; script-src 'nonce-" + nonce + "'\">\n";
    out += "<title>Import from " + IsolatedPlain(phone) + (when.empty() ? "" : ", " + HtmlEscape(when)) + "</title>\n";
    out += "<style nonce=\"" + nonce + "\">" + kStyle + "</style>\n";
    out += "<script nonce=\"" + nonce + "\">" + kScript + "</script></head>\n<body>\n<header>\n";
    out += "<h1>Import from <span class=\"phone\">" + Isolated(phone) + "</span></h1>\n";
    out += "<div class=\"where\">" + Isolated(run_.phoneIdentifier) + " &rarr; <span class=\"dest\">" +
           Isolated(run_.destination) + "</span>" + (when.empty() ? "" : " &middot; " + HtmlEscape(when)) + "</div>\n";
    out += "<div class=\"totals\">";
    Total(out, std::to_string(totals.copied), "copied");
    Total(out, std::to_string(totals.skipped), "skipped");
    Total(out, std::to_string(failedCount), "failed", failedCount ? "bad" : "");
    Total(out, HumanSize(totals.bytes), "copied bytes");
    Total(out, ShortDuration(run_.seconds), "time");
    Total(out,
          run_.seconds > 0 ? HumanSize(static_cast<uint64_t>(static_cast<double>(totals.bytes) / run_.seconds)) + "/s"
                           : std::string("\u2013"),
          "rate");
    out += "</div>\n</header>\n<main>\n";
    if (!run_.stopped.empty()) StoppedNote(out, run_, totals);

    const auto rows = [&](Spill& spill) {
        out += kTableHead;
        Spill::Reader reader = spill.Read();
        for (std::string row; reader.Next(row);) out += row;
        out += kTableTail;
    };
    // Failures first: they are what needs a look.
    if (failedCount) {
        out += std::string("<section class=\"failed\" id=\"failed\"><h2>") +
               (totals.kept ? "Failed or kept on the phone" : "Not imported") + "<span class=\"count\">" +
               std::to_string(failedCount) + "</span></h2>\n";
        rows(*failedRows_);
        out += "</section>\n";
    }
    out += "<section class=\"copied\" id=\"copied\">\n";
    if (totals.copied == 0) {
        out += "<h2>Nothing was copied</h2>\n";  // (all skipped or failed)
    } else {
        // A group's heading shows its count, so the groups are counted in
        // one pass and shown in a second.
        Spill counts(folder_);
        std::string group;
        uint64_t inGroup = 0;
        RecordWriter w;
        copied_->ForEach([&](const TileKey& k) {
            if (inGroup && k.group != group) {
                w.Clear();
                counts.Append(w.Number(inGroup).Bytes());
                inGroup = 0;
            }
            if (!inGroup) group = k.group;
            ++inGroup;
        });
        w.Clear();
        counts.Append(w.Number(inGroup).Bytes());

        Spill::Reader countReader = counts.Read();
        std::string count;
        uint64_t left = 0;
        FileOutcome f;
        const std::string pageFolderText = PathToUtf8(pageFolder);
        copied_->ForEach([&](const TileKey& k) {
            if (left == 0) {
                if (!countReader.Next(count)) return;  // a failed spill; its error is reported
                left = RecordReader(count).Number();
                out += "<section class=\"group\"><h2>" + Isolated(k.group) + "<span class=\"count\">" +
                       std::to_string(left) + "</span></h2>\n<div class=\"grid\">\n";
            }
            DecodeTile(k.record, f);
            Tile(out, f, pageFolderText);
            if (--left == 0) out += "</div></section>\n";
        });
        if (!counts.Ok()) renderError_ = counts.Error();
    }
    out += "</section>\n";
    if (totals.skipped) {
        // Open when it is all there is to see.
        out += std::string("<section class=\"skipped\" id=\"skipped\"><details") + (totals.copied == 0 ? " open" : "") +
               "><summary>Skipped<span class=\"count\"> " + std::to_string(totals.skipped) + "</span></summary>\n";
        rows(*skippedRows_);
        out += "</details></section>\n";
    }
    out += "</main>\n<footer>Made by fxhost. The links open the copies on this PC.</footer>\n</body></html>\n";
    out.Flush();
}

bool ReportSpool::Write(const fs::path& htmlFile, const fs::path& jsonFile, std::string& error) {
    try {
        if (const std::string e = Error(); !e.empty()) {
            error = e;
            return false;
        }
        if (!jsonFile.empty()) {
            if (!WriteFileWhole(jsonFile, [&](std::ostream& out) { Sort(&out); }, error)) {
                if (const std::string e = Error(); !e.empty()) error = e;
                return false;
            }
        } else {
            Sort(nullptr);
        }
        const fs::path page = fs::absolute(htmlFile);
        const bool written = WriteFileWhole(
            htmlFile,
            [&](std::ostream& stream) {
                HtmlSink out(&stream);
                Render(out, page);
                if (!Error().empty()) stream.setstate(std::ios::badbit);
            },
            error);
        if (const std::string e = Error(); !written && !e.empty()) error = e;
        return written;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string ReportSpool::RenderHtml(const fs::path& page) {
    Sort(nullptr);
    HtmlSink out;
    Render(out, page);
    return out.Take();
}

std::string RenderReportHtml(const ImportRun& run, const fs::path& page) {
    ReportSpool spool(run, {});
    for (const FileOutcome& f : run.files) spool.Add(f);
    return spool.RenderHtml(page);
}

bool WriteReport(const ImportRun& run, const fs::path& htmlFile, const fs::path& jsonFile, std::string& error) {
    ReportSpool spool(run, {});
    for (const FileOutcome& f : run.files) spool.Add(f);
    return spool.Write(htmlFile, jsonFile, error);
}

fs::path NewReportFile(const fs::path& destination, int64_t started) {
    const fs::path folder = destination / ".fxhost" / "reports";
    std::string stamp = FormatLocalTime(started, "%Y%m%d-%H%M%S");
    if (stamp.empty()) stamp = "report";
    std::error_code ec;
    fs::path file = folder / (stamp + ".html");
    for (int n = 2; (fs::exists(file, ec) || fs::exists(fs::path(file).replace_extension(".json"), ec)) && n < 10000;
         ++n)
        file = folder / (stamp + "-" + std::to_string(n) + ".html");
    return file;
}

}  // namespace fxhost
