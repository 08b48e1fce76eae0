// The fault plan: its text form (a table of good and bad entries), and each
// form through the library's entry points, set by ConnSim_SetFaultPlan and by
// the environment.
#include <cstdlib>

#include "connsim/FaultPlan.h"
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

using connsim::ParseFaultPlan;

// Sets a variable for the whole process, or removes it when the value is empty, so that tests can
// clean up the same way on both platforms.
void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
    ::_putenv_s(name, value.c_str());  // an empty value removes it
#else
    // setenv with an empty value would leave the variable present but empty, unlike _putenv_s,
    // hence the separate removal.
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}
using connsim::PlanEntry;
using Kind = PlanEntry::Kind;

// A plan text with the entries it must give, in their order. Kinds without a number carry 0 in the
// value, and the kinds that name a path carry 0 in all three numbers.
struct GoodCase {
    const char* text;
    std::vector<std::tuple<Kind, uint32_t, uint32_t, uint64_t>> expected;  // kind, ordinal, nth, value
};

TEST(FaultPlanText, GoodEntries) {
    // Entries are parted by semicolons or line ends, and blank ones are skipped. Numbers may be
    // decimal or hexadecimal with either case of the x: 0x13E is 318.
    const GoodCase cases[] = {
        {"", {}},
        {"  ;  ; ", {}},
        {"fail,318,2,0x80300001", {{Kind::Fail, 318, 2, 0x80300001u}}},
        {" fail , 318 , 0 , 2147483653 ", {{Kind::Fail, 318, 0, 2147483653u}}},
        {"delay,309,1,250;vanish,318,3", {{Kind::Delay, 309, 1, 250}, {Kind::Vanish, 318, 3, 0}}},
        {"grow,318,1,4096\nshrink,0x13E,2,10", {{Kind::Grow, 318, 1, 4096}, {Kind::Shrink, 318, 2, 10}}},
        {"stall,318,3,3600000", {{Kind::Stall, 318, 3, 3600000}}},
        {"fail,10,1,0X80000004", {{Kind::Fail, 10, 1, 0x80000004u}}},
        {"# a comment line\nfail,316,1,5", {{Kind::Fail, 316, 1, 5}}},
        {"unreadable,C:\\Data\\a.jpg", {{Kind::Unreadable, 0, 0, 0}}},
        {"listing,e:\\DCIM,", {{Kind::Listing, 0, 0, 0}}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto plan = ParseFaultPlan(c.text);
        // These two checks stop the test, because the loop below indexes the parsed entries by the
        // expected count.
        ASSERT_EQ("", plan.error);
        ASSERT_EQ(c.expected.size(), plan.entries.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto& [kind, ordinal, nth, value] = c.expected[i];
            EXPECT_EQ(kind, plan.entries[i].kind);
            EXPECT_EQ(ordinal, plan.entries[i].ordinal);
            EXPECT_EQ(nth, plan.entries[i].nth);
            EXPECT_EQ(value, plan.entries[i].value);
        }
    }
}

TEST(FaultPlanText, PathsAndListings) {
    // Covers blanks round the fields, a doubled and a trailing backslash, and a file name with a
    // colon in it. The size is what follows the last colon, so F:odd:name.jpg:4294967295 is the
    // file "odd:name.jpg" with the largest size 32 bits can hold.
    const auto plan = ParseFaultPlan(
        "listing, c:\\Data\\\\Images\\ , D:Sub | F:a.jpg:12 |F:odd:name.jpg:4294967295|D:..;"
        "unreadable,E:\\Photos\\IMG.JPG");
    ASSERT_EQ("", plan.error);
    ASSERT_EQ(2u, plan.entries.size());
    const PlanEntry& listing = plan.entries[0];
    EXPECT_EQ('C', listing.path.drive);
    EXPECT_EQ((std::vector<std::u16string>{u"DATA", u"IMAGES"}), listing.path.names);  // folded, runs collapsed
    // Unlike the path, the entries keep their spelling, since they are what the listing will show.
    // ".." is accepted as an entry's name here, though it is refused inside a path.
    const std::vector<connsim::PlanListingEntry> entries = {{true, u"Sub", 0},
                                                            {false, u"a.jpg", 12},
                                                            {false, u"odd:name.jpg", 4294967295u},
                                                            {true, u"..", 0}};
    EXPECT_EQ(entries, listing.entries);
    // Both sides go through the same folding, so two spellings that differ only in case give equal
    // paths.
    EXPECT_EQ(*connsim::ParsePlanPath("e:\\photos\\img.jpg"), plan.entries[1].path);
}

// A refused text must yield no entries at all and a message that quotes the trouble: the whole
// entry when its number of fields is wrong, or just the field that could not be read.
TEST(FaultPlanText, BadEntriesAreRefusedWholeAndNamed) {
    const struct {
        const char* text;
        const char* named;  // the text the message must quote
    } cases[] = {
        {"fail,318,1", "fail,318,1"},
        {"fail,318,1,2,3", "fail,318,1,2,3"},
        {"fail,381,1,5", "381"},  // no such entry point
        {"fail,318,x,5", "\"x\""},
        {"fail,318,1,0x1FFFFFFFF", "0x1FFFFFFFF"},  // more than 32 bits
        {"fail,318,-1,5", "-1"},
        {"delay,318,1,", "delay,318,1,"},
        {"vanish,318", "vanish,318"},
        {"grow,316,1,10", "grow,316,1,10"},    // only copies change files
        {"stall,308,1,10", "stall,308,1,10"},  // only copies stall half way
        {"stall,318,1,0x100000000", "0x100000000"},
        {"shrink,318,1,ten", "ten"},
        {"listing,C:\\Data", "listing,C:\\Data"},
        {"listing,Data\\Images,F:a:1", "Data\\Images"},  // no drive
        {"listing,C:\\..\\x,F:a:1", "C:\\..\\x"},
        {"listing,C:\\Data,X:a", "X:a"},
        {"listing,C:\\Data,F:a.jpg", "F:a.jpg"},  // size missing
        {"listing,C:\\Data,F:a.jpg:4294967296", "F:a.jpg:4294967296"},
        {"unreadable,", "unreadable,"},
        {"unreadable,\\\\C:\\a", "\\\\C:\\a"},
        {"fial,318,1,5", "fial"},
        {"fail,318,1,5;oops", "oops"},  // one bad entry spoils the plan
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto plan = ParseFaultPlan(c.text);
        // Matters most for the last case, where the good entry ahead of "oops" must not survive.
        EXPECT_TRUE(plan.entries.empty());
        EXPECT_NE(std::string::npos, plan.error.find(c.named)) << plan.error;
    }
}

TEST(FaultPlanText, FromAFile) {
    // The random number keeps test processes running side by side from writing to the same file.
    const fs::path file = fs::temp_directory_path() / ("connsim-plan-" + std::to_string(std::random_device{}()));
    // The comment and the empty line give nothing and the last line holds two entries, so three
    // are expected.
    WriteFile(file, "# faults for the import\n  fail,318,2,0x80300001\n\ndelay,309,0,1 ; vanish,316,1\n");
    auto plan = ParseFaultPlan("@" + file.string());
    EXPECT_EQ("", plan.error);
    EXPECT_EQ(3u, plan.entries.size());

    WriteFile(file, "fail,318,1,1\nfail,318,1\n");
    plan = ParseFaultPlan("@" + file.string());
    // For a plan from a file the message also has to say which line is bad, here the second, which
    // lacks its fourth field.
    EXPECT_NE(std::string::npos, plan.error.find("line 2")) << plan.error;
    // Removed before the last parse on purpose: that one needs a path that no longer exists, and
    // the message must name it.
    fs::remove(file);

    plan = ParseFaultPlan("@" + file.string());
    EXPECT_NE(std::string::npos, plan.error.find(file.string())) << plan.error;
    EXPECT_TRUE(plan.entries.empty());
}

// --- Through the entry points ---------------------------------------------------

class FaultPlanTest : public SimFixture {
protected:
    // Only lays out the phone's files. The library is not initialised here, so that a test can
    // first set the environment and reset the library; each test calls Start() when it is ready.
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        // Large enough to be changed in size while it is being copied, where b.jpg has just three
        // bytes.
        WriteFile(phone_ / "C" / "Data" / "Images" / "a.jpg", std::string(200000, 'a'));
        WriteFile(phone_ / "C" / "Data" / "Images" / "b.jpg", "bee");
        fs::create_directories(phone_ / "C" / "Data" / "Images" / "Sub");
    }
    // The variable belongs to the process and outlives the test; if it stayed set, a later
    // ConnSim_Reset would read this test's plan.
    void TearDown() override {
        SetEnv("CONNSIM_FAULTS", "");
        SimFixture::TearDown();
    }
    void Start() {
        Init();
        fs_ = Open("phone");
    }
    fs::path phone_;
    // Zero until Start() has run, so calls that need the phone must come after it.
    uint32_t fs_ = 0;
};

