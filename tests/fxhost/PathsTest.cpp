// Phone-supplied names on their way into a PC path.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fxhost/base/Paths.h"

using namespace fxhost;
namespace fs = std::filesystem;

namespace {

// The length runs to the terminating zero. Code units are copied as they are, so a lone surrogate
// reaches the tested function unchanged.
FxString Fx(const char16_t* text) { return FxString(text, text + std::char_traits<char16_t>::length(text)); }

}  // namespace

TEST(PhoneNames, UnsafeComponentsAreRefused) {
    struct Case {
        const char16_t* name;
        bool safe;
    } const cases[] = {
        {u"IMG_0001.jpg", true},
        {u"Demo Band", true},
        {u"é.jpg", true},
        {u".hidden.jpg", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"a/b.jpg", false},
        {u"a\\b.jpg", false},
        {u"c:x.jpg", false},
        {u"tab\t.jpg", false},
        {u"nl\n.jpg", false},
        {u"del\x7f.jpg", false},
        {u"\xD800.jpg", false},  // a lone surrogate
        {u"\U0001F600.jpg", true},
        {u"a\xDC00.jpg", false},
        {u"\xD800\xD800\xDC00", false},
        {u"x\xD83D", false},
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
    } const cases[] =
    { {u"C:\\Data\\Images\\a.jpg", "C/Data/Images/a.jpg"},
      {u"e:\\DCIM\\100ZUVUD\\b.jpg", "e/DCIM/100ZUVUD/b.jpg"},
      {u"C:\\..\\..\\etc\\passwd.jpg", nullptr},
      {u"C:\\Data\\\\a.jpg", nullptr},
      {u"C:\\Data\\x:y\\a.jpg", nullptr},
      {u"\\a.jpg", nullptr},
      {u"C:", nullptr},
      {u"CC:\\a.jpg", nullptr},
#if !defined(_WIN32)  // generic_string there is in the code page
      {u"C:\\Caf\u00E9\\\U0001F600.jpg", "C/Caf\xC3\xA9/\xF0\x9F\x98\x80.jpg"},
#endif
      {u"C:\\a\\..", nullptr},
      {u"C:\\a\\", nullptr},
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

// Two calls never share a partial name, a long final name does not make it
// long, and only other processes' partials count as left over.
TEST(PhoneNames, PhonePathsSplitAtTheirLastBackslash) {
    struct Case {
        std::string_view path, folder, name;
    };
    const Case cases[] = {
        {"C:\\Data\\Images\\a.jpg", "C:\\Data\\Images", "a.jpg"},
        {"C:\\a.jpg", "C:", "a.jpg"},
        {"a.jpg", "", "a.jpg"},
        {"C:\\Data\\", "C:\\Data", ""},
        {"\\C:", "", "C:"},
        {"", "", ""},
        {"E:\\M\xc3\xbcsik/b\\x y.mp3", "E:\\M\xc3\xbcsik/b", "x y.mp3"},  // "/" is a character of a name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhoneFolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(PhoneNameOf(c.path), c.name) << c.path;
        // The phone's own UTF-16 splits alike.
        const FxString wide = FromUtf8(c.path);
        EXPECT_EQ(ToUtf8(PhoneFolderOf(FxStringView(wide))), c.folder) << c.path;
        EXPECT_EQ(ToUtf8(PhoneNameOf(FxStringView(wide))), c.name) << c.path;
    }
}

// Joined as text, a relative path below a folder is what the path's own
// operator makes of it.
TEST(PhoneNames, JoinedBelowAsThePathOperatorJoins) {
    const std::string relative = PathToUtf8(fs::path("C") / "DCIM" / "a b.jpg");
    for (const fs::path& folder : {fs::path("/d"), fs::path("/d/"), fs::path("/"), fs::path()}) {
        const fs::path joined = JoinBelow(folder, relative);
        EXPECT_EQ(joined, folder / PathFromUtf8(relative)) << folder;
        EXPECT_EQ(joined.native(), (folder / PathFromUtf8(relative)).native()) << folder;
    }
}

TEST(PhoneNames, PartialNamesAreHiddenUniqueAndShort) {
    const fs::path a = PartialName("/d/C/a.jpg"), b = PartialName("/d/C/a.jpg");
    EXPECT_EQ(a.parent_path().generic_string(), "/d/C");
    EXPECT_EQ(a.filename().string()[0], '.');
    EXPECT_NE(a, b);
    EXPECT_LT(PartialName("/d/" + std::string(255, 'x')).filename().string().size(), 40u);
    EXPECT_FALSE(IsStalePartial(a));
    struct Case {
        const char* name;
        bool stale;
    } const cases[] = {
        {".fx99999999-0.part", true}, {".fx99999998-12.part", true}, {".fx1-0.jpg", false}, {".fx-1.part", false},
        {".fx1-.part", false},        {".fxa-1.part", false},        {"fx1-0.part", false}, {".fx1.part", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStalePartial(c.name), c.stale) << c.name;
        // Of these only the stale ones have the partial form; the name alone tells it alike.
        EXPECT_EQ(IsPartialFileName(c.name), c.stale) << c.name;
        EXPECT_EQ(IsPartialName(fs::path("/d/C") / c.name), c.stale) << c.name;
    }
    // The size told ahead is that of the name given next, also where its number gains a digit.
    for (int i = 0; i < 12; ++i) {
        const size_t told = NextPartialFileNameSize();
        EXPECT_EQ(PartialFileNameText().size(), told);
    }
#if !defined(_WIN32)
    // One of another process that runs is not stale (process 1 always runs on POSIX).
    EXPECT_FALSE(IsStalePartial(".fx1-0.part"));
#endif
}
