/*
 * Turns a pattern into a list of levels once, then builds a relative path from that list for one
 * phone file at a time. Parse runs the parser, which refuses a bad pattern as a whole, so Expand
 * can rely on the structure it finds: no empty level, {folders} alone in its level, a last level
 * ending in {name} or {ext}. FieldsOfPhoneFile and DateFromLocalFileTime prepare the values that
 * Expand puts in. Faults in the pattern are reported through `error` with a position, faults in a
 * file's values through `why`. Nothing here touches the disk.
 */
#include "fxhost/import/Layout.h"

#include <chrono>
#include <cstdio>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Time.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// 1-based position of a byte offset in characters, as a user counts them.
size_t Position(std::string_view text, size_t offset) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. In "é/" the slash
    // is at byte offset 2, but only the lead byte of "é" counts, so its position is 2.
    size_t n = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}

bool CheckName(const std::string& text, std::string& why) { return IsSafeComponent(FromUtf8(text), why); }

// The width is a minimum, not a limit: 7 at width 2 gives "07", while a year of 12024 at width 4
// keeps its five digits. The longest int takes 11 characters, so the buffer holds it at the widths
// used here.
std::string Digits(int v, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", width, v);
    return b;
}
std::string Two(int v) { return Digits(v, 2); }

}  // namespace

std::optional<LocalDate> DateFromLocalFileTime(const FILETIME& local) {
    const uint64_t ticks = FileTimeValue(local);
    if (ticks == 0) return std::nullopt;
    // Whole seconds, rebased from FILETIME's start in 1601 to 1970. Dividing first drops the
    // fraction of a second, and the signed type lets a date before 1970 come out negative. No zone
    // is applied, because the ticks are local time already.
    const int64_t secs =
        static_cast<int64_t>(ticks / kFileTimeTicksPerSecond) - kFileTimeEpochTicks / kFileTimeTicksPerSecond;
    const CivilTime c = CivilFromSeconds(secs);
    LocalDate d;
    d.year = static_cast<int>(c.year);
    d.month = static_cast<int>(c.month);
    d.day = static_cast<int>(c.day);
    d.hour = static_cast<int>(c.hour);
    d.minute = static_cast<int>(c.minute);
    d.second = static_cast<int>(c.second);
    return d;
}

