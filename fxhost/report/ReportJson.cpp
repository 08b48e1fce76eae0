// The report's JSON: written a file at a time, read back without holding the
// files as one tree.
#include <array>
#include <fstream>
#include <functional>

#include "fxhost/base/Paths.h"
#include "fxhost/report/ReportInternal.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written into each report and compared in HeadFromJson, which accepts this number and lower ones.
// Raise it when a change would make older readers misread a report.
constexpr int kReportVersion = 1;

}  // namespace

// The tree form of what AppendFileJson writes as text. Both must hold the same keys and leave out
// the same empty fields, or ToJson and the written file would differ.
static json FileJson(const FileOutcome& f) {
    json j{{"phonePath", f.phonePath},
           {"size", f.size},
           {"modified", f.modified},
           {"type", f.mediaType},
           {"status", StatusWord(f.status)}};
    // Empty texts are left out to keep the file small; FileFromJson reads a missing key back as
    // empty, so nothing is lost.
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
    // The only two printable ASCII characters that JSON requires to be escaped.
    t['"'] = t['\\'] = 1;
    return t;
}();

// Copies plain runs whole and puts a backslash before each quote or backslash. For C:\a it appends
// C: at the backslash, then the escape, and the last append adds \a, giving "C:\\a" with its
// quotes.
void AppendJsonText(std::string& out, std::string_view text) {
    // Remembered so that the quick attempt can be undone when a later character turns out to need
    // the library.
    const size_t start = out.size();
    out += '"';
    // Phone paths are full of backslashes: the text between them goes in whole.
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t k = kJsonClass[static_cast<unsigned char>(text[i])];
        if (k == 0) continue;
        if (k == 2) {
            // Drops all written so far, the opening quote too, because dump writes the whole
            // string with its own quotes.
            out.resize(start);
            // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw,
            // and one odd file name would cost the whole report.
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

}  // namespace

namespace report_detail {

// The keys are written in alphabetical order because the library's default object sorts them, and
// the text is meant to equal its dump. A new field must go in at its sorted place here and also
// into FileJson and FileFromJson.
void AppendFileJson(std::string& out, const FileOutcome& f) {
    bool first = true;
    // Puts the comma before every key but the first, so optional fields can be left out without a
    // stray comma. The name is not escaped and must be a plain literal.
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

// Everything of a run except its "files", which the caller adds. A run that was not stopped gets
// null for "stopped", which HeadFromJson passes over, leaving the text empty.
json RunJson(const ImportRun& run) {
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

// Uses the same settings as AppendJsonText, so text written by either way looks the same: one
// line, UTF-8 kept, bad bytes replaced.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace report_detail

json ToJson(const ImportRun& run) {
    json files = json::array();
    for (const FileOutcome& f : run.files) files.push_back(FileJson(f));
    json j = report_detail::RunJson(run);
    j["files"] = std::move(files);
    return j;
}

namespace {

// Both throw json::exception for a value of the wrong type.
bool HeadFromJson(const json& j, ImportRun& r, std::string& error) {
    // Tested first, so that JSON of another kind gets a plain message instead of the library's
    // exception about a missing key.
    if (!j.is_object() || !j.contains("fxhostReport")) {
        error = "not an fxhost import report";
        return false;
    }
    // Checked before the other fields are read, since a newer format may have changed what they
    // mean.
    if (j.at("fxhostReport").get<int>() > kReportVersion) {
        error = "a report of a newer fxhost (version " + std::to_string(j.at("fxhostReport").get<int>()) + ")";
        return false;
    }
    // "phone", and "destination" below, are required: at throws when they are missing. Fields read
    // with value fall back to a default when absent, but still throw when present with the wrong
    // type.
    r.phoneIdentifier = j.at("phone").value("identifier", "");
    r.phoneName = j.at("phone").value("name", "");
    r.destination = j.at("destination").get<std::string>();
    r.started = j.value("started", int64_t{0});
    r.seconds = j.value("seconds", 0.0);
    // Any word but "date" means folders.
    r.grouping = j.value("grouping", "folder") == "date" ? ReportGrouping::Date : ReportGrouping::Folder;
    if (j.contains("stopped") && j["stopped"].is_string()) r.stopped = j["stopped"].get<std::string>();
    r.cancelled = j.value("cancelled", false);
    // The type of the default is the type read, so a plain 0 here would read the count as an int
    // and could cut it short.
    r.notReached = j.value("notReached", uint64_t{0});
    r.walked = j.value("walked", true);
    return true;
}

bool FileFromJson(const json& f, FileOutcome& o, std::string& error) {
    // Starts from a fresh outcome, so a reused one carries nothing over from the file before.
    o = FileOutcome();
    o.phonePath = f.at("phonePath").get<std::string>();
    o.size = f.value("size", uint64_t{0});
    o.modified = f.value("modified", int64_t{0});
    o.mediaType = f.value("type", "");
    const auto status = StatusFromWord(f.at("status").get<std::string>());
    // An unknown word fails the read rather than being guessed, as the totals and the page's
    // sections depend on the status.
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
    // Tells a refusal by the callback from a syntax error, since the parser returns false for
    // both.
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
    // Kept only until the next value asks for its slot. A nested object may overwrite it freely,
    // because its own slot was taken when it opened.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    // Stops the parse without keeping the library's text; ParseReport words the error itself.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the next value goes. The containers still open stay where they
    // are: only the last element of an array is ever open.
    json* Slot() {
        if (open_.empty()) return &root;
        json* top = open_.back();
        // Elements of "files" all go into one reusable value outside the tree, so the array in
        // root stays empty.
        if (top == files_) return &element_;
        if (top->is_array()) return &top->emplace_back();
        // A repeated key finds the same slot, so the last value wins.
        return &(*top)[key_];
    }
    bool Value(json v) {
        json* slot = Slot();
        *slot = std::move(v);
        // An element that is a bare value, such as a number, never opens or closes, so it is
        // delivered here. FileFromJson then throws on it.
        return slot == &element_ ? Deliver() : true;
    }
    bool Open(json container) {
        // Only an array directly in the root object counts; a "files" deeper down is built like
        // any other value. This is worked out before the container is moved from, after which
        // is_array would be false.
        const bool files = open_.size() == 1 && open_.back() == &root && key_ == "files" && container.is_array();
        json* slot = Slot();
        *slot = std::move(container);
        // For {"files":[{"size":5}]} the stack grows to root, the array, then element_. The 5 is
        // stored in element_["size"], and closing that object delivers it.
        open_.push_back(slot);
        if (files) files_ = slot;
        return true;
    }
    bool Close() {
        json* closed = open_.back();
        open_.pop_back();
        // Compares addresses, so containers nested inside an element close without delivering it
        // early.
        return closed == &element_ ? Deliver() : true;
    }
    bool Deliver() {
        bool go = true;
        if (each_) {
            go = each_(element_);
            stoppedByEach = !go;
        }
        // Frees the element before the next one is built, which keeps memory to one file at a
        // time. The callback must not keep a reference to it.
        element_ = json();
        return go;
    }

    std::function<bool(const json&)> each_;
    // Pointers into root or element_, outermost first; they own nothing.
    std::vector<json*> open_;
    json* files_ = nullptr;
    json element_;
    std::string key_;
};

}  // namespace

// Fills a local run and moves it out only at the end, so on failure the caller's run is unchanged.
// One bad file refuses the whole document.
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
    // False means either bad JSON or a callback that said stop. Exceptions thrown while the
    // elements are handled pass through to the caller.
    if (json::sax_parse(in, &sax)) return true;
    // After a stop by the callback, error is left alone, because only the caller knows the reason.
    if (!sax.stoppedByEach) error = PathToUtf8(file) + " is not JSON";
    return false;
}

}  // namespace

bool ReadReportHead(const fs::path& file, ImportRun& run, std::string& error) {
    try {
        // With no callback the file elements are parsed and dropped. The whole file is still read,
        // so a syntax error near its end is found here as well.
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

// Files are handed over as they are parsed, so some may have been taken before an error further on
// is met. The version and the rest of the head are not checked here; ReadReportHead does that.
bool ReadReportFiles(const fs::path& file, const std::function<bool(FileOutcome& f, std::string& error)>& each,
                     std::string& error) {
    std::string why;
    ReportSax files([&](const json& element) {
        FileOutcome o;
        // Caught inside the callback so that a malformed file becomes an ordinary stop with its
        // reason in why, not an exception leaving the parser.
        try {
            if (!FileFromJson(element, o, why)) return false;
        } catch (const json::exception& e) {
            why = std::string(kUnreadable) + e.what();
            return false;
        }
        return each(o, why);
    });
    if (ParseReport(file, files, error)) return true;
    // Covers both a file that could not be read and one refused by the caller's function, as each
    // leaves its reason in why.
    if (files.stoppedByEach) error = PathToUtf8(file) + ": " + why;
    return false;
}

}  // namespace fxhost
