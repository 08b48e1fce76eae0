// fxhost never loses a photo: real processes driven into races, changing
// files, kills and phone faults, each checked against the same promises (see
// ExpectNothingLost).
#include <sys/file.h>

#include "FxhostFixture.h"
#include "fxhost/base/Digest.h"

using namespace fxtest;

namespace {

using ::testing::Not;

class ImportSafety : public Fxhost {
protected:
    void SetFileTime(const fs::path& file, std::chrono::seconds offset) {
        fs::last_write_time(file, fs::last_write_time(N8() / fs::path(file).lexically_relative(dest_)) + offset);
    }
    // Runs with a fault plan, or skips when the simulator has none.
    bool NeedFaultPlan() {
        if (FaultPlanWorks()) return true;
        return false;
    }
};

#define REQUIRE_FAULT_PLAN()                                                                         \
    do {                                                                                             \
        if (!NeedFaultPlan()) GTEST_SKIP() << "this simulator takes no fault plan (CONNSIM_FAULTS)"; \
    } while (0)

// --- one importer per DEST -----------------------------------------------------------

// Two phones whose files have equal names and sizes but other bytes, both
// moved into one DEST at once: every phone file that is gone has its own
// bytes in DEST.
TEST_F(ImportSafety, TwoImportsIntoOneDestNeverDeleteAFileWhoseCopyIsTheOthers) {
    constexpr int kFiles = 1500;
    std::map<std::string, std::string> a, b;
    const fs::path pa = MakePhone("twin-a", "TWIN-A"), pb = MakePhone("twin-b", "TWIN-B");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C/Images/%02d/f%04d.jpg", i % 10, i);
        const std::string da = "A" + std::to_string(100000 + i), db = "B" + std::to_string(100000 + i);
        WriteFile(pa / name, da);
        WriteFile(pb / name, db);
        // Other times, so that neither counts as the other's copy.
        fs::last_write_time(pb / name, fs::last_write_time(pa / name) - std::chrono::hours(24));
        a[name] = da;
        b[name] = db;
    }
    // One file of its own each, so that both runs copy something and keep a log.
    WriteFile(pa / "C/Images/onlyA.jpg", "only A");
    WriteFile(pb / "C/Images/onlyB.jpg", "only B");
    a["C/Images/onlyA.jpg"] = "only A";
    b["C/Images/onlyB.jpg"] = "only B";
    const pid_t first = Start({"import", "--device", "TWIN-A", "--delete-after", dest_.string()}, {}, "a");
    const pid_t second = Start({"import", "--device", "TWIN-B", "--delete-after", dest_.string()}, {}, "b");
    const Result ra = Wait(first, "a"), rb = Wait(second, "b");
    EXPECT_TRUE(ra.exit == 0 || ra.exit == 3) << ra.err;
    EXPECT_TRUE(rb.exit == 0 || rb.exit == 3) << rb.err;

    const auto leftA = Tree(pa), leftB = Tree(pb);
    int deleted = 0;
    for (const auto* side : {&a, &b}) {
        const auto& left = side == &a ? leftA : leftB;
        for (const auto& [rel, data] : *side) {
            if (left.count(rel)) continue;
            ++deleted;
            EXPECT_EQ(ReadFile(dest_ / rel), data) << rel << " deleted without its own copy in DEST";
        }
    }
    EXPECT_EQ(deleted, kFiles + 2);  // one of each pair moved, the other kept and reported
    for (const auto& [rel, data] : Tree(dest_)) EXPECT_FALSE(IsPartial(rel)) << rel;
    // Each run has a transfer log of its own, even within one second.
    int logs = 0;
    for (const auto& e : fs::directory_iterator(dest_ / ".fxhost")) logs += e.path().extension() == ".log";
    EXPECT_EQ(logs, 2);
    // Whichever came second waited, then reported each of its files once.
    const Result& later = ra.exit == 3 ? ra : rb;
    EXPECT_EQ(later.exit, 3);
    EXPECT_EQ(Lines(later.err).size(), static_cast<size_t>(kFiles) + (later.err.find("waiting") != std::string::npos))
        << later.err.substr(0, 2000);
}

TEST_F(ImportSafety, ASecondImportWaitsForTheLockOrExitsWithNoWait) {
    fs::create_directories(dest_ / ".fxhost");
    const int fd = ::open((dest_ / ".fxhost/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    Result r = Run({"import", "--device", kN8, "--no-wait", dest_.string()});
    EXPECT_EQ(r.exit, 5);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("another fxhost is importing"));
    EXPECT_TRUE(Tree(dest_).empty());

    // Ctrl-C ends the wait.
    pid_t pid = Start({"import", "--device", kN8, dest_.string()});
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "err").find("waiting") != std::string::npos; }));
    ::kill(pid, SIGINT);
    r = Wait(pid);
    EXPECT_EQ(r.exit, 130) << r.err;
    EXPECT_TRUE(Tree(dest_).empty());

    pid = Start({"import", "--device", kN8, dest_.string()});
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "err").find("waiting") != std::string::npos; }));
    EXPECT_TRUE(Tree(dest_).empty());  // it waits before it touches anything
    ::close(fd);
    r = Wait(pid);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Tree(dest_).size(), kN8Import.size());
}

// A run killed outright leaves no file under a final name that is not whole,
// deletes nothing it has not verified, and the next run removes what it left
// and finishes the job.
TEST_F(ImportSafety, KillNineMidImportThenRerun) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    } const cases[] = {
        {"between copies", {{"FXHOST_TEST_DELAY_MS", "100"}}},
        // The third file's copy (the profile's read comes first) waits in the
        // library: the kill comes while it is under way.
        {"inside a copy", {{"CONNSIM_FAULTS", "delay,318,4,5000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env.count("CONNSIM_FAULTS") && !NeedFaultPlan()) continue;
        fs::remove_all(N8());
        fs::copy(FXHOST_DEMO_SOURCE "/zuvud-n8", N8(), fs::copy_options::recursive);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const auto phone = Tree(N8());
        const pid_t pid = Start({"import", "--device", kN8, "--delete-after", dest_.string()}, c.env);
        ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() >= 2; }));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid).exit, 128 + SIGKILL);
        ExpectNothingLost(phone, N8(), dest_);
        // What a kill during a copy may leave: a partial of the dead process.
        WriteFile(dest_ / "C/Data/Images/.fx999999999-3.part", "half");

        const Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()});
        EXPECT_EQ(r.exit, 0) << r.err;
        ExpectNothingLost(phone, N8(), dest_);
        const auto got = Tree(dest_);
        for (const std::string& rel : kN8Import) EXPECT_EQ(got.count(rel), 1u) << rel;
        for (const auto& [rel, data] : got) EXPECT_FALSE(IsPartial(rel)) << rel;
        // Nor the module's write probe that the kill may have left.
        for (const auto& [rel, data] : got) EXPECT_NE(fs::path(rel).filename().string().rfind("ZYN", 0), 0u) << rel;
        // Deleted on the phone by the first or the second run, each after its check.
        for (const std::string& rel : kN8Import) EXPECT_FALSE(fs::exists(N8() / rel)) << rel;
    }
}