LayoutFields FieldsOfPhoneFile(std::string_view phonePath, uint32_t typeBits, const std::string& phone,
                               std::optional<LocalDate> date) {
    LayoutFields f;
    f.date = date;
    f.phone = phone;
    // The order decides when several bits are set: image wins over video, and video over audio, so
    // 6 (4 and 2) gives "video".
    f.type = (typeBits & 1) ? "image" : (typeBits & 4) ? "video" : (typeBits & 2) ? "audio" : "other";
    std::vector<std::string> parts;
    size_t start = 0;
    // The piece after the last backslash is added before the loop ends, so `parts` holds at least
    // one entry, even for an empty path, and back() below is valid.
    for (;;) {
        const size_t sep = phonePath.find('\\', start);
        parts.emplace_back(
            phonePath.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    f.name = parts.back();
    parts.pop_back();
    // For "C:\Data\Images\a.jpg" the name is gone by now and {"C:", "Data", "Images"} remain:
    // memory becomes "C", folders the other two. A path without a backslash leaves memory and
    // folders empty.
    if (!parts.empty()) {
        std::string root = parts.front();
        if (root.size() == 2 && root[1] == ':') root.pop_back();
        f.memory = root;
        f.folders.assign(parts.begin() + 1, parts.end());
    }
    return f;
}

Layout Layout::Default() {
    std::string error;
    // The result is dereferenced unchecked, so this literal must stay a pattern that Parse
    // accepts.
    Layout l = *Parse("{memory}/{folders}/{name}", error);
    // Set only here: a user who types the same pattern gets a layout whose IsDefault() is false.
    l.isDefault_ = true;
    return l;
}

namespace {

// What Windows refuses in a name beyond what no name may hold anywhere: a
// DEST made here can be moved to a Windows disk.
constexpr const char kWindowsRefuses[] = "<>\"|?*";

bool IsDriveStart(std::string_view pattern) {
    return pattern.size() >= 2 && pattern[1] == ':' &&
           ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'));
}

// A value from the phone must be one name by itself before it joins any.
bool PhoneValue(const std::string& value, const char* what, bool mayBeEmpty, std::string& why) {
    // Only the extension is passed with `mayBeEmpty`, since a file may have none.
    if (mayBeEmpty && value.empty()) return true;
    std::string reason;
    if (CheckName(value, reason)) return true;
    why = std::string("the ") + what + " \"" + value + "\" cannot be part of a PC path: " + reason;
    return false;
}

}  // namespace

// One pass over the pattern, a folder level at a time.
class Layout::Parser {
public:
    // `pattern_` is a view and `error_` a reference, so the caller's text and string must outlive
    // the parser. The layout gets its own copy of the pattern.
    Parser(std::string_view pattern, std::string& error)
        : pattern_(pattern), error_(error), quoted_("--layout \"" + std::string(pattern) + "\": ") {
        layout_.pattern_ = std::string(pattern);
    }

    std::optional<Layout> Run() {
        if (pattern_.empty()) {
            error_ = "--layout: the pattern is empty";
            return std::nullopt;
        }
        // Tested before the loop, which would otherwise report a leading separator as an empty
        // folder level.
        if (pattern_[0] == '/' || pattern_[0] == '\\' || IsDriveStart(pattern_))
            return Fail(0, "an absolute path; the pattern names a place below DEST");
        // The loop has no step of its own: a branch that succeeds moves `i` past what it consumed.
        for (size_t i = 0; i < pattern_.size();) {
            const char c = pattern_[i];
            bool ok = true;
            if (c == '/' || c == '\\') {
                // The level is closed before `levelStart_` moves on, because EndLevel's messages
                // point at the start of the level just read.
                ok = EndLevel(i);
                levelStart_ = ++i;
            } else if (c == '{') {
                ok = FieldAt(i);
            } else if (c == '}') {
                return Fail(i, "a \"}\" without its \"{\"");
            } else {
                ok = LiteralAt(i);
            }
            if (!ok) return std::nullopt;
        }
        // No separator follows the last level, so it is closed here. This must come first:
        // CheckFileName reads the level that EndLevel has just stored.
        if (!EndLevel(pattern_.size()) || !CheckFileName()) return std::nullopt;
        // Moves the layout out of the parser, so Run can be called only once.
        return std::move(layout_);
    }

private:
    std::nullopt_t Fail(size_t offset, const std::string& what) {
        error_ = quoted_ + what + " at position " + std::to_string(Position(pattern_, offset));
        return std::nullopt;
    }

    bool EndLevel(size_t end) {
        // "a//b" stops at the second slash with an empty level at position 3. In "a/" the end of
        // the pattern is reached with nothing collected, which gets the message about a missing
        // file name.
        if (level_.empty()) {
            Fail(levelStart_, end == pattern_.size() ? "the pattern ends in a folder; it must end in a file name"
                                                     : "an empty folder level");
            return false;
        }
        // Applies to purely literal levels. In "{stem}.{ext}" the literal text is also ".", but
        // the fields around it make it a name.
        if (!levelHasField_ && (literal_ == "." || literal_ == "..")) {
            Fail(levelStart_,
                 "\"" + literal_ + "\"" + (literal_ == ".." ? " would lead out of DEST" : " is no folder name"));
            return false;
        }
        // When the last piece is literal, its characters are in `literal_` too, so back() has
        // something to read. A level that ends in a field can't be judged yet; Expand checks the
        // finished text.
        if (!level_.back().field && (literal_.back() == '.' || literal_.back() == ' ')) {
            Fail(end - 1, "a name ending in a dot or a blank, which Windows refuses, is not allowed");
            return false;
        }
        // {folders} can expand to several levels or to none, so it has no single text that could
        // be joined to a neighbour: "x{folders}" is refused.
        for (const Piece& p : level_)
            if (p.field && p.which == Field::Folders && level_.size() > 1) {
                Fail(levelStart_, "{folders} must be a folder level of its own");
                return false;
            }
        // A moved-from vector has no guaranteed content, hence the clear. `levelStart_` is left
        // alone: after the last level CheckFileName still needs it for its messages.
        layout_.levels_.push_back(std::move(level_));
        level_.clear();
        literal_.clear();
        levelHasField_ = false;
        return true;
    }

    // A field at `i`, which holds its "{"; `i` moves past its "}".
    bool FieldAt(size_t& i) {
        const size_t close = pattern_.find('}', i);
        const size_t nextOpen = pattern_.find('{', i + 1);
        // A second "{" before the next "}" means that the first was never closed: "{year{month}"
        // is reported at position 1, not as an unknown field.
        if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
            Fail(i, "a \"{\" without its \"}\"");
            return false;
        }
        static const struct {
            const char* name;
            Field field;
        } kFields[] = {
            {"year", Field::Year},       {"month", Field::Month},   {"day", Field::Day},     {"hour", Field::Hour},
            {"minute", Field::Minute},   {"second", Field::Second}, {"name", Field::Name},   {"stem", Field::Stem},
            {"ext", Field::Ext},         {"type", Field::Type},     {"phone", Field::Phone}, {"memory", Field::Memory},
            {"folders", Field::Folders},
        };
        const std::string_view name = pattern_.substr(i + 1, close - i - 1);
        // The match is exact and case-sensitive, so "{Year}" and "{}" are unknown. A field added
        // to the table must also be added to the list in the message below.
        for (const auto& f : kFields)
            if (name == f.name) {
                Piece p;
                p.field = true;
                p.which = f.field;
                level_.push_back(p);
                // Relies on the order of the enum: Year to Second must stay first and together.
                // UsesDate() tells the importer whether reading a photo's own date can change its
                // path.
                if (p.which <= Field::Second) layout_.usesDate_ = true;
                levelHasField_ = true;
                i = close + 1;
                return true;
            }
        Fail(i, "unknown field {" + std::string(name) +
                    "} (fields: year month day hour minute second name stem ext type phone memory folders)");
        return false;
    }

    // One literal character (all its UTF-8 bytes) at `i`; `i` moves past it.
    bool LiteralAt(size_t& i) {
        size_t len = 1;
        while (i + len < pattern_.size() && (static_cast<unsigned char>(pattern_[i + len]) & 0xC0) == 0x80) ++len;
        const std::string ch(pattern_.substr(i, len));
        std::string why;
        // A dot is let through here because it is fine inside a name; EndLevel refuses it where it
        // stands alone or ends a level.
        if (ch != "." && !CheckName(ch, why)) {
            Fail(i, why + " is not allowed");
            return false;
        }
        if (ch.size() == 1 && std::string_view(kWindowsRefuses).find(ch[0]) != std::string_view::npos) {
            Fail(i, "a \"" + ch + "\" in the name, which Windows refuses, is not allowed");
            return false;
        }
        // Neighbouring characters share one piece, and a new one starts only at the beginning of a
        // level or after a field: "IMG-{year}" becomes a literal piece and a field piece.
        if (level_.empty() || level_.back().field) level_.push_back(Piece{});
        level_.back().text += ch;
        literal_ += ch;
        i += len;
        return true;
    }

    // The file name keeps the phone file's extension: without it "{year}"
    // names every file "2024", "2024 (1)", ... and no program opens them.
    bool CheckFileName() {
        const Level& last = layout_.levels_.back();
        if (last.size() == 1 && last[0].field && last[0].which == Field::Folders) {
            Fail(levelStart_, "{folders} cannot be the file name; the pattern must end in one");
            return false;
        }
        // EndLevel stores no empty level, so there is a last piece. "{stem}-{day}.{ext}" passes;
        // "{name}-x" and "{stem}" do not.
        const Piece& end = last.back();
        if (!end.field || (end.which != Field::Name && end.which != Field::Ext)) {
            Fail(levelStart_, "the file name must end in {name} or {ext}, or the files lose their extension");
            return false;
        }
        return true;
    }

    std::string_view pattern_;
    std::string& error_;
    const std::string quoted_;
    Layout layout_;
    // Byte offset of the current level's first character, turned into a character position only
    // when a message is made.
    size_t levelStart_ = 0;
    Level level_;
    std::string literal_;  // the literal text of the level so far, for "." and ".."
    bool levelHasField_ = false;
};

std::optional<Layout> Layout::Parse(std::string_view pattern, std::string& error) {
    return Parser(pattern, error).Run();
}

// Appends to `text`, so the caller passes it in empty. On false it may hold part of the level and
// must not be used.
bool Layout::ExpandLevel(const Level& level, const LayoutFields& f, std::string& text, std::string& why) const {
    // Without a date the numbers are all zero, so "{year}-{month}" gives "0000-00" rather than a
    // failure.
    const LocalDate date = f.date.value_or(LocalDate{});
    const std::string& name = f.name;
    const size_t dot = name.rfind('.');
    // The last dot counts, and not one at the very start: "a.tar.gz" splits into "a.tar" and "gz",
    // while ".nomedia" is all stem.
    const bool hasExt = dot != std::string::npos && dot > 0;
    for (const Piece& p : level) {
        if (!p.field) {
            text += p.text;
            continue;
        }
        switch (p.which) {
        case Field::Year: text += Digits(date.year, 4); break;
        case Field::Month: text += Two(date.month); break;
        case Field::Day: text += Two(date.day); break;
        case Field::Hour: text += Two(date.hour); break;
        case Field::Minute: text += Two(date.minute); break;
        case Field::Second: text += Two(date.second); break;
        case Field::Name:
            if (!PhoneValue(name, "name", false, why)) return false;
            text += name;
            break;
        case Field::Stem: {
            const std::string stem = hasExt ? name.substr(0, dot) : name;
            if (!PhoneValue(stem, "name", false, why)) return false;
            text += stem;
            break;
        }
        case Field::Ext: {
            const std::string ext = hasExt ? name.substr(dot + 1) : std::string();
            if (!PhoneValue(ext, "extension", true, why)) return false;
            text += ext;
            break;
        }
        // Not checked like the phone's texts: FieldsOfPhoneFile sets it to one of four fixed
        // words.
        case Field::Type: text += f.type; break;
        case Field::Phone:
            if (!PhoneValue(f.phone, "phone name", false, why)) return false;
            text += f.phone;
            break;
        case Field::Memory:
            if (!PhoneValue(f.memory, "memory", false, why)) return false;
            text += f.memory;
            break;
        case Field::Folders: break;  // refused at parse time
        }
    }
    return true;
}

bool Layout::Expand(const LayoutFields& f, fs::path& relative, std::string& why) const {
    fs::path out;
    for (size_t li = 0; li < levels_.size(); ++li) {
        const Level& level = levels_[li];
        if (level.size() == 1 && level[0].field && level[0].which == Field::Folders) {
            // The folders are checked and joined one by one, so each stays a level of its own. An
            // empty list adds nothing.
            for (const std::string& folder : f.folders) {
                if (!PhoneValue(folder, "phone folder", false, why)) return false;
                out /= PathFromUtf8(folder);
            }
            continue;
        }
        std::string text;
        if (!ExpandLevel(level, f, text, why)) return false;
        // Only a folder level may vanish: "{ext}/{name}" puts "README" directly at the top. An
        // empty file name goes on to the check below.
        if (text.empty() && li + 1 < levels_.size()) continue;
        std::string reason;
        // Parts that pass singly can still join into a bad name: a level ".{ext}" becomes "." for
        // a file without an extension.
        if (!CheckName(text, reason)) {
            why = "the pattern makes the name \"" + text + "\", which cannot be part of a PC path: " + reason;
            return false;
        }
        out /= PathFromUtf8(text);
    }
    if (out.empty()) {
        why = "the pattern makes no name for it";
        return false;
    }
    // Assigned only on success, so after a failure the caller's path is unchanged.
    relative = std::move(out);
    return true;
}

fs::path NumberedName(const fs::path& path, int n) {
    if (n == 0) return path;
    const std::string name = PathToUtf8(path.filename());
    const size_t dot = name.rfind('.');
    // Splits as ExpandLevel does, so the number goes before the last extension: "a.tar.gz" with n
    // = 1 gives "a.tar (1).gz", and ".nomedia" gives ".nomedia (1)". Whether that name is free is
    // for the caller to find out.
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string numbered = (hasExt ? name.substr(0, dot) : name) + " (" + std::to_string(n) + ")" +
                                 (hasExt ? name.substr(dot) : std::string());
    return path.parent_path() / PathFromUtf8(numbered);
}

}  // namespace fxhost
