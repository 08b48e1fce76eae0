// Layout patterns: what they refuse at parse time, and where they put a file.
#include <gtest/gtest.h>

#include "fxhost/import/Layout.h"

using namespace fxhost;

// Each row pairs a pattern with a fragment of the expected message and the position it must name.
// Positions start at 1 and point at the first character of the offending piece: in
// "{year}/../{name}" the field takes 1 to 6, the slash is 7 and ".." starts at 8. In the row with
// "é" a count of UTF-8 bytes would give 4 instead of 3.
TEST(LayoutPattern, RefusesWhatCouldLeaveDestOrNoNameMayHoldWithItsPosition) {
    struct Case {
        const char* pattern;
        const char* says;
        size_t position;
    } const cases[] = {
        {"../{name}", "would lead out of DEST", 1},
        {"{year}/../{name}", "would lead out of DEST", 8},
        {"{year}\\..\\{name}", "would lead out of DEST", 8},
        {"é/../{name}", "would lead out of DEST", 3},  // positions count characters
        {"/photos/{name}", "absolute", 1},
        {"\\photos\\{name}", "absolute", 1},
        {"C:/photos/{name}", "absolute", 1},
        {"./{name}", "is no folder name", 1},
        {"{year}//{name}", "empty folder level", 8},
        {"{year}/", "must end in a file name", 8},
        {"{yaer}/{name}", "unknown field {yaer}", 1},
        {"{year/{name}", "without its \"}\"", 1},
        {"{year}/{{name}", "without its \"}\"", 8},
        {"{year}}/{name}", "without its \"{\"", 7},
        {"{year}:{month}/{name}", "\":\"", 7},
        {"{year}/a\tb/{name}", "control character", 9},
        {"x{folders}/{name}", "{folders} must be a folder level of its own", 1},
        // A file at a memory's top would have no name at all, or DEST's own.
        {"{memory}/{folders}", "cannot be the file name", 10},
        {"{folders}", "cannot be the file name", 1},
        // A file name without the phone file's extension: "2024", "2024 (1)", ...
        {"{year}", "must end in {name} or {ext}", 1},
        {"{name}/{year}", "must end in {name} or {ext}", 8},
        {"{year}/{stem}.jpg", "must end in {name} or {ext}", 8},
        {"{year}/{name}.bak", "must end in {name} or {ext}", 8},
        // What Windows refuses, so that DEST can move to a Windows disk.
        {"{year}/a*b/{name}", "Windows refuses", 9},
        {"{year}?/{name}", "Windows refuses", 7},
        {"{year}./{name}", "dot or a blank", 7},
        {"{year}/photos /{name}", "dot or a blank", 14},
        {"{year}/{month} /{name}", "dot or a blank", 15},
    };
    // Only fragments are searched for, so a message may be reworded around them, but the "at
    // position N" form has to stay.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Layout::Parse(c.pattern, error)) << c.pattern;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.pattern << ": " << error;
        EXPECT_NE(error.find("at position " + std::to_string(c.position)), std::string::npos)
            << c.pattern << ": " << error;
    }
    // The empty pattern stands apart from the table because its message is checked for the word
    // "empty" alone, with no position asked of it.
    std::string error;
    EXPECT_FALSE(Layout::Parse("", error));
    EXPECT_NE(error.find("empty"), std::string::npos);
}