// Each entry counts the calls of its own ordinal: 318 is the copy, 316 the delete and 308 the
// start of a listing. The second of the three copies fails, and the third listing finds the phone
// gone.
TEST_F(FaultPlanTest, FailDelayAndVanishByOrdinal) {
    Start();
    ASSERT_EQ(1, ConnSim_SetFaultPlan("fail,318,2,0x80300001; delay,316,1,1; vanish,308,3"));
    EXPECT_EQ(0u, Copy(fs_, kToPc, "b.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
    EXPECT_EQ(kNoSpace, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
    EXPECT_FALSE(fs::exists(pc_ / "a.jpg"));  // a failed call does nothing
    // The same copy as the one that failed, now the third call, so the entry for call 2 no longer
    // applies.
    EXPECT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
    EXPECT_EQ(0u, Delete(fs_, "b.jpg", "\\\\C:\\Data\\Images"));  // delayed, then done
    EXPECT_FALSE(fs::exists(phone_ / "C" / "Data" / "Images" / "b.jpg"));
    std::vector<ListedEntry> listed;
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_EQ(kNoPhone, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_EQ(kNoPhone, List(fs_, "\\\\C:\\Data", listed));  // gone for good
}

// A listing entry names a folder but no phone, so it holds for both phones here, and its path
// matches without regard to case.
TEST_F(FaultPlanTest, ListingReplacesOneFolderOnEveryPhoneIgnoringCase) {
    AddPhone("q", "identifier=other\n");
    Start();
    ASSERT_EQ(1, ConnSim_SetFaultPlan("listing,c:\\DATA\\images,D:Deep|F:x.jpg:7|F:y.mp4:4294967295"));
    const std::vector<ListedEntry> replaced = {{true, "Deep", 0, 0},
                                               {false, "x.jpg", 7, 0},
                                               {false, "y.mp4", 4294967295u, 0}};
    std::vector<ListedEntry> listed;
    // The second phone has no such folder on disk, so its listing can come only from the plan.
    for (uint32_t fs : {fs_, Open("other")}) {
        EXPECT_EQ(0u, List(fs, "\\\\C:\\Data\\Images\\", listed));
        EXPECT_EQ(replaced, listed);
    }
    // Other folders come from the disk.
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("Images", listed[0].name);
    // An empty list of entries is an empty folder.
    ASSERT_EQ(1, ConnSim_SetFaultPlan("listing,C:\\Data,"));
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_TRUE(listed.empty());
}

// Sizes are traced through two copies of one file: 200000 grows to 201000 during the first, then
// loses 150000 during the second, which leaves 51000.
TEST_F(FaultPlanTest, GrowAndShrinkTheFileDuringItsCopy) {
    Start();
    const fs::path source = phone_ / "C" / "Data" / "Images" / "a.jpg";
    ASSERT_EQ(1, ConnSim_SetFaultPlan("grow,318,1,1000"));
    EXPECT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\Images\\", (pc_ / "grown.jpg").string()));
    EXPECT_EQ(201000u, fs::file_size(source));
    EXPECT_EQ(200000u, fs::file_size(pc_ / "grown.jpg"));  // the size it had when the copy began

    // Counting starts again with each plan that is set, so this means the next copy although one
    // has been made already.
    ASSERT_EQ(1, ConnSim_SetFaultPlan("shrink,318,1,150000"));
    EXPECT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\Images\\", (pc_ / "shrunk.jpg").string()));
    EXPECT_EQ(51000u, fs::file_size(source));
    // How much was read before the cut is left open: the copy holds at least what remains of the
    // source, and less than the 200000 bytes it had at the start. The call itself still reports
    // success.
    EXPECT_GE(fs::file_size(pc_ / "shrunk.jpg"), 51000u);
    EXPECT_LT(fs::file_size(pc_ / "shrunk.jpg"), 200000u);

    // Copies to the phone are not changed.
    WriteFile(pc_ / "up.jpg", "up");
    // The 0 selects each copy that follows, so the copy to the phone cannot escape the entry by
    // its number; it is spared for its direction.
    ASSERT_EQ(1, ConnSim_SetFaultPlan("grow,318,0,10"));
    EXPECT_EQ(0u, Copy(fs_, kToPhone, "up.jpg", pc_.string(), "\\\\C:\\Data\\"));
    EXPECT_EQ(2u, fs::file_size(pc_ / "up.jpg"));
}

// File permissions would not stop a test run as root, so the plan makes the library itself refuse
// to read.
TEST_F(FaultPlanTest, UnreadableFolderAndFileEvenForRoot) {
    Start();
    ASSERT_EQ(1, ConnSim_SetFaultPlan("unreadable,C:\\data\\images;unreadable,C:\\Data\\Images\\B.JPG"));
    std::vector<ListedEntry> listed;
    const uint32_t listing = List(fs_, "\\\\C:\\Data\\Images", listed);
    EXPECT_NE(0u, listing);
    // This code would pass for an empty folder, and a caller would then take the pictures as gone.
    EXPECT_NE(kFindNoMore, listing);
    const uint32_t copy = Copy(fs_, kToPc, "b.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/");
    EXPECT_NE(0u, copy);
    for (uint32_t writeCode : {kFileReadOnly, kFolderReadOnly}) {
        EXPECT_NE(writeCode, listing);
        EXPECT_NE(writeCode, copy);  // not blamed on the PC folder
    }
    EXPECT_FALSE(fs::exists(pc_ / "b.jpg"));
    // An unreadable folder refuses to be listed, but files inside it can still be copied unless
    // they have an entry of their own.
    EXPECT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
    ConnSim_ClearFaults();
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data\\Images", listed));
}

TEST_F(FaultPlanTest, FromTheEnvironmentCountedFromTheLoad) {
    // Has to be set before the reset, which is when the variable is read.
    SetEnv("CONNSIM_FAULTS", "fail,202,2,0x80001234;listing,C:\\Data,F:only.jpg:1");
    ConnSim_Reset();  // a freshly loaded library reads the environment
    // The farm is given again after the reset and before Start(), which has to find the phone in
    // it.
    ConnSim_SetFarm(farm_.string().c_str());
    Start();
    uint32_t count = 0;
    // Calls count from the load and not from Init(), so this is the first ConnAPI_202 only as long
    // as Start() makes none.
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));
    EXPECT_EQ(0x80001234u, ConnAPI_202(manager_, &count));
    EXPECT_EQ(0u, ConnAPI_202(manager_, &count));
    std::vector<ListedEntry> listed;
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_EQ((std::vector<ListedEntry>{{false, "only.jpg", 1, 0}}), listed);

    // Control calls add to the environment's plan; clearing drops both.
    ConnSim_FailCall(202, 1, 0x80005678u);
    EXPECT_EQ(0x80005678u, ConnAPI_202(manager_, &count));
    ConnSim_ClearFaults();
    // The folder is read from the disk again, which shows that the clearing took the environment's
    // listing too and not just the code set by ConnSim_FailCall.
    EXPECT_EQ(0u, List(fs_, "\\\\C:\\Data", listed));
    EXPECT_EQ(1u, listed.size());
    EXPECT_EQ("Images", listed[0].name);
}

// One misspelt entry makes the whole plan bad. The library then reports it once and refuses to
// initialise, so that a run does not go on without the faults it was meant to have.
TEST_F(FaultPlanTest, AMalformedPlanIsABrokenLibrary) {
    SetEnv("CONNSIM_FAULTS", "fail,318,1,0x80300001;dealy,318,1,5");
    // Capturing has to begin before the reset, since the message is written while the plan is
    // read.
    testing::internal::CaptureStderr();
    ConnSim_Reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("CONNSIM_FAULTS")) << err;
    EXPECT_NE(std::string::npos, err.find("dealy,318,1,5")) << err;
    // Exactly one line end, so the report is a single line.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    ConnSim_SetFarm(farm_.string().c_str());
    EXPECT_NE(0u, ConnAPI_10(10, 0, 0));
    uint32_t manager = 0;
    EXPECT_EQ(kNotInitialised, ConnAPI_200(&manager));

    // A bad plan set through the control interface is refused and changes nothing.
    SetEnv("CONNSIM_FAULTS", "");
    // With the variable gone, the reset gives a library that can be initialised again.
    ConnSim_Reset();
    ConnSim_SetFarm(farm_.string().c_str());
    Start();
    // Applies to each later delete, so the last check of this test can tell whether the refused
    // plan has displaced it.
    ASSERT_EQ(1, ConnSim_SetFaultPlan("fail,316,0,0x80400007"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ConnSim_SetFaultPlan("fail,316,0"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("fail,316,0"));
    EXPECT_EQ(kFileReadOnly, Delete(fs_, "b.jpg", "\\\\C:\\Data\\Images"));
}

// The same file is copied twice, so nothing but the call count can account for the second result.
// The '@' makes the rest of the variable the path of a plan file.
TEST_F(FaultPlanTest, PlanFileFromTheEnvironment) {
    const fs::path file = root_ / "plan.txt";
    WriteFile(file, "# the second copy fails\nfail,318,2,0x80300001\n");
    SetEnv("CONNSIM_FAULTS", "@" + file.string());
    ConnSim_Reset();
    ConnSim_SetFarm(farm_.string().c_str());
    Start();
    EXPECT_EQ(0u, Copy(fs_, kToPc, "b.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
    EXPECT_EQ(kNoSpace, Copy(fs_, kToPc, "b.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"));
}

}  // namespace
}  // namespace simtest