// A run killed inside a copy leaves its partial, the module's write probe and
// the library's temporary file only where copies are made; the next run
// removes them all and leaves nothing beside the photos.
TEST_F(ImportSafety, KillNineInsideACopyLeavesNoStrayFileAfterTheNextRun) {
    REQUIRE_FAULT_PLAN();
    const auto phone = Tree(N8());
    // The library writes named temporary files; the third file's copy waits in it.
    const pid_t pid = Start({"import", "--device", kN8, "--delete-after", dest_.string()},
                            {{"CONNSIM_FAULTS", "delay,318,4,5000"}, {"CONNSIM_UNNAMED_FILES", "0"}});
    ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() >= 2; }));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid).exit, 128 + SIGKILL);
    ExpectNothingLost(phone, N8(), dest_);
    // Whatever moment the kill came at, these are what it may leave.
    const fs::path staging = dest_ / ".fxhost/partial";
    ASSERT_TRUE(fs::is_directory(staging));
    for (const char* name : {".fx999999999-3.part", "ZYNTempFile", "ZYN0A1F.tmp", "~connsim-0123456789abcdef.part"})
        WriteFile(staging / name, name[0] == 'Z' ? "" : "half");

    const Result r =
        Run({"import", "--device", kN8, "--delete-after", dest_.string()}, {{"CONNSIM_UNNAMED_FILES", "0"}});
    EXPECT_EQ(r.exit, 0) << r.err;
    ExpectNothingLost(phone, N8(), dest_);
    std::set<std::string> placed;
    for (const auto& [rel, data] : Tree(dest_)) placed.insert(rel);
    EXPECT_EQ(placed, kN8Import);
    for (const std::string& rel : kN8Import) EXPECT_FALSE(fs::exists(N8() / rel)) << rel;
    EXPECT_TRUE(fs::is_empty(staging));
    // The rest of DEST's own folder: its lock, the transfer logs, the reports and their thumbnails.
    const std::set<std::string> own = {"lock", "reports", "thumbs", "partial"};
    for (const auto& e : fs::recursive_directory_iterator(dest_ / ".fxhost")) {
        const fs::path rel = e.path().lexically_relative(dest_ / ".fxhost");
        EXPECT_TRUE(own.count(rel.begin()->string()) || rel.extension() == ".log") << rel;
    }
}

// The copy reaches stable storage before the phone's file goes: in the
// system calls of a move, a syncfs (or an fsync) comes before every delete on
// the phone.
TEST_F(ImportSafety, CopiesAreFlushedBeforeAnyPhoneFileIsDeleted) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) FX_SKIP_WITHOUT_TOOL("strace cannot run here");
    const fs::path trace = root_ / "trace";
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-o",
                                     trace.string(),
                                     "-e",
                                     "trace=syncfs,fsync,fdatasync,unlink,unlinkat",
                                     FXHOST_BIN,
                                     "import",
                                     "--device",
                                     kN8,
                                     "--delete-after",
                                     dest_.string()};
    // strace runs fxhost: the fixture starts strace in its place.
    // LeakSanitizer cannot work under ptrace; the other checks can.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const Result r =
        RunProgram("/usr/bin/strace", args, {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
    ASSERT_EQ(r.exit, 0) << r.err;
    bool flushed = false;
    int deletes = 0;
    for (const std::string& line : Lines(ReadFile(trace))) {
        if (line.find("syncfs(") != std::string::npos || line.find("fsync(") != std::string::npos) flushed = true;
        if (line.find("unlink") != std::string::npos && line.find(N8().string()) != std::string::npos &&
            line.find(" = 0") != std::string::npos) {
            ++deletes;
            EXPECT_TRUE(flushed) << line;
        }
    }
    EXPECT_EQ(deletes, static_cast<int>(kN8Import.size()));
}

// --- files that change, copies that fail, phones that go -----------------------------

TEST_F(ImportSafety, PhoneFaultsDuringAMoveKeepThePhoneFile) {
    REQUIRE_FAULT_PLAN();
    // Ordinal 318 is the library's copy. The module's first one reads the
    // phone's profile; then come the nine files, then the rereads that verify
    // them (a batch is verified after its copies).
    struct Case {
        const char* what;
        const char* plan;
        int exit;
        const char* words;
        size_t kept;  // files of the import still on the phone
    } const cases[] = {
        {"grows during its copy", "grow,318,2,100", 3, "changed during its copy; kept on the phone", 1},
        {"shrinks during its copy", "shrink,318,2,100", 3, "incomplete", 1},
        {"copy fails", "fail,318,3,0x80000005", 3, "cannot import", 1},
        {"reread fails", "fail,318,11,0x80000005", 3, "could not be read again", 1},
        {"grows during the reread", "grow,318,12,10", 3, "changed during its copy", 1},
        {"phone pulled out", "vanish,318,4", 6, "disconnected", 9},
    };
    const auto phone = Tree(N8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(N8());
        fs::copy(FXHOST_DEMO_SOURCE "/zuvud-n8", N8(), fs::copy_options::recursive);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const Result r =
            Run({"import", "--device", kN8, "--delete-after", dest_.string()}, {{"CONNSIM_FAULTS", c.plan}});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.words));
        const auto lines = Lines(r.err);
        EXPECT_LE(lines.size(), c.exit == 6 ? 3u : 1u) << r.err;  // the pulled phone: two kept, and the stop
        size_t kept = 0;
        for (const std::string& rel : kN8Import) kept += fs::exists(N8() / rel);
        EXPECT_EQ(kept, c.kept) << r.err;
        // The grown or shrunk file is not the listed one: compare with what
        // the phone holds only for files that are gone.
        const auto after = Tree(N8());
        for (const auto& [rel, data] : phone)
            if (!after.count(rel)) {
                EXPECT_EQ(ReadFile(dest_ / rel), data) << rel;
            }
        for (const auto& [rel, data] : Tree(dest_)) {
            if (IsPartial(rel))
                ADD_FAILURE() << "partial left: " << rel;
            else
                EXPECT_EQ(data, phone.at(rel)) << rel;
        }
    }
}

