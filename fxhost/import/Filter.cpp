/*
 * Parses the filter arguments of a command and decides with them which phone files it takes.
 * MediaFilter::Make compiles the globs, folders, dates and sizes once; Chooses then tests an item
 * against folders, rules, sizes and date, and all of them must agree. Names are compared after
 * folding both sides with FoldPhoneName, so pattern and path must go through the same folding.
 * Dates are compared as wall-clock seconds made by Key, with no time zone involved. Make must have
 * returned true before the filter is used.
 */
#include "fxhost/import/Filter.h"

#include <charconv>
#include <ctime>

#include "fxhost/base/Time.h"

namespace fxhost {

namespace {

constexpr FxChar kSep = u'\\';

// Folds one UTF-16 unit to one unit, so a folded name keeps its length and its separators stay
// where they were. Surrogates and letters outside the listed ranges come back unchanged.
FxChar FoldUnit(FxChar c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<FxChar>(c + 32) : c;
    // The three exceptions are gaps inside the ranges: 0xD7 is the multiplication sign and 0x3A2
    // is unassigned, so neither has a small letter 32 further on.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<FxChar>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<FxChar>(c + 80);
    // Latin Extended-A: pairs of capital and small, even-odd but for two runs.
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool evenCapital = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (oddCapital && c % 2 == 1) return static_cast<FxChar>(c + 1);
    if (evenCapital && c % 2 == 0) return static_cast<FxChar>(c + 1);
    // The small form of this capital lies in Latin-1, not beside it, so the pair rule above cannot
    // reach it.
    if (c == 0x178) return 0xFF;
    return c;
}

bool IsHighSurrogate(FxChar c) { return c >= 0xD800 && c <= 0xDBFF; }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February thus belong to the year before: 1970-01-01 is computed with y = 1969.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // For 1 January the month index is 10, so doy is (1530 + 2) / 5 + 0 = 306. With era 4 and yoe
    // 369, doe is 135080, and 4 * 146097 + 135080 - 719468 gives day 0.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A wall-clock date as seconds, for comparing and for counting back.
int64_t Key(const LocalDate& d) {
    return DaysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) * 86400 + d.hour * 3600 +
           d.minute * 60 + d.second;
}

LocalDate FromKey(int64_t key) {
    const CivilTime c = CivilFromSeconds(key);
    return {static_cast<int>(c.year), static_cast<int>(c.month),  static_cast<int>(c.day),
            static_cast<int>(c.hour), static_cast<int>(c.minute), static_cast<int>(c.second)};
}

LocalDate StartOfDay(LocalDate d) {
    d.hour = d.minute = d.second = 0;
    return d;
}

// The whole text must be a number that fits an int. from_chars accepts a minus sign, so "-0"
// passes here; callers that want digits alone also ask AllDigits.
bool Number(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= 0;
}

bool AllDigits(std::string_view t) {
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return !t.empty();
}

// "2026-12-01" with an optional "T18:30" or "T18:30:05"; `moment` tells
// whether a time was given.
std::optional<LocalDate> ParseCalendar(std::string_view t, bool& moment) {
    // The length is tested first, so that the fixed positions up to t[9] exist.
    if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    LocalDate d;
    if (!AllDigits(t.substr(0, 4)) || !Number(t.substr(0, 4), d.year) || !AllDigits(t.substr(5, 2)) ||
        !Number(t.substr(5, 2), d.month) || !AllDigits(t.substr(8, 2)) || !Number(t.substr(8, 2), d.day))
        return std::nullopt;
    moment = t.size() > 10;
    if (moment) {
        // Only lengths 16 and 19 get past the middle test, which is what makes t[13] and the
        // substrings below valid.
        if ((t[10] != 'T' && t[10] != ' ') || (t.size() != 16 && t.size() != 19) || t[13] != ':') return std::nullopt;
        if (!AllDigits(t.substr(11, 2)) || !Number(t.substr(11, 2), d.hour) || !AllDigits(t.substr(14, 2)) ||
            !Number(t.substr(14, 2), d.minute))
            return std::nullopt;
        if (t.size() == 19 && (t[16] != ':' || !AllDigits(t.substr(17, 2)) || !Number(t.substr(17, 2), d.second)))
            return std::nullopt;
    }
    // The day has no upper limit here because the round trip below finds it: 2026-02-30 comes back
    // as 2 March, and 2 is not 30.
    if (d.year < 1601 || d.month < 1 || d.month > 12 || d.day < 1 || d.hour > 23 || d.minute > 59 || d.second > 59)
        return std::nullopt;
    // The day must exist: it survives a trip through the day count.
    if (FromKey(Key(d)).day != d.day) return std::nullopt;
    return d;
}

}  // namespace

