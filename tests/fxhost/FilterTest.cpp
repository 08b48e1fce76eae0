// Choosing phone files: globs on phone paths, dates, sizes and the order of
// the rules.
#include <gtest/gtest.h>

#include "fxhost/import/Filter.h"

using namespace fxhost;

namespace {

// Each date parse and each Make call in these tests gets this fixed moment in place of the system
// clock, so relative forms have one right answer. A time other than midnight shows which forms
// keep the clock time ("7d" gives 2026-02-22 15:30) and which start at midnight ("today"). Being
// the first of a month, it makes every step back cross a month's end.
const LocalDate kNow{2026, 3, 1, 15, 30, 0};  // the day after 2026-02-28

std::string Text(const LocalDate& d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return b;
}

}  // namespace

// A name in a pattern must match a whole folder name, while ** takes any number of folders. For
// C:\**\x\**\y.jpg on C:\p\x\q\r\y.jpg the first ** takes p and the second q\r; on C:\x\y.jpg both
// take nothing; on C:\p\xx\y.jpg no folder is exactly x, so it fails.
TEST(PhoneGlob, MatchesAsThePhonesPathsAreWalked) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } const cases[] = {
        {"C:\\DCIM\\**\\*.mp4", "C:\\DCIM\\100ZUVUD\\VID_0001.mp4", true},
        {"C:\\DCIM\\**\\*.mp4", "C:\\DCIM\\a\\b\\c.mp4", true},
        {"C:\\DCIM\\**\\*.mp4", "C:\\DCIM\\clip.mp4", true},  // ** also stands for no folder
        {"C:\\DCIM\\**\\*.mp4", "C:\\DCIMX\\clip.mp4", false},
        {"C:\\DCIM\\**\\*.mp4", "E:\\DCIM\\clip.mp4", false},
        {"c:\\dcim\\**\\*.MP4", "C:\\DCIM\\x\\Clip.mp4", true},  // case-insensitive
        {"C:\\Data\\Ä*", "C:\\Data\\äpfel.jpg", true},           // also beyond ASCII
        {"C:\\Data\\Ω?.jpg", "C:\\Data\\ωa.jpg", true},
        {"C:\\Data\\*.jpg", "C:\\Data\\Images\\a.jpg", false},  // * does not cross a folder
        {"C:\\Data\\*", "C:\\Data\\a.jpg", true},
        {"C:\\Data\\?.jpg", "C:\\Data\\ab.jpg", false},
        {"C:\\Data\\?.jpg", "C:\\Data\\\\.jpg", false},  // ? does not match the separator
        {"C:\\Data\\?.jpg", "C:\\Data\\😀.jpg", true},    // one character, two UTF-16 units
        {"C:\\Data\\**", "C:\\Data\\a\\b.jpg", true},
        {"C:\\Data\\", "C:\\Data\\a\\b.jpg", true},  // a folder: what is in it
        {"C:\\Data\\", "C:\\Database.jpg", false},
        {"C:/Data/*.jpg", "C:\\Data\\a.jpg", true},  // slashes read as the phone's separator
        {"**\\*.jpg", "E:\\a.jpg", true},
        {"**\\*.jpg", "E:\\x\\y\\a.JPG", true},
        {"**.jpg", "E:\\x\\a.jpg", true},
        {"**\\IMG_*", "C:\\Data\\IMG_1\\x.wav", false},
        {"C:\\*\\*\\*.jpg", "C:\\a\\b\\c.jpg", true},
        {"C:\\*\\*\\*.jpg", "C:\\a\\c.jpg", false},
        {"C:\\a*b*c", "C:\\aXbYbZc", true},
        {"C:\\a*b*c", "C:\\aXbYbZ", false},
        {"C:\\**\\x\\**\\y.jpg", "C:\\x\\y.jpg", true},
        {"C:\\**\\x\\**\\y.jpg", "C:\\p\\x\\q\\r\\y.jpg", true},
        {"C:\\**\\x\\**\\y.jpg", "C:\\p\\xx\\y.jpg", false},
    };
    for (const Case& c : cases) {
        PhoneGlob glob;
        std::string error;
        // A glob that did not compile says nothing about matching, so a refusal here ends the test
        // instead of going on to Matches.
        ASSERT_TRUE(PhoneGlob::Compile(c.pattern, glob, error)) << c.pattern << ": " << error;
        EXPECT_EQ(glob.Matches(c.path), c.matches) << c.pattern << " on " << c.path;
    }
}

