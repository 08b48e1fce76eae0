// The simulator's conversions of names between the disk's UTF-8 and the
// library's UTF-16, which every listed entry goes through.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
        {"a stray continuation byte",
         "ab\x80"
         "c",
         u"ab\uFFFD"
         "c"},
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

// The texts handed out: each stays whole and owned until it is given back,
// once; a pointer it never handed out, or one given back, is refused. Many
// texts given back in between (their slots left behind) and growth past
// them lose none of those still held.
TEST(SimulatorText, TextsHandedOutUntilGivenBack) {
    connsim::TextStore store;
    EXPECT_FALSE(store.Owns(nullptr));
    EXPECT_FALSE(store.Erase(nullptr));
    const FxChar stranger[] = {u'x', 0};
    EXPECT_FALSE(store.Erase(stranger));

    std::vector<std::pair<const FxChar*, std::u16string>> held;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3000; ++i) {
            std::u16string text = u"IMG_" + std::u16string(static_cast<size_t>(i % 40), u'a') + u".jpg";
            text += static_cast<char16_t>(u'0' + round);
            held.emplace_back(store.Add(text), text);
        }
        // Every other one back, from the middle out.
        std::vector<std::pair<const FxChar*, std::u16string>> kept;
        for (size_t i = 0; i < held.size(); ++i) {
            if (i % 2 == 1) {
                ASSERT_TRUE(store.Erase(held[i].first)) << i;
                EXPECT_FALSE(store.Owns(held[i].first));
            } else {
                kept.push_back(held[i]);
            }
        }
        held = std::move(kept);
        ASSERT_EQ(store.Size(), held.size());
        for (const auto& [p, text] : held) {
            ASSERT_TRUE(store.Owns(p));
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p)), text);
        }
    }
    const FxChar* empty = store.Add(u"");
    EXPECT_EQ(empty[0], 0);
    EXPECT_TRUE(store.Erase(empty));
    EXPECT_FALSE(store.Erase(empty)) << "given back twice";
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_FALSE(store.Owns(held.front().first));
}

}  // namespace
