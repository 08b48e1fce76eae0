// What an import says of each file and at its end, asked for by --itemize
// and --stats: the real program against the simulator's demo phones.
#include <regex>

#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// Phone path -> code, from the --itemize lines of standard output; lines of
// another shape are returned in `other`.
std::map<std::string, std::string> ItemCodes(const std::string& out, std::vector<std::string>& other) {
    static const std::regex item("^([>=hk!][d.]) (.+)$");
    std::map<std::string, std::string> codes;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        if (std::regex_match(l, m, item)) {
            EXPECT_EQ(codes.count(m[2]), 0u) << "twice: " << l;
            codes[m[2]] = m[1];
        } else {
            other.push_back(l);
        }
    }
    return codes;
}

// "Name:   value" rows of --stats.
std::map<std::string, std::string> StatRows(const std::string& out) {
    static const std::regex row("^([A-Z][a-z ]+): +(.+)$");
    std::map<std::string, std::string> rows;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        if (std::regex_match(l, m, row)) rows[m[1]] = m[2];
    }
    return rows;
}

const std::vector<std::string> kC3Files = {"C:\\Images\\Image001.jpg", "C:\\Images\\Image002.jpg",
                                           "C:\\Sounds\\Voice001.wav"};

}  // namespace

// One phone imported again and again: each run's codes follow from what DEST
// and the history hold, and with -q standard output has the codes alone.
TEST_F(Fxhost, ItemizeGivesEveryFileTheCodeOfWhatBecameOfIt) {
    struct Run {
        const char* what;
        std::vector<std::string> args;
        const char* code;
    } const runs[] = {
        {"a dry run", {"-n"}, ">."},
        {"the first import", {}, ">."},
        {"again: the history knows them", {}, "h."},
        {"without the history: they are in DEST", {"--no-history"}, "=."},
        {"a move of files already there", {"--no-history", "--delete-after"}, "=d"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> args = {"-q", "import", "--device", kC3, "--itemize"};
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.push_back(dest_.string());
        const Result r = Fxhost::Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::vector<std::string> other;
        const auto codes = ItemCodes(r.out, other);
        EXPECT_TRUE(other.empty()) << r.out;
        std::map<std::string, std::string> expected;
        for (const std::string& f : kC3Files) expected[f] = run.code;
        EXPECT_EQ(codes, expected) << r.out;
    }
}

// A move where one file cannot be read and one in DEST has other bytes under
// the same name, size and time: the codes say which was moved, which kept
// and which failed, and the totals of --stats (printed with -q) agree.
TEST_F(Fxhost, ItemizeAndStatsTellAMoveThatKeptAndFailedFiles) {
    if (!FaultPlanWorks()) GTEST_SKIP() << "this simulator takes no fault plan (CONNSIM_FAULTS)";
    const std::string there = "C/Data/Images/IMG_0001.jpg";
    const std::string phoneBytes = ReadFile(N8() / there);
    WriteFile(dest_ / there, std::string(phoneBytes.size(), 'x'));
    fs::last_write_time(dest_ / there, fs::last_write_time(N8() / there));
    const Result r = Run({"-q", "import", "--device", kN8, "--delete-after", "--itemize", "--stats", dest_.string()},
                         {{"CONNSIM_FAULTS", "unreadable,C:\\Data\\Images\\IMG_0002.jpg"}});
    EXPECT_EQ(r.exit, 3) << r.err;
    std::vector<std::string> other;
    const auto codes = ItemCodes(r.out, other);
    ASSERT_EQ(codes.size(), kN8Import.size()) << r.out;
    for (const auto& [path, code] : codes) {
        SCOPED_TRACE(path);
        if (path == "C:\\Data\\Images\\IMG_0001.jpg")
            EXPECT_EQ(code, "k.");
        else if (path == "C:\\Data\\Images\\IMG_0002.jpg")
            EXPECT_EQ(code, "!.");
        else
            EXPECT_EQ(code, ">d");
    }
    EXPECT_EQ(ReadFile(N8() / there), phoneBytes) << "the file whose copy differs stays on the phone";
    const auto rows = StatRows(r.out);
    EXPECT_EQ(rows.size(), other.size()) << "with -q only the codes and the totals: " << r.out;
    const std::map<std::string, std::string> expected = {
        {"Files", "9"},
        {"Already there", "1"},
        {"Imported before", "0"},
        {"Deleted on the phone", "7"},
        {"Kept on the phone", "1"},
        {"Failed", "1"},
        {"Not reached", "0"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(rows.count(name) ? rows.at(name) : "(none)", value) << name;
    EXPECT_THAT(rows.count("Copied") ? rows.at("Copied") : "", ::testing::StartsWith("7 ("));
}

// The totals of a dry run are what it would copy; -q keeps the summary line
// out, --stats still prints.
TEST_F(Fxhost, StatsOfADryRunCountWhatItWouldCopy) {
    const Result r = Run({"-q", "import", "--device", kC3, "-n", "--stats", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto rows = StatRows(r.out);
    EXPECT_EQ(rows.size(), Lines(r.out).size()) << r.out;
    EXPECT_EQ(rows.at("Files"), "3");
    EXPECT_THAT(rows.at("Would copy"), ::testing::StartsWith("3 ("));
    EXPECT_EQ(rows.count("Copied"), 0u);
    EXPECT_TRUE(Tree(dest_).empty());
}

// Asked for together with --json, or -v with -q, the command line is refused
// on one line before any phone is touched.
TEST_F(Fxhost, OutputFlagsThatContradictAreRefused) {
    const std::vector<std::vector<std::string>> lines = {
        {"--json", "import", "--device", kC3, "--itemize", "DEST"},
        {"--json", "import", "--device", kC3, "--stats", "DEST"},
        {"--json", "watch", "--stats", "DEST"},
        {"-q", "-v", "import", "--device", kC3, "DEST"},
    };
    for (std::vector<std::string> args : lines) {
        args.back() = dest_.string();
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[args.size() - 2]);
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(Tree(dest_).empty());
        EXPECT_FALSE(fs::exists(dest_ / ".fxhost"));
    }
}
