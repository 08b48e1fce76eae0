// The report's JSON file carries a line per file; each line must be the very
// text the JSON library gives for that file's object, whatever the phone's
// names hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fxhost/report/Report.h"

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

// Puts one file per case into a single run, writes it with WriteReport, and compares the raw lines
// of r.json with ToJson(run). Comparing bytes shows differences in key order, escaping or number
// form that parsing both sides would hide.
TEST(ReportJsonLines, EachFileLineIsTheLibrarysText) {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array rather than
    // a pointer to a literal.
    char pattern[] = "/tmp/fxhost-report-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dest = pattern;
    ImportRun run;
    run.phoneIdentifier = "ZVD-1";
    run.phoneName = "Phone";
    run.destination = dest.string();
    run.started = 1718187300;
    const struct {
        const char* what;
        std::string phone, dest, reason, digest, thumbnail, group, type;
        uint64_t size;
        int64_t modified;
        FileOutcome::Status status;
    } cases[] = {
        {"plain, every field", "C:\\a.jpg", "/d/C/a.jpg", "already there", "00ff", "/t/a.png", "C", "image", 4096,
         1718187300, FileOutcome::Status::Skipped},
        {"only what is always there", "C:\\b.jpg", "", "", "", "", "", "image", 0, 0, FileOutcome::Status::Failed},
        {"quotes and backslashes", "C:\\\"q\".jpg", "/d/\\x", "a \"reason\"", "", "", "", "image", 1, 1,
         FileOutcome::Status::Copied},
        {"controls and delete", "C:\\t\tn\nr\r\x01\x1f\x7f.jpg", "/d/e\x1b[m", "", "", "", "", "video", 2, -5,
         FileOutcome::Status::Kept},
        {"utf-8", "C:\\caf\xC3\xA9\xF0\x9F\x98\x80.jpg", "/d/\xE2\x82\xAC", "", "", "", "\xC3\xA9t\xC3\xA9", "audio",
         18446744073709551615ull, 253402300800, FileOutcome::Status::Copied},
        {"not utf-8", "C:\\bad\xff\xfe.jpg", "/d/bad\xc3", "cut \xE2\x82", "", "", "", "image", 3, 3,
         FileOutcome::Status::Failed},
        {"an empty type", "C:\\x", "/d/x", "", "", "", "", "", 5, 5, FileOutcome::Status::Copied},
    };
    for (const auto& c : cases) {
        FileOutcome f;
        f.phonePath = c.phone;
        f.destPath = c.dest;
        f.reason = c.reason;
        f.digest = c.digest;
        f.thumbnail = c.thumbnail;
        f.group = c.group;
        f.mediaType = c.type;
        f.size = c.size;
        f.modified = c.modified;
        f.status = c.status;
        // Pushed once per case and in order, so run.files[i] belongs to cases[i]; the failure
        // message below relies on that.
        run.files.push_back(f);
    }
    std::string error;
    ASSERT_TRUE(WriteReport(run, dest / "r.html", dest / "r.json", error)) << error;
    std::ifstream in(dest / "r.json", std::ios::binary);
    std::vector<std::string> lines;
    // A newline in a name that was not escaped would split its line here and make the count wrong.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The run's own fields, the files' key, then one line a file with the end on the last.
    ASSERT_EQ(lines.size(), run.files.size() + 2);
    EXPECT_EQ(lines[1], "\"files\":[");
    const nlohmann::json tree = ToJson(run);
    for (size_t i = 0; i < run.files.size(); ++i) {
        // Indent -1 keeps the object on one line, and false leaves UTF-8 unescaped. The replace
        // handler is needed for the case with invalid bytes, where the default one would throw.
        std::string want = tree["files"][i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // With seven cases, files 0 to 5 end in a comma and file 6 in "]}", which closes both the
        // array and the document.
        want += i + 1 < run.files.size() ? "," : "]}";
        EXPECT_EQ(lines[i + 2], want) << cases[i].what;
    }
    // And the whole file reads back as the same document.
    std::ifstream again(dest / "r.json", std::ios::binary);
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // checks.
    const nlohmann::json back = nlohmann::json::parse(again, nullptr, false, false);
    ASSERT_FALSE(back.is_discarded());
    EXPECT_EQ(back["files"].size(), run.files.size());
    fs::remove_all(dest);
}

}  // namespace