FxString FoldPhoneName(std::string_view utf8) {
    FxString s = FromUtf8(utf8);
    for (FxChar& c : s) c = FoldUnit(c);
    return s;
}

bool PhoneGlob::Compile(std::string_view pattern, PhoneGlob& glob, std::string& error) {
    FxString p = FoldPhoneName(pattern);
    for (FxChar& c : p)
        if (c == u'/') c = kSep;
    // The pattern is folded by now, so a small letter is enough to recognise a memory given in
    // either case.
    const bool memory = p.size() >= 3 && p[0] >= u'a' && p[0] <= u'z' && p[1] == u':' && p[2] == kSep;
    const bool deep = p.size() >= 2 && p[0] == u'*' && p[1] == u'*';
    const std::string quoted = "'" + Shown(pattern) + "'";
    if (!memory && !deep) {
        error = quoted + " cannot match a phone path: start it with a memory such as C:\\ or with **\\ for any folder";
        return false;
    }
    if (p.find(FxString{kSep, kSep}) != FxString::npos) {
        error = quoted + " cannot match a phone path: it has an empty folder name (\\\\)";
        return false;
    }
    // "C:\DCIM\" becomes "c:\dcim\**", which takes files in subfolders too.
    if (p.back() == kSep) p.append(2, static_cast<FxChar>(u'*'));  // a folder: everything in it
    // The old tokens go only after the checks, so a refused pattern leaves glob as it was.
    glob.tokens_.clear();
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == u'?') {
            glob.tokens_.push_back({Kind::One, 0});
        } else if (p[i] != u'*') {
            glob.tokens_.push_back({Kind::Literal, p[i]});
        } else if (i + 1 < p.size() && p[i + 1] == u'*') {
            // Three or more stars count as two. The loop ends on the last star of the run, so that
            // the next unit can be tested for a separator.
            for (++i; i + 1 < p.size() && p[i + 1] == u'*';) ++i;
            const bool folders = i + 1 < p.size() && p[i + 1] == kSep;
            // The separator becomes part of the token, since DeepFolders may also stand for no
            // folder at all. "**\*.mp4" gives DeepFolders, Star and then the literals ".mp4".
            if (folders) ++i;
            glob.tokens_.push_back({folders ? Kind::DeepFolders : Kind::Deep, 0});
        } else {
            glob.tokens_.push_back({Kind::Star, 0});
        }
    }
    return true;
}

// Every place in the path that the tokens so far can end at, token by token.
bool PhoneGlob::Matches(std::string_view phonePath) const {
    const FxString s = FoldPhoneName(phonePath);
    const size_t n = s.size();
    // at[j] is set when the tokens so far can match exactly the first j units. Carrying all such
    // places forward together avoids backtracking, however many stars the pattern has.
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    at[0] = 1;
    for (const Token& t : tokens_) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t j = 0; j <= n; ++j) {
            if (!at[j]) continue;
            switch (t.kind) {
            case Kind::Literal:
                if (j < n && s[j] == t.c) next[j + 1] = 1;
                break;
            case Kind::One:
                // A character outside the basic plane takes two units, and `?` must step over
                // both.
                if (j < n && s[j] != kSep) next[j + (IsHighSurrogate(s[j]) && j + 1 < n ? 2 : 1)] = 1;
                break;
            case Kind::Star:
                // The place before a separator is marked, but none beyond it: on "a\b" from 0,
                // places 0 and 1 are set.
                for (size_t k = j;; ++k) {
                    next[k] = 1;
                    if (k == n || s[k] == kSep) break;
                }
                break;
            case Kind::Deep:
                for (size_t k = j; k <= n; ++k) next[k] = 1;
                break;
            case Kind::DeepFolders:
                // Staying at j is the case of no folder. For "c:\dcim\**\*.mp4" on
                // "c:\dcim\a.mp4", place 8 is kept and the star starts at "a"; otherwise matching
                // resumes only just after a separator.
                next[j] = 1;
                for (size_t k = j + 1; k <= n; ++k)
                    if (s[k - 1] == kSep) next[k] = 1;
                break;
            }
        }
        at.swap(next);
        for (char c : at) any = any || c;
        if (!any) return false;
    }
    // The pattern must use up the whole path, not just a beginning of it.
    return at[n] != 0;
}

