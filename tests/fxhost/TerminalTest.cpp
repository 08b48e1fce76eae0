// fxhost on a terminal (a pseudo-terminal made by script(1)): the bars and
// the question that delete asks.
#include <regex>

#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// Tries the same options that the tests use, as not every script(1) knows them; the tests skip
// themselves where this fails.
bool HaveScript() { return std::system("script -qec true /dev/null >/dev/null 2>&1") == 0; }

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The screen's lines: the bars' control sequences and carriage returns taken out.
std::vector<std::string> ScreenLines(const std::string& raw) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Skips to the letter that ends the control sequence, such as the K of ESC[2K; the loop's
        // own ++i then passes that letter.
        if (raw[i] == '\x1b') {
            while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
            continue;
        }
        // A bar is redrawn after a carriage return, so each redraw counts as a line of its own.
        if (raw[i] == '\r' || raw[i] == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            continue;
        }
        line += raw[i];
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST_F(Fxhost, TheBarsShowRateAndTimeLeftAtEveryWidthFromSixty) {
    if (!HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    for (const int columns : {60, 61, 80, 200}) {
        SCOPED_TRACE(columns);
        fs::remove_all(dest_);
        ForgetHistory();
        const std::string command = std::string(FXHOST_BIN) + " import --device " + kN8 + " " + Quoted(dest_.string());
        const Result r =
            RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {{"COLUMNS", std::to_string(columns)}});
        ASSERT_EQ(r.exit, 0) << r.out;
        int totals = 0;
        for (const std::string& l : ScreenLines(r.out)) {
            if (l.find(" files") == std::string::npos || l.find('[') == std::string::npos) continue;
            ++totals;
            EXPECT_THAT(l, HasSubstr("/s  ETA ")) << l;
            EXPECT_LT(l.size(), static_cast<size_t>(columns)) << l;
        }
        EXPECT_GT(totals, 0) << r.out;
    }
}

// The bar knows the import's totals before its first copy, skips apart: a
// line says that the files are being counted, and every bar then counts
// against the same total, the files to copy, from the first to the last.
TEST_F(Fxhost, TheBarCountsAgainstTheWholeImportFromItsFirstCopy) {
    if (!HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    constexpr int kFiles = 40, kThere = 6;
    const fs::path phone = MakePhone("many", "MANY");
    for (int i = 0; i < kFiles; ++i) {
        const std::string rel = "C/Images/IMG_" + std::to_string(1000 + i) + ".jpg";
        WriteFile(phone / rel, "picture " + std::to_string(i));
        if (i >= kThere) continue;
        WriteFile(dest_ / rel, "picture " + std::to_string(i));
        fs::last_write_time(dest_ / rel, fs::last_write_time(phone / rel));
    }
    const std::string command = std::string(FXHOST_BIN) + " import --device MANY " + Quoted(dest_.string());
    const Result r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {{"COLUMNS", "200"}});
    ASSERT_EQ(r.exit, 0) << r.out;
    const std::regex files(" ?(\\d+)/(\\d+) files ");
    int bars = 0;
    bool counted = false;
    for (const std::string& l : ScreenLines(r.out)) {
        if (l.rfind("counting... ", 0) == 0) {
            EXPECT_EQ(bars, 0) << "counting after a copy: " << l;
            counted = true;
        }
        std::smatch m;
        if (!std::regex_search(l, m, files)) continue;
        ++bars;
        EXPECT_EQ(m[2], std::to_string(kFiles - kThere)) << l;
    }
    EXPECT_TRUE(counted) << r.out;
    EXPECT_GT(bars, 0) << r.out;
}

TEST_F(Fxhost, ADeclinedDeleteExitsZeroAndDeletesNothing) {
    if (!HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    const std::string command = std::string(FXHOST_BIN) + " delete --device " + kC3 + " 'C:\\Images\\Image001.jpg'";
    const Result r = RunProgram("/bin/sh", {"-c", "printf 'n\\n' | script -qec " + Quoted(command) + " /dev/null"});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("nothing deleted"));
    EXPECT_TRUE(fs::exists(farm_ / "zuvud-c3/C/Images/Image001.jpg"));
}

// A right-to-left override in a phone's name and in a file's name reaches
// no terminal as it is (it would show "IMG_\u202Egpj.exe" as "IMG_exe.jpg"
// and reorder the rest of the line): the bars, the lines and the summary
// of an import on a terminal, and a listing, show it escaped.
TEST_F(Fxhost, BidirectionalControlsInPhoneNamesReachTheTerminalEscaped) {
    const std::string rlo = "\xE2\x80\xAE", pdi = "\xE2\x81\xA9";
    const fs::path phone = farm_ / "rtl";
    WriteFile(phone / "phone.ini", "identifier=RTL-1\nname=Zuvud " + rlo + "8N\n");
    WriteFile(phone / ("C/Images/IMG_" + rlo + "gpj.exe.jpg"), "a picture");
    WriteFile(phone / ("C/Images/" + pdi + "b.jpg"), "another");
    const auto expectEscaped = [&](const std::string& out) {
        EXPECT_EQ(out.find(rlo), std::string::npos) << out;
        EXPECT_EQ(out.find(pdi), std::string::npos) << out;
    };

    Result r = Run({"ls", "--device", "RTL-1", "--flat"});
    ASSERT_EQ(r.exit, 0) << r.err;
    expectEscaped(r.out);
    EXPECT_THAT(r.out, HasSubstr("C:\\Images\\IMG_\\u202Egpj.exe.jpg"));
    EXPECT_THAT(r.out, HasSubstr("C:\\Images\\\\u2069b.jpg"));

    if (!HaveScript()) GTEST_SKIP() << "script(1) cannot make a terminal here";
    const std::string command = std::string(FXHOST_BIN) + " import --device RTL-1 " + Quoted(dest_.string());
    r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {{"COLUMNS", "200"}});
    ASSERT_EQ(r.exit, 0) << r.out;
    expectEscaped(r.out);
    EXPECT_THAT(r.out, HasSubstr("IMG_\\u202Egpj.exe.jpg"));
    EXPECT_THAT(r.out, HasSubstr("from Zuvud \\u202E8N into"));
    EXPECT_TRUE(fs::exists(dest_ / "C/Images" / ("IMG_" + rlo + "gpj.exe.jpg")));  // the copy keeps its name
}

}  // namespace

// On a terminal the bars stand for the per-file lines; -v has every file's
// line printed above them, a skipped one with its reason.
TEST_F(Fxhost, VerboseShowsEveryFileAboveTheBars) {
    if (!HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    const std::string there = "C/Images/Image001.jpg";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const fs::path dest = dest_ / (verbose ? "verbose" : "plain");
        WriteFile(dest / there, ReadFile(farm_ / "zuvud-c3" / there));
        fs::last_write_time(dest / there, fs::last_write_time(farm_ / "zuvud-c3" / there));
        const std::string command = std::string(FXHOST_BIN) + (verbose ? " -v" : "") +
                                    " import --no-history --device " + kC3 + " " + Quoted(dest.string());
        const Result r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {{"COLUMNS", "200"}});
        ASSERT_EQ(r.exit, 0) << r.out;
        int copied = 0, skipped = 0;
        for (const std::string& l : ScreenLines(r.out)) {
            if (l.rfind("copied C:\\", 0) == 0) ++copied;
            if (l.rfind("skipped C:\\Images\\Image001.jpg: already there", 0) == 0) ++skipped;
        }
        EXPECT_EQ(copied, verbose ? 2 : 0) << r.out;
        EXPECT_EQ(skipped, verbose ? 1 : 0) << r.out;
    }
}