TEST_F(ImportSafety, AnUnreadablePhoneFileIsSkippedAndTheImportGoesOn) {
    REQUIRE_FAULT_PLAN();
    const auto phone = Tree(N8());
    const Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()},
                         {{"CONNSIM_FAULTS", "unreadable,C:\\Data\\Images\\IMG_0002.jpg"}});
    EXPECT_EQ(r.exit, 3) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr("IMG_0002.jpg"));
    EXPECT_THAT(lines[0], Not(HasSubstr("cannot write")));
    EXPECT_TRUE(fs::exists(N8() / "C/Data/Images/IMG_0002.jpg"));
    EXPECT_EQ(Tree(dest_).size(), kN8Import.size() - 1);
    ExpectNothingLost(phone, N8(), dest_);
}

// A folder that cannot be listed is never a success: the listing commands
// exit 3, and a move moves what it could list and nothing else.
TEST_F(ImportSafety, AnIncompleteListingIsNeverASuccess) {
    REQUIRE_FAULT_PLAN();
    const std::map<std::string, std::string> faults = {{"CONNSIM_FAULTS", "unreadable,C:\\Data\\Videos"}};
    Result r = Run({"ls", "--device", kN8, "--json"}, faults);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(json::parse(r.out)["complete"], false);
    // Each names the folder.
    const std::vector<std::vector<std::string>> commands = {
        {"ls", "--device", kN8, "--flat"},
        {"import", "--device", kN8, "-n", dest_.string()},
        {"delete", "--device", kN8, "--yes", "C:\\Data\\Images\\IMG_0001.jpg"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        r = Run(command, faults);
        EXPECT_EQ(r.exit, 3) << r.err;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr("1 folder of the phone could not be listed"));
        EXPECT_THAT(r.err, HasSubstr(": C:\\Data\\Videos"));
    }
    const auto phone = Tree(N8());
    r = Run({"import", "--device", kN8, "--delete-after", dest_.string()}, faults);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("could not be listed"));
    EXPECT_THAT(r.err, HasSubstr("C:\\Data\\Videos"));
    EXPECT_TRUE(fs::exists(N8() / "C/Data/Videos/VID_0001.mp4"));
    EXPECT_FALSE(fs::exists(N8() / "C/Data/Images/IMG_0002.jpg"));
    ExpectNothingLost(phone, N8(), dest_);
}

// Without its profile the module walks the whole phone: a move then would
// delete what the phone received too, so it is refused.
TEST_F(ImportSafety, AProfileThatCouldNotBeReadStopsAMove) {
    REQUIRE_FAULT_PLAN();
    const std::map<std::string, std::string> faults = {{"CONNSIM_FAULTS", "fail,318,1,0x80000005"}};
    const auto phone = Tree(N8());
    Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()}, faults);
    EXPECT_EQ(r.exit, 1) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("profile"));
    EXPECT_EQ(Tree(N8()), phone);
    EXPECT_TRUE(Tree(dest_).empty());

    r = Run({"import", "--device", kN8, dest_.string()}, faults);
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning"));
    // A phone without a profile is moved as a whole, as before.
    r = Run({"import", "--device", kC3, "--delete-after", (root_ / "c3").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
}

// When fxhost's own look-up of the profile's folder fails as well, it cannot
// tell whether the phone keeps a profile: a move is refused as for a profile
// known to be there, wherever the look-up broke off. The first listing of a
// process is the module's read of the profile's folder, the second the
// look-up's list of the memories.
TEST_F(ImportSafety, AProfileLookUpThatFailsStopsAMove) {
    REQUIRE_FAULT_PLAN();
    struct Case {
        const char* what;
        std::string faults;
        const char* says;
    } const cases[] = {
        {"the memories cannot be listed", "fail,308,1,0x80000006; fail,308,2,0x80000006", "cannot tell whether"},
        {"the first memory cannot be listed", "unreadable,C:\\Data\\NEF; unreadable,C:", "cannot tell whether"},
        {"the profile's parent cannot be listed", "unreadable,C:\\Data\\NEF; unreadable,C:\\Data",
         "cannot tell whether"},
        {"the profile's folder is there, unread", "unreadable,C:\\Data\\NEF",
         "keeps a device profile in C:\\Data\\NEF"},
    };
    const auto phone = Tree(N8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r =
            Run({"import", "--device", kN8, "--delete-after", dest_.string()}, {{"CONNSIM_FAULTS", c.faults}});
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_THAT(r.err, HasSubstr("--delete-after refuses"));
        EXPECT_EQ(Tree(N8()), phone);
        EXPECT_TRUE(Tree(dest_).empty());
    }
    // An import copies and deletes nothing, so it goes on from the whole phone
    // with one warning.
    const Result r = Run({"import", "--device", kN8, dest_.string()}, {{"CONNSIM_FAULTS", cases[0].faults}});
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning: cannot tell whether"));
    EXPECT_EQ(Tree(N8()), phone);
    EXPECT_TRUE(Tree(dest_).count("C/Data/Images/Received/anna.jpg"));

    // A phone without a profile whose look-up fails is refused too; one whose
    // look-up finds none is moved as a whole.
    const fs::path c3 = root_ / "c3";
    const auto c3Before = Tree(farm_ / "zuvud-c3");
    Result refused =
        Run({"import", "--device", kC3, "--delete-after", c3.string()}, {{"CONNSIM_FAULTS", "fail,308,2,0x80000006"}});
    EXPECT_EQ(refused.exit, 1) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("cannot tell whether"));
    EXPECT_EQ(Tree(farm_ / "zuvud-c3"), c3Before);
    const Result moved = Run({"import", "--device", kC3, "--delete-after", c3.string()});
    EXPECT_EQ(moved.exit, 0) << moved.err;
    EXPECT_TRUE(Tree(farm_ / "zuvud-c3" / "C").empty());
    ExpectNothingLost(c3Before, farm_ / "zuvud-c3", c3);
}

