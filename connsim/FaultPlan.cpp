#include "connsim/FaultPlan.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "connsim/PhonePath.h"
#include "connsim/Text.h"

namespace connsim {

namespace {

// A plan may name the library's entry points only.
constexpr uint32_t kOrdinals[] = {
#define CONNAPI_ORDINAL(ordinal, bytes, name, parameters) ordinal,
#include "connapi/Ordinals.inc"
#undef CONNAPI_ORDINAL
};
constexpr uint32_t kCopyOrdinal = 318;

// Decimal, or hexadecimal after 0x.
std::optional<uint64_t> Number(std::string_view text) {
    int base = 10;
    // from_chars does not accept the 0x prefix, so it is removed first: "0x1F" gives 31. A bare
    // "0x" is too short for this branch, is read as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Refuses what does not fit 32 bits instead of cutting it: 4294967295 passes, while 4294967296
// would otherwise turn into 0.
std::optional<uint32_t> Word(std::string_view text) {
    const auto n = Number(text);
    if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

// Splits at the first (max - 1) commas; blanks around fields dropped.
std::vector<std::string_view> Fields(std::string_view text, size_t max) {
    std::vector<std::string_view> fields;
    // The last field keeps any further commas. With max 2, "C:\Data,F:a,b:3" gives "C:\Data" and
    // "F:a,b:3", so names in a listing may hold commas.
    while (fields.size() + 1 < max) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) break;
        fields.push_back(Trim(text.substr(0, comma)));
        text = text.substr(comma + 1);
    }
    fields.push_back(Trim(text));
    return fields;
}

std::optional<std::vector<PlanListingEntry>> ListingEntries(std::string_view text, std::string& why) {
    std::vector<PlanListingEntry> entries;
    if (text.empty()) return entries;  // an empty folder
    for (;;) {
        const size_t bar = text.find('|');
        const std::string_view item = Trim(text.substr(0, bar));
        // The length is tested first because the next tests read item[0] and item[1]. It also
        // refuses the empty item that a trailing '|' leaves behind.
        if (item.size() < 2 || item[1] != ':' || (item[0] != 'D' && item[0] != 'F')) {
            why = "listing entry \"" + std::string(item) + "\" is neither D:name nor F:name:size";
            return std::nullopt;
        }
        PlanListingEntry e;
        e.folder = item[0] == 'D';
        std::string_view rest = item.substr(2);
        if (!e.folder) {
            // The size follows the last colon, so a name may hold colons itself: "F:a:b:12" is a
            // file "a:b" of 12 bytes. As Word reads the size, hexadecimal works too.
            const size_t colon = rest.rfind(':');
            const auto size = colon == std::string_view::npos ? std::nullopt : Word(rest.substr(colon + 1));
            if (!size) {
                why = "listing entry \"" + std::string(item) + "\" has no size of 0 to 4294967295";
                return std::nullopt;
            }
            e.size = *size;
            rest = rest.substr(0, colon);
        }
        e.name = FromUtf8(rest);
        entries.push_back(std::move(e));
        if (bar == std::string_view::npos) break;
        text = text.substr(bar + 1);
    }
    return entries;
}

// One entry; false with why set when it is not understood.
bool ParseEntry(std::string_view text, PlanEntry& entry, std::string& why) {
    const size_t comma = text.find(',');
    const std::string kind(Trim(text.substr(0, comma)));
    const std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    using Kind = PlanEntry::Kind;

    struct OrdinalForm {
        const char* name;
        Kind kind;
        bool hasValue;
    };
    static constexpr OrdinalForm kForms[] = {
        {"fail", Kind::Fail, true}, {"delay", Kind::Delay, true},   {"vanish", Kind::Vanish, false},
        {"grow", Kind::Grow, true}, {"shrink", Kind::Shrink, true}, {"stall", Kind::Stall, true},
    };
    for (const OrdinalForm& form : kForms) {
        if (kind != form.name) continue;
        const auto f = Fields(rest, form.hasValue ? 3 : 2);
        if (comma == std::string_view::npos || f.size() != (form.hasValue ? 3u : 2u)) {
            why = std::string("expected ") + form.name + (form.hasValue ? ",ORDINAL,NTH,VALUE" : ",ORDINAL,NTH");
            return false;
        }
        const auto ordinal = Word(f[0]);
        if (!ordinal || !IsLibraryOrdinal(*ordinal)) {
            why = "\"" + std::string(f[0]) + "\" is not an ordinal of the library";
            return false;
        }
        const bool copyOnly = form.kind == Kind::Grow || form.kind == Kind::Shrink || form.kind == Kind::Stall;
        if (copyOnly && *ordinal != kCopyOrdinal) {
            why = std::string(form.name) + " applies to copies (ordinal 318) only";
            return false;
        }
        const auto nth = Word(f[1]);
        if (!nth) {
            why = "\"" + std::string(f[1]) + "\" is not a call number (0 for every call)";
            return false;
        }
        entry.kind = form.kind;
        entry.ordinal = *ordinal;
        entry.nth = *nth;
        if (form.hasValue) {
            const bool word = form.kind == Kind::Fail || form.kind == Kind::Delay || form.kind == Kind::Stall;
            const auto value = word ? std::optional<uint64_t>(Word(f[2])) : Number(f[2]);
            if (!value) {
                why = "\"" + std::string(f[2]) + "\" is not a number" + (word ? " of 32 bits" : "");
                return false;
            }
            entry.value = *value;
        }
        return true;
    }

    if (kind == "listing" || kind == "unreadable") {
        const bool listing = kind == "listing";
        const auto f = Fields(rest, listing ? 2 : 1);
        if (comma == std::string_view::npos || f.size() != (listing ? 2u : 1u)) {
            why = listing ? "expected listing,PHONEPATH,ENTRIES" : "expected unreadable,PHONEPATH";
            return false;
        }
        const auto path = ParsePlanPath(f[0]);
        if (!path) {
            why = "\"" + std::string(f[0]) + "\" is not a phone path such as C:\\Data\\Images";
            return false;
        }
        entry.kind = listing ? Kind::Listing : Kind::Unreadable;
        entry.path = *path;
        if (listing) {
            auto entries = ListingEntries(f[1], why);
            if (!entries) return false;
            entry.entries = std::move(*entries);
        }
        return true;
    }
    why = "unknown kind \"" + kind + "\" (fail, delay, vanish, grow, shrink, stall, listing, unreadable)";
    return false;
}

}  // namespace

bool IsLibraryOrdinal(uint32_t ordinal) {
    return std::find(std::begin(kOrdinals), std::end(kOrdinals), ordinal) != std::end(kOrdinals);
}

std::optional<PlanPath> ParsePlanPath(std::string_view utf8) {
    const std::u16string text = FromUtf8(utf8);
    // The plan omits the two leading backslashes that are put in front here for ParseLibraryPath:
    // "C:\Data" is parsed as "\\C:\Data". A path that it reports as the root is refused.
    const auto path = ParseLibraryPath(u"\\\\" + text);
    if (!path || path->root) return std::nullopt;
    PlanPath p;
    p.drive = path->drive;
    for (const auto& name : path->names) p.names.push_back(FoldName(name));
    return p;
}

ParsedPlan ParseFaultPlan(std::string_view text) {
    ParsedPlan plan;
    // Owns the file's content while text is a view into it, so it has to live as long as the loop
    // below.
    std::string fileText;
    const std::string_view trimmed = Trim(text);
    std::string where;  // "FILE line N: " for a plan read from a file
    // Only the start of the whole plan is tested. A file cannot pull in another one, since an "@"
    // item inside it is refused as an unknown kind.
    const bool fromFile = !trimmed.empty() && trimmed.front() == '@';
    if (fromFile) {
        const std::string file(Trim(trimmed.substr(1)));
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            plan.error = "cannot read the plan file \"" + file + "\"";
            return plan;
        }
        std::ostringstream s;
        s << in.rdbuf();
        fileText = s.str();
        text = fileText;
        where = file;
    }
    size_t lineNumber = 0;
    // The second test lets empty text through the loop once; it gives no entries and no error.
    while (!text.empty() || lineNumber == 0) {
        ++lineNumber;
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // Tested before the split at semicolons, so "# a; b" is a comment as a whole. A '#' after
        // a semicolon starts no comment, and its item is refused.
        if (Trim(line).substr(0, 1) == "#") continue;
        while (true) {
            const size_t semi = line.find(';');
            const std::string_view item = Trim(line.substr(0, semi));
            // Blank items are skipped, which permits a trailing or doubled semicolon.
            if (!item.empty()) {
                PlanEntry entry;
                std::string why;
                if (!ParseEntry(item, entry, why)) {
                    plan.entries.clear();
                    plan.error = (fromFile ? where + " line " + std::to_string(lineNumber) + ": " : std::string()) +
                                 "entry \"" + std::string(item) + "\": " + why;
                    return plan;
                }
                plan.entries.push_back(std::move(entry));
            }
            if (semi == std::string_view::npos) break;
            line = line.substr(semi + 1);
        }
    }
    return plan;
}

}  // namespace connsim
