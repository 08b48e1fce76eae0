// The memories taken from a capability object's text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/Text.h"
#include "platform/Xml.h"
#include "source/Capability.h"

namespace {

using Memories = std::vector<MemoryInfo>;

// Lists are compared as text, so a mismatch prints both sides in full and the order of entries
// counts. Two memories read (DEV,C:)(MMC,E:), and an empty location reads (DEV,).
std::string Describe(const Memories& list) {
    std::string out;
    for (const auto& m : list) out += "(" + plat::ToUtf8(m.memoryType) + "," + plat::ToUtf8(m.location) + ")";
    return out.empty() ? "(none)" : out;
}

struct Case {
    const char* what;
    std::u16string text;
    Memories expected;
    // Tells whether a Memory element was met, which is separate from whether an entry was listed.
    // A Memory with an empty MemType gives true and no entries; a MemType outside any Memory gives
    // an entry and false.
    bool found;
};

void Check(const Case& c) {
    Memories got;
    EXPECT_EQ(ParseCapability(c.text, got), c.found) << c.what;
    EXPECT_EQ(Describe(got), Describe(c.expected)) << c.what;
}

TEST(Capability, MemoriesByTheRules) {
    const Case cases[] = {
        {"two memories in order",
         u"<Capability><General><Memory><MemType>DEV</MemType><Location>C:\\</Location></Memory>"
         u"<Memory><MemType>MMC</MemType><Location>E:\\</Location></Memory></General></Capability>",
         {{u"DEV", u"C:"}, {u"MMC", u"E:"}},
         true},
        {"a memory without MemType is not listed and its location is forgotten",
         u"<C><Memory><Location>C:\\</Location></Memory><Memory><MemType>MMC</MemType></Memory></C>",
         {{u"MMC", u""}},
         true},
        {"an empty MemType is not listed",
         u"<C><Memory><MemType></MemType><Location>C:\\</Location></Memory>"
         u"<Memory><MemType>  </MemType><Location>D:\\</Location></Memory></C>",
         {},
         true},
        {"a one-character location",
         u"<C><Memory><MemType>DEV</MemType><Location>C</Location></Memory></C>",
         {{u"DEV", u"C"}},
         true},
        {"an empty location", u"<C><Memory><MemType>DEV</MemType><Location/></Memory></C>", {{u"DEV", u""}}, true},
        {"a second MemType replaces the first",
         u"<C><Memory><MemType>A</MemType><MemType>B</MemType><Location>C:</Location></Memory></C>",
         {{u"B", u"C:"}},
         true},
        {"no Memory element: one entry at the end, but not found",
         u"<C><MemType>DEV</MemType><Location>C:\\</Location></C>",
         {{u"DEV", u"C:"}},
         false},
        {"entries before the first Memory are appended by it",
         u"<C><MemType>A</MemType><Location>X:\\</Location>"
         u"<Memory><MemType>B</MemType><Location>Y:\\</Location></Memory></C>",
         {{u"A", u"X:"}, {u"B", u"Y:"}},
         true},
        {"names in another case or with a prefix are ignored",
         u"<C xmlns:cap=\"urn:x\"><memory/><MEMORY/><cap:Memory><MemType>A</MemType>"
         u"<LOCATION>Z:\\</LOCATION><cap:Location>Q:</cap:Location><memtype>x</memtype></cap:Memory></C>",
         {{u"A", u""}},
         false},
        {"not XML", u"this is no capability object", {}, false},
        {"not well-formed after a memory",
         u"<C><Memory><MemType>DEV</MemType><Location>C:\\</Location></Memory><Memory></C>",
         {},
         false},
        {"whole text, descendants and surrounding white space",
         u"<C><Memory>\n  <MemType>\n    <b>DE</b> V\n  </MemType>\n  <Location>\n    C:\\\n  </Location>\n</Memory></C>",
         {{u"DE V", u"C:"}},
         true},
    };
    for (const auto& c : cases) Check(c);
}

// The text is already decoded when it gets here, so the encoding named in the declaration must not
// be applied again. M&#77;C reads MMC, a Memory inside a comment adds nothing, and a DTD that
// cannot be found does not stop the parse.
TEST(Capability, ShapedLikeWhatPhonesSend) {
    const Case cases[] = {
        {"declaration with an encoding, a DOCTYPE with a missing DTD, comments, CDATA, entities",
         u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         u"<!DOCTYPE Capability SYSTEM \"obex-capability.dtd\">\n"
         u"<!-- Capability object -->\n"
         u"<Capability Version=\"1.0\">\n"
         u"  <General><Manufacturer>Vevaz &amp; Co</Manufacturer><Model>\u00C9lan 7</Model>\n"
         u"    <Memory><MemType><![CDATA[DEV]]></MemType><Location>C:\\</Location><Free>123</Free></Memory>\n"
         u"    <!-- <Memory><MemType>HIDDEN</MemType></Memory> -->\n"
         u"    <Memory><MemType>M&#77;C</MemType><Location>E:\\</Location></Memory>\n"
         u"  </General>\n</Capability>\n",
         {{u"DEV", u"C:"}, {u"MMC", u"E:"}},
         true},
        {"prefixed names and a BOM",
         u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-8\"?><Capability xmlns:x=\"urn:x\">"
         u"<x:Memory/><Memory x:a=\"1\"><MemType>DEV</MemType><Location>C:</Location></Memory></Capability>",
         {{u"DEV", u"C:"}},
         true},
        {"declared UTF-16 though already decoded",
         u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><C><Memory><MemType>D\u00C9V</MemType>"
         u"<Location>C:</Location></Memory></C>",
         {{u"D\u00C9V", u"C:"}},
         true},
    };
    for (const auto& c : cases) Check(c);
}

// An unprefixed name still matches when a default namespace is declared, while a prefixed one such
// as cap:Memory does not.
TEST(Capability, DefaultNamespace) {
    Check(
        {"a default namespace",
         u"<Capability xmlns=\"urn:obex\"><Memory><MemType>DEV</MemType><Location>C:\\</Location></Memory></Capability>",
         {{u"DEV", u"C:"}},
         true});
}

TEST(Capability, TheTextEndsAtItsFirstNul) {
    using namespace std::string_literals;
    Memories list;
    // The s suffix keeps the embedded NUL in the string; without it the literal would end there
    // and the characters after it would not reach the parser.
    EXPECT_TRUE(ParseCapability(u"<Memory><MemType>DEV</MemType><Location>C:</Location></Memory>\0"s, list));
    EXPECT_TRUE(ParseCapability(u"<Memory><MemType>MMC</MemType></Memory>\0<trailing garbage"s, list));
    // Both calls appended to the same list, and the broken markup after the second NUL was not
    // seen.
    EXPECT_EQ(Describe(list), "(DEV,C:)(MMC,)");
}

// The parser does not clear the list it is given, so a caller that wants one document's memories
// alone has to pass an empty one.
TEST(Capability, AppendsToTheCallersList) {
    Memories list = {{u"OLD", u"Z:"}};
    EXPECT_TRUE(ParseCapability(u"<Memory><MemType>DEV</MemType><Location>C:</Location></Memory>", list));
    EXPECT_EQ(Describe(list), "(OLD,Z:)(DEV,C:)");
}

TEST(Capability, ExternalEntitiesAreNotRead) {
    namespace fs = std::filesystem;
    const fs::path secret =
        fs::temp_directory_path() /
        ("fx-cap-secret-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The file really exists, so a parser that followed the entity would have text to return and
    // the test would show it.
    std::ofstream(secret) << "SECRET-MEMTYPE";
    const std::u16string url = plat::FromUtf8("file://" + secret.generic_string());
    Memories list;
    const bool found = ParseCapability(u"<!DOCTYPE C [<!ENTITY s SYSTEM \"" + url +
                                           u"\">]><C><Memory><MemType>&s;</MemType><Location>C:</Location>"
                                           u"</Memory><Memory><MemType>DEV&s;</MemType></Memory></C>",
                                       list);
    // Removed before the checks, so the file is gone whatever they find.
    fs::remove(secret);
    EXPECT_TRUE(found);
    // The entity yields no text. The first memory is left with an empty type and is dropped
    // together with its C:, while the second keeps the DEV written beside the entity.
    EXPECT_EQ(Describe(list), "(DEV,)");
}

TEST(Capability, EntityBombLoadsNothing) {
    // Each entity names the one before it ten times, so the last of the eight levels stands for 10
    // to the power 8 copies of the first.
    std::u16string doc = u"<!DOCTYPE C [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    std::u16string prev = u"a";
    for (int i = 1; i <= 8; ++i) {
        const std::u16string name = u"a" + plat::Decimal(i);
        doc += u"<!ENTITY " + name + u" \"";
        for (int k = 0; k < 10; ++k) doc += u"&" + prev + u";";
        doc += u"\">";
        prev = name;
    }
    doc += u"]><C><Memory><MemType>&" + prev + u";</MemType></Memory></C>";
    Memories list;
    // The document is refused as a whole: the Memory element around the entity does not make the
    // result true.
    EXPECT_FALSE(ParseCapability(doc, list));
    EXPECT_TRUE(list.empty());
}

class CapabilityWalkFailure : public ::testing::Test {
protected:
    // The setting outlives the test, so it is put back even after a failed check. No element index
    // reaches SIZE_MAX, which turns the failure off.
    void TearDown() override { plat::SetXmlWalkFailureForTesting(SIZE_MAX); }
};

TEST_F(CapabilityWalkFailure, KeepsWhatWasAppendedAndDropsThePendingMemory) {
    // Elements: 0 C, 1 Memory, 2 MemType, 3 Location, 4 Memory, 5 MemType, 6 Location.
    const std::u16string doc =
        u"<C><Memory><MemType>DEV</MemType><Location>C:</Location></Memory>"
        u"<Memory><MemType>MMC</MemType><Location>E:</Location></Memory></C>";
    struct Step {
        size_t failAt;
        std::string expected;
        bool found;
    };
    // Breaking off at 2 comes after Memory was met but before its type was read, hence found with
    // no entries. At 5 the second Memory has already appended DEV, and its own entry is lost.
    // Index 7 lies past the last element, 6, so the walk completes.
    const Step steps[] = {{0, "(none)", false},
                          {2, "(none)", true},
                          {5, "(DEV,C:)", true},
                          {7, "(DEV,C:)(MMC,E:)", true}};
    for (const auto& s : steps) {
        plat::SetXmlWalkFailureForTesting(s.failAt);
        Memories list;
        EXPECT_EQ(ParseCapability(doc, list), s.found) << s.failAt;
        EXPECT_EQ(Describe(list), s.expected) << s.failAt;
    }
}

}  // namespace
