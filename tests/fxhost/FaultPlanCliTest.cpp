// fxhost against a phone that misbehaves: the built program, a temporary copy
// of the demo phones, and each form of the simulator's CONNSIM_FAULTS plan,
// checked against the exit codes and outcomes the README documents.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FxhostFixture.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using fxtest::kN8;
using fxtest::Lines;
using fxtest::ReadFile;
using fxtest::Result;
using fxtest::Tree;

constexpr size_t kN8Files = 9;  // what an import of the demo N8 brings

size_t CountOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

class FaultPlanCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fxhost-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        farm_ = root_ / "farm";
        dest_ = root_ / "dest";
        fs::copy(FXHOST_DEMO_SOURCE, farm_, fs::copy_options::recursive);
        fs::create_directories(dest_);
        phone_ = Tree(N8());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // fxhost with this fault plan in CONNSIM_FAULTS.
    // asNobody: as an unprivileged user, so that permissions count also when
    // the tests run as root.
    // onTerminal: under a pseudo-terminal made by script(1), where the bars
    // and the count before the copies are.
    Result Run(const std::vector<std::string>& args, const std::string& faults, bool asNobody = false,
               bool onTerminal = false) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("CONNSIM_", 0) != 0 && std::string(*e).rfind("FX", 0) != 0 &&
                std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0 && std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
                vars.push_back(*e);
        vars.push_back("CONNSIM_FARM=" + farm_.string());
        // An import history of the test's own, never the user's.
        const fs::path data = root_ / "data";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::all);
        vars.push_back("XDG_DATA_HOME=" + data.string());
        vars.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());  // no config file of the user's
        vars.push_back("CONNSIM_FAULTS=" + faults);
        std::vector<std::string> all;
        if (asNobody && ::geteuid() == 0)
            all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (onTerminal) {
            std::string command = FXHOST_BIN;
            for (const std::string& a : args) command += " '" + a + "'";
            all.insert(all.end(), {"/usr/bin/script", "-qec", command, "/dev/null"});
        } else {
            all.push_back(FXHOST_BIN);
            all.insert(all.end(), args.begin(), args.end());
        }
        const pid_t pid = fxtest::Spawn(std::move(all), std::move(vars), root_ / "out", root_ / "err");
        if (pid <= 0) return Result{};
        return fxtest::Reap(pid, root_ / "out", root_ / "err");
    }
    Result Import(const std::string& faults, bool deleteAfter = false, bool onTerminal = false) {
        std::vector<std::string> args = {"import", "--device", kN8};
        if (deleteAfter) args.push_back("--delete-after");
        args.push_back(dest_.string());
        return Run(args, faults, false, onTerminal);
    }

    // Every file on the PC is whole: the phone's file as it was before the import.
    void ExpectOnlyWholeCopies() {
        for (const auto& [rel, data] : Tree(dest_)) {
            ASSERT_TRUE(phone_.count(rel)) << rel;
            EXPECT_EQ(data, phone_.at(rel)) << rel;
        }
        for (const auto& e : fs::recursive_directory_iterator(dest_))
            EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".part"))) << e.path();
    }

    fs::path N8() const { return farm_ / "zuvud-n8"; }

    fs::path root_, farm_, dest_;
    std::map<std::string, std::string> phone_;
};

