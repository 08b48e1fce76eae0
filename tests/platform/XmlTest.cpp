// The XML reader on documents shaped like those phones send, and on hostile ones.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

namespace fs = std::filesystem;

// Gives the XML reader documents as bytes, as decoded text and as files, and checks the status it
// returns together with the elements its visitor was shown. Collect supplies the visitor, which
// copies each element into a Seen, so the results can be examined after the walk has ended. A
// document that does not load must leave that list empty, while a walk that breaks off keeps the
// elements seen before the break. Some expectations differ by platform, because Windows uses its
// own document object with its own limits.
struct Seen {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    std::u16string text;
};

// The status alone is not enough for the tests: they also check that a refused document showed no
// elements at all.
struct Result {
    plat::XmlStatus status;
    std::vector<Seen> elements;
};

// The visitor keeps a reference to `out`, which must therefore outlive the read. It appends
// without clearing, so a vector used for several reads gathers the elements of all of them.
plat::XmlVisitor Collect(std::vector<Seen>& out) {
    return [&out](const plat::XmlElement& e) {
        Seen s{std::u16string(e.name), {}, std::u16string(e.text)};
        for (const auto& a : e.attributes) s.attributes.emplace_back(a.name, a.value);
        out.push_back(std::move(s));
    };
}

Result Bytes(std::string_view bytes) {
    Result r;
    r.status = plat::ReadXmlBytes(bytes, Collect(r.elements));
    return r;
}

Result Text(std::u16string_view text) {
    Result r;
    r.status = plat::ReadXmlText(text, Collect(r.elements));
    return r;
}

std::string U8(std::u16string_view s) { return plat::ToUtf8(s); }

