// The UTF-16 text helpers every layer uses: conversions, formatting, the ASCII
// case rules and the fixed host buffers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

// Runs the conversion, formatting, letter case and fixed-buffer helpers on chosen inputs and
// compares the results with values written out by hand. Where a test has a table, a row pairs an
// input with what is expected and the loop below it makes the calls. The two buffer tests allocate
// one guard element past the capacity, so that a write beyond it shows.
const std::u16string kReplacement(1, u'\uFFFD');

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

TEST(Utf8, ConvertsBothWays) {
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    // The rows sit on the edges of the encoded lengths: U+07FF is the last two-byte character,
    // U+0800 the first of three bytes, U+10000 and U+10FFFF the first and last of four. The last
    // row passes explicit lengths, or both strings would end at the embedded null.
    const Case cases[] = {
        {u"", ""},
        {u"plain ASCII", "plain ASCII"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
        {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::ToUtf8(c.text), c.utf8);
        EXPECT_EQ(plat::FromUtf8(c.utf8), c.text) << c.utf8;
    }
}

TEST(Utf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    // Each unpaired unit gives its own three-byte replacement, so a reversed pair gives two. A
    // high surrogate must not swallow the ordinary character after it: the x survives.
    const Case cases[] = {
        {Units({0xD800}), "\xEF\xBF\xBD"},
        {Units({0xDC00}), "\xEF\xBF\xBD"},
        {Units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {Units({0xD83D, u'x'}), "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::ToUtf8(c.text), c.utf8);
}

TEST(Utf8, IntoABufferAsToUtf8OrNotAtAll) {
    struct Case {
        std::u16string text;
        size_t capacity;
        bool fits;
    };
    // The capacity counts the terminator. U+00E9 takes two bytes and U+10000 four, so 6 + 1 = 7
    // fits and 6 does not. A lone surrogate counts as its three-byte replacement: 3 + 1 + 1 = 5.
    const Case cases[] = {
        {u"", 1, true},
        {u"", 0, false},
        {u"abc", 4, true},
        {u"abc", 3, false},  // no room for the terminator
        {u"\u00E9\U00010000", 7, true},
        {u"\u00E9\U00010000", 6, false},
        {Units({0xD800, u'x'}), 5, true},
    };
    for (const auto& c : cases) {
        // The extra element is the guard, and it also gives the row of capacity 0 a real pointer
        // to pass.
        std::vector<char> buffer(c.capacity + 1, '#');
        EXPECT_EQ(plat::ToUtf8Into(c.text, buffer.data(), c.capacity), c.fits) << plat::ToUtf8(c.text);
        if (c.fits) {
            EXPECT_EQ(std::string(buffer.data()), plat::ToUtf8(c.text));
        }
        EXPECT_EQ(buffer[c.capacity], '#') << "nothing written past the capacity";
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string text;
    };
    // One replacement stands for each rejected byte, not for each broken sequence. After E0 the
    // byte 80 is not allowed, so E0 80 AF gives three; the cut-off E2 82 gives two although it
    // began well.
    const Case cases[] = {
        {"lone continuation", "\x80", kReplacement},
        {"overlong two-byte", "\xC0\x80", kReplacement + kReplacement},
        {"overlong three-byte", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
        {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"truncated at the end", "ab\xE2\x82", u"ab" + kReplacement + kReplacement},
        {"interrupted sequence", "\xC3x", kReplacement + u"x"},
        {"invalid lead byte", "\xFF", kReplacement},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::FromUtf8(c.utf8), c.text) << c.what;
}

TEST(Formatting, DecimalAndHexadecimal) {
    EXPECT_EQ(plat::Decimal(0), u"0");
    EXPECT_EQ(plat::Decimal(-1), u"-1");
    EXPECT_EQ(plat::Decimal(6124), u"6124");
    // The magnitude of INT64_MIN does not fit in int64_t, so code that negates first and then
    // formats would overflow here.
    EXPECT_EQ(plat::Decimal(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(plat::Hex(0), u"0");
    EXPECT_EQ(plat::Hex(0x80300000u), u"80300000");
    EXPECT_EQ(plat::Hex(0xDEADBEEFu), u"deadbeef");
}

TEST(AsciiCase, OnlyLettersAToZChange) {
    EXPECT_EQ(plat::AsciiLower(u"C:\\Data\\IMAGES"), u"c:\\data\\images");
    EXPECT_EQ(plat::AsciiLower(u"\u00C9T\u00C9 \u0130"), u"\u00C9t\u00C9 \u0130");
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    // The row of punctuation holds the neighbours of A to Z and a to z. 0x40 and 0x60 differ only
    // in the bit that separates the letter cases, so a comparison that ignores that bit without a
    // range check would call them equal.
    const Case cases[] = {
        {u"Memory", u"mEMORY", true},  {u"", u"", true},         {u"a", u"", false},
        {u"ab", u"abc", false},        {u"@[`{", u"@[`{", true}, {u"@", u"`", false},  // 0x40 vs 0x60
        {u"\u00E9", u"\u00C9", false},                                                 // not ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::AsciiEqualNoCase(c.a, c.b), c.equal) << plat::ToUtf8(c.a) << " / " << plat::ToUtf8(c.b);
}

TEST(FixedBuffers, CopyCutsTerminatesAndZeroFills) {
    struct Case {
        size_t capacity;
        std::u16string text;
        std::u16string expected;  // the whole buffer
    };
    const Case cases[] = {
        {6, u"abc", Units({u'a', u'b', u'c', 0, 0, 0})},
        {4, u"abc", Units({u'a', u'b', u'c', 0})},
        {3, u"abc", Units({u'a', u'b', 0})},
        {1, u"abc", Units({0})},
    };
    for (const auto& c : cases) {
        // Filling with # first proves that the zeros after the text were written by the call.
        std::vector<FxChar> buffer(c.capacity + 1, FxChar(u'#'));
        plat::CopyToFixed(buffer.data(), c.capacity, c.text);
        EXPECT_EQ(std::u16string(plat::AsU16(buffer.data()), c.capacity), c.expected) << c.capacity;
        EXPECT_EQ(buffer[c.capacity], FxChar(u'#')) << "written past capacity " << c.capacity;
    }
    FxChar untouched = FxChar(u'#');
    // With no room at all, not even a terminator may be written.
    plat::CopyToFixed(&untouched, 0, u"abc");
    EXPECT_EQ(untouched, FxChar(u'#'));
    // There is nothing to compare for a null buffer; the test passes if the call returns.
    plat::CopyToFixed(nullptr, 10, u"abc");
}

TEST(HostText, FromFxStopsAtTheTerminatorOrTheLimit) {
    // The explicit length keeps "def" behind the null, so reading on past the terminator would
    // show up with the limit of 10.
    const std::u16string stored(u"abc\0def", 7);
    const FxChar* text = plat::AsFx(stored.c_str());
    EXPECT_EQ(plat::FromFx(text), u"abc");
    EXPECT_EQ(plat::FromFx(text, 2), u"ab");
    EXPECT_EQ(plat::FromFx(text, 10), u"abc");
    EXPECT_EQ(plat::FromFx(nullptr), u"");
    EXPECT_EQ(plat::FromFx(nullptr, 5), u"");
}

TEST(AnsiText, ReadsExactlyTheGivenBytes) {
    const uint8_t bytes[] = {'M', 'e', 'm', 0, 'X'};
    EXPECT_EQ(plat::AnsiToUtf16(bytes, 3), u"Mem");
    // The count decides, not a terminator: the null at index 3 becomes a character and the X after
    // it is still read.
    EXPECT_EQ(plat::AnsiToUtf16(bytes, 5), std::u16string(u"Mem\0X", 5));
    EXPECT_EQ(plat::AnsiToUtf16(bytes, 0), u"");
    EXPECT_EQ(plat::AnsiToUtf16(nullptr, 5), u"");
}

#if !defined(_WIN32)
TEST(AnsiText, IsUtf8OnPosix) {
    const uint8_t bytes[] = {'C', 0xC3, 0xA9, 0xFF};
    EXPECT_EQ(plat::AnsiToUtf16(bytes, 4), u"C\u00E9" + kReplacement);
}
#else
TEST(AnsiText, IsTheAnsiCodePageOnWindows) {
    if (GetACP() != 1252) GTEST_SKIP() << "cases are for code page 1252; this system uses " << GetACP();
    // Not UTF-8: the two bytes of an encoded e-acute stay two characters.
    const uint8_t bytes[] = {'C', 0xC3, 0xA9, 0xE9, 0x80};
    EXPECT_EQ(plat::AnsiToUtf16(bytes, 5), u"C\u00C3\u00A9\u00E9\u20AC");
}
#endif

}  // namespace
