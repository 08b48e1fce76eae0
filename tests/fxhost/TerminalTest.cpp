// fxhost on a terminal (a pseudo-terminal made by script(1)): the bars and
// the question that delete asks.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

bool HaveScript() { return std::system("script -qec true /dev/null >/dev/null 2>&1") == 0; }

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
        if (raw[i] == '\x1b') {
            while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
            continue;
        }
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
        const Result r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {{"COLUMNS", std::to_string(columns)}});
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

TEST_F(Fxhost, ADeclinedDeleteExitsZeroAndDeletesNothing) {
    if (!HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    const std::string command = std::string(FXHOST_BIN) + " delete --device " + kC3 + " 'C:\\Images\\Image001.jpg'";
    const Result r =
        RunProgram("/bin/sh", {"-c", "printf 'n\\n' | script -qec " + Quoted(command) + " /dev/null"});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("nothing deleted"));
    EXPECT_TRUE(fs::exists(farm_ / "zuvud-c3/C/Images/Image001.jpg"));
}

}  // namespace
