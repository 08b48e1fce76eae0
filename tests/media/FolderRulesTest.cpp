// The folder rules as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/FolderRules.h"
#include "platform/Text.h"

namespace {

// Checks four folder rules, IsUnderAny, MatchesFolderSet, FolderAllowed and NormaliseFolderList,
// against tables in which each row holds the arguments and the expected answer. The rules meet in
// whole-name matching: a folder covers itself and what follows it after a backslash, so images
// never covers images2. Two further tests compare rules with each other: MatchesFolderSet in its
// strict mode with IsUnderAny, and NormaliseFolderList with a slower local version over random
// lists. The tests share nothing but constants, so they may run in any order.
std::string U8(std::u16string_view s) { return plat::ToUtf8(s); }

// Written in lower case while the paths in the tables are mostly mixed case, so a hit on
// C:\Data\Images also proves that the comparison folds A-Z.
const FolderList kImages = {u"c:\\data\\images"};

struct PathCase {
    std::u16string path;
    FolderList folders;
    bool expected;
};

TEST(FolderRules, IsUnderAny) {
    const PathCase cases[] = {
        {u"C:\\Data\\Images", kImages, true},
        {u"C:\\Data\\Images\\Old", kImages, true},
        {u"c:\\DATA\\images\\old\\deeper", kImages, true},
        {u"C:\\Data\\Images2", kImages, false},
        {u"C:\\Data", kImages, false},
        {u"C:", kImages, false},
        {u"D:\\Data\\Images", kImages, false},
        {u"C:\\Data\\Images", {u"c:\\data\\images2"}, false},
        {u"C:\\Data\\Images", {}, false},
        {u"", {}, false},
        {u"C:\\Anything", {u"c:"}, true},
        {u"C:\\b\\x", {u"c:\\a", u"c:\\b"}, true},
        // Only A-Z fold; other letters compare by value.
        {u"C:\\\u00C4rger", {u"c:\\\u00E4rger"}, false},
        {u"C:\\\u00E4rger\\x", {u"c:\\\u00E4rger"}, true},
    };
    // The path in the message does not name a row by itself: C:\Data\Images stands in three rows
    // that differ in their folder list.
    for (const auto& c : cases) EXPECT_EQ(IsUnderAny(c.path, c.folders), c.expected) << U8(c.path);
}

TEST(FolderRules, MatchesFolderSet) {
    struct Case {
        std::u16string path;
        FolderList folders;
        // False also accepts the folders above a listed one, and an empty list then matches
        // everything. True asks for the listed folder or something below it, and an empty list
        // then matches nothing.
        bool atOrUnder;
        bool expected;
    };
    const Case cases[] = {
        // On one branch with the listed folder.
        {u"C:", kImages, false, true},
        {u"C:\\Data", kImages, false, true},
        {u"C:\\Data\\Images", kImages, false, true},
        {u"C:\\Data\\Images\\x.jpg", kImages, false, true},
        {u"C:\\Dat", kImages, false, false},
        {u"C:\\Data\\Images2", kImages, false, false},
        {u"C:\\Other", kImages, false, false},
        {u"D:", kImages, false, false},
        {u"C", kImages, false, false},
        // At or under only.
        {u"C:\\Data", kImages, true, false},
        {u"C:", kImages, true, false},
        {u"C:\\Data\\Images", kImages, true, true},
        {u"C:\\Data\\Images\\x.jpg", kImages, true, true},
        {u"C:\\Data\\Images2\\x.jpg", kImages, true, false},
        // Whole names only, either way round.
        {u"C:\\Data\\Images", {u"c:\\data\\images2"}, false, false},
        {u"C:\\Data\\Images", {u"c:\\data\\images2"}, true, false},
        // An empty list.
        {u"C:\\Anything", {}, false, true},
        {u"C:\\Anything", {}, true, false},
        {u"", {}, false, true},
        {u"", {}, true, false},
        // A later entry can hit.
        {u"E:\\Video", {u"c:\\data\\images", u"e:\\video"}, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFolderSet(c.path, c.folders, c.atOrUnder), c.expected)
            << U8(c.path) << " atOrUnder=" << c.atOrUnder;
}

TEST(FolderRules, MatchesFolderSetAtOrUnderAgreesWithIsUnderAny) {
    const FolderList lists[] = {kImages, {u"c:", u"e:\\video"}, {u"c:\\a\\b", u"c:\\a"}};
    const std::u16string paths[] =
        {u"C:", u"C:\\A", u"C:\\A\\B", u"C:\\A\\BC", u"E:\\Video\\x", u"C:\\Data\\Images", u"C:\\Data\\Img", u""};
    for (const auto& list : lists) {
        for (const auto& path : paths)
            EXPECT_EQ(MatchesFolderSet(path, list, true), IsUnderAny(path, list)) << U8(path);
    }
}

TEST(FolderRules, FolderAllowed) {
    struct Case {
        const char* what;
        std::u16string path;
        // The media list counts only when both flags are true, and then the folders above a media
        // folder pass too, since the walk must go through C:\Data to reach C:\Data\Images. The
        // excluded list counts whatever the flags are.
        bool recursive, filter;
        FolderList media, excluded;
        bool expected;
    };
    const FolderList excluded = {u"c:\\data\\images\\temp"};
    const Case cases[] = {
        {"no lists, filtered walk", u"C:\\Anything", true, true, {}, {}, true},
        {"no lists, plain walk", u"C:\\Anything", false, false, {}, {}, true},
        {"only excluded, filtered walk enters others", u"C:\\Other", true, true, {}, excluded, true},
        {"only excluded, refused", u"C:\\Data\\Images\\Temp", true, true, {}, excluded, false},
        {"only excluded, below it refused", u"C:\\Data\\Images\\Temp\\x", false, false, {}, excluded, false},
        {"filtered walk on the way down", u"C:\\Data", true, true, kImages, {}, true},
        {"filtered walk inside", u"C:\\Data\\Images\\Old", true, true, kImages, {}, true},
        {"filtered walk off the branch", u"C:\\Music", true, true, kImages, {}, false},
        {"one-level walk is not filtered", u"C:\\Music", false, true, kImages, {}, true},
        {"unfiltered recursive walk", u"C:\\Music", true, false, kImages, {}, true},
        {"excluded wins over media", u"C:\\Data\\Images\\Temp", true, true, kImages, excluded, false},
        {"excluded wins in a plain walk", u"C:\\Data\\Images\\Temp", false, false, kImages, excluded, false},
        {"media folder beside the excluded one", u"C:\\Data\\Images\\Keep", true, true, kImages, excluded, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderAllowed(c.path, c.recursive, c.filter, c.media, c.excluded), c.expected) << c.what;
}

TEST(FolderRules, NormaliseFolderList) {
    struct Case {
        FolderList in, out;
    };
    const Case cases[] = {
        {{u"c:\\b", u"c:\\a\\x", u"c:\\a", u"c:\\a"}, {u"c:\\a", u"c:\\b"}},
        // Whole folder names: images2 is no folder below images and stays.
        {{u"c:\\data\\images2", u"c:\\data\\images"}, {u"c:\\data\\images", u"c:\\data\\images2"}},
        {{u"c:\\data\\images\\old", u"c:\\data\\images2", u"c:\\data\\images"},
         {u"c:\\data\\images", u"c:\\data\\images2"}},
        {{u"c:\\music", u"c:\\m"}, {u"c:\\m", u"c:\\music"}},
        // Case-sensitive: upper case sorts first and covers no lower-case entry.
        {{u"c:\\a\\x", u"C:\\A"}, {u"C:\\A", u"c:\\a\\x"}},
        {{}, {}},
        {{u"e:\\v"}, {u"e:\\v"}},
        // A bare memory covers everything on it.
        {{u"C:\\images", u"C:", u"E:\\x"}, {u"C:", u"E:\\x"}},
        // Unsigned code-unit order: U+00E4 after every ASCII unit.
        {{u"c:\\\u00E4", u"c:\\z", u"c:\\A"}, {u"c:\\A", u"c:\\z", u"c:\\\u00E4"}},
        // An entry sorted between a folder and its subfolders does not hide them.
        {{u"c:\\a\\x", u"c:\\a b", u"c:\\a", u"c:\\b\\y", u"c:\\b"}, {u"c:\\a", u"c:\\a b", u"c:\\b"}},
    };
    for (auto c : cases) {
        // The call rewrites its argument, so it works on a copy and c.in stays whole for the
        // coverage check below.
        FolderList list = c.in;
        NormaliseFolderList(list);
        EXPECT_EQ(list, c.out);
        // Nothing the list covered is lost.
        for (const auto& entry : c.in) EXPECT_TRUE(IsUnderAny(entry, list)) << U8(entry);
        // A second pass over a list already in normal form must change nothing.
        NormaliseFolderList(list);
        EXPECT_EQ(list, c.out) << "normal form is stable";
    }
}

// The rule as first written: every entry is compared with every kept one.
FolderList QuadraticNormalise(FolderList folders) {
    // A folder sorts before everything that extends its name, so whatever could cover an entry is
    // already in kept when the entry's turn comes.
    std::sort(folders.begin(), folders.end());
    FolderList kept;
    for (auto& entry : folders) {
        // All kept entries are asked, not just the last one. Sorted, c:\a, c:\a b and c:\a\x stand
        // in this order because a space is below the backslash, so the last kept entry c:\a b
        // would not reveal that c:\a covers c:\a\x.
        const bool covered = std::any_of(kept.begin(), kept.end(), [&](const std::u16string& k) {
            // Equal sizes mean a duplicate. Otherwise the next unit decides: after c:\a a
            // backslash covers the entry, a space does not. An empty k covers a second empty entry
            // and any entry that begins with a backslash.
            return entry.starts_with(k) && (entry.size() == k.size() || entry[k.size()] == u'\\');
        });
        if (!covered) kept.push_back(entry);
    }
    return kept;
}

TEST(FolderRules, NormaliseFolderListAgreesWithTheQuadraticRule) {
    // Few units, short names, many repeats: prefixes, duplicates, units that
    // sort before and after the backslash, both cases, a unit above ASCII.
    const char16_t units[] = {u'a', u'b', u'A', u' ', u'\\', u'\\', u'.', u'\u00E4'};
    // The fixed seed makes the engine repeat its numbers on each run, so a failing round can be
    // run again.
    std::mt19937 random(20261224);
    // Both bounds are inclusive, hence the size less one for an index. A count of 0 gives an empty
    // list and a length of 0 leaves an entry as its bare root.
    std::uniform_int_distribution<size_t> unit(0, std::size(units) - 1), length(0, 7), count(0, 40);
    const std::u16string roots[] = {u"", u"c:", u"C:", u"e:"};
    std::uniform_int_distribution<size_t> root(0, std::size(roots) - 1);
    for (int round = 0; round < 20000; ++round) {
        FolderList list;
        const size_t n = count(random);
        for (size_t i = 0; i < n; ++i) {
            std::u16string entry = roots[root(random)];
            for (size_t k = length(random); k > 0; --k) entry += units[unit(random)];
            list.push_back(std::move(entry));
        }
        // Some entries derived from others: a folder and what lies below it.
        for (size_t i = 0; i + 1 < list.size(); i += 3) list[i + 1] = list[i] + u"\\" + list[i + 1];
        // Taken before the next line rewrites list; QuadraticNormalise gets its own copy by value.
        const FolderList expected = QuadraticNormalise(list);
        NormaliseFolderList(list);
        // Stops at the first difference, so a broken rule does not print thousands of failing
        // rounds.
        ASSERT_EQ(list, expected) << "round " << round;
    }
}

}  // namespace