std::optional<LocalDate> ParseFilterDate(std::string_view text, const LocalDate& now, bool until, std::string& error) {
    const int64_t kDay = 86400;
    std::optional<LocalDate> day;  // a whole day, by its start
    bool moment = false;
    int count = 0;
    if (text == "today") {
        day = StartOfDay(now);
    } else if (text == "yesterday") {
        day = FromKey(Key(StartOfDay(now)) - kDay);
    } else if (text.size() >= 2 && Number(text.substr(0, text.size() - 1), count) && count <= 100000 &&
               AllDigits(text.substr(0, text.size() - 1))) {
        const char unit = text.back();
        // An unknown unit gives 0 and falls through to the error below.
        const int64_t seconds = unit == 'h' ? 3600 : unit == 'd' ? kDay : unit == 'w' ? 7 * kDay : 0;
        // An age is a moment counted from now, not from midnight, so `until` does not shift it:
        // "12h" at 06:00 means 18:00 the day before.
        if (seconds) return FromKey(Key(now) - count * seconds);
    } else if (const auto d = ParseCalendar(text, moment)) {
        if (moment) return d;
        day = d;
    }
    if (!day) {
        error =
            "unknown date '" + Shown(text) +
            "' (use a date such as 2026-12-01 or 2026-12-01T18:30, today, yesterday, or an age such as 7d, 12h, 2w)";
        return std::nullopt;
    }
    // The upper bound is exclusive, so a whole day ends at the start of the next: until 2026-12-01
    // gives 2026-12-02 00:00:00.
    return until ? FromKey(Key(*day) + kDay) : *day;
}

std::optional<uint64_t> ParseFilterSize(std::string_view text, std::string& error) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string unit = AsciiLower(text.substr(digits));
    uint64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + digits, value);
    static const struct {
        const char* word;
        uint64_t factor;
    } kUnits[] = {{"", 1},
                  {"b", 1},
                  {"k", 1ull << 10},
                  {"kib", 1ull << 10},
                  {"kb", 1000},
                  {"m", 1ull << 20},
                  {"mib", 1ull << 20},
                  {"mb", 1000000},
                  {"g", 1ull << 30},
                  {"gib", 1ull << 30},
                  {"gb", 1000000000}};
    // "10K" gives 10240 and "10KB" 10000. A number too large for 64 bits, before or after the
    // factor, ends in the same error as an unknown unit.
    if (digits > 0 && r.ec == std::errc())
        for (const auto& u : kUnits)
            if (unit == u.word && value <= UINT64_MAX / u.factor) return value * u.factor;
    error = "unknown size '" + Shown(text) + "' (use a number of bytes, or one such as 500K, 10M, 2G, 10MB)";
    return std::nullopt;
}

bool PhoneFolderArgument(std::string_view text, std::string& folder, std::string& error) {
    folder.assign(text);
    for (char& c : folder)
        if (c == '/') c = '\\';
    while (folder.size() > 2 && folder.back() == '\\') folder.pop_back();
    const bool memory = folder.size() >= 2 &&
                        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
                        folder[1] == ':';
    // What follows the colon must be a separator, so "C:Data" is refused. Trailing separators are
    // gone already, so a double one found here is an empty name inside the path.
    if (!memory || (folder.size() > 2 && folder[2] != '\\') || folder.find("\\\\") != std::string::npos) {
        error = "'" + Shown(text) + "' is not a phone folder (one such as C:\\Data\\Images)";
        return false;
    }
    if (folder.size() == 3) folder.pop_back();  // "C:\" is the memory "C:"
    return true;
}

