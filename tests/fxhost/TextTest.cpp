// The host's text helpers that every listed line goes through: UTF-16 to
// UTF-8, the escaping of phone names for a terminal, and the file time.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fxhost/base/Text.h"

namespace fxhost {
namespace {

// Taking bare unit values lets a case hold a surrogate without its partner or a zero in the
// middle, and the length comes from the number of units, not from a terminator.
FxString Units(std::initializer_list<uint16_t> units) {
    FxString s;
    for (uint16_t u : units) s.push_back(static_cast<FxChar>(u));
    return s;
}

TEST(HostText, Utf8OfPhoneNames) {
    struct Case {
        const char* what;
        FxString in;
        std::string out;
        bool valid;
    } cases[] = {
        {"empty", Units({}), "", true},
        {"ascii", Units({'I', 'M', 'G', '_', '1', '.', 'j', 'p', 'g'}), "IMG_1.jpg", true},
        {"ascii then two bytes", Units({'a', 0xE9}), "a\xC3\xA9", true},
        {"three bytes first", Units({0x20AC, 'x'}),
         "\xE2\x82\xAC"
         "x",
         true},
        {"a pair after ascii", Units({'p', 0xD83D, 0xDE00}), "p\xF0\x9F\x98\x80", true},
        {"lone high at the end", Units({'a', 0xD800}), "a\xEF\xBF\xBD", false},
        {"lone low", Units({0xDC00, 'b'}),
         "\xEF\xBF\xBD"
         "b",
         false},
        {"nul inside", Units({'a', 0, 'b'}), std::string("a\0b", 3), true},
        {"delete", Units({0x7F}), "\x7F", true},
    };
    for (const Case& c : cases) {
        // It starts as true, so in the cases that expect false ToUtf8 itself has to clear it.
        bool valid = true;
        EXPECT_EQ(ToUtf8(c.in, &valid), c.out) << c.what;
        EXPECT_EQ(valid, c.valid) << c.what;
        // Only valid text can be turned back. A lone surrogate has become U+FFFD (EF BF BD), and
        // which unit stood there is lost.
        if (c.valid) {
            EXPECT_EQ(FromUtf8(c.out), c.in) << c.what;
        }
    }
}

TEST(HostText, ShownEscapesOnlyWhatATerminalWouldTakeAsControl) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain", "DCIM\\IMG_1.jpg", "DCIM\\IMG_1.jpg"},
        {"empty", "", ""},
        {"tab newline return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"escape", "x\x1B[31m", "x\\x1B[31m"},
        {"delete", "a\x7F", "a\\x7F"},
        {"c1 control",
         "a\xC2\x9B"
         "b",
         "a\\u009Bb"},
        {"c2 lead of a printable", "\xC2\xA9", "\xC2\xA9"},
        {"c2 at the end", "a\xC2", "a\xC2"},
        {"other utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a right-to-left override", "IMG_\xE2\x80\xAEgpj.exe", "IMG_\\u202Egpj.exe"},
        {"every embedding, override, isolate and end",
         "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068\\u2069"},
        {"their neighbours and other e2 text stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x82\xAC",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x82\xAC"},
        {"an override cut short at the end", "a\xE2\x80", "a\xE2\x80"},
    };
    for (const Case& c : cases) {
        // Both forms are held to the same expected text, so Shown and AppendShown cannot come to
        // escape differently.
        EXPECT_EQ(Shown(c.in), c.out) << c.what;
        std::string line = "C:\\";  // what came before stays
        AppendShown(line, c.in);
        EXPECT_EQ(line, "C:\\" + c.out) << c.what;
    }
}

// Long names are looked at several units or bytes at a time: a unit or byte
// that needs work is found wherever it stands, at every offset in a name and
// past its end.
TEST(HostText, LongNamesAreConvertedAndShownWhereverTheSpecialPartStands) {
    struct Special {
        const char* what;
        std::string in, shown;
    } const specials[] = {
        {"escape", "\x1B", "\\x1B"},           {"unit separator", "\x1F", "\\x1F"},
        {"delete", "\x7F", "\\x7F"},           {"tab", "\t", "\\t"},
        {"c1 control", "\xC2\x9B", "\\u009B"}, {"override", "\xE2\x80\xAE", "\\u202E"},
        {"space and tilde", " ~", " ~"},       {"other utf-8", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Special& s : specials) {
        // Eighteen offsets put the special part at every place of an 8 or 16 byte step and across
        // the border of two steps. With 15 letters before it, the three bytes of the override
        // stand at 15, 16 and 17. The tail of nine leaves more than eight plain bytes after it.
        for (size_t before = 0; before <= 17; ++before) {
            SCOPED_TRACE(std::string(s.what) + " after " + std::to_string(before));
            const std::string head(before, 'a'), tail(9, 'z');
            EXPECT_EQ(Shown(head + s.in + tail), head + s.shown + tail);
        }
    }
    // The units sit at the border of the encoding: 0x7F is the last that takes one byte and 0x80
    // the first that takes two (C2 80). Plain letters between them make the conversion change back
    // and forth within one name.
    for (size_t before = 0; before <= 13; ++before) {
        SCOPED_TRACE("a unit above ASCII after " + std::to_string(before));
        FxString in(before, static_cast<FxChar>('a'));
        in += Units({0xE9, 'b', 0x80, 'c', 0x7F});
        EXPECT_EQ(ToUtf8(in), std::string(before, 'a') +
                                  "\xC3\xA9"
                                  "b\xC2\x80"
                                  "c\x7F");
    }
}

// Counts in ticks of 100 ns, 10000000 to the second, from the start of 1601, so FromUnix(0) is the
// added constant itself. The low half comes first in FILETIME. The product has to stay within 64
// signed bits, which the largest time used here, in the year 10000, does by far.
FILETIME FromUnix(int64_t seconds) {
    const uint64_t v = static_cast<uint64_t>(seconds * 10000000 + 116444736000000000LL);
    return FILETIME{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)};
}

// Only a FILETIME of zero means that there is no time; a single tick is already a real one. The
// expected texts are the ticks read as a calendar time without any shift, and 1718187359 ends in
// second 59, which is dropped and does not round up to 10:16.
TEST(HostText, LocalFileTimeAsListed) {
    struct Case {
        const char* what;
        FILETIME time;
        const char* out;
    } cases[] = {
        {"none", FILETIME{0, 0}, "-"},
        {"the unix epoch", FromUnix(0), "1970-01-01 00:00"},
        {"seconds are cut", FromUnix(1718187359), "2024-06-12 10:15"},
        {"a leap day", FromUnix(951782400), "2000-02-29 00:00"},
        {"the last minute of a year", FromUnix(1704067199), "2023-12-31 23:59"},
        {"the first FILETIME", FILETIME{1, 0}, "1601-01-01 00:00"},
        {"past year 9999", FromUnix(253402300800), "10000-01-01 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLocalFileTime(c.time), c.out) << c.what;
}

// Below 1024 the bytes are given whole. Above that a value under 10 gets one decimal and a larger
// one none, and TiB is the last unit, so even the largest 64-bit number stays in it.
TEST(HostText, HumanSizes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},    // 1.0498...
        {1076, "1.1 KiB"},    // 1.0507...
        {1126, "1.1 KiB"},    // 1.0996...: not a tie
        {10188, "9.9 KiB"},   // 9.949...
        {10189, "10.0 KiB"},  // 9.950...: rounds up into two digits, still tenths
        {10240, "10 KiB"},
        {10752, "10 KiB"},      // 10.5 exactly: a tie goes to even
        {11776, "12 KiB"},      // 11.5 exactly
        {1048064, "1024 KiB"},  // 1023.5: a tie to even, in the smaller unit
        {1048576, "1.0 MiB"},
        {3 * 1048576 + 524288 / 5, "3.1 MiB"},
        {uint64_t{5} << 40, "5.0 TiB"},
        {uint64_t{3000} << 40, "3000 TiB"},
        {~uint64_t{0}, "16777216 TiB"},
    };
    for (const Case& c : cases) EXPECT_EQ(HumanSize(c.bytes), c.text) << c.bytes;
    // Against printf's own rounding over a spread of sizes.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        // The start value is fixed, so each run tests the same sizes. It must not be zero, because
        // the shifts and xors would keep it zero for good.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Shifting by 0 to 49 bits spreads the sizes over many magnitudes; without it nearly all
        // would be huge and end in TiB.
        const uint64_t bytes = x >> (x % 50);
        if (bytes < 1024) continue;
        double value = static_cast<double>(bytes) / 1024.0;
        int unit = 0;
        // The unit is settled before any rounding: 1048064 / 1024 is 1023.5, still under 1024, so
        // it stays in KiB although it prints as 1024. The limit of 3 keeps the index within the
        // four names.
        while (value >= 1024.0 && unit < 3) {
            value /= 1024.0;
            ++unit;
        }
        char want[64];
        // The number of decimals also depends on the unrounded value, so 9.9502 is printed with
        // one and becomes 10.0.
        std::snprintf(want, sizeof want, value < 10.0 ? "%.1f %s" : "%.0f %s", value,
                      std::array<const char*, 4>{"KiB", "MiB", "GiB", "TiB"}[unit]);
        ASSERT_EQ(HumanSize(bytes), want) << bytes;
    }
}

#if !defined(_WIN32)
// The texts are kept for repeated times: a change of zone must still show.
TEST(HostText, UtcTimesAsIso8601) {
    const auto at = [](uint64_t ticks) {
        FILETIME t{};
        t.dwLowDateTime = static_cast<uint32_t>(ticks);
        t.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
        return FormatUtcIso(t);
    };
    constexpr uint64_t k1970 = 116444736000000000ull, kSecond = 10000000ull;
    // Zero again means no time, but here it gives an empty text and not the dash of the local
    // form.
    EXPECT_EQ(at(0), "");
    EXPECT_EQ(at(k1970), "1970-01-01T00:00:00Z");
    EXPECT_EQ(at(k1970 + 1718187330ull * kSecond), "2024-06-12T10:15:30Z");
    // This and the next time are 86401 seconds apart, from the last second of 28 February to the
    // first of March: 2000 must count as a leap year.
    EXPECT_EQ(at(k1970 + 951782399ull * kSecond), "2000-02-28T23:59:59Z");
    EXPECT_EQ(at(k1970 + 951868800ull * kSecond), "2000-03-01T00:00:00Z");
    EXPECT_EQ(at(kSecond), "1601-01-01T00:00:01Z");
    EXPECT_EQ(at(0x7FFFFFFFFFFFFFFFull), "30828-09-14T02:48:05Z");  // past year 9999 the year takes more digits
}

// The report links and groups every file by this: it must say what
// lexically_relative says, for plain paths (taken by text) and others alike.
TEST(HostText, RelativePathsAsTheLibraryMakesThem) {
    const char* const cases[][2] = {
        {"/d/C/DCIM/a.jpg", "/d"},
        {"/d/C/DCIM", "/d"},
        {"/d", "/d"},
        {"/d", "/d/.fxhost/reports"},
        {"/d/C/a.jpg", "/d/.fxhost/reports"},
        {"/d2/x", "/d"},
        {"/d/x", "/d2"},
        {"/a/b/c", "/a/b/cd"},
        {"/elsewhere/pages", "/d/C"},
        {"a/b", "a"},
        {"ab/c", "a"},
        {"a/b", "/a"},
        {"/a/b", "a"},
        {"/d/./C/a.jpg", "/d"},
        {"/d/C/../a.jpg", "/d"},
        {"/d//C/a.jpg", "/d"},
        {"/d/C/a.jpg", "/d/"},
        {"/d/C/", "/d"},
        {"/", "/"},
        {"/d", "/"},
        {"", "/d"},
        {"/d/..x/a", "/d"},
        {"/d/.fxhost/thumbs/ab.jpg", "/d/.fxhost/reports"},
    };
    for (const auto& c : cases) {
        // The library works on the text of the paths alone, so none of them has to exist. From
        // /d/.fxhost/reports, /d/C/a.jpg is ../../C/a.jpg. Whole names must match, not letters:
        // /d2/x from /d is ../d2/x.
        const std::string expected = PathToUtf8(PathFromUtf8(c[0]).lexically_relative(PathFromUtf8(c[1])));
        EXPECT_EQ(RelativePathText(c[0], c[1]), expected) << c[0] << " from " << c[1];
    }
}

TEST(HostText, LocalTimeFollowsTheZone) {
    const char* before = std::getenv("TZ");
    // Copied at once, because the setenv calls below may make the pointer from getenv invalid.
    const std::string saved = before ? before : "";
    struct Case {
        const char* zone;
        const char* text;
    } cases[] = {{"UTC0", "2024-06-12 10:15"},
                 {"JST-9", "2024-06-12 19:15"},
                 {"UTC0", "2024-06-12 10:15"},
                 {"EST5", "2024-06-12 05:15"}};
    // The same instant is asked for in each zone, with UTC0 coming back after another, so a text
    // kept from the zone before would show. The sign in TZ runs against the usual one: JST-9 is
    // nine hours ahead, 10:15 becoming 19:15.
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(FormatLocalTime(1718187300, "%Y-%m-%d %H:%M"), c.text) << c.zone;
        // The same time with another format right afterwards: a kept text must belong to its
        // format as well as to its time.
        EXPECT_EQ(FormatLocalTime(1718187300, "%H"), std::string(c.text).substr(11, 2)) << c.zone;
    }
    EXPECT_EQ(FormatLocalTime(0, "%Y"), "");
    // A variable that was not set is removed again, since an empty TZ is not the same as none. The
    // checks above are EXPECT, so a failed one still lets the test get here and restore the zone
    // for later tests.
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

}  // namespace
}  // namespace fxhost