TEST_F(FaultPlanCli, ImportMeetsEachFaultWithItsDocumentedExitCode) {
    struct Case {
        const char* what;
        std::string faults;
        int exit;
        size_t copied;          // files on the PC afterwards
        const char* stderrHas;  // "" for nothing in particular
    } const cases[] = {
        {"a delay on every copy", "delay,318,0,5; delay,309,0,1", 0, kN8Files, ""},
        {"one failing copy", "fail,318,3,0x80000005", 3, kN8Files - 1, "cannot import"},
        {"the phone vanishing during a copy", "vanish,318,3", 6, 1, "disconnected"},
        {"the phone vanishing during a listing", "vanish,309,4", 6, 0, "connected"},
        {"a file that shrinks during its copy", "shrink,318,3,100", 3, kN8Files - 1, "cannot import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const Result r = Import(c.faults);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.stderrHas));
        if (c.exit == 6) {
            EXPECT_LE(Tree(dest_).size(), c.copied);
        } else {
            EXPECT_EQ(Tree(dest_).size(), c.copied);
        }
        ExpectOnlyWholeCopies();
        // The phone is given back (the vanished one comes back with the next process).
        fs::remove_all(N8() / "C/Data/NEF/Logs");
        fs::create_directories(N8() / "C/Data/NEF/Logs");
        for (const auto& [rel, data] : phone_) std::ofstream(N8() / rel, std::ios::binary) << data;
    }
}

TEST_F(FaultPlanCli, AFileThatCannotBeReadIsNotBlamedOnTheDestination) {
    const Result r = Import("unreadable,C:\\Data\\Images\\IMG_0002.jpg", true);
    EXPECT_EQ(r.exit, 3) << r.err;
    const auto failed = Lines(r.err);
    ASSERT_GE(failed.size(), 1u) << r.err;
    EXPECT_EQ(CountOf(r.err, "IMG_0002.jpg"), 1u) << r.err;
    for (const char* blame : {"cannot write", "access denied", "not writable", dest_.c_str()})
        EXPECT_THAT(r.err, Not(HasSubstr(blame))) << r.err;
    EXPECT_EQ(Tree(dest_).size(), kN8Files - 1);
    ExpectOnlyWholeCopies();
    // Not copied, so not deleted.
    EXPECT_EQ(ReadFile(N8() / "C/Data/Images/IMG_0002.jpg"), phone_.at("C/Data/Images/IMG_0002.jpg"));
}

TEST_F(FaultPlanCli, AFolderThatCannotBeListedIsReportedAndTheRestImported) {
    const Result r = Import("unreadable,C:\\Data\\Images");
    EXPECT_TRUE(r.exit == 1 || r.exit == 3) << r.exit << r.err;
    EXPECT_THAT(r.err, HasSubstr("listed"));
    const auto got = Tree(dest_);
    EXPECT_FALSE(got.count("C/Data/Images/IMG_0001.jpg"));
    EXPECT_TRUE(got.count("E/DCIM/100ZUVUD/IMG_0101.jpg"));
    ExpectOnlyWholeCopies();
}

// The folders a "could not be listed" line of stderr names.
std::vector<std::string> UnlistedNamed(const std::string& err) {
    std::vector<std::string> folders;
    for (const std::string& line : Lines(err)) {
        const size_t at = line.find("could not be listed (");
        if (at == std::string::npos) continue;
        const size_t begin = line.find("): ", at);
        const size_t end = line.find("; their files");
        if (begin == std::string::npos || end == std::string::npos || end < begin) continue;
        std::istringstream names(line.substr(begin + 3, end - begin - 3));
        for (std::string name; std::getline(names, name, ',');)
            folders.push_back(name.substr(name.find_first_not_of(' ')));
    }
    return folders;
}

// A file step of a listing that fails in the middle of a folder: wherever it
// falls, no file goes missing in silence. Either the import brings every
// file, or it exits 3 and names a folder above each file it left out.
TEST_F(FaultPlanCli, AFileStepThatFailsDropsNoFileInSilence) {
    const fs::path data = root_ / "data";
    for (int nth = 1; nth <= 40; ++nth) {
        const std::string faults = "fail,310," + std::to_string(nth) + ",0x80000006";
        SCOPED_TRACE(faults);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        fs::remove_all(data);  // each run imports afresh
        const Result r = Import(faults);
        ASSERT_TRUE(r.exit == 0 || r.exit == 1 || r.exit == 3) << r.exit << r.err;
        const auto got = Tree(dest_);
        if (r.exit == 1) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        const auto named = UnlistedNamed(r.err);
        EXPECT_EQ(r.exit == 3, !named.empty()) << r.err;
        for (const std::string& rel : fxtest::kN8Import) {
            if (got.count(rel)) continue;
            std::string phonePath = rel.substr(0, 1) + ":" + rel.substr(1);
            std::replace(phonePath.begin(), phonePath.end(), '/', '\\');
            const bool covered = std::any_of(named.begin(), named.end(), [&](const std::string& folder) {
                return phonePath.rfind(folder + "\\", 0) == 0;
            });
            EXPECT_TRUE(covered) << rel << " was not imported, and no folder above it is named: " << r.err;
        }
        ExpectOnlyWholeCopies();
        for (const auto& [rel, data] : phone_) EXPECT_TRUE(ReadFile(N8() / rel) == data) << rel << " changed";
    }
}

// The case as it was met: the step after the first file of C:\Data\Images
// (the 8th of a walk) in the walk that copies, the first walk where no bars
// are drawn. A move names the folder, exits 3, and keeps every file it did
// not bring.
TEST_F(FaultPlanCli, AFolderCutShortIsNamedAndItsFilesStayOnThePhone) {
    const Result r = Import("fail,310,8,0x80000006", true);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(UnlistedNamed(r.err), std::vector<std::string>{"C:\\Data\\Images"}) << r.err;
    // Its sub-folder came with the failed listing, so it was never walked.
    const auto got = Tree(dest_);
    for (const std::string& rel : fxtest::kN8Import) {
        const bool inFolder = rel.rfind("C/Data/Images/", 0) == 0;
        EXPECT_EQ(got.count(rel), inFolder ? 0u : 1u) << rel;
        if (inFolder) EXPECT_EQ(ReadFile(N8() / rel), phone_.at(rel)) << rel << " was deleted";
    }
    fxtest::ExpectNothingLost(phone_, N8(), dest_);
}

// The same step failing in the count before the copies (on a terminal)
// costs the bar's totals a folder, nothing else: the walk that copies lists
// it whole.
TEST_F(FaultPlanCli, AFolderCutShortInTheCountIsImportedWhole) {
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
    const Result r = Import("fail,310,8,0x80000006", true, true);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(Tree(dest_).size(), fxtest::kN8Import.size());
    fxtest::ExpectNothingLost(phone_, N8(), dest_);
}

// The same with the disk's own permissions: a folder and a file nobody may read.
TEST_F(FaultPlanCli, PermissionsOnDiskGiveTheSameAnswers) {
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
    fs::permissions(root_, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(root_))
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms::all & ~fs::perms::owner_exec);
    fs::permissions(N8() / "C/Data/Images/2024", fs::perms::none);
    fs::permissions(N8() / "C/Data/Images/IMG_0002.jpg", fs::perms::none);
    const Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()}, "", true);
    fs::permissions(N8() / "C/Data/Images/2024", fs::perms::all);
    fs::permissions(N8() / "C/Data/Images/IMG_0002.jpg", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(r.exit == 1 || r.exit == 3) << r.exit << r.err;
    EXPECT_THAT(r.err, HasSubstr("listed"));
    EXPECT_EQ(CountOf(r.err, "IMG_0002.jpg"), 1u) << r.err;
    for (const char* blame : {"cannot write", "access denied", "not writable"})
        EXPECT_THAT(r.err, Not(HasSubstr(blame)));
    const auto got = Tree(dest_);
    EXPECT_FALSE(got.count("C/Data/Images/2024/IMG_0004.jpg"));
    EXPECT_FALSE(got.count("C/Data/Images/IMG_0002.jpg"));
    EXPECT_TRUE(got.count("C/Data/Images/IMG_0001.jpg")) << r.err;
    ExpectOnlyWholeCopies();
    // What was not copied stays on the phone.
    EXPECT_EQ(ReadFile(N8() / "C/Data/Images/IMG_0002.jpg"), phone_.at("C/Data/Images/IMG_0002.jpg"));
    EXPECT_EQ(ReadFile(N8() / "C/Data/Images/2024/IMG_0004.jpg"), phone_.at("C/Data/Images/2024/IMG_0004.jpg"));
}

