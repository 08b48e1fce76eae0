// The import report page and its JSON: escaping of the phone's text, the
// links from the page to the copies, grouping, and the round trip that
// `fxhost report` relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>

#include "fxhost/report/ImportPage.h"
#include "fxhost/report/Report.h"

namespace fs = std::filesystem;
using namespace fxhost;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The cases also fix what must pass through untouched: UTF-8 bytes stay as they are, and an empty
// text stays empty. An ampersand is escaped even when it already begins an entity, so "&lt;" comes
// out as "&amp;lt;" and the reader sees the four characters the phone sent.
TEST(HtmlEscape, MarkupAndControlsBecomeText) {
    struct Case {
        const char* in;
        // A control character becomes the visible symbol for it, at 9216 plus its code: tab (9)
        // gives 9225 and newline (10) gives 9226. DEL (127) has its symbol apart, at 9249. The
        // literal with the umlauts is split before its last "e" because a hex escape takes in
        // every hex digit that follows, and "\x9fe" would be read as one value too large for a
        // char.
        const char* out;
    } const cases[] = {
        {"IMG_0001.jpg", "IMG_0001.jpg"},
        {"<img src=x onerror=alert(1)>.jpg", "&lt;img src=x onerror=alert(1)&gt;.jpg"},
        {"a&b", "a&amp;b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"&lt;", "&amp;lt;"},
        {"tab\there", "tab&#9225;here"},
        {"nl\nx\x7f", "nl&#9226;x&#9249;"},
        {"Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
         "e",
         "Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"", ""},
        {"<<x>>", "&lt;&lt;x&gt;&gt;"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

// The first argument is the folder that holds the page, not the page itself. From
// /d/.fxhost/reports a copy under /d needs two steps up, hence "../../C/...", while a thumbnail
// shares .fxhost and needs one. Slashes between the parts stay as they are; within a part, space,
// "#", "?", "<" and bytes outside ASCII are percent-encoded, since "#" or "?" would otherwise end
// the path in the link.
TEST(Links, RelativeFromTheReportFolderAndPercentEncoded) {
    struct Case {
        const char* page;
        const char* target;
        const char* link;
    } const cases[] = {
        {"/d/.fxhost/reports", "/d/C/Data/Images/IMG_0001.jpg", "../../C/Data/Images/IMG_0001.jpg"},
        {"/d/.fxhost/reports", "/d/.fxhost/thumbs/ab.jpg", "../thumbs/ab.jpg"},
        {"/d/.fxhost/reports", "/d/E/My Pics/a#1?.jpg", "../../E/My%20Pics/a%231%3F.jpg"},
        {"/d/.fxhost/reports", "/d/C/<img onerror=x>.jpg", "../../C/%3Cimg%20onerror%3Dx%3E.jpg"},
        {"/d", "/d/C/a.jpg", "C/a.jpg"},
        {"/elsewhere/pages", "/d/C/a.jpg", "../../d/C/a.jpg"},
        {"/d", "/d/C:x/a.jpg", "./C%3Ax/a.jpg"},  // never read as a URL scheme
        {"/d", "/d/C/\xc3\xa9t\xc3\xa9.jpg", "C/%C3%A9t%C3%A9.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(LinkTo(c.page, c.target), c.link) << c.target;
}

// Builds one file's result with a fixed size of 3000 bytes, whatever its status. The totals tests
// depend on that number. A modified time left at 0 stands for a file without a date, which
// GroupKey puts under "undated".
FileOutcome Outcome(const std::string& phone, const std::string& dest, const std::string& type,
                    FileOutcome::Status status, const std::string& reason = {}, int64_t modified = 0) {
    FileOutcome f;
    f.phonePath = phone;
    f.destPath = dest;
    f.mediaType = type;
    f.status = status;
    f.reason = reason;
    f.size = 3000;
    f.modified = modified;
    return f;
}

// Other tests rely on the order here: index 0 has the thumbnail, 4 is the failed file and 5, the
// last, is the kept one, which AStoppedRunSaysWhatItLeftOnThePhone drops with pop_back. Three
// files are copied, and one each is skipped, failed and kept. Add a file or move one and those
// indexes and the counts in the tests must change too.
ImportRun SampleRun() {
    ImportRun run;
    run.phoneIdentifier = "ZVD-<b>-1";
    run.phoneName = "Zuvud <script>alert(1)</script>";
    run.destination = "/d";
    run.started = 1766563200;
    run.seconds = 2.0;
    run.files = {
        Outcome("C:\\Images\\a.jpg", "/d/C/Images/a.jpg", "image", FileOutcome::Status::Copied),
        Outcome("C:\\Images\\<img src=x onerror=alert(1)>.jpg", "/d/C/Images/<img src=x onerror=alert(1)>.jpg", "image",
                FileOutcome::Status::Copied),
        Outcome("E:\\DCIM\\v.mp4", "/d/E/DCIM/v.mp4", "video", FileOutcome::Status::Copied),
        Outcome("C:\\Images\\b.jpg", "/d/C/Images/b.jpg", "image", FileOutcome::Status::Skipped, "already there"),
        Outcome("C:\\Images\\c<i>.jpg", "/d/C/Images/c<i>.jpg", "image", FileOutcome::Status::Failed,
                "a different file of that name is already there; it was left alone"),
        Outcome("C:\\Images\\d.jpg", "/d/C/Images/d.jpg", "image", FileOutcome::Status::Kept,
                "changed during its copy; kept on the phone"),
    };
    // The one thumbnail of the sample. Tiles without one give no <img, so a page of this run holds
    // a single image tag, and the count in the lazy loading test starts from that.
    run.files[0].thumbnail = "/d/.fxhost/thumbs/0123.jpg";
    return run;
}

TEST(ReportPage, PhoneTextIsNeverMarkup) {
    const std::string page = RenderReportHtml(SampleRun(), "/d/.fxhost/reports/r.html");
    // The needles are the raw forms of the phone's text, narrow enough not to hit the page's own
    // markup: a thumbnail's tag has a quote after "src=", and the needle has an "x" there. The
    // escaped form is then looked for as well, so that a page which simply dropped the name would
    // not pass.
    EXPECT_THAT(page, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page, Not(HasSubstr("ZVD-<b>")));
    EXPECT_THAT(page, Not(HasSubstr("c<i>")));
    EXPECT_THAT(page, HasSubstr("&lt;img src=x onerror=alert(1)&gt;.jpg"));
    // The page runs its own script only.
    EXPECT_THAT(page, HasSubstr("script-src 'nonce-"));
    // With 'unsafe-inline' absent and a nonce required, the browser refuses a script that comes in
    // through a file name even if it got past the escaping. The two checks after this one keep
    // absolute web addresses out of the page, so it loads nothing from the network.
    EXPECT_THAT(page, Not(HasSubstr("unsafe-inline")));
    EXPECT_THAT(page, Not(HasSubstr("http://")));
    EXPECT_THAT(page, Not(HasSubstr("https://")));
}

TEST(ReportPage, TilesLinksAndFailuresWithTheirReasons) {
    const std::string page = RenderReportHtml(SampleRun(), "/d/.fxhost/reports/r.html");
    EXPECT_THAT(page, HasSubstr("href=\"../../C/Images/a.jpg\""));
    EXPECT_THAT(page, HasSubstr("src=\"../thumbs/0123.jpg\""));
    EXPECT_THAT(page, HasSubstr("href=\"../../C/Images/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.jpg\""));
    EXPECT_THAT(page, HasSubstr("class=\"tile t-video\""));
    // The failed and the kept one are in the failures' section, with reasons;
    // the skipped one in its own.
    const size_t failed = page.find("id=\"failed\""), copied = page.find("id=\"copied\""),
                 skipped = page.find("id=\"skipped\"");
    ASSERT_NE(failed, std::string::npos);
    ASSERT_NE(skipped, std::string::npos);
    const std::string failures = page.substr(failed, copied - failed);
    EXPECT_THAT(failures, HasSubstr("C:\\Images\\c&lt;i&gt;.jpg"));
    EXPECT_THAT(failures, HasSubstr("a different file of that name is already there"));
    EXPECT_THAT(failures, HasSubstr("changed during its copy; kept on the phone"));
    // Searching from the skipped section on is what gives this check its meaning, because the
    // failed file's reason also contains "already there".
    EXPECT_THAT(page.substr(skipped), HasSubstr("already there"));
    // A tile per copied file, none for the others.
    size_t tiles = 0;
    // The needle leaves the class attribute open, so it matches both a plain tile and one with a
    // further class such as "tile t-video". Starting again at at + 1 moves past the match just
    // counted; without it the loop would find the same tile for ever.
    for (size_t at = page.find("<a class=\"tile"); at != std::string::npos; at = page.find("<a class=\"tile", at + 1))
        ++tiles;
    EXPECT_EQ(tiles, 3u);
    // Everything from the copied section to the end of the page is searched, which also covers the
    // skipped section: a failed file may be named in neither.
    EXPECT_THAT(page.substr(copied), Not(HasSubstr("c&lt;i&gt;.jpg")));
}

const char* const kRlo = "\xE2\x80\xAE";  // right-to-left override
const char* const kRli = "\xE2\x81\xA7";  // right-to-left isolate
// First strong isolate, used in the title because a <title> holds text alone and no <bdi> can
// stand inside it.
const char* const kFsi = "\xE2\x81\xA8";
const char* const kPdi = "\xE2\x81\xA9";  // the end of an isolate

// Where the bidirectional controls of a page's text stand: each must be
// inside a <bdi> whose content ends every isolate it begins (so none closes
// the <bdi> early), or in the title between FSI and PDI. Attributes are
// not looked at (a tooltip is a text of its own). Empty when all is well.
std::string UnisolatedBidi(const std::string& page) {
    // bdi is the depth of <bdi> elements around the current position, and open is the number of
    // isolates begun inside the innermost one and not yet ended. open starts again from 0 at each
    // <bdi>, and must be back at 0 when its </bdi> comes.
    int bdi = 0, open = 0;
    bool inTitle = false;
    size_t titleOpen = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        // A tag is jumped over as a whole, which is how attribute values escape the check. It is
        // compared as exact text, so a <bdi> with attributes would not be counted, and a raw ">"
        // inside an attribute value would end the jump too early.
        if (page[i] == '<') {
            const size_t end = page.find('>', i);
            const std::string tag = page.substr(i, end - i + 1);
            if (tag == "<bdi>") ++bdi, open = 0;
            if (tag == "</bdi>") {
                if (open != 0) return "an isolate left open before " + page.substr(i, 40);
                --bdi;
            }
            inTitle = tag == "<title>" ? true : tag == "</title>" ? false : inTitle;
            i = end;
            continue;
        }
        // In UTF-8 the bidirectional controls sought here are three bytes long: E2 80 AA to AE for
        // U+202A to U+202E, and E2 81 A6 to A9 for U+2066 to U+2069. The third byte is made
        // unsigned because char may be signed, and 0xAE would then be negative and fall below
        // every bound. Past the end of the page it reads as 0, which matches neither range.
        const bool control = page.compare(i, 2, "\xE2\x80") == 0 || page.compare(i, 2, "\xE2\x81") == 0;
        const auto third = static_cast<unsigned char>(i + 2 < page.size() ? page[i + 2] : 0);
        const bool bidi = control && ((page[i + 1] == '\x80' && third >= 0xAA && third <= 0xAE) ||
                                      (page[i + 1] == '\x81' && third >= 0xA6 && third <= 0xA9));
        if (!bidi) continue;
        if (inTitle) {
            // The outermost FSI and the PDI that ends it are allowed by themselves; any other
            // control needs titleOpen above 0. For FSI, override, PDI the count goes 0, 1, 1, 0
            // and passes. An override on its own meets a count of 0 and is reported, and so is a
            // PDI that comes before any FSI.
            if (page.compare(i, 3, kFsi) == 0 && titleOpen++ == 0) continue;
            if (page.compare(i, 3, kPdi) == 0 && titleOpen > 0 && --titleOpen == 0) continue;
            if (titleOpen == 0) return "a control outside the title's isolate";
        } else if (bdi == 0) {
            return "a control outside any <bdi>: " + page.substr(i > 40 ? i - 40 : 0, 80);
        } else if (third >= 0xA6 && third <= 0xA8) {
            ++open;
        } else if (third == 0xA9 && open-- == 0) {
            return "a PDI that closes the <bdi>: " + page.substr(i > 40 ? i - 40 : 0, 80);
        }
    }
    return {};
}

// A right-to-left override in a phone's text ("\u202Egpj.exe" shows as
// "exe.jpg") reorders nothing of the page around it: each such text is
// isolated, and a message that quotes one shows its controls as text.
TEST(ReportPage, PhoneTextIsIsolatedSoThatNoOverrideReordersThePage) {
    const std::string rlo = kRlo;
    ImportRun run;
    run.phoneIdentifier = "ZVD-" + rlo + "1";
    run.phoneName = rlo + "gpj.exe";
    const std::string d = "/d/" + rlo + "dest";
    run.destination = d;
    run.started = 1766563200;
    run.stopped = "the phone " + rlo + "1-DVZ was disconnected";
    const std::string escaping = std::string(kPdi) + rlo + "evil.jpg";  // would end the <bdi> first
    // The counterpart of the name above: its isolate is begun and ended within the name, so the
    // page must show it unchanged, controls included.
    const std::string balanced = std::string("a") + kRli + "b" + kPdi + "c.jpg";
    run.files = {
        Outcome("C:\\" + rlo + "Images\\x" + rlo + "gpj.exe.jpg", d + "/C/" + rlo + "Images/x" + rlo + "gpj.exe.jpg",
                "image", FileOutcome::Status::Copied),
        Outcome("C:\\Images\\" + escaping, d + "/C/Images/" + escaping, "image", FileOutcome::Status::Copied),
        Outcome("C:\\Images\\" + balanced, d + "/C/Images/" + balanced, "image", FileOutcome::Status::Copied),
        Outcome("C:\\Images\\" + rlo + "b.jpg", "", "image", FileOutcome::Status::Failed,
                "a different file " + rlo + "b.jpg is already there; it was left alone"),
        Outcome("C:\\Images\\" + rlo + "c.mp4" + rlo, "", "video", FileOutcome::Status::Skipped, "already there"),
    };
    const std::string page = RenderReportHtml(run, d + "/.fxhost/reports/r.html");
    EXPECT_EQ(UnisolatedBidi(page), "");
    EXPECT_THAT(page, HasSubstr("<title>Import from " + std::string(kFsi) + rlo + "gpj.exe" + kPdi + ", "));
    EXPECT_THAT(page, HasSubstr("<span class=\"phone\"><bdi>" + rlo + "gpj.exe</bdi></span>"));
    EXPECT_THAT(page, HasSubstr("<div class=\"name\"><bdi>x" + rlo + "gpj.exe.jpg</bdi></div>"));
    // The leading PDI is gone from the shown name, as it has no isolate of its own to end, while
    // the override after it stays and is held in by the <bdi>. The name in full is still found in
    // data-phone-path, checked below.
    EXPECT_THAT(page, HasSubstr("<div class=\"name\"><bdi>" + rlo + "evil.jpg</bdi></div>"));
    EXPECT_THAT(page, HasSubstr("<div class=\"name\"><bdi>" + balanced + "</bdi></div>"));
    EXPECT_THAT(page, HasSubstr("<h2><bdi>C/" + rlo + "Images</bdi>"));
    // Messages: where a quoted name ends is not known, so its controls are text.
    EXPECT_THAT(page,
                HasSubstr("<td class=\"reason\">a different file \\u202Eb.jpg is already there; it was left alone"));
    EXPECT_THAT(page, HasSubstr("The import stopped early: the phone \\u202E1-DVZ was disconnected"));
    // The exact names stay in the tiles' attributes, as the JSON keeps them.
    EXPECT_THAT(page, HasSubstr("data-phone-path=\"C:\\Images\\" + escaping + "\""));

    // The checker itself finds what it is there for.
    EXPECT_NE(UnisolatedBidi("<p>" + rlo + "x</p>"), "");
    EXPECT_NE(UnisolatedBidi("<bdi>" + std::string(kPdi) + rlo + "x</bdi>"), "");
    EXPECT_NE(UnisolatedBidi("<title>" + rlo + "x</title>"), "");
}

TEST(ReportPage, TotalsInTheHeader) {
    const ReportTotals t = Totals(SampleRun());
    EXPECT_EQ(t.copied, 3u);
    EXPECT_EQ(t.skipped, 1u);
    EXPECT_EQ(t.failed, 1u);
    EXPECT_EQ(t.kept, 1u);
    // Bytes are those of the copied files alone, 3 x 3000; the skipped, failed and kept ones have
    // a size too but add nothing.
    EXPECT_EQ(t.bytes, 9000u);
    const std::string page = RenderReportHtml(SampleRun(), "/d/.fxhost/reports/r.html");
    EXPECT_THAT(page, HasSubstr("<b>3</b><span>copied</span>"));
    // The header's "failed" takes in the kept file, 1 + 1, although Totals counts the two apart.
    EXPECT_THAT(page, HasSubstr("<b>2</b><span>failed</span>"));
    // 9000 bytes in the sample's 2.0 seconds are 4500 bytes a second, and 4500 / 1024 is 4.39,
    // shown as 4.4.
    EXPECT_THAT(page, HasSubstr("<b>4.4 KiB/s</b><span>rate</span>"));
}

TEST(ReportGroups, ByFolderBelowDestOrByTheLocalDate) {
    struct Case {
        const char* dest;
        int64_t modified;
        ReportGrouping grouping;
        std::string key;
    };
    // mktime reads these fields as local time, and the key is a local date, so the expected day
    // holds in every time zone. Noon keeps well away from midnight, and tm_isdst = -1 leaves it to
    // the library whether summer time applies, so no hour's shift can reach another day.
    std::tm noon{};
    noon.tm_year = 2024 - 1900;
    noon.tm_mon = 5;
    noon.tm_mday = 12;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const int64_t june12 = static_cast<int64_t>(std::mktime(&noon));
    // By folder, the key is the path below dest without the file name, and a file directly in
    // dest, which has no such path, gets "DEST". By date the path plays no part.
    const Case cases[] =
    { {"/d/C/Data/Images/a.jpg", june12, ReportGrouping::Folder, "C/Data/Images"},
      {"/d/a.jpg", june12, ReportGrouping::Folder, "DEST"},
      {"/d/C/Data/Images/a.jpg", june12, ReportGrouping::Date, "2024-06-12"},
      {"/d/C/Data/Images/a.jpg", 0, ReportGrouping::Date, "undated"},
#if defined(_WIN32)
      {"/d/C\\Data\\a.jpg", june12, ReportGrouping::Folder, "C/Data"},  // either separator
#endif
    };
    for (const Case& c : cases) {
        const FileOutcome f = Outcome("x", c.dest, "image", FileOutcome::Status::Copied, {}, c.modified);
        EXPECT_EQ(GroupKey(f, "/d", c.grouping), c.key) << c.dest;
    }
    // A key the caller gives (a layout by date) is used as it stands.
    ImportRun run = SampleRun();
    run.files[0].group = "2024/2024-06-12";
    EXPECT_THAT(RenderReportHtml(run, "/d/r.html"), HasSubstr("<h2><bdi>2024/2024-06-12</bdi><span"));
}

// Every thumbnail waits until it comes near the screen and is decoded off
// the page's main work, so that a page of thousands of tiles shows its first
// screen as soon as one of a few.
TEST(ReportPage, ThumbnailsLoadLazilyAndDecodeAsync) {
    ImportRun run = SampleRun();
    for (int i = 0; i < 3; ++i) {
        run.files.push_back(Outcome("C:\\Images\\p" + std::to_string(i) + ".jpg",
                                    "/d/C/Images/p" + std::to_string(i) + ".jpg", "image",
                                    FileOutcome::Status::Copied));
        run.files.back().thumbnail = "/d/.fxhost/thumbs/p" + std::to_string(i) + ".jpg";
    }
    const std::string page = RenderReportHtml(run, "/d/.fxhost/reports/r.html");
    size_t images = 0;
    for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 1)) {
        // The tag is cut at its first ">", so an attribute found in it belongs to this image and
        // not to a later one.
        const std::string tag = page.substr(at, page.find('>', at) - at);
        EXPECT_THAT(tag, HasSubstr(" loading=\"lazy\"")) << tag;
        EXPECT_THAT(tag, HasSubstr(" decoding=\"async\"")) << tag;
        ++images;
    }
    // One thumbnail from the sample and three added here. The sample's other files have none and
    // must bring no <img.
    EXPECT_EQ(images, 4u);
}

// A run that stopped early says, above its tiles, what it copied, what it
// did not reach (still on the phone), and that running it again goes on.
TEST(ReportPage, AStoppedRunSaysWhatItLeftOnThePhone) {
    // The wording turns on two values. While walked is false the number not reached is just what
    // had been found so far, so the text also speaks of the folders still unseen; once it is true
    // the number is complete and stands alone, or becomes "none" at 0. The 8.8 KiB are the
    // sample's three copies, 9000 / 1024.
    struct Case {
        bool cancelled;
        uint64_t notReached;
        bool walked;
        bool kept;  // a move kept one copy on the phone
        std::vector<std::string> says;
    } const cases[] = {
        {true,
         1,
         false,
         false,
         {"The import was cancelled.", "Copied: 3 files (8.8 KiB), shown below.",
          "Not reached, still on the phone: 1 file it had found, and whatever lies in the folders its walk had not "
          "reached."}},
        {true,
         0,
         false,
         true,
         {"Not reached, still on the phone: whatever lies in the folders its walk had not reached.",
          "Copied but kept on the phone: 1 file, listed above."}},
        {true, 2, true, false, {"Not reached, still on the phone: 2 files."}},
        {true, 0, true, false, {"Not reached: none."}},
        {false,
         1,
         false,
         false,
         {"The import stopped early: not enough free space in /d", "Not reached, still on the phone: 1 file it had"}},
    };
    for (const Case& c : cases) {
        ImportRun run = SampleRun();
        run.files.pop_back();  // the kept one, unless the case has it
        if (c.kept)
            run.files.push_back(Outcome("C:\\Images\\k.jpg", "/d/C/Images/k.jpg", "image", FileOutcome::Status::Kept,
                                        "cancelled before its delete"));
        run.stopped = c.cancelled ? "cancelled" : "not enough free space in /d";
        run.cancelled = c.cancelled;
        run.notReached = c.notReached;
        run.walked = c.walked;
        const std::string page = RenderReportHtml(run, "/d/.fxhost/reports/r.html");
        const size_t note = page.find("<div class=\"stopped\"");
        ASSERT_NE(note, std::string::npos);
        // The note is cut at the first "</div>" after its start, so these checks need it to hold
        // no <div> of its own.
        const std::string text = page.substr(note, page.find("</div>", note) - note);
        for (const std::string& line : c.says) EXPECT_THAT(text, HasSubstr(line)) << c.notReached << c.walked;
        EXPECT_THAT(text, HasSubstr("Run the same import again to go on"));
        EXPECT_LT(note, page.find("id=\"copied\""));
    }
    // A run that did not stop has no such note.
    EXPECT_THAT(RenderReportHtml(SampleRun(), "/d/r.html"), Not(HasSubstr("class=\"stopped\"")));
}

// Taken together, the cases say that a day is sparse with one or two tiles, that more than half of
// the days must be sparse, and that some month must have several days to gather. One sparse day
// out of two is exactly half and stays by day. Three sparse days in three months would gain
// nothing from merging.
TEST(ReportGroups, DaysGoByMonthWhenMostHoldATileOrTwo) {
    using Days = std::map<std::string, uint64_t>;
    struct Case {
        Days days;
        bool byMonth;
    } const cases[] = {
        {{{"2024-06-01", 1}, {"2024-06-09", 2}, {"2024-06-20", 1}}, true},
        {{{"2024-06-01", 1}, {"2024-06-09", 2}, {"2024-07-03", 40}}, true},  // two of three days are sparse
        {{{"2024-06-01", 1}, {"2024-06-09", 30}}, false},                    // a holiday's day is not merged
        {{{"2024-06-01", 5}, {"2024-06-02", 7}, {"2024-06-03", 4}}, false},  // full days stay
        {{{"2024-04-01", 1}, {"2024-05-01", 1}, {"2024-06-01", 2}}, false},  // a day a month: nothing to gather
        {{{"2024-06-12", 1}}, false},
        {{{"2024-06-01", 1}, {"2024-06-02", 1}, {"undated", 50}}, true},  // undated is no day
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DaysByMonth(c.days), c.byMonth) << c.days.begin()->first;
}

// Sparse days are shown as their months, the tiles in time order; the JSON
// keeps each file's day, so that `fxhost report` decides again.
TEST(ReportGroups, ASparsePageByDateIsHeadedByMonth) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    // Each call works on a fresh copy of t, because mktime writes the normalised fields, tm_isdst
    // among them, back into the struct it is given. tm_mon counts from 0, hence month - 1.
    const auto at = [&](int month, int day) {
        std::tm d = t;
        d.tm_mon = month - 1;
        d.tm_mday = day;
        return static_cast<int64_t>(std::mktime(&d));
    };
    ImportRun run;
    run.destination = "/d";
    run.grouping = ReportGrouping::Date;
    // Out of order on purpose, so that tiles in time order can't come from the order of the files.
    // All five days hold one tile, three in June and two in July, which makes every day sparse.
    // Indexes 1, 2 and 3 (June 1, July 4, June 9) are used again below.
    const std::pair<int, int> dates[] = {{6, 20}, {6, 1}, {7, 4}, {6, 9}, {7, 5}};
    for (const auto& [month, day] : dates) {
        const std::string name = std::to_string(month) + "-" + std::to_string(day) + ".jpg";
        run.files.push_back(
            Outcome("C:\\" + name, "/d/C/" + name, "image", FileOutcome::Status::Copied, {}, at(month, day)));
        // The day is stored as the group before the page is made. Merging into months happens
        // while rendering and leaves the run as it is, which the JSON check below confirms.
        run.files.back().group = GroupKey(run.files.back(), run.destination, run.grouping);
    }
    const std::string page = RenderReportHtml(run, "/d/r.html");
    const size_t june = page.find("<h2><bdi>2024-06</bdi><span class=\"count\">3</span>");
    const size_t july = page.find("<h2><bdi>2024-07</bdi><span class=\"count\">2</span>");
    ASSERT_NE(june, std::string::npos) << page;
    ASSERT_NE(july, std::string::npos) << page;
    EXPECT_LT(june, july);
    EXPECT_THAT(page, Not(HasSubstr("<bdi>2024-06-01</bdi>")));
    const size_t first = page.find("6-1.jpg"), second = page.find("6-9.jpg"), third = page.find("6-20.jpg");
    EXPECT_TRUE(june < first && first < second && second < third && third < july);
    EXPECT_EQ(ToJson(run)["files"][1]["group"], "2024-06-01");

    // Days of many tiles stay days.
    for (int i = 0; i < 3; ++i) run.files.push_back(run.files[1]);
    for (int i = 0; i < 3; ++i) run.files.push_back(run.files[2]);
    for (int i = 0; i < 3; ++i) run.files.push_back(run.files[3]);
    EXPECT_THAT(RenderReportHtml(run, "/d/r.html"),
                HasSubstr("<h2><bdi>2024-06-01</bdi><span class=\"count\">4</span>"));
}

TEST(ReportJson, RoundTripKeepsEverything) {
    ImportRun run = SampleRun();
    run.grouping = ReportGrouping::Date;
    run.stopped = "the phone was disconnected";
    run.cancelled = true;
    run.notReached = 1;
    run.walked = false;
    run.files[0].digest = "00112233445566778899aabbccddeeff";
    run.files[0].group = "2024-06-12";
    ImportRun back;
    std::string error;
    ASSERT_TRUE(FromJson(ToJson(run), back, error)) << error;
    // Comparing JSON with JSON can't show a field that ToJson leaves out, as it would be missing
    // on both sides. The checks after this one therefore read some of the fields from the run that
    // came back.
    EXPECT_EQ(ToJson(back), ToJson(run));
    EXPECT_TRUE(back.cancelled);
    EXPECT_EQ(back.notReached, 1u);
    EXPECT_FALSE(back.walked);
    EXPECT_EQ(back.files.size(), run.files.size());
    EXPECT_EQ(back.files[4].status, FileOutcome::Status::Failed);
    EXPECT_EQ(back.files[5].status, FileOutcome::Status::Kept);
}

TEST(ReportJson, WhatIsNotAReportIsRefusedWithAReason) {
    const char* const cases[] = {
        R"([])",
        R"({"files": []})",
        R"({"fxhostReport": 99, "phone": {}, "destination": "/d", "files": []})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": [{"phonePath": "a", "status": "eaten"}]})",
        R"({"fxhostReport": 1, "phone": {}, "destination": 7, "files": []})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": [{"status": "copied"}]})",
    };
    // All the texts parse as JSON, so each refusal comes from FromJson and not from the parser.
    // Run and error are new for every text, so a reason left over from the case before can't
    // satisfy the second check.
    for (const char* text : cases) {
        ImportRun run;
        std::string error;
        EXPECT_FALSE(FromJson(nlohmann::json::parse(text), run, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ReportFiles, WrittenWholeAndNamedApartInOneSecond) {
    // mkdtemp writes the name it chose over the X's, so this must be an array that can be changed
    // and not a pointer to a literal.
    char pattern[] = "/tmp/fxhost-report-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dest = pattern;
    const ImportRun run = SampleRun();
    const fs::path first = NewReportFile(dest, run.started);
    EXPECT_EQ(first.parent_path(), dest / ".fxhost" / "reports");
    std::string error;
    fs::path json = first;
    json.replace_extension(".json");
    ASSERT_TRUE(WriteReport(run, first, json, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_TRUE(fs::is_regular_file(json));
    // The same start time as for the first report, whose files exist by now: two imports begun in
    // one second must not overwrite each other's page.
    const fs::path second = NewReportFile(dest, run.started);
    EXPECT_NE(second, first);
    for (const auto& e : fs::directory_iterator(dest / ".fxhost" / "reports"))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    // Text that is not UTF-8 still gives a report.
    ImportRun odd = run;
    // The bytes FF and FE occur nowhere in valid UTF-8, and nlohmann::json throws on such text by
    // default when it is written out. A file name or message from a phone must not cost the whole
    // report.
    odd.files[0].reason = "bad \xff\xfe bytes";
    ASSERT_TRUE(WriteReport(odd, dest / "odd.html", dest / "odd.json", error)) << error;
    EXPECT_TRUE(fs::is_regular_file(dest / "odd.html"));
    // A folder in the way is an error, not a crash or a half file.
    fs::create_directories(dest / "blocked.html");
    EXPECT_FALSE(WriteReport(run, dest / "blocked.html", {}, error));
    EXPECT_THAT(error, HasSubstr("blocked.html"));
    fs::remove_all(dest);
}

TEST(ImportReporter, KeepsTheCallersGroupAndFillsTheOthers) {
    char pattern[] = "/tmp/fxhost-reporter-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dest = pattern;
    ImportRun run;
    run.phoneIdentifier = "P-1";
    run.destination = dest.string();
    run.started = 1766563200;
    std::string warning;
    fs::path page;
    {
        ImportReporter reporter(ReportOptions{}, run);
        // Its folder below dest is "Pictures", so the group set just after differs from what the
        // path would give. That shows which of the two the reporter kept. The second file comes
        // without a group and must get "C/Videos" from its path.
        FileOutcome laidOut =
            Outcome("C:\\a.jpg", (dest / "Pictures/a.jpg").string(), "video", FileOutcome::Status::Copied);
        laidOut.group = "2024/2024-06-12";
        reporter.Add(laidOut);
        reporter.Add(Outcome("C:\\b.mp4", (dest / "C/Videos/b.mp4").string(), "video", FileOutcome::Status::Copied));
        page = reporter.Finish(1.5, {}, warning);
    }
    ASSERT_FALSE(page.empty()) << warning;
    // Finish returns the page's path alone; the JSON lies next to it under the same name with
    // another extension.
    fs::path json = page;
    json.replace_extension(".json");
    std::ifstream in(json);
    ImportRun back;
    std::string error;
    ASSERT_TRUE(FromJson(nlohmann::json::parse(in), back, error)) << error;
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].group, "2024/2024-06-12");
    EXPECT_EQ(back.files[1].group, "C/Videos");
    // An exact comparison of doubles works here because 1.5 has an exact binary form and survives
    // being written as text and read back.
    EXPECT_EQ(back.seconds, 1.5);
    fs::remove_all(dest);
}

}  // namespace