class TempDir {
public:
    // The counter separates directories made within one process, while the seed and the clock keep
    // apart those of separate runs.
    TempDir() {
        static int n = 0;
        path_ =
            fs::temp_directory_path() /
            ("fx-xml-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed removal through `ec` and does not throw
        // for it out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path Write(const std::string& name, std::string_view content) const {
        const fs::path p = path_ / name;
        // Binary mode keeps line ends and non-ASCII bytes exactly as given, which the encoding
        // tests need. The stream is a temporary, so the file is flushed and closed before its path
        // is returned.
        std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string FileUrl(const fs::path& p) { return "file://" + p.generic_string(); }

TEST(XmlReader, ElementsInDocumentOrderWithNamesAttributesAndText) {
    const Result r = Bytes(
        "<root a=\"1\" b='two'>\n"
        "  <first x=\"  spaced\tvalue \"/>\n"
        "  <second>hello <inner>big</inner> world</second>\n"
        "</root>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    // A parent comes before its children, so the order is root, first, second, inner. The fatal
    // assertion protects the indexing below it from a shorter list.
    ASSERT_EQ(r.elements.size(), 4u);
    EXPECT_EQ(r.elements[0].name, u"root");
    ASSERT_EQ(r.elements[0].attributes.size(), 2u);
    EXPECT_EQ(r.elements[0].attributes[0], std::make_pair(std::u16string(u"a"), std::u16string(u"1")));
    EXPECT_EQ(r.elements[0].attributes[1], std::make_pair(std::u16string(u"b"), std::u16string(u"two")));
    // An element's text is that of its whole subtree joined together, so the words of `inner`
    // appear here, in `second` and in `inner` itself.
    EXPECT_EQ(r.elements[0].text, u"hello big world");
    EXPECT_EQ(r.elements[1].name, u"first");
    // Attribute value normalisation: the tab becomes a space, nothing is trimmed.
    EXPECT_EQ(r.elements[1].attributes[0].second, u"  spaced value ");
    EXPECT_EQ(r.elements[1].text, u"");
    EXPECT_EQ(r.elements[2].name, u"second");
    EXPECT_EQ(r.elements[2].text, u"hello big world");
    EXPECT_EQ(r.elements[3].name, u"inner");
    EXPECT_EQ(r.elements[3].text, u"big");
}

TEST(XmlReader, TextIsTrimmedAtBothEndsOnly) {
    const Result r = Bytes("<a>\n\t x <b> \r\n</b>  y\t\n</a>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    ASSERT_EQ(r.elements.size(), 2u);
#if defined(_WIN32)
    // The document object settles inner white space its own way.
    EXPECT_EQ(r.elements[0].text.front(), u'x');
    EXPECT_EQ(r.elements[0].text.back(), u'y');
#else
    // The pieces are "x " before `b`, " \n" within it, since XML turns \r\n into \n, and "  y"
    // after it. Only the outer white space goes, which leaves two spaces, a line feed and two
    // spaces in the middle.
    EXPECT_EQ(r.elements[0].text, u"x  \n  y");
#endif
    EXPECT_EQ(r.elements[1].text, u"");
}

TEST(XmlReader, CommentsProcessingInstructionsAndCdata) {
    const Result r = Bytes(
        "<?xml version=\"1.0\"?>\n<!-- leading comment -->\n<?app something?>\n"
        "<a>x<!-- <b>not an element</b> --><![CDATA[<y> & z]]><?pi inside?>end</a>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    // The `b` inside the comment must not count as an element. In the text below, the comment and
    // the processing instruction add nothing, while the CDATA section adds its characters
    // literally, markup signs included.
    ASSERT_EQ(r.elements.size(), 1u);
    EXPECT_EQ(r.elements[0].text, u"x<y> & zend");
}

TEST(XmlReader, NamesKeepTheirNamespacePrefix) {
    // The prefix is part of the name that visitors compare: cap:Memory and Memory stay two
    // different names.
    const Result r = Bytes(
        "<cap:Capability xmlns:cap=\"urn:example\" xmlns=\"urn:default\">"
        "<cap:Memory cap:id=\"1\"/><Memory/></cap:Capability>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    ASSERT_EQ(r.elements.size(), 3u);
    EXPECT_EQ(r.elements[0].name, u"cap:Capability");
#if !defined(_WIN32)
    // Namespace declarations are attributes like any other, in order.
    ASSERT_EQ(r.elements[0].attributes.size(), 2u);
    EXPECT_EQ(r.elements[0].attributes[0].first, u"xmlns:cap");
    EXPECT_EQ(r.elements[0].attributes[1].first, u"xmlns");
#endif
    EXPECT_EQ(r.elements[1].name, u"cap:Memory");
    EXPECT_EQ(r.elements[1].attributes[0].first, u"cap:id");
    EXPECT_EQ(r.elements[2].name, u"Memory");
}

TEST(XmlReader, DefaultNamespace) {
    // A default namespace leaves no mark on the name, so a visitor looking for Memory finds it
    // with or without an xmlns on the root.
    const Result r = Bytes("<Capability xmlns=\"urn:obex\"><Memory a=\"1\"/></Capability>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    ASSERT_EQ(r.elements.size(), 2u);
    EXPECT_EQ(r.elements[0].name, u"Capability");
    EXPECT_EQ(r.elements[1].name, u"Memory");
}

TEST(XmlReader, EntityAndCharacterReferences) {
    // The value of `brand` itself contains a reference, so one use of it needs two expansions to
    // arrive at a plain ampersand. The same must hold in an attribute value and in content.
    const Result r = Bytes(
        "<!DOCTYPE a [<!ENTITY brand \"Vevaz &amp; co\">]>"
        "<a v=\"&lt;&#65;&#x42;&brand;\">&lt;&gt;&amp;&quot;&apos;&#233;&#x20AC;&brand;</a>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    ASSERT_EQ(r.elements.size(), 1u);
    EXPECT_EQ(r.elements[0].attributes[0].second, u"<ABVevaz & co");
    EXPECT_EQ(r.elements[0].text, u"<>&\"'\u00E9\u20ACVevaz & co");
}

TEST(XmlReader, DeclaredEncodingsOfBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    // The same character arrives as E9 in ISO-8859-1, as C3 A9 in UTF-8 and as E9 00 in UTF-16LE.
    // Without a declaration the bytes count as UTF-8. The UTF-16 row needs its length spelled out
    // because of the zero bytes: 2 for the byte order mark plus 8 units of 2 bytes make 18.
    const std::vector<Case> cases = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", u"caf\u00E9"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xC3\xA9 \xE2\x82\xAC</a>", u"caf\u00E9 \u20AC"},
        {"utf-8 lower case", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a>x</a>", u"x"},
        {"UTF-8 BOM", "\xEF\xBB\xBF<a>\xC3\xA9</a>", u"\u00E9"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>plain</a>", u"plain"},
        {"UTF-16LE BOM", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), u"\u00E9"},
        {"no declaration", "<a>\xC3\xA9</a>", u"\u00E9"},
    };
    for (const auto& c : cases) {
        const Result r = Bytes(c.bytes);
        ASSERT_EQ(r.status, plat::XmlStatus::Walked) << c.what;
        ASSERT_EQ(r.elements.size(), 1u) << c.what;
        EXPECT_EQ(r.elements[0].text, c.text) << c.what;
    }
}

TEST(XmlReader, DecodedTextIgnoresTheDeclaredEncoding) {
    // The text arrives decoded; whatever its declaration says, the characters stand.
    const std::vector<std::u16string> declarations =
    { u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
      u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
#if !defined(_WIN32)
      u"<?xml version=\"1.0\" encoding=\"x-unknown-charset\"?>",
#endif
      u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
      u"\uFEFF",
      u"",
    };
    for (const auto& declaration : declarations) {
        // The euro sign and the emoji have no place in ISO-8859-1, so they would be damaged if the
        // declaration were obeyed. The emoji also takes two UTF-16 units, which must stay
        // together.
        const Result r = Text(declaration + u"<a>caf\u00E9 \u20AC \U0001F600</a>");
        ASSERT_EQ(r.status, plat::XmlStatus::Walked) << U8(declaration);
        ASSERT_EQ(r.elements.size(), 1u);
        EXPECT_EQ(r.elements[0].text, u"caf\u00E9 \u20AC \U0001F600") << U8(declaration);
    }
}

TEST(XmlReader, DoctypeNamingAMissingDtdStillParses) {
    TempDir dir;
    const std::string missing = FileUrl(dir.path() / "absent.dtd");
    // Once a document names an external DTD, a reference to an undeclared entity need not be an
    // error, as the declaration might be in there. The reference then adds no text and "C:" is
    // left. Without any DOCTYPE, BadDocumentsVisitNothing expects such a reference to be refused.
    const Result r = Bytes("<?xml version=\"1.0\"?>\n<!DOCTYPE Capability SYSTEM \"" + missing +
                           "\">\n<Capability><Memory>&undeclaredInDtd;C:</Memory></Capability>");
    ASSERT_EQ(r.status, plat::XmlStatus::Walked);
    ASSERT_EQ(r.elements.size(), 2u);
    EXPECT_EQ(r.elements[1].text, u"C:");

    const Result relative = Bytes(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Capability SYSTEM \"obex-capability.dtd\">\n<Capability><Memory/></Capability>");
    EXPECT_EQ(relative.status, plat::XmlStatus::Walked);
    EXPECT_EQ(relative.elements.size(), 2u);

    // Names under .invalid do not resolve, so this document can be walked only by a reader that
    // manages without its DTD.
    const Result pub = Bytes(
        "<!DOCTYPE Capability PUBLIC \"-//IrDA//DTD OBEX Capability//EN\" \"http://example.invalid/obex.dtd\">"
        "<Capability/>");
    EXPECT_EQ(pub.status, plat::XmlStatus::Walked);
}

TEST(XmlReader, NothingOutsideTheDocumentIsRead) {
    TempDir dir;
    // The documents below contain the paths of the files but not this marker, so finding it in a
    // result proves that a file was read.
    const std::string secret = "TOP-SECRET-7f3a";
    const fs::path secretFile = dir.Write("secret.txt", secret);
    // This DTD could bring the marker in by two ways: through the entity, or through a default
    // value for the attribute `d`, which no document writes itself.
    const fs::path dtdFile =
        dir.Write("evil.dtd", "<!ENTITY leak \"" + secret + "\"><!ATTLIST a d CDATA \"" + secret + "\">");
    const fs::path entityFile = dir.Write("evil.ent", "<!ENTITY leak \"" + secret + "\">");
    const std::vector<std::string> documents = {
        // An external general entity in content.
        "<!DOCTYPE a [<!ENTITY s SYSTEM \"" + FileUrl(secretFile) + "\">]><a>before&s;after</a>",
        "<!DOCTYPE a [<!ENTITY s SYSTEM \"" + secretFile.generic_string() + "\">]><a>before&s;after</a>",
        // An external parameter entity that would declare the entity used below.
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + FileUrl(entityFile) + "\"> %p;]><a>before&leak;after</a>",
        // An external DTD subset with an entity and a default attribute.
        "<!DOCTYPE a SYSTEM \"" + FileUrl(dtdFile) + "\"><a>before&leak;after</a>",
        "<!DOCTYPE a SYSTEM \"" + dtdFile.generic_string() + "\"><a>before&leak;after</a>",
    };
    for (const auto& doc : documents) {
        const Result r = Bytes(doc);
        for (const auto& e : r.elements) {
            EXPECT_EQ(U8(e.text).find(secret), std::string::npos) << doc;
            for (const auto& a : e.attributes) EXPECT_EQ(U8(a.second).find(secret), std::string::npos) << doc;
        }
        // A document may be refused or walked. If it is walked, the reference must vanish without
        // a trace, so that "before" and "after" meet, and no default attribute may appear.
        if (r.status == plat::XmlStatus::Walked) {
            ASSERT_EQ(r.elements.size(), 1u) << doc;
            EXPECT_EQ(r.elements[0].text, u"beforeafter") << doc;
            EXPECT_TRUE(r.elements[0].attributes.empty()) << doc;
        }
    }
    // An external entity in an attribute value is an error, not a read.
    const Result attr = Bytes("<!DOCTYPE a [<!ENTITY s SYSTEM \"" + FileUrl(secretFile) + "\">]><a v=\"&s;\"/>");
    EXPECT_EQ(attr.status, plat::XmlStatus::NotLoaded);
    EXPECT_TRUE(attr.elements.empty());
}

TEST(XmlReader, DeepNestingKeepsEveryText) {
#if defined(_WIN32)
    constexpr int depth = 200;  // within the document object's own depth limit
#else
    constexpr int depth = 10000;
#endif
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<n>";
    // The long text sits in the innermost element, so it belongs to the text of all the elements
    // around it as well.
    doc += std::string(100000, 'x');
    for (int i = 0; i < depth; ++i) doc += "</n>";
    size_t count = 0;
    bool allWhole = true;
    // The visitor checks the length and stores nothing. Collect would keep a copy for each level:
    // 10000 times 100000 characters, or about 2 GB in UTF-16.
    const plat::XmlStatus status = plat::ReadXmlBytes(doc, [&](const plat::XmlElement& e) {
        ++count;
        allWhole = allWhole && e.text.size() == 100000;
    });
    EXPECT_EQ(status, plat::XmlStatus::Walked);
    EXPECT_EQ(count, static_cast<size_t>(depth));
    EXPECT_TRUE(allWhole);
}

#if !defined(_WIN32)
// The limits of the POSIX reader; the Windows document object has its own.
TEST(XmlReader, TooDeepIsRefused) {
    std::string doc;
    for (int i = 0; i < 100000; ++i) doc += "<n>";
    for (int i = 0; i < 100000; ++i) doc += "</n>";
    // The document is well formed, so its depth is the reason for the refusal. Together with the
    // test above, this places the limit somewhere from 10000 to below 100000 levels, and it must
    // be noticed before the first visit.
    const Result r = Bytes(doc);
    EXPECT_EQ(r.status, plat::XmlStatus::NotLoaded);
    EXPECT_TRUE(r.elements.empty());
}

#endif

TEST(XmlReader, EntityExpansionBombsDoNotLoad) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    // Each level refers ten times to the one below, so lol9 stands for ten to the ninth copies of
    // a three-letter word, about 3 GB of text from a document of a few hundred bytes or so.
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    // In content and in an attribute value.
    const std::vector<std::string> bombs = {laughs + "<lolz>&lol9;</lolz>", laughs + "<lolz a=\"&lol9;\"/>"};

    // One big entity referenced many times, with no nesting at all.
    std::string quadratic = "<!DOCTYPE a [<!ENTITY big \"" + std::string(50000, 'q') + "\">]><a>";
    for (int i = 0; i < 20000; ++i) quadratic += "&big;";
    quadratic += "</a>";

    for (const auto& doc : {bombs[0], bombs[1], quadratic}) {
        const Result r = Bytes(doc);
        EXPECT_EQ(r.status, plat::XmlStatus::NotLoaded);
        EXPECT_TRUE(r.elements.empty());
    }
}

TEST(XmlReader, BadDocumentsVisitNothing) {
    // In several rows the fault comes after elements have already opened, as in the wrongly nested
    // `a` and `b`, and still nothing may be visited. So the whole document has to be parsed before
    // the first visit. The row with a null byte passes its length of 8, or it would end at "<a>".
    const std::vector<std::string> docs = {
        "",
        "not xml at all",
        "<a><b></a></b>",
        "<a>",
        "<a/><b/>",
        "<a>&undefined;</a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a>\x01</a>",
        std::string("<a>\0</a>", 8),
        "<?xml version=\"1.0\" encoding=\"x-unknown-charset\"?><a/>",
        "\xFF\xFE\xFF",
        "<a>\xC3</a>",
    };
    for (const auto& doc : docs) {
        const Result r = Bytes(doc);
        EXPECT_EQ(r.status, plat::XmlStatus::NotLoaded) << doc;
        EXPECT_TRUE(r.elements.empty()) << doc;
    }
    EXPECT_EQ(Text(u"<a><b></a>").status, plat::XmlStatus::NotLoaded);
}

TEST(XmlReader, FilesAreReadByPath) {
    TempDir dir;
    const fs::path good = dir.Write("good.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>");
    // This vector is shared by the reads below, and clearing it after the good file makes the
    // final check speak for the two failing reads.
    std::vector<Seen> seen;
    EXPECT_EQ(plat::ReadXmlFile(good.u16string(), Collect(seen)), plat::XmlStatus::Walked);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, u"\u00E9");

    seen.clear();
    EXPECT_EQ(plat::ReadXmlFile((dir.path() / "absent.xml").u16string(), Collect(seen)), plat::XmlStatus::NotLoaded);
    // A directory exists but has no content to parse, and it must end like an absent file.
    EXPECT_EQ(plat::ReadXmlFile(dir.path().u16string(), Collect(seen)), plat::XmlStatus::NotLoaded);
    EXPECT_TRUE(seen.empty());
}

#if !defined(_WIN32)
TEST(XmlReader, SizeLimits) {
    TempDir dir;
    // Just past the input limit, though well-formed.
    std::string big = "<a>";
    // The tags add 7 bytes to a content that already has the size of the limit. The same document
    // is then tried as a file and as bytes, since both ways in must apply the limit.
    big += std::string(plat::kXmlMaxDocumentBytes, ' ');
    big += "</a>";
    const fs::path bigFile = dir.Write("big.xml", big);
    std::vector<Seen> seen;
    EXPECT_EQ(plat::ReadXmlFile(bigFile.u16string(), Collect(seen)), plat::XmlStatus::NotLoaded);
    EXPECT_EQ(plat::ReadXmlBytes(big, Collect(seen)), plat::XmlStatus::NotLoaded);
    EXPECT_TRUE(seen.empty());

    std::string many = "<r>";
    // With the root, the document has one element more than kXmlMaxElements. None of them may be
    // visited, so the count has to be known before the walk starts.
    for (size_t i = 0; i < plat::kXmlMaxElements; ++i) many += "<e/>";
    many += "</r>";
    EXPECT_EQ(plat::ReadXmlBytes(many, Collect(seen)), plat::XmlStatus::NotLoaded);
    EXPECT_TRUE(seen.empty());
}

#endif

class XmlWalkFailure : public ::testing::Test {
protected:
    // The setting lives outside the fixture and would make later tests fail too. TearDown runs
    // even after a fatal assertion, so SIZE_MAX, which these documents never reach, is put back in
    // either case.
    void TearDown() override { plat::SetXmlWalkFailureForTesting(SIZE_MAX); }
};

TEST_F(XmlWalkFailure, StopsAfterTheElementsBeforeIt) {
    // The number is how many elements are still visited: `a` and `b` pass, and the walk fails at
    // `c`.
    plat::SetXmlWalkFailureForTesting(2);
    const Result r = Bytes("<a><b/><c/><d/></a>");
    EXPECT_EQ(r.status, plat::XmlStatus::WalkFailed);
    ASSERT_EQ(r.elements.size(), 2u);
    EXPECT_EQ(r.elements[1].name, u"b");
}

TEST_F(XmlWalkFailure, OutOfMemoryInTheVisitorIsAWalkFailure) {
    size_t calls = 0;
    const plat::XmlStatus status = plat::ReadXmlBytes("<a><b/><c/></a>", [&](const plat::XmlElement&) {
        // The exception must not leave ReadXmlBytes. It ends the walk at once, so `c` is not
        // visited and the count stays at 2.
        if (++calls == 2) throw std::bad_alloc();
    });
    EXPECT_EQ(status, plat::XmlStatus::WalkFailed);
    EXPECT_EQ(calls, 2u);
}

}  // namespace