// --- what is already there --------------------------------------------------------

TEST_F(ImportSafety, FilesAlreadyInDestAreSkippedOnlyWhenTheyAreTheSame) {
    const std::string one = "C/Data/Images/IMG_0001.jpg", two = "C/Data/Images/IMG_0002.jpg",
                      three = "C/Data/Images/IMG_0003.jpg";
    const auto plant = [&] {
        fs::remove_all(dest_);
        ForgetHistory();
        // IMG_0001: the same file, its time a second off (the phone keeps even seconds).
        WriteFile(dest_ / one, ReadFile(N8() / one));
        SetFileTime(dest_ / one, std::chrono::seconds(1));
        // IMG_0002: same size and time, other bytes (a different recording of that name).
        std::string other = ReadFile(N8() / two);
        other[other.size() / 2] ^= 0x55;
        WriteFile(dest_ / two, other);
        SetFileTime(dest_ / two, std::chrono::seconds(0));
        // IMG_0003: same size, a day older.
        std::string older = ReadFile(N8() / three);
        older[0] ^= 0x55;
        WriteFile(dest_ / three, older);
        SetFileTime(dest_ / three, -std::chrono::hours(24));
    };
    struct Case {
        std::vector<std::string> flags;
        int exit;
        std::set<std::string> reported;  // files named on stderr
        std::set<std::string> added;     // extra files in DEST
    } const cases[] = {
        {{}, 3, {"IMG_0003.jpg"}, {}},
        {{"--size-only"}, 0, {}, {}},
        {{"--checksum"}, 3, {"IMG_0002.jpg", "IMG_0003.jpg"}, {}},
        {{"--keep-both"}, 0, {}, {"C/Data/Images/IMG_0003 (1).jpg"}},
        {{"--checksum", "--keep-both"}, 0, {}, {"C/Data/Images/IMG_0002 (1).jpg", "C/Data/Images/IMG_0003 (1).jpg"}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& f : c.flags) label += f + " ";
        SCOPED_TRACE(label);
        plant();
        const std::string planted2 = ReadFile(dest_ / two), planted3 = ReadFile(dest_ / three);
        std::vector<std::string> args = {"import", "--device", kN8};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dest_.string());
        const Result r = Run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        std::set<std::string> reported;
        for (const std::string& l : Lines(r.err))
            for (const char* n : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"})
                if (l.find(n) != std::string::npos) reported.insert(n);
        EXPECT_EQ(reported, c.reported) << r.err;
        // Never overwritten.
        EXPECT_EQ(ReadFile(dest_ / two), planted2);
        EXPECT_EQ(ReadFile(dest_ / three), planted3);
        std::set<std::string> added;
        for (const auto& [rel, data] : Tree(dest_))
            if (!kN8Import.count(rel)) added.insert(rel);
        EXPECT_EQ(added, c.added);
        for (const std::string& rel : c.added) {
            const std::string original = rel.find("0002") != std::string::npos ? two : three;
            EXPECT_EQ(ReadFile(dest_ / rel), ReadFile(N8() / original)) << rel;
        }
    }
}

// Two phones whose files have the same names, sizes and times, moved one
// after the other into one DEST: the second phone's files are skipped as
// already there, and go from the phone only when a second read of each shows
// the bytes of the copy in DEST, whatever --trust-size says.
TEST_F(ImportSafety, AMoveDeletesAFileAlreadyInDestOnlyWhenThatCopyIsProvenToBeIt) {
    const std::vector<std::string> names = {"C/Images/a.jpg", "C/Images/b.jpg", "C/Images/c.jpg"};
    struct Case {
        std::vector<std::string> flags;
        bool sameBytes;  // the second phone holds copies of the first one's files
    } const cases[] = {
        {{"--trust-size"}, false},
        {{"--trust-size", "--size-only"}, false},
        {{"--trust-size", "--keep-both"}, false},
        {{"--size-only"}, false},
        {{}, false},
        {{"--trust-size"}, true},
        {{}, true},
    };
    for (const Case& c : cases) {
        std::string label = c.sameBytes ? "same bytes " : "other bytes ";
        for (const std::string& f : c.flags) label += f + " ";
        SCOPED_TRACE(label);
        fs::remove_all(farm_);
        fs::remove_all(dest_);
        ForgetHistory();
        const fs::path pa = MakePhone("twin-a", "TWIN-A"), pb = MakePhone("twin-b", "TWIN-B");
        std::map<std::string, std::string> a, b;
        for (const std::string& rel : names) {
            a[rel] = "first phone's " + rel;
            b[rel] = c.sameBytes ? a[rel] : "other phone's " + rel;  // of the same size
            WriteFile(pa / rel, a[rel]);
            WriteFile(pb / rel, b[rel]);
            fs::last_write_time(pb / rel, fs::last_write_time(pa / rel));
        }
        Result r = Run({"import", "--device", "TWIN-A", "--delete-after", dest_.string()});
        ASSERT_EQ(r.exit, 0) << r.err;

        std::vector<std::string> args = {"import", "--device", "TWIN-B", "--delete-after"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dest_.string());
        r = Run(args);
        for (const std::string& rel : names) EXPECT_EQ(ReadFile(dest_ / rel), a[rel]) << rel;
        if (c.sameBytes) {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_TRUE(Tree(pb).size() == 1) << "only phone.ini is left";
            continue;
        }
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_EQ(Tree(pb).size(), names.size() + 1) << r.err;  // and phone.ini
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), names.size()) << r.err;
        for (const std::string& line : lines) {
            EXPECT_THAT(line, HasSubstr("kept on the phone"));
            EXPECT_THAT(line, HasSubstr("other content"));
        }
        EXPECT_THAT(r.out, HasSubstr("0 deleted on the phone, 3 kept there"));
    }
}

