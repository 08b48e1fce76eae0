// The simulator's conversions of names between the disk's UTF-8 and the
// library's UTF-16, which every listed entry goes through.
#include <gtest/gtest.h>

#include "connsim/Text.h"

namespace {

TEST(SimulatorText, Utf8NamesToUtf16) {
    struct Case {
        const char* what;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "IMG_0001.jpg", u"IMG_0001.jpg"},
        {"ascii then two bytes", "caf\xC3\xA9", u"caf\u00E9"},
        {"four bytes after ascii", "a\xF0\x9F\x98\x80", u"a\U0001F600"},
        {"a stray continuation byte", "ab\x80" "c", u"ab\uFFFD" "c"},
        {"a cut sequence at the end", "ab\xE2\x82", u"ab\uFFFD"},
        {"an overlong form", "x\xE0\x80\xAF", u"x\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"nul inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(connsim::FromUtf8(c.in), c.out) << c.what;
}

TEST(SimulatorText, LibraryTextToUtf16) {
    const std::u16string names[] = {u"", u"C:", u"Ünï côdé.jpg", u"a\U0001F600b"};
    for (const std::u16string& n : names) {
        std::vector<FxChar> text(n.begin(), n.end());
        text.push_back(0);
        EXPECT_EQ(connsim::FromFx(text.data()), n);
        EXPECT_EQ(connsim::FromUtf8(connsim::ToUtf8(n)), n);
    }
    EXPECT_EQ(connsim::FromFx(nullptr), u"");
}

}  // namespace