TEST_F(FaultPlanCli, AReplacedListingIsWhatLsShows) {
    const std::string faults =
        "listing,c:\\data\\images,D:Trip|F:ghost.jpg:10; listing,C:\\Data\\Images\\Trip,F:deep.jpg:4096";
    const Result r = Run({"ls", "--flat", "--device", kN8}, faults);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("C:\\Data\\Images\\ghost.jpg"));
    EXPECT_THAT(r.out, HasSubstr("C:\\Data\\Images\\Trip\\deep.jpg"));
    EXPECT_THAT(r.out, Not(HasSubstr("IMG_0002.jpg")));
    EXPECT_THAT(r.out, HasSubstr("E:\\DCIM\\100ZUVUD\\IMG_0101.jpg"));  // other folders from the disk

    // Importing files that are only listed: each fails, nothing else is lost.
    const Result imported = Import(faults, true);
    EXPECT_EQ(imported.exit, 3) << imported.err;
    EXPECT_THAT(imported.err, HasSubstr("ghost.jpg"));
    EXPECT_THAT(imported.err, HasSubstr("deep.jpg"));
    ExpectOnlyWholeCopies();
    EXPECT_EQ(ReadFile(N8() / "C/Data/Images/IMG_0002.jpg"), phone_.at("C/Data/Images/IMG_0002.jpg"));
}