TEST_F(ImportSafety, ImportMakesDestsLastFolderAsRsyncDoes) {
    const Result r = Run({"import", "--device", kN8, (root_ / "new").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Tree(root_ / "new").size(), kN8Import.size());
}

// A folder of DEST that the user linked to another disk is followed, as rsync
// --keep-dirlinks does: the copies land there whole, with the phone's times
// (so that the next run finds them there), and a move deletes them only then.
TEST_F(ImportSafety, AFolderOfDestLinkedToAnotherFileSystemTakesItsCopies) {
    const fs::path other = fs::path("/dev/shm") / ("fxhost-test-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    struct stat a {
    }, b{};
    fs::create_directories(other);
    if (::stat(other.c_str(), &a) != 0 || ::stat(root_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(other);
        FX_SKIP_WITHOUT_TOOL("/dev/shm is not a file system apart from the test's folder");
    }
    fs::create_directories(dest_ / "C/Data");
    fs::create_symlink(other, dest_ / "C/Data/Images");
    const auto before = Tree(N8());
    const Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const char* rel : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "2024/IMG_0004.jpg"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(ReadFile(other / rel), before.at(std::string("C/Data/Images/") + rel));
        EXPECT_FALSE(fs::exists(N8() / "C/Data/Images" / rel));
    }
    for (const auto& e : fs::recursive_directory_iterator(other))
        EXPECT_FALSE(IsPartial(e.path().filename().string())) << e.path();
    // Put back on the phone, the files are found there by size and time.
    for (const auto& [rel, data] : before) WriteFile(N8() / rel, data);
    const auto stamp = [](const fs::path& from, const fs::path& to) {
        fs::last_write_time(to, fs::last_write_time(from));
    };
    for (const char* rel : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "2024/IMG_0004.jpg"})
        stamp(other / rel, N8() / "C/Data/Images" / rel);
    const Result again = Run({"import", "--device", kN8, "--no-history", "--json", dest_.string()});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_GE(json::parse(again.out)["skipped"].get<int>(), 4) << again.out;
    fs::remove_all(other);
}

// --- names ------------------------------------------------------------------------

TEST_F(ImportSafety, TheLongestNamesThePcTakesAreImported) {
    const fs::path p = MakePhone("long", "LONG-1");
    std::string name;
    while (name.size() < 250) name += "\xC3\xA9";  // é, two bytes
    name += ".jpg";                                // 254 bytes
    WriteFile(p / "C/Images" / name, "long name");
    const Result r = Run({"import", "--device", "LONG-1", dest_.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(dest_ / "C/Images" / name), "long name");
}

// A phone file named like a partial would be taken for one and removed by the
// next run, after a move had deleted it on the phone: it is refused.
TEST_F(ImportSafety, APhoneFileNamedLikeAPartialIsRefused) {
    const fs::path p = MakePhone("odd", "ODD-1");
    WriteFile(p / "C/Images/.fx12-3.part.jpg", "not one");  // not of the form: imported
    WriteFile(p / "C/Images/.fx12-3.part", "looks like one");
    WriteFile(p / "C/Images/ok.jpg", "fine");
    WriteFile(root_ / "types.txt", "jpg image\npart image\n");
    const Result r = Run({"import", "--device", "ODD-1", "--delete-after", "--file-types",
                          (root_ / "types.txt").string(), dest_.string()});
    EXPECT_EQ(r.exit, 3) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(".fx12-3.part:"));
    EXPECT_EQ(ReadFile(p / "C/Images/.fx12-3.part"), "looks like one");
    EXPECT_EQ(ReadFile(dest_ / "C/Images/.fx12-3.part.jpg"), "not one");
}

// Phone files named like what the module or the library leave in a folder
// they write to (a write probe, a library's temporary file) are photos like
// any other once moved: later imports into that folder keep them.
TEST_F(ImportSafety, MovedFilesNamedLikeAnotherPartysLeftoversStayInDest) {
    const std::map<std::string, std::string> files = {
        {"C/Images/~connsim-0123456789abcdef.part", "a library's temporary name"},
        {"C/Images/ZYN0002.tmp", ""},
        {"C/Images/a.jpg", "a"},
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    } const cases[] = {
        {"unnamed temporaries", {}},
        {"named temporaries", {{"CONNSIM_UNNAMED_FILES", "0"}}},
    };
    WriteFile(root_ / "types.txt", "jpg image\npart image\ntmp image\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest_);
        ForgetHistory();
        const fs::path p = MakePhone("odd", "ODD-1");
        for (const auto& [rel, data] : files) WriteFile(p / rel, data);
        const std::vector<std::string> import = {"import",         "--device",     "ODD-1",
                                                 "--delete-after", "--file-types", (root_ / "types.txt").string(),
                                                 dest_.string()};
        Result r = Run(import, c.env);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Tree(p).size(), 1u) << "only phone.ini is left";
        // The next imports copy into that folder again: one from the phone
        // alone, one that also walks DEST.
        WriteFile(p / "C/Images/b.jpg", "b");
        r = Run(import, c.env);
        ASSERT_EQ(r.exit, 0) << r.err;
        WriteFile(p / "C/Images/c.jpg", "c");
        r = Run({"import", "--device", "ODD-1", "--no-history", "--delete-after", "--file-types",
                 (root_ / "types.txt").string(), dest_.string()},
                c.env);
        ASSERT_EQ(r.exit, 0) << r.err;
        auto expected = files;
        expected["C/Images/b.jpg"] = "b";
        expected["C/Images/c.jpg"] = "c";
        EXPECT_EQ(Tree(dest_), expected);
        fs::remove_all(p);
    }
}

