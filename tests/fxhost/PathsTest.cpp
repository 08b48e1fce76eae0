// Phone-supplied names on their way into a PC path.
#include <gtest/gtest.h>

#include "fxhost/Paths.h"

using namespace fxhost;

namespace {

FxString Fx(const char16_t* text) { return FxString(text, text + std::char_traits<char16_t>::length(text)); }

}  // namespace

TEST(PhoneNames, UnsafeComponentsAreRefused) {
    struct Case {
        const char16_t* name;
        bool safe;
    } const cases[] = {
        {u"IMG_0001.jpg", true},  {u"Demo Band", true},       {u"é.jpg", true},      {u".hidden.jpg", true},
        {u"", false},             {u".", false},              {u"..", false},        {u"a/b.jpg", false},
        {u"a\\b.jpg", false},     {u"c:x.jpg", false},        {u"tab\t.jpg", false}, {u"nl\n.jpg", false},
        {u"del\x7f.jpg", false},  {u"\xD800.jpg", false},  // a lone surrogate
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsSafeComponent(Fx(c.name), why), c.safe) << ToUtf8(Fx(c.name));
        if (!c.safe) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(PhoneNames, PhonePathsMapBelowTheDestination) {
    struct Case {
        const char16_t* phone;
        const char* relative;  // null: refused
    } const cases[] = {
        {u"C:\\Data\\Images\\a.jpg", "C/Data/Images/a.jpg"},
        {u"e:\\DCIM\\100ZUVUD\\b.jpg", "e/DCIM/100ZUVUD/b.jpg"},
        {u"C:\\..\\..\\etc\\passwd.jpg", nullptr},
        {u"C:\\Data\\\\a.jpg", nullptr},
        {u"C:\\Data\\x:y\\a.jpg", nullptr},
        {u"\\a.jpg", nullptr},
        {u"C:", nullptr},
        {u"CC:\\a.jpg", nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::path rel;
        std::string why;
        const bool ok = MapPhonePath(Fx(c.phone), rel, why);
        if (c.relative) {  // mapped
            ASSERT_TRUE(ok) << why;
            EXPECT_EQ(rel.generic_string(), c.relative);
        } else {
            EXPECT_FALSE(ok) << ToUtf8(Fx(c.phone)) << " -> " << rel;
        }
    }
}

TEST(PhoneNames, PartialNameIsHiddenBesideTheFinalOne) {
    EXPECT_EQ(PartialName("/d/C/a.jpg").generic_string(), "/d/C/.a.jpg.fxpart");
}