TEST_F(FaultPlanCli, AMalformedPlanIsNamedAndNothingHappens) {
    for (const std::string faults : {"dealy,318,1,5", "fail,318,1", "listing,Images,F:a:1", "grow,316,1,5"}) {
        SCOPED_TRACE(faults);
        const Result r = Import(faults, true);
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("CONNSIM_FAULTS"));
        EXPECT_THAT(r.err, HasSubstr(faults));
        EXPECT_TRUE(Tree(dest_).empty());
        EXPECT_EQ(Tree(N8()), phone_);
    }
}

TEST_F(FaultPlanCli, APlanFromAFile) {
    std::ofstream(root_ / "plan") << "# the third copy fails\nfail,318,3,0x80000005\n";
    const Result r = Import("@" + (root_ / "plan").string());
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(Tree(dest_).size(), kN8Files - 1);
    ExpectOnlyWholeCopies();
}

TEST_F(FaultPlanCli, AFileThatGrowsDuringItsCopy) {
    const Result r = Import("grow,318,3,100");
    EXPECT_TRUE(r.exit == 0 || r.exit == 3) << r.exit << r.err;
    ExpectOnlyWholeCopies();  // what was copied is the file as listed, never a torn one
}

// The copy of a file that grew while it was copied holds only what the file
// had when it was listed: deleting the phone file would lose the rest.
TEST_F(FaultPlanCli, AFileThatGrewDuringItsCopyIsNotDeleted) {
    Import("grow,318,3,100", true);
    bool grownKept = false;
    for (const auto& [rel, data] : Tree(N8()))
        if (phone_.count(rel) && data.size() == phone_.at(rel).size() + 100) grownKept = true;
    EXPECT_TRUE(grownKept);
}

}  // namespace

namespace {

// The README's own example on the demo phone, whose profile names its sink
// folders in lower case while the phone spells them as it likes: the phone's
// names ignore case.
TEST_F(FaultPlanCli, SendIntoTheDemoSinkFoldersAsTheReadmeShows) {
    std::ofstream(root_ / "holiday.jpg") << "a holiday";
    std::ofstream(root_ / "song.mp3") << "a song";
    const Result r =
        Run({"send", "--device", kN8, (root_ / "holiday.jpg").string(), (root_ / "song.mp3").string()}, "");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(N8() / "C/Data/Images/Received/holiday.jpg"), "a holiday");
    EXPECT_EQ(ReadFile(N8() / "E/Music/song.mp3"), "a song");
    // The same names again, in another case: already there.
    fs::rename(root_ / "song.mp3", root_ / "SONG.MP3");
    const Result again = Run({"send", "--device", kN8, (root_ / "SONG.MP3").string()}, "");
    EXPECT_EQ(again.exit, 3) << again.err;
    EXPECT_THAT(again.err, HasSubstr("already"));
    EXPECT_EQ(ReadFile(N8() / "E/Music/song.mp3"), "a song");
    EXPECT_FALSE(fs::exists(N8() / "E/Music/SONG.MP3"));
}

}  // namespace