// Names from the phone reach the terminal escaped: no escape sequence gets
// through and one entry stays one line; JSON keeps the exact text.
TEST_F(ImportSafety, ControlCharactersInPhoneNamesAreShownEscaped) {
    const fs::path p = MakePhone("ctl", "CTL-1");
    WriteFile(p / "C/Images/red\x1b[31m.jpg", "esc");
    WriteFile(p / "C/Images/two\nlines.jpg", "newline");
    WriteFile(p / "C/Images/ok.jpg", "fine");

    Result r = Run({"ls", "--device", "CTL-1", "--flat"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_THAT(r.out, HasSubstr("red\\x1B[31m.jpg"));
    EXPECT_THAT(r.out, HasSubstr("two\\nlines.jpg"));
    EXPECT_EQ(Lines(r.out).size(), 4u) << r.out;  // three files and the total

    r = Run({"ls", "--device", "CTL-1", "--json"});
    std::set<std::string> names;
    const json listing = json::parse(r.out);
    for (const json& i : listing["items"]) names.insert(i["name"].get<std::string>());
    EXPECT_TRUE(names.count("red\x1b[31m.jpg")) << r.out;

    r = Run({"import", "--device", "CTL-1", dest_.string()});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
    EXPECT_EQ(Tree(dest_).size(), 1u);
}

// --- the transfer log ---------------------------------------------------------------

TEST_F(ImportSafety, ATransferLogIsWrittenAlsoForPhonesWithoutAProfile) {
    const Result r = Run({"import", "--device", kC3, dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(dest_ / ".fxhost"))
        if (e.path().extension() == ".log") logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_THAT(ReadFile(logs[0]), HasSubstr("C:\\Sounds\\Voice001.wav"));
    EXPECT_THAT(ReadFile(logs[0]), HasSubstr(kC3));
}

// --- files of 4 GiB and more ---------------------------------------------------------

TEST_F(ImportSafety, AFileOf4GiBAndMoreIsImportedWhole) {
    const fs::path p = MakePhone("big", "BIG-1");
    const fs::path big = p / "C/Videos/big.mp4";
    fs::create_directories(big.parent_path());
    {
        std::ofstream out(big, std::ios::binary);
        out << "head";
    }
    const uint64_t size = (4ull << 30) + 7;
    fs::resize_file(big, size);  // sparse
    {
        std::fstream f(big, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(size - 4));
        f << "tail";
    }
    const Result ls = Run({"ls", "--device", "BIG-1", "--json"});
    ASSERT_EQ(ls.exit, 0) << ls.err;
    if (json::parse(ls.out)["items"][0]["size"] != static_cast<uint32_t>(size))
        GTEST_SKIP() << "this simulator does not list the low 32 bits of a size of 4 GiB and more";
    const Result r = Run({"import", "--device", "BIG-1", "--json", dest_.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["copied"], 1);
    EXPECT_EQ(j["copiedBytes"], size);
    EXPECT_EQ(fs::file_size(dest_ / "C/Videos/big.mp4"), size);
    std::ifstream in(dest_ / "C/Videos/big.mp4", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 4));
    std::string tail(4, '\0');
    in.read(tail.data(), 4);
    EXPECT_EQ(tail, "tail");
    // Whole, so the next run skips it.
    EXPECT_EQ(json::parse(Run({"import", "--device", "BIG-1", "--json", dest_.string()}).out)["skipped"], 1);
}

}  // namespace

// With a layout a copy whose content is found at its name (or a numbered one)
// is a skip; a move deletes its phone file only after the same second read as
// any copy. A skip from the history has no copy here to verify: it stays.
TEST_F(ImportSafety, AMoveByLayoutDeletesWhatIsThereOnlyOnceItsSecondReadMatches) {
    struct Case {
        const char* what;
        bool forgetHistory;
        const char* plan;  // CONNSIM_FAULTS; ordinal 318 is a copy: 1 the profile, 2-10 the files, 11-19 rereads
        int exit;
        const char* words;
        size_t kept;
    } const cases[] = {
        {"same content, verified", true, "", 0, "the same file is already there as ", 0},
        {"same content, grows during the reread", true, "grow,318,12,10", 3, "changed during its copy", 1},
        // The history's copies, verified as any other: still there with their digests.
        {"imported before", false, "", 0, "imported before on ", 0},
    };
    const auto phone = Tree(N8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.plan && !FaultPlanWorks()) continue;
        fs::remove_all(N8());
        fs::copy(FXHOST_DEMO_SOURCE "/zuvud-n8", N8(), fs::copy_options::recursive);
        fs::remove_all(dest_);
        ForgetHistory();
        Result r = Run({"import", "--device", kN8, "--layout", "{type}/{name}", dest_.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        const auto copies = Tree(dest_);
        if (c.forgetHistory) ForgetHistory();
        std::map<std::string, std::string> env;
        if (*c.plan) env["CONNSIM_FAULTS"] = c.plan;
        r = Run({"import", "--device", kN8, "--layout", "{type}/{name}", "--delete-after", dest_.string()}, env);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(c.words));
        EXPECT_EQ(Tree(dest_), copies);  // nothing copied twice, nothing replaced, no partial left
        std::set<std::string> inDest;
        for (const auto& [rel, data] : copies) inDest.insert(data);
        size_t kept = 0;
        for (const std::string& rel : kN8Import) {
            if (fs::exists(N8() / rel))
                ++kept;
            else
                EXPECT_EQ(inDest.count(phone.at(rel)), 1u) << "gone without its copy: " << rel;
        }
        EXPECT_EQ(kept, c.kept) << r.out << r.err;
    }
}

// The import's page is fed every file as the move ended it: a file kept on
// the phone is "kept" with its reason, a copy carries the digest of its bytes.
TEST_F(ImportSafety, TheImportPageRecordsEachFileAsTheMoveEndedIt) {
    REQUIRE_FAULT_PLAN();
    // Ordinal 318 is a copy: 1 the profile, 2-10 the files, 11-19 their rereads.
    const Result r = Run({"import", "--device", kN8, "--delete-after", "--json", dest_.string()},
                         {{"CONNSIM_FAULTS", "grow,318,12,10"}});
    ASSERT_EQ(r.exit, 3) << r.err;
    const json out = json::parse(r.out);
    ASSERT_TRUE(out.contains("report")) << r.out;
    fs::path pageJson = out["report"].get<std::string>();
    ASSERT_TRUE(fs::exists(pageJson));
    pageJson.replace_extension(".json");
    const json page = json::parse(ReadFile(pageJson));
    std::map<std::string, std::string> status;
    for (const json& f : page["files"]) {
        const std::string phonePath = f["phonePath"];
        EXPECT_EQ(status.count(phonePath), 0u) << "twice: " << phonePath;
        status[phonePath] = f["status"];
        if (f["status"] == "failed") {
            // The copy of a file that changed after it was read is taken out again.
            EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr("changed during its copy"));
            EXPECT_FALSE(f.contains("path") && fs::exists(f["path"].get<std::string>())) << f.dump();
        }
        if (f["status"] != "copied") continue;
        ASSERT_TRUE(f.contains("digest")) << phonePath;
        const auto copy = fxhost::DigestFile(f["path"].get<std::string>());
        ASSERT_TRUE(copy) << phonePath;
        EXPECT_EQ(f["digest"], copy->Hex()) << phonePath;
    }
    std::map<std::string, int> counts;
    for (const auto& [path, word] : status) ++counts[word];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"copied", 8}, {"failed", 1}})) << page.dump(1);
}