LocalDate LocalNow() {
    const std::tm local = LocalTime(std::time(nullptr));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

bool MediaFilter::Make(const FilterArgs& args, const LocalDate& now, std::string& error) {
    *this = MediaFilter();
    // The order of the arguments is kept, because ByRules stops at the first match.
    for (const FilterArgs::Rule& r : args.rules) {
        Rule rule{r.include, {}};
        if (!PhoneGlob::Compile(r.pattern, rule.glob, error)) return false;
        anyInclude_ = anyInclude_ || r.include;
        rules_.push_back(std::move(rule));
    }
    for (const std::string& f : args.folders) {
        std::string folder;
        if (!PhoneFolderArgument(f, folder, error)) return false;
        // Both lists grow together, so an index from FolderOf, which searches the folded one, also
        // fits Folders().
        foldedFolders_.push_back(FoldPhoneName(folder));
        folders_.push_back(std::move(folder));
    }
    // Empty text means the option was not given: the bound stays unset and that is no error.
    const auto date = [&](const std::string& text, bool until, const char* flag, std::optional<LocalDate>& out) {
        if (text.empty()) return true;
        out = ParseFilterDate(text, now, until, error);
        if (!out) error = std::string(flag) + ": " + error;
        return out.has_value();
    };
    const auto size = [&](const std::string& text, const char* flag, std::optional<uint64_t>& out) {
        if (text.empty()) return true;
        out = ParseFilterSize(text, error);
        if (!out) error = std::string(flag) + ": " + error;
        return out.has_value();
    };
    if (!date(args.since, false, "--since", since_) || !date(args.until, true, "--until", until_) ||
        !size(args.minSize, "--min-size", minSize_) || !size(args.maxSize, "--max-size", maxSize_))
        return false;
    // Equal bounds are refused too, since the range excludes its end. The same day for both
    // options passes, as --until has moved to the next midnight.
    if (since_ && until_ && Key(*since_) >= Key(*until_)) {
        error = "--since " + Shown(args.since) + " is not before --until " + Shown(args.until) +
                ": nothing could be chosen";
        return false;
    }
    // Both size bounds are inclusive, so equal ones are allowed and choose exactly that size.
    if (minSize_ && maxSize_ && *minSize_ > *maxSize_) {
        error = "--min-size " + Shown(args.minSize) + " is above --max-size " + Shown(args.maxSize) +
                ": nothing could be chosen";
        return false;
    }
    // Set last: after a failed Make the filter is inactive and Chooses would take everything, so a
    // false result must stop the caller.
    active_ = !rules_.empty() || !folders_.empty() || since_ || until_ || minSize_ || maxSize_;
    return true;
}

// The first rule that matches decides. A path no rule matches is taken
// unless an --include was given: then only what is included is wanted.
bool MediaFilter::ByRules(std::string_view phonePath) const {
    for (const Rule& r : rules_)
        if (r.glob.Matches(phonePath)) return r.include;
    return !anyInclude_;
}

size_t MediaFilter::FolderOf(std::string_view phonePath) const {
    if (foldedFolders_.empty()) return std::string::npos;  // no name to fold for
    const FxString path = FoldPhoneName(phonePath);
    for (size_t i = 0; i < foldedFolders_.size(); ++i) {
        const FxString& f = foldedFolders_[i];
        // The separator after the prefix keeps "C:\Data\Images2" out of "C:\Data\Images". When
        // given folders lie inside one another, the first one given wins.
        if (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == kSep) return i;
        if (path == f) return i;
    }
    return std::string::npos;
}

bool MediaFilter::DateWithin(const LocalDate& date) const {
    return (!since_ || Key(date) >= Key(*since_)) && (!until_ || Key(date) < Key(*until_));
}

bool MediaFilter::Chooses(const Item& item) const {
    if (!active_) return true;
    // Folders narrow the choice before the rules are asked, so an include cannot bring in a file
    // from outside them.
    if (!folders_.empty() && FolderOf(item.phonePath) == std::string::npos) return false;
    if (!ByRules(item.phonePath)) return false;
    if ((minSize_ && item.size < *minSize_) || (maxSize_ && item.size > *maxSize_)) return false;
    if (!HasDates()) return true;
    const std::optional<LocalDate> date = DateFromLocalFileTime(item.modifiedLocal);
    // A file time that yields no date fails here, even with only one bound set.
    return date && DateWithin(*date);
}

}  // namespace fxhost