TEST(LayoutPattern, PutsEachFileWhereItsFieldsSay) {
    // Month, day, hour, minute and second are all single digits, so the rows also prove the zero
    // padding: 9, 5, 7 has to come out as "090507".
    const LocalDate taken{2024, 4, 3, 9, 5, 7};
    struct Case {
        const char* pattern;
        const char* phonePath;
        uint32_t type;
        std::optional<LocalDate> date;
        const char* expected;  // nullptr: refused
    } const cases[] = {
        {"{memory}/{folders}/{name}", "C:\\Data\\Images\\IMG_0001.jpg", 1, taken, "C/Data/Images/IMG_0001.jpg"},
        {"{year}/{year}-{month}-{day}/{name}", "E:\\DCIM\\IMG_0001.jpg", 1, taken, "2024/2024-04-03/IMG_0001.jpg"},
        {"{hour}{minute}{second}_{stem}.{ext}", "E:\\DCIM\\IMG_0001.jpg", 1, taken, "090507_IMG_0001.jpg"},
        {"{type}/{phone}/{name}", "C:\\Sounds\\memo.wav", 2, taken, "audio/Zuvud N8/memo.wav"},
        {"{type}/{name}", "C:\\Videos\\clip.3gp", 4, taken, "video/clip.3gp"},
        {"{type}/{name}", "C:\\Other\\notes.txt", 0, taken, "other/notes.txt"},
        // A file at a memory's top has no folders: the level is left out.
        {"{memory}/{folders}/{name}", "E:\\top.jpg", 1, taken, "E/top.jpg"},
        // No extension: an {ext} level that comes out empty is left out too.
        {"{ext}/{name}", "C:\\Data\\README", 0, taken, "README"},
        {"{stem}/{name}", "C:\\Data\\.hidden", 0, taken, ".hidden/.hidden"},
        // No date at all: zeros, not a refusal.
        {"{year}/{name}", "C:\\a.jpg", 1, std::nullopt, "0000/a.jpg"},
        // What the values make together is checked as a phone name is.
        {".{ext}/{name}", "C:\\Data\\README", 0, taken, nullptr},
        {"{stem}{ext}", "C:\\Data\\.", 0, taken, nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto layout = Layout::Parse(c.pattern, error);
        // Every pattern here must parse, also in the rows that expect nullptr: there the refusal
        // has to come from Expand, once the values are filled in. The assert ends the test because
        // the layout is dereferenced below.
        ASSERT_TRUE(layout) << c.pattern << ": " << error;
        std::filesystem::path relative;
        std::string why;
        const bool ok = layout->Expand(FieldsOfPhoneFile(c.phonePath, c.type, "Zuvud N8", c.date), relative, why);
        if (c.expected) {
            EXPECT_TRUE(ok) << c.pattern << " " << c.phonePath << ": " << why;
            // Compared in generic form, with forward slashes, so the expected strings hold
            // whatever separator the platform prefers.
            EXPECT_EQ(relative.generic_string(), c.expected) << c.pattern << " " << c.phonePath;
        } else {
            // For example ".{ext}" with README, which has no extension, leaves a level that is
            // just ".", and that must be refused although the pattern itself was accepted.
            EXPECT_FALSE(ok) << c.pattern << " " << c.phonePath << " gave " << relative;
            EXPECT_FALSE(why.empty());
        }
    }
}

// The pattern is harmless and the phone's name is the hostile part: a separator, a parent folder
// and a control character. Each must make Expand fail rather than be cleaned up, with a reason
// that contains "phone name".
TEST(LayoutPattern, ValuesFromThePhoneCannotAddFolderLevels) {
    std::string error;
    const auto layout = Layout::Parse("{phone}/{name}", error);
    ASSERT_TRUE(layout);
    for (const char* phone : {"a/b", "..", "x\ny"}) {
        std::filesystem::path relative;
        std::string why;
        EXPECT_FALSE(layout->Expand(FieldsOfPhoneFile("C:\\a.jpg", 1, phone, std::nullopt), relative, why)) << phone;
        EXPECT_NE(why.find("phone name"), std::string::npos) << why;
    }
}

// Passing no date shows that the default layout works without one. The memory's letter becomes the
// top folder, without its colon, and blanks in folder and file names are kept.
TEST(LayoutPattern, TheDefaultIsThePhonesOwnFolders) {
    const Layout layout = Layout::Default();
    EXPECT_TRUE(layout.IsDefault());
    EXPECT_FALSE(layout.UsesDate());
    std::filesystem::path relative;
    std::string why;
    ASSERT_TRUE(
        layout.Expand(FieldsOfPhoneFile("E:\\Music\\Demo Band\\01 Opening.wav", 2, "p", std::nullopt), relative, why));
    EXPECT_EQ(relative.generic_string(), "E/Music/Demo Band/01 Opening.wav");
}

TEST(LayoutNames, CollisionsAreNumberedBeforeTheExtension) {
    struct Case {
        const char* path;
        int n;
        const char* expected;
    } const cases[] = {
        {"2024/a.jpg", 0, "2024/a.jpg"}, {"2024/a.jpg", 1, "2024/a (1).jpg"}, {"2024/a.jpg", 12, "2024/a (12).jpg"},
        {"README", 2, "README (2)"},     {".hidden", 1, ".hidden (1)"},       {"x.tar.gz", 1, "x.tar (1).gz"},
    };
    // Number 0 means no collision and leaves the path alone. Only the last extension counts, so
    // x.tar.gz becomes "x.tar (1).gz", and a leading dot starts no extension, so .hidden gets its
    // number at the end.
    for (const Case& c : cases) EXPECT_EQ(NumberedName(c.path, c.n).generic_string(), c.expected);
}

TEST(LayoutDates, LocalFileTimesBecomeWallClockFields) {
    const auto fileTime = [](int64_t unix) {
        // FILETIME counts 100 ns ticks from 1601, and 11644473600 is the number of seconds from
        // then to 1970. The offset is added while the value is still signed, so -1 becomes
        // 11644473599 before the cast to unsigned.
        const uint64_t ticks = static_cast<uint64_t>(unix + 11644473600LL) * 10000000ULL;
        return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    };
    // The expected fields are the plain calendar reading of the number, with no time zone applied,
    // so the result must not depend on the zone of the machine running the test.
    EXPECT_EQ(DateFromLocalFileTime(fileTime(1713001260)), (LocalDate{2024, 4, 13, 9, 41, 0}));
    EXPECT_EQ(DateFromLocalFileTime(fileTime(951782400)), (LocalDate{2000, 2, 29, 0, 0, 0}));
    // One second before 1970 has to borrow through every field, which a conversion that rounds
    // towards zero would get wrong.
    EXPECT_EQ(DateFromLocalFileTime(fileTime(-1)), (LocalDate{1969, 12, 31, 23, 59, 59}));
    // An all-zero FILETIME stands for no date, not for the first of January 1601.
    EXPECT_FALSE(DateFromLocalFileTime(FILETIME{0, 0}));
}

// Whatever the pattern and whatever the phone says, an accepted pattern puts
// a file below DEST or refuses it: patterns made at random from the pieces
// that could go wrong, with values from a hostile phone.
TEST(LayoutPattern, NoPatternAndNoPhoneValueLeadsOutOfDest) {
    const char* const pieces[] = {"{name}", "{stem}", "{ext}", "{folders}", "{phone}", "{memory}", "{year}", ".", "..",
                                  "/",      "\\",     "{",     "}",         "a",       " ",        "C:",     "~"};
    const LayoutFields hostile[] = {
        FieldsOfPhoneFile("C:\\..\\..\\x.jpg", 1, "..", std::nullopt),
        FieldsOfPhoneFile("C:\\a\\.", 1, "/etc", std::nullopt),
        FieldsOfPhoneFile("..\\b\\..", 1, "p\\q", std::nullopt),
        FieldsOfPhoneFile("E:\\top", 2, "", std::nullopt),
        FieldsOfPhoneFile("C:\\d\\a.b.", 4, "ok", LocalDate{2024, 1, 2, 3, 4, 5}),
    };
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed: each run makes the same patterns, so a
    // failure can be repeated. The unsigned wrap-around is intended, and the upper bits are taken
    // because the low ones repeat after short periods.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        // One to seven pieces, so the pattern is never empty and every refusal below can be
        // required to name a position.
        const int n = 1 + static_cast<int>(next() % 7);
        for (int i = 0; i < n; ++i) pattern += pieces[next() % std::size(pieces)];
        std::string error;
        const auto layout = Layout::Parse(pattern, error);
        if (!layout) {
            EXPECT_NE(error.find("position"), std::string::npos) << pattern << ": " << error;
            continue;
        }
        ++accepted;
        for (const LayoutFields& f : hostile) {
            std::filesystem::path relative;
            std::string why;
            // Refusing the values is a correct outcome here; only paths that Expand hands out are
            // examined.
            if (!layout->Expand(f, relative, why)) continue;
            EXPECT_FALSE(relative.empty()) << pattern;
            EXPECT_FALSE(relative.is_absolute()) << pattern << " -> " << relative;
            // Checked besides is_absolute because on Windows "C:x" is relative and still names a
            // drive.
            EXPECT_FALSE(relative.has_root_name()) << pattern << " -> " << relative;
            // Walks the path level by level. The backslash is looked for explicitly since on POSIX
            // it is an ordinary character that does not split a path.
            for (const auto& part : relative) {
                const std::string s = part.string();
                EXPECT_TRUE(s != "." && s != ".." && !s.empty() && s.find('/') == std::string::npos &&
                            s.find('\\') == std::string::npos)
                    << pattern << " -> " << relative;
            }
        }
    }
    // Without this the test would pass with nothing checked if Parse refused every pattern.
    EXPECT_GT(accepted, 0);
}