// A pattern has to start with a drive letter, colon and separator, or with **, and may not hold an
// empty folder name. "C:" is refused here as a glob, although a folder argument such as "E:" is
// accepted by MediaFilter.
TEST(PhoneGlob, RefusesWhatCannotMatchAPhonePath) {
    for (const char* pattern : {"*.jpg", "DCIM\\**", "\\Data\\*", "C:", "C:Data", "1:\\x", "C:\\Data\\\\x", "", "*"}) {
        PhoneGlob glob;
        std::string error;
        EXPECT_FALSE(PhoneGlob::Compile(pattern, glob, error)) << pattern;
        EXPECT_NE(error.find("cannot match a phone path"), std::string::npos) << error;
    }
}

// With until set, the result is an exclusive end: a whole day moves to the next midnight, so
// 2024-12-31 becomes 2025-01-01 00:00:00. Forms that name a moment, including those counted back
// from now, are not moved: "2w" stays at 15:30 even with until.
TEST(FilterDate, ReadsEachFormAgainstTheClockItIsGiven) {
    struct Case {
        const char* text;
        bool until;
        const char* is;
    } const cases[] = {
        {"2024-01-01", false, "2024-01-01 00:00:00"},
        {"2024-01-01", true, "2024-01-02 00:00:00"},  // --until takes the whole day
        {"2024-12-31", true, "2025-01-01 00:00:00"},
        {"2024-02-29", false, "2024-02-29 00:00:00"},
        {"2024-06-01T18:30", true, "2024-06-01 18:30:00"},  // a moment is itself
        {"2024-06-01 18:30:05", false, "2024-06-01 18:30:05"},
        {"today", false, "2026-03-01 00:00:00"},
        {"today", true, "2026-03-02 00:00:00"},
        {"yesterday", false, "2026-02-28 00:00:00"},
        {"yesterday", true, "2026-03-01 00:00:00"},
        {"7d", false, "2026-02-22 15:30:00"},
        {"12h", false, "2026-03-01 03:30:00"},
        {"2w", true, "2026-02-15 15:30:00"},
        {"0d", false, "2026-03-01 15:30:00"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto d = ParseFilterDate(c.text, kNow, c.until, error);
        // The result is dereferenced on the next line, so a failed parse has to stop the test
        // here.
        ASSERT_TRUE(d) << c.text << ": " << error;
        EXPECT_EQ(Text(*d), c.is) << c.text << (c.until ? " (until)" : " (since)");
    }
}

// Field widths are exact, a time needs its minutes, and a count needs a known unit with no sign or
// space. The day is checked against the calendar, so 29 February passes in 2024 above and fails in
// 2023 here.
TEST(FilterDate, RefusesUnknownFormsAndDaysThatDoNotExist) {
    for (const char* text :
         {"", "soon", "2023-02-29", "2024-13-01", "2024-04-31", "2024-1-1", "24-01-01", "2024-01-01T25:00",
          "2024-01-01T10", "2024-01-01X10:00", "7", "d", "7y", "-7d", "7 d", "+7d", "1601-01-00", "Yesterday2"}) {
        std::string error;
        EXPECT_FALSE(ParseFilterDate(text, kNow, false, error)) << text;
        EXPECT_NE(error.find("unknown date"), std::string::npos) << error;
    }
}

// A bare K, M or G and the MiB form count in steps of 1024, MB and GB in steps of 1000: 10M is 10
// * 1024 * 1024 = 10485760, but 10MB is 10000000.
TEST(FilterSize, ReadsBinaryAndDecimalUnits) {
    struct Case {
        const char* text;
        uint64_t bytes;
    } const cases[] = {
        {"0", 0},           {"12345", 12345},      {"10K", 10240},
        {"10k", 10240},     {"10M", 10485760},     {"10MiB", 10485760},
        {"10MB", 10000000}, {"2G", 2147483648ull}, {"1GB", 1000000000},
        {"100B", 100},
    };
    for (const Case& c : cases) {
        std::string error;
        // Comparing optionals lets a failed parse count as a mismatch without being dereferenced,
        // so the remaining rows still run.
        EXPECT_EQ(ParseFilterSize(c.text, error), std::optional<uint64_t>(c.bytes)) << c.text << ": " << error;
    }
    // The last two overflow 64 bits in different places: the first already in its digits, the
    // second only when 20000000000 is multiplied by 2^30, giving about 2.1e19 against a limit of
    // about 1.8e19.
    for (const char* text : {"", "M", "10Q", "1.5M", "-1", "10 M", "99999999999999999999", "20000000000G"}) {
        std::string error;
        EXPECT_FALSE(ParseFilterSize(text, error)) << text;
    }
}

namespace {

Item FileAt(const char* path, uint32_t size = 1000, LocalDate when = {2024, 6, 1, 12, 0, 0}) {
    Item i;
    i.phonePath = path;
    i.size = size;
    // The local FILETIME of `when`.
    const int64_t days = [&] {
        // Years are counted from March, so that a leap day comes last; January and February belong
        // to the year before.
        int64_t y = when.year - (when.month <= 2);
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const int64_t yoe = y - era * 400;
        // Days since 1 March: for 1 June the month index is 3, and (153 * 3 + 2) / 5 + 1 - 1 = 92,
        // the lengths of March, April and May together.
        const int64_t doy = (153 * (when.month > 2 ? when.month - 3 : when.month + 9) + 2) / 5 + when.day - 1;
        // The last term makes 1970-01-01 day 0; 2024-06-01 comes out as day 19875.
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    }();
    // FILETIME counts 100 ns ticks from 1601, hence the added seconds between 1601 and 1970. The
    // sum must not be negative when it is cast, so `when` may not lie before 1601.
    const uint64_t ticks =
        static_cast<uint64_t>(days * 86400 + when.hour * 3600 + when.minute * 60 + when.second + 11644473600LL) *
        10000000ull;
    i.modifiedLocal.dwLowDateTime = static_cast<uint32_t>(ticks);
    i.modifiedLocal.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return i;
}

}  // namespace

// When no rule matches, the file is taken only if there is no include among the rules. The two
// rows for C:\Images\x\a.jpg hold the same rules in opposite order and give opposite answers.
TEST(MediaFilter, TheFirstRuleThatMatchesDecides) {
    using R = FilterArgs::Rule;
    struct Case {
        std::vector<R> rules;
        const char* path;
        bool chosen;
    } const cases[] = {
        {{}, "C:\\a.jpg", true},
        {{R{false, "**\\*.wav"}}, "C:\\a.jpg", true},  // only excludes: the rest is taken
        {{R{false, "**\\*.wav"}}, "C:\\a.wav", false},
        {{R{true, "C:\\Images\\**"}}, "C:\\Images\\a.jpg", true},
        {{R{true, "C:\\Images\\**"}}, "C:\\Videos\\a.mp4", false},  // an include leaves out what it does not match
        {{R{false, "C:\\Images\\x\\**"}, R{true, "C:\\Images\\**"}}, "C:\\Images\\x\\a.jpg", false},
        {{R{true, "C:\\Images\\**"}, R{false, "C:\\Images\\x\\**"}}, "C:\\Images\\x\\a.jpg", true},
        {{R{true, "**\\*.jpg"}, R{false, "**"}}, "E:\\DCIM\\a.JPG", true},
        {{R{true, "**\\*.jpg"}, R{false, "**"}}, "E:\\DCIM\\a.3gp", false},
    };
    for (const Case& c : cases) {
        FilterArgs args;
        args.rules = c.rules;
        MediaFilter f;
        std::string error;
        ASSERT_TRUE(f.Make(args, kNow, error)) << error;
        EXPECT_EQ(f.Chooses(FileAt(c.path)), c.chosen) << c.path << " with " << c.rules.size() << " rules";
    }
}

// FilterArgs is filled by position: rules, folders, since, until, smallest size, largest size. The
// last four are all given as strings, so reordering those members would compile and quietly change
// what the rows test. Both size limits are inclusive, as is the since moment.
TEST(MediaFilter, FoldersDatesAndSizesEachNarrowTheChoice) {
    struct Case {
        FilterArgs args;
        Item item;
        bool chosen;
    } const cases[] = {
        {{{}, {"C:\\Data\\Images"}, "", "", "", ""}, FileAt("C:\\Data\\Images\\2024\\a.jpg"), true},
        {{{}, {"c:/data/images/"}, "", "", "", ""}, FileAt("C:\\Data\\Images\\a.jpg"), true},
        {{{}, {"C:\\Data\\Images"}, "", "", "", ""}, FileAt("C:\\Data\\ImagesOld\\a.jpg"), false},
        {{{}, {"E:"}, "", "", "", ""}, FileAt("E:\\a.jpg"), true},
        {{{}, {"E:\\"}, "", "", "", ""}, FileAt("C:\\a.jpg"), false},
        {{{}, {}, "2024-06-01", "", "", ""}, FileAt("C:\\a.jpg", 1, {2024, 6, 1, 0, 0, 0}), true},
        {{{}, {}, "2024-06-01", "", "", ""}, FileAt("C:\\a.jpg", 1, {2024, 5, 31, 23, 59, 59}), false},
        {{{}, {}, "", "2024-06-01", "", ""}, FileAt("C:\\a.jpg", 1, {2024, 6, 1, 23, 59, 59}), true},
        {{{}, {}, "", "2024-06-01", "", ""}, FileAt("C:\\a.jpg", 1, {2024, 6, 2, 0, 0, 0}), false},
        {{{}, {}, "2020-01-01", "", "", ""},
         [] {
             // The default date of FileAt lies after 2020-01-01 and would pass, so only the
             // cleared time can make this row fail the choice.
             Item i = FileAt("C:\\a.jpg");
             i.modifiedLocal = {};
             return i;
         }(),
         false},  // no time: no proof it is in the range
        {{{}, {}, "", "", "10K", ""}, FileAt("C:\\a.jpg", 10240), true},
        {{{}, {}, "", "", "10K", ""}, FileAt("C:\\a.jpg", 10239), false},
        {{{}, {}, "", "", "", "10K"}, FileAt("C:\\a.jpg", 10240), true},
        {{{}, {}, "", "", "", "10K"}, FileAt("C:\\a.jpg", 10241), false},
    };
    for (const Case& c : cases) {
        MediaFilter f;
        std::string error;
        ASSERT_TRUE(f.Make(c.args, kNow, error)) << error;
        EXPECT_EQ(f.Chooses(c.item), c.chosen) << c.item.phonePath << " size " << c.item.size;
    }
}

// In the first row the until day ends at 2025-01-01 00:00:00, exactly where since begins, so Make
// has to refuse equal bounds and not just reversed ones.
TEST(MediaFilter, RefusesRangesThatChooseNothingAndBadArguments) {
    struct Case {
        FilterArgs args;
        const char* says;
    } const cases[] = {
        {{{}, {}, "2025-01-01", "2024-12-31", "", ""}, "nothing could be chosen"},
        {{{}, {}, "", "", "2M", "1M"}, "nothing could be chosen"},
        {{{}, {"Data\\Images"}, "", "", "", ""}, "is not a phone folder"},
        {{{}, {"C:Data"}, "", "", "", ""}, "is not a phone folder"},
        {{{}, {}, "someday", "", "", ""}, "--since: unknown date"},
        {{{}, {}, "", "", "", "big"}, "--max-size: unknown size"},
        {{{{true, "*.jpg"}}, {}, "", "", "", ""}, "cannot match a phone path"},
    };
    for (const Case& c : cases) {
        MediaFilter f;
        std::string error;
        EXPECT_FALSE(f.Make(c.args, kNow, error)) << c.says;
        // Only a part of the message is compared, but for dates and sizes that part includes the
        // option's name, which tells the user which argument was wrong.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}