// More destination folders than the import keeps the names of: a folder read
// again must still show what is there, the run's own copies included, so that
// a re-import skips every file and --keep-both never takes a name in use.
TEST_F(ImportSafety, FoldersBeyondTheNamesKeptAreReadAgainCorrectly) {
    const fs::path images = N8() / "C/Data/Images";
    std::set<std::string> expected = kN8Import;
    for (int i = 0; i < 40; ++i) {
        const std::string folder = "Many/F" + std::to_string(100 + i);
        WriteFile(images / folder / "IMG_1.jpg", "one " + std::to_string(i));
        WriteFile(images / folder / "IMG_2.jpg", "two " + std::to_string(i));
        expected.insert("C/Data/Images/" + folder + "/IMG_1.jpg");
        expected.insert("C/Data/Images/" + folder + "/IMG_2.jpg");
    }
    const std::vector<std::string> import = {"import", "--device", kN8, "--no-history", dest_.string()};
    Result r = Run(import);
    ASSERT_EQ(r.exit, 0) << r.err;
    std::set<std::string> got;
    for (const auto& [rel, data] : Tree(dest_)) got.insert(rel);
    EXPECT_EQ(got, expected);

    // An earlier folder's file changed in DEST: kept, and the phone's copy numbered beside it.
    WriteFile(dest_ / "C/Data/Images/Many/F100/IMG_2.jpg", "a different picture");
    r = Run({"import", "--device", kN8, "--no-history", "--keep-both", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    got.clear();
    for (const auto& [rel, data] : Tree(dest_)) got.insert(rel);
    expected.insert("C/Data/Images/Many/F100/IMG_2 (1).jpg");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ReadFile(dest_ / "C/Data/Images/Many/F100/IMG_2.jpg"), "a different picture");
    EXPECT_EQ(ReadFile(dest_ / "C/Data/Images/Many/F100/IMG_2 (1).jpg"), "two 0");
}

// --- the phone is outside input: links and special files on it -----------------

// A phone's folders are its own. A link in the place of a memory, of the
// phone's folder or of a folder on it leads to the PC: a move through it
// would copy the PC's photos into DEST and then delete them.
TEST_F(ImportSafety, AMoveNeverGoesThroughALinkOnThePhoneToThePcsFiles) {
    const fs::path pc = root_ / "pc-photos";
    const std::map<std::string, std::string> pcFiles = {
        {"DCIM/IMG_9001.jpg", "the PC's own photo"},
        {"C/DCIM/IMG_9002.jpg", "another of the PC's photos"},
        {"phone.ini", "identifier=LINKED\n"},
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& phone)> link;  // phone: the folder of a phone that has C/DCIM/own.jpg
        bool phoneListed;
    };
    const Case cases[] = {
        {"the memory card E is a link", [&](const fs::path& phone) { fs::create_directory_symlink(pc, phone / "E"); },
         true},
        {"a memory e in lower case is a link",
         [&](const fs::path& phone) { fs::create_directory_symlink(pc, phone / "e"); }, true},
        {"a folder on the phone is a link",
         [&](const fs::path& phone) { fs::create_directory_symlink(pc / "DCIM", phone / "C/DCIM/100LINK"); }, true},
        {"the phone's folder is a link",
         [&](const fs::path& phone) {
             fs::remove_all(phone);
             fs::create_directory_symlink(pc, phone);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(pc);
        for (const auto& [rel, data] : pcFiles) WriteFile(pc / rel, data);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        ForgetHistory();
        const fs::path phone = farm_ / "linked";
        fs::remove_all(phone);
        MakePhone("linked", "LINKED");
        WriteFile(phone / "C/DCIM/own.jpg", "the phone's own photo");
        c.link(phone);

        const Result r = Run({"import", "--device", "LINKED", "--delete-after", dest_.string()});
        std::map<std::string, std::string> pcAfter;
        for (const auto& e : fs::recursive_directory_iterator(pc))
            if (e.is_regular_file()) pcAfter[e.path().lexically_relative(pc).generic_string()] = ReadFile(e.path());
        EXPECT_EQ(pcAfter, pcFiles) << r.err;
        for (const auto& [rel, data] : Tree(dest_)) EXPECT_EQ(rel, "C/DCIM/own.jpg") << "copied through a link";
        if (c.phoneListed) {
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(ReadFile(dest_ / "C/DCIM/own.jpg"), "the phone's own photo");
            EXPECT_FALSE(fs::exists(phone / "C/DCIM/own.jpg"));  // the phone's own file moved
        } else {
            EXPECT_EQ(r.exit, 4) << r.err;  // no such phone
        }
    }
}

// A phone file that turned into a FIFO after the listing (a special file on
// a phone is outside input too): its copy can never be read and fails at
// once; it does not hold the move for ever.
TEST_F(ImportSafety, APhoneFileThatBecameAFifoIsUnreadableAndTheMoveGoesOn) {
    const auto phone = Tree(N8());
    // fxhost copies one file and then waits until the hold file goes.
    const fs::path hold = root_ / "hold";
    WriteFile(hold, "");
    const pid_t pid =
        Start({"import", "--device", kN8, "--delete-after", dest_.string()}, {{"FXHOST_TEST_HOLD", hold.string()}});
    ASSERT_TRUE(Eventually([&] { return !Tree(dest_).empty(); }));
    // A file of the first copy's folder or of one above it has been listed, and is not copied yet.
    const fs::path first = fs::path(Tree(dest_).begin()->first).parent_path();
    std::string fifo;
    for (const std::string& rel : kN8Import)
        if (first.generic_string().rfind(fs::path(rel).parent_path().generic_string(), 0) == 0 &&
            !fs::exists(dest_ / rel))
            fifo = rel;
    ASSERT_FALSE(fifo.empty());
    fs::remove(N8() / fifo);
    ASSERT_EQ(::mkfifo((N8() / fifo).c_str(), 0644), 0);
    fs::remove(hold);

    const Result r = Wait(pid);
    EXPECT_EQ(r.exit, 3) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(fs::path(fifo).filename().string()));
    EXPECT_THAT(lines[0], Not(HasSubstr("cannot write")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(N8() / fifo)));
    EXPECT_FALSE(fs::exists(dest_ / fifo));
    EXPECT_EQ(Tree(dest_).size(), kN8Import.size() - 1);
    auto others = phone;
    others.erase(fifo);  // the test's own doing
    ExpectNothingLost(others, N8(), dest_);
}

// Ctrl-C while the phone holds a copy and does not answer: the first asks
// the copy to stop and says so, then one line says that fxhost waits on the
// phone; a second ends fxhost at once with 130, with nothing partial left
// and nothing deleted on the phone.
TEST_F(ImportSafety, CtrlCDuringACopyThePhoneHoldsThenASecondQuitsAtOnce) {
    REQUIRE_FAULT_PLAN();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        fs::remove_all(farm_);
        const fs::path phone = MakePhone("slow", "SLOW");
        WriteFile(phone / "C/DCIM/a.jpg", std::string(200000, 'a'));
        WriteFile(phone / "C/DCIM/b.jpg", "b");
        const auto before = Tree(phone);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        // The first copy grows its phone file by a byte after its first
        // progress report (that is how the test sees it under way), then
        // stalls for an hour; the wait before fxhost says so is none.
        const pid_t pid =
            Start({"import", "--device", "SLOW", "--delete-after", dest_.string()},
                  {{"CONNSIM_FAULTS", "grow,318,1,1; stall,318,1,3600000"}, {"FXHOST_TEST_CANCEL_WAIT_MS", "0"}});
        ASSERT_TRUE(Eventually([&] { return fs::file_size(phone / "C/DCIM/a.jpg") == 200001; }));
        ::kill(pid, signal);
        const auto said = [&](const char* text) { return ReadFile(root_ / "err").find(text) != std::string::npos; };
        ASSERT_TRUE(Eventually([&] { return said("asking the phone to stop the copy"); })) << ReadFile(root_ / "err");
        ASSERT_TRUE(Eventually([&] { return said("waiting for the phone"); })) << ReadFile(root_ / "err");
        ::kill(pid, signal);
        const Result r = Wait(pid);
        EXPECT_EQ(r.exit, 130) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 3u) << r.err;
        EXPECT_THAT(r.err, HasSubstr("stopped at once"));
        // No partial file of fxhost's anywhere in DEST, its own folder included.
        for (const auto& e : fs::recursive_directory_iterator(dest_))
            EXPECT_FALSE(IsPartial(e.path().filename().string())) << e.path();
        EXPECT_TRUE(Tree(dest_).empty());
        auto after = Tree(phone);
        after["C/DCIM/a.jpg"].pop_back();  // the byte the fault plan added
        EXPECT_EQ(after, before);
    }
}

