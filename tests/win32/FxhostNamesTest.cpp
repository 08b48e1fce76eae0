// Names a phone supplies that Windows itself would take for something else: a
// device, a stripped trailing dot or space, a wildcard or a redirection. On
// Windows fxhost refuses them before they reach a path.
#include <gtest/gtest.h>

#include <string>

#include "fxhost/base/Paths.h"

using namespace fxhost;

namespace {

FxString Fx(const char16_t* text) { return FxString(text, text + std::char_traits<char16_t>::length(text)); }

TEST(WindowsPhoneNames, NamesWindowsWouldMisreadAreRefused) {
    struct Case {
        const char16_t* name;
        bool safe;
    } const cases[] = {
        // Devices, in any case, with or without an extension.
        {u"CON", false},
        {u"con.jpg", false},
        {u"Aux.tar.gz", false},
        {u"PRN", false},
        {u"nul.txt", false},
        {u"COM1.jpg", false},
        {u"lpt9", false},
        {u"con .jpg", false},
        // Windows drops a trailing dot or space: two phone names, one file.
        {u"a.jpg.", false},
        {u"a.jpg ", false},
        {u"folder.", false},
        // Wildcards and redirections.
        {u"a<b.jpg", false},
        {u"a>b.jpg", false},
        {u"a\"b.jpg", false},
        {u"a|b.jpg", false},
        {u"a?b.jpg", false},
        {u"a*b.jpg", false},
        // Near misses stay allowed.
        {u"CONSOLE.jpg", true},
        {u"com10.jpg", true},
        {u"nullify.jpg", true},
        {u"lpt.jpg", true},
        {u"prn_1.jpg", true},
        {u".a.jpg", true},
        {u"Grüße 照片.jpg", true},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsSafeComponent(Fx(c.name), why), c.safe) << ToUtf8(Fx(c.name));
        if (!c.safe) {
            EXPECT_FALSE(why.empty()) << ToUtf8(Fx(c.name));
        }
    }
}

TEST(WindowsPhoneNames, AFolderNamedLikeADeviceRefusesThePath) {
    std::filesystem::path rel;
    std::string why;
    EXPECT_FALSE(MapPhonePath(Fx(u"C:\\Data\\CON\\a.jpg"), rel, why));
    EXPECT_FALSE(MapPhonePath(Fx(u"C:\\Data\\Images.\\a.jpg"), rel, why));
    ASSERT_TRUE(MapPhonePath(Fx(u"C:\\Data\\Images\\a.jpg"), rel, why)) << why;
    EXPECT_EQ(rel.generic_string(), "C/Data/Images/a.jpg");
}

}  // namespace