// A folder of more files than one batch: each batch finds its files in the
// folder's listing among all the others, one batch also holds the files of a
// second folder, and only a file that changed after its second read stays.
TEST_F(ImportSafety, AMoveOfAFolderLargerThanABatchChecksEachFileInItsListing) {
    constexpr int kBig = 2050;  // a batch is 2,048 files: the second holds two of these and the next folder's two
    struct Case {
        const char* what;
        // Ordinal 318 is a copy (this phone has no profile to read): 1-2048 the
        // first batch, 2049-4096 their rereads, 4097-4100 the second batch,
        // 4101-4104 their rereads.
        const char* plan;
        int exit;
        std::set<std::string> kept;
    } const cases[] = {
        {"nothing changes", "", 0, {}},
        {"the last file grows during its reread", "grow,318,4104,10", 3, {"C/DCIM/101MORE/IMG_2.jpg"}},
        {"a file of the big folder grows during its reread", "grow,318,4102,10", 3, {"C/DCIM/100BIG/IMG_2049.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.plan && !FaultPlanWorks()) continue;
        fs::remove_all(farm_ / "big");
        const fs::path phone = MakePhone("big", "BIG-1");
        for (int i = 0; i < kBig; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            WriteFile(phone / "C/DCIM/100BIG" / name, "big " + std::to_string(i));
        }
        WriteFile(phone / "C/DCIM/101MORE/IMG_1.jpg", "more 1");
        WriteFile(phone / "C/DCIM/101MORE/IMG_2.jpg", "more 2");
        const auto before = Tree(phone);
        fs::remove_all(dest_);
        ForgetHistory();
        std::map<std::string, std::string> env;
        if (*c.plan) env["CONNSIM_FAULTS"] = c.plan;
        const Result r = Run({"import", "--device", "BIG-1", "--delete-after", dest_.string()}, env);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        std::set<std::string> kept;
        for (const auto& [rel, data] : Tree(phone))
            if (rel != "phone.ini") kept.insert(rel);
        EXPECT_EQ(kept, c.kept) << r.err;
        if (!c.kept.empty()) {
            EXPECT_THAT(r.err, HasSubstr("changed during its copy; kept on the phone"));
        }
        // Every file once, but phone.ini and a file that changed after its copy.
        EXPECT_EQ(Tree(dest_).size(), before.size() - 1 - c.kept.size());
        ExpectNothingLost(before, phone, dest_);
    }
}

// A folder that cannot be listed again before the deletes keeps its own files
// on the phone, with the reason; the other folders of the batch are moved.
TEST_F(ImportSafety, AFolderThatCannotBeListedAgainKeepsOnlyItsFiles) {
    REQUIRE_FAULT_PLAN();
    const auto phone = Tree(N8());
    const auto move = [&](int nth) {
        fs::remove_all(N8());
        fs::copy(FXHOST_DEMO_SOURCE "/zuvud-n8", N8(), fs::copy_options::recursive);
        fs::remove_all(dest_);
        ForgetHistory();
        return Run({"import", "--device", kN8, "--delete-after", dest_.string()},
                   {{"CONNSIM_FAULTS", "fail,308," + std::to_string(nth) + ",0x80000006"}});
    };
    // Ordinal 308 begins a search: the walk's come first, then those of the
    // verification, one a folder of the batch, in the order of their paths.
    Result r;
    int nth = 1;
    for (; nth <= 40; ++nth)
        if ((r = move(nth)).err.find("cannot be listed again") != std::string::npos) break;
    ASSERT_LE(nth, 40) << "no listing of the verification failed";
    EXPECT_EQ(r.exit, 3) << r.err;
    const std::string folder = "C/Data/Images/";  // the first in the order of paths
    for (const std::string& rel : kN8Import) {
        const bool inFolder = rel.rfind(folder, 0) == 0 && rel.find('/', folder.size()) == std::string::npos;
        EXPECT_EQ(fs::exists(N8() / rel), inFolder) << rel << "\n" << r.err;
    }
    for (const std::string& line : Lines(r.err))
        EXPECT_THAT(line, HasSubstr("C:\\Data\\Images cannot be listed again")) << r.err;
    ExpectNothingLost(phone, N8(), dest_);
}
