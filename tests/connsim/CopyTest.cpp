// Copies both ways and delete: where the file lands, the option bits, the
// library codes, progress and cancel, and that no partial file is left.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

using namespace std::chrono;

// Repeatable content in which a misplaced block shows. The letters repeat every 26 bytes, and i /
// 251 moves the sequence on by one letter at every 251st byte: byte 250 is 'i', and byte 251 is
// 'q' where the plain sequence would give 'p'.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Looks at the folder itself and not below it. The folder must exist, since the iterator throws
// otherwise.
bool HasPartial(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part") return true;
    return false;
}

// Nothing in the folder but temporary files (an unnamed file shows none).
bool OnlyPartials(const fs::path& folder) {
    // An empty folder passes, which is the case when the copy goes to an unnamed file. A finished
    // target or any other entry fails it.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() != ".part") return false;
    return true;
}

// Copies and deletes run against one phone with a picture in C:\Data and an empty memory E. The
// phone is already open as fs_, and FileEvents records what its file routine is told; tests that
// want to watch or cancel a copy hand FileEvents their own answer function. Results are checked on
// disk under phone_ and pc_, not just by return code.
class CopyTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        data_ = phone_ / "C" / "Data";
        WriteFile(data_ / "a.jpg", "phone picture");
        fs::create_directories(phone_ / "E");
        // The farm is laid out first, so the phone is there when the simulator starts.
        Init();
        fs_ = Open("phone");
        // The recorder is one object shared by the tests, so events of an earlier one are dropped
        // before the routine is registered.
        FileEvents::Get().Reset();
        ASSERT_EQ(0u, ConnAPI_302(fs_, 0, &FileEvents::Routine));
    }
    void TearDown() override {
        // Tests install lambdas that hold references to their own locals; they must be gone from
        // the shared recorder once the test has returned.
        FileEvents::Get().Reset();
        SimFixture::TearDown();
    }
    fs::path phone_, data_;
    uint32_t fs_ = 0;
};

TEST_F(CopyTest, ToThePcTargetIsAFolderOrAFileByItsDot) {
    fs::create_directories(pc_ / "My.Pictures" / "Out");
    fs::create_directories(pc_ / "NoDot");
    WriteFile(pc_ / "obex1A2B.tmp", "");
    struct Case {
        std::string target;
        uint32_t result;
        fs::path lands;  // relative to pc_, empty when nothing is written
    };
    // A target that is an existing folder takes the file under its own name, dot or not. Otherwise
    // a dot in the last part makes it a file name, and a last part without one is taken for a
    // folder that has to exist: "Missing" gives kNotFound and creates nothing. Dots in parent
    // folders don't count.
    const Case cases[] = {
        {pc_.string() + "/", 0, "a.jpg"},
        {(pc_ / "NoDot").string(), 0, "NoDot/a.jpg"},
        {(pc_ / "obex1A2B.tmp").string(), 0, "obex1A2B.tmp"},  // an existing empty file is replaced
        {(pc_ / "named.jpg").string(), 0, "named.jpg"},
        {(pc_ / "My.Pictures" / "Out").string(), 0, "My.Pictures/Out/a.jpg"},  // the dot is in a parent
        {(pc_ / "My.Pictures").string(), 0, "My.Pictures/a.jpg"},              // a folder of that name
        {(pc_ / "Missing").string(), kNotFound, ""},
        {(pc_ / "Missing" / "x.jpg").string(), kNotFound, ""},
        {(pc_ / "NoDot" / "").string() + "Deeper/", kNotFound, ""},
        {"", kNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        if (!c.lands.empty()) fs::remove(pc_ / c.lands);
        EXPECT_EQ(c.result, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", c.target));
        if (!c.lands.empty()) {
            EXPECT_EQ("phone picture", ReadFile(pc_ / c.lands));
        }
    }
    EXPECT_FALSE(HasPartial(pc_));
}

// The folder a dotted name stands for is found when the name is taken (or
// its parent refuses the file): the copy then goes into it all the same.
TEST_F(CopyTest, ToThePcADottedFolderTakesTheFileWhereverItStands) {
    fs::create_directories(pc_ / "open" / "Holiday.2024");
    fs::create_directories(pc_ / "locked" / "Trip.2025");
    // The parent refuses new files while the folder inside it still takes them, so a copy that
    // first tries the parent must not stop at that refusal.
    MakeReadOnly(pc_ / "locked");
    for (const fs::path& target : {pc_ / "open" / "Holiday.2024", pc_ / "locked" / "Trip.2025"}) {
        SCOPED_TRACE(target.string());
        EXPECT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", target.string()));
        EXPECT_EQ("phone picture", ReadFile(target / "a.jpg"));
        // The names are compared as well as the content, so a leftover temporary file would fail
        // here.
        EXPECT_EQ((std::vector<std::string>{"a.jpg"}), Names(target));
    }
    EXPECT_EQ((std::vector<std::string>{"Trip.2025"}), Names(pc_ / "locked"));
    EXPECT_EQ((std::vector<std::string>{"Holiday.2024"}), Names(pc_ / "open"));
}

TEST_F(CopyTest, ToThePcKeepsTheTimeStamp) {
    // Whole seconds, so a file system with coarse time stamps can still hold it, and far enough
    // back not to be mistaken for the time of the copy.
    const auto stamp = file_clock::from_sys(sys_seconds{seconds{1577934245}});
    fs::last_write_time(data_ / "a.jpg", stamp);
    ASSERT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_EQ(stamp, fs::last_write_time(pc_ / "a.jpg"));
}

TEST_F(CopyTest, ToThePcRefusals) {
    fs::create_directories(pc_ / "locked");
    MakeReadOnly(pc_ / "locked");
    WriteFile(pc_ / "ro.jpg", "keep");
    MakeReadOnly(pc_ / "ro.jpg");
    // A folder that already bears the name the copied file would get.
    fs::create_directories(pc_ / "clash" / "a.jpg");
    struct Case {
        const char* label;
        std::string file, folder, target;
        uint32_t options, result;
    };
    // The escaping rows point at things that exist: from C, two steps up is the farm, where
    // p\phone.ini is a real file, and Data\a.jpg is the picture itself. They have to be refused
    // for the form of the path, not because nothing is found.
    const Case cases[] = {
        {"source missing", "b.jpg", "\\\\C:\\Data\\", pc_.string() + "/", kToPc, kNotFound},
        {"source is a folder", "Data", "\\\\C:\\", pc_.string() + "/", kToPc, kNotFound},
        {"source folder escapes", "p\\phone.ini", "\\\\C:\\..\\..\\", pc_.string() + "/", kToPc, kNotFound},
        {"file name escapes", "..", "\\\\C:\\Data\\", pc_.string() + "/", kToPc, kNotFound},
        {"file name with a separator", "Data\\a.jpg", "\\\\C:\\", pc_.string() + "/", kToPc, kNotFound},
        {"top level", "a.jpg", "\\\\", pc_.string() + "/", kToPc, kNotFound},
        {"read-only folder", "a.jpg", "\\\\C:\\Data\\", (pc_ / "locked").string() + "/", kToPc, kFolderReadOnly},
        {"read-only file", "a.jpg", "\\\\C:\\Data\\", (pc_ / "ro.jpg").string(), kToPc, kFileReadOnly},
        {"a folder has the name", "a.jpg", "\\\\C:\\Data\\", (pc_ / "clash").string() + "/", kToPc, kTargetIsFolder},
        {"no direction", "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/", 0, kInvalidArgument},
    };
    // Marking a folder read-only does not take everywhere. Where it did not, the row that depends
    // on it is skipped, as is the check that the folder stayed empty.
    const bool lockedFolder = IsMarkedReadOnly(pc_ / "locked");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.result == kFolderReadOnly && !lockedFolder) continue;
        EXPECT_EQ(c.result, Copy(fs_, c.options, c.file, c.folder, c.target));
    }
    if (lockedFolder) {
        EXPECT_TRUE(fs::is_empty(pc_ / "locked"));
    }
    EXPECT_EQ("keep", ReadFile(pc_ / "ro.jpg"));
    // No refused copy may leave a file behind, temporary ones included.
    EXPECT_EQ((std::vector<std::string>{"clash", "locked", "ro.jpg"}), Names(pc_));
    EXPECT_TRUE(fs::is_empty(pc_ / "clash" / "a.jpg"));
    EXPECT_EQ(kInvalidArgument, ConnAPI_318(fs_, kToPc, nullptr, nullptr, nullptr));
}

TEST_F(CopyTest, ToThePhoneIntoAFolderOrUnderANewName) {
    WriteFile(pc_ / "in.jpg", "pc picture");
    fs::create_directories(phone_ / "C" / "My.Folder");
    struct Case {
        std::string target;
        fs::path lands;
    };
    const Case cases[] = {
        {"\\\\C:\\Data\\", "C/Data/in.jpg"},
        {"\\\\C:\\Data", "C/Data/in.jpg"},
        {"\\\\E:\\", "E/in.jpg"},
        {"\\\\C:\\Data\\renamed.jpg", "C/Data/renamed.jpg"},
        {"\\\\C:\\My.Folder", "C/My.Folder/in.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Several rows land on the same file, such as Data with and without the last backslash.
        // Without the removal the second would be refused with kTargetExists, since no replace or
        // keep-both bit is set.
        fs::remove(phone_ / c.lands);
        EXPECT_EQ(0u, Copy(fs_, kToPhone, "in.jpg", pc_.string(), c.target));
        EXPECT_EQ("pc picture", ReadFile(phone_ / c.lands));
    }
    EXPECT_FALSE(HasPartial(data_));
}

TEST_F(CopyTest, ToThePhoneWhenTheTargetExists) {
    WriteFile(pc_ / "a.jpg", "new");
    struct Case {
        const char* label;
        uint32_t options;
        std::vector<std::string> present;  // before the copy, in C/Data
        uint32_t result;
        std::string file;  // where "new" landed
    };
    // Keep both takes the first free number: with a.jpg and a (1).jpg present the new file becomes
    // a (2).jpg. It wins over replace when both bits are set, and has no effect when the name is
    // free. With both direction bits set the copy goes to the phone.
    const Case cases[] = {
        {"no bits: refused", kToPhone, {"a.jpg"}, kTargetExists, ""},
        {"replace", kToPhone | kReplace, {"a.jpg"}, 0, "a.jpg"},
        {"keep both", kToPhone | kKeepBoth, {"a.jpg"}, 0, "a (1).jpg"},
        {"keep both, next number", kToPhone | kKeepBoth, {"a.jpg", "a (1).jpg"}, 0, "a (2).jpg"},
        {"both bits keep both", kToPhone | kKeepBoth | kReplace, {"a.jpg"}, 0, "a (1).jpg"},
        {"keep both without a clash", kToPhone | kKeepBoth, {}, 0, "a.jpg"},
        {"the bits of a copy to the PC do not matter", kToPhone | kToPc, {}, 0, "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row starts from an empty folder, as the numbered names depend on exactly what is
        // there.
        fs::remove_all(data_);
        fs::create_directories(data_);
        for (const auto& name : c.present) WriteFile(data_ / name, "old");
        EXPECT_EQ(c.result, Copy(fs_, c.options, "a.jpg", pc_.string(), "\\\\C:\\Data\\"));
        if (!c.file.empty()) {
            EXPECT_EQ("new", ReadFile(data_ / c.file));
        }
        // Everything present before must be untouched, except the file that was replaced. In the
        // refused row file is empty, so a.jpg is checked too.
        for (const auto& name : c.present) {
            if (name != c.file) {
                EXPECT_EQ("old", ReadFile(data_ / name)) << name;
            }
        }
        EXPECT_FALSE(HasPartial(data_));
    }
}

TEST_F(CopyTest, ToThePhoneWhenAFolderHasTheName) {
    WriteFile(pc_ / "a.jpg", "new");
    fs::remove(data_ / "a.jpg");
    fs::create_directories(data_ / "a.jpg");
    EXPECT_EQ(kTargetIsFolder, Copy(fs_, kToPhone, "a.jpg", pc_.string(), "\\\\C:\\Data\\"));
    // The replace bit covers files and never removes a folder. For keep both a folder counts as a
    // taken name like any other, hence a (1).jpg below.
    EXPECT_EQ(kTargetIsFolder, Copy(fs_, kToPhone | kReplace, "a.jpg", pc_.string(), "\\\\C:\\Data\\"));
    EXPECT_EQ(0u, Copy(fs_, kToPhone | kKeepBoth, "a.jpg", pc_.string(), "\\\\C:\\Data\\"));
    EXPECT_EQ("new", ReadFile(data_ / "a (1).jpg"));
}

TEST_F(CopyTest, ToThePhoneRefusals) {
    WriteFile(pc_ / "in.jpg", "pc");
    fs::create_directories(data_ / "Locked");
    MakeReadOnly(data_ / "Locked");
    MakeReadOnly(data_ / "a.jpg");
    struct Case {
        const char* label;
        std::string file, target;
        uint32_t options, result;
    };
    // Trouble with the PC file gives kSourceNotFound, while a bad place on the phone gives
    // kNotFound, so the caller can tell which side is at fault.
    const Case cases[] = {
        {"PC file missing", "none.jpg", "\\\\C:\\Data\\", kToPhone, kSourceNotFound},
        {"PC file name is a path", "../in.jpg", "\\\\C:\\Data\\", kToPhone, kSourceNotFound},
        {"target folder missing", "in.jpg", "\\\\C:\\Missing\\", kToPhone, kNotFound},
        {"memory missing", "in.jpg", "\\\\D:\\", kToPhone, kNotFound},
        {"top level", "in.jpg", "\\\\", kToPhone, kNotFound},
        {"target escapes", "in.jpg", "\\\\C:\\..\\..\\", kToPhone, kNotFound},
        {"target file name escapes", "in.jpg", "\\\\C:\\Data\\..", kToPhone, kNotFound},
        {"read-only folder", "in.jpg", "\\\\C:\\Data\\Locked\\", kToPhone, kFolderReadOnly},
        {"read-only file replaced", "in.jpg", "\\\\C:\\Data\\a.jpg", kToPhone | kReplace, kFileReadOnly},
    };
    const bool lockedFolder = IsMarkedReadOnly(data_ / "Locked");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.result == kFolderReadOnly && !lockedFolder) continue;
        EXPECT_EQ(c.result, Copy(fs_, c.options, c.file, pc_.string(), c.target));
    }
    EXPECT_EQ("phone picture", ReadFile(data_ / "a.jpg"));
    if (lockedFolder) {
        EXPECT_TRUE(fs::is_empty(data_ / "Locked"));
    }
    // The escaping targets lead to the phone's folder and to the farm; neither may have gained an
    // entry.
    EXPECT_EQ((std::vector<std::string>{"C", "E", "phone.ini"}), Names(phone_));
    EXPECT_EQ((std::vector<std::string>{"p"}), Names(farm_));
}

TEST_F(CopyTest, QuotaOfThePhone) {
    // SetUp has already started the simulator with a phone.ini without a quota. The reset allows a
    // fresh start with the new file; it also means that the farm has to be set and the phone
    // opened again.
    ConnSim_Reset();
    ConnSim_SetFarm(farm_.string().c_str());
    AddPhone("p", "identifier=phone\nquota=100\n");
    // Its 13 bytes would spoil the sums: 60 + 13 + 30 is 103, and the first copy would already
    // fail.
    fs::remove(data_ / "a.jpg");
    WriteFile(phone_ / "E" / "big.bin", std::string(60, 'x'));
    WriteFile(pc_ / "thirty.bin", std::string(30, 'y'));
    WriteFile(pc_ / "big.bin", std::string(35, 'z'));
    Init();
    fs_ = Open("phone");
    EXPECT_EQ(0u, Copy(fs_, kToPhone, "thirty.bin", pc_.string(), "\\\\C:\\Data\\"));  // 90 of 100
    // 90 + 30 is 120. The quota covers the phone as a whole, as 60 of these bytes are in E and the
    // copy goes to C.
    EXPECT_EQ(kNoSpace, Copy(fs_, kToPhone | kKeepBoth, "thirty.bin", pc_.string(), "\\\\C:\\Data\\"));
    EXPECT_FALSE(fs::exists(data_ / "thirty (1).bin"));
    // Replacing counts the old file's bytes as free: 30 + 35 of 100.
    EXPECT_EQ(0u, Copy(fs_, kToPhone | kReplace, "big.bin", pc_.string(), "\\\\E:\\"));
    // Counted on top of the old file it would have been 90 + 35, or 125, and refused.
    EXPECT_EQ(35u, fs::file_size(phone_ / "E" / "big.bin"));
    EXPECT_FALSE(HasPartial(data_));
}

TEST_F(CopyTest, ProgressSeveralTimesEndingAt100) {
    const std::string content = Pattern(1 << 20);
    WriteFile(data_ / "big.bin", content);
    ASSERT_EQ(0u, Copy(fs_, kToPc, "big.bin", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_EQ(content, ReadFile(pc_ / "big.bin"));
    const auto events = FileEvents::Get().Events();
    ASSERT_FALSE(events.empty());
    // Event 0x100 comes before any progress and carries the file's size in bytes.
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{0x100, 1u << 20}), events.front());
    const auto progress = FileEvents::Get().Progress();
    // Together these ask for a strictly rising series from 0 to 100: sorted, and with no value
    // reported twice. Four reports are the least the cancel test needs for its middle case.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(0u, progress.front());
    EXPECT_EQ(100u, progress.back());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.end(), std::adjacent_find(progress.begin(), progress.end()));

    FileEvents::Get().Reset();
    WriteFile(pc_ / "empty.bin", "");
    ASSERT_EQ(0u, Copy(fs_, kToPhone, "empty.bin", pc_.string(), "\\\\C:\\Data\\"));
    // With no bytes to measure against, an empty file still reports its start and its end.
    EXPECT_EQ((std::vector<uint32_t>{0, 100}), FileEvents::Get().Progress());
    EXPECT_TRUE(fs::exists(data_ / "empty.bin"));
}

TEST_F(CopyTest, TheTargetAppearsOnlyWhenWhole) {
    const std::string content = Pattern(1 << 20);
    WriteFile(data_ / "big.bin", content);
    // Atomic, so the count holds whichever thread the routine is called on.
    std::atomic<int> checks{0};
    FileEvents::Get().Reset([&](uint32_t event, uint32_t value) -> uint32_t {
        // The ends are left out: what matters is the state while part of the content has been
        // written.
        if (event == 0x200 && value > 0 && value < 100) {
            EXPECT_FALSE(fs::exists(pc_ / "big.bin"));
            EXPECT_TRUE(OnlyPartials(pc_));
            ++checks;
        }
        return 0;
    });
    ASSERT_EQ(0u, Copy(fs_, kToPc, "big.bin", "\\\\C:\\Data\\", pc_.string() + "/"));
    // Without this the test would pass if the routine had never been called in mid-copy.
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(content, ReadFile(pc_ / "big.bin"));
    EXPECT_FALSE(HasPartial(pc_));
}

#if !defined(_WIN32)
// A FIFO where a file is expected (a phone's or the PC's) is never opened in
// a way that waits for a writer: a FIFO with none would hold the call, and
// the caller, for ever. It cannot be read, and the call answers at once.
TEST_F(CopyTest, AFifoInAFilesPlaceIsUnreadableAndNothingWaitsOnIt) {
    // Takes the place of any file with that name. The ASSERT leaves just this lambda, so the
    // calling case still goes on to its copy.
    const auto fifo = [](const fs::path& p) {
        std::error_code ec;
        fs::remove(p, ec);
        ASSERT_EQ(0, ::mkfifo(p.c_str(), 0644)) << p;
    };
    struct Case {
        const char* what;
        // Each FIFO is made when its row runs, not when the table is built, so the rows don't
        // disturb one another.
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    const Case cases[] = {
        {"a phone file copied to the PC",
         [&] {
             fifo(data_ / "a.jpg");
             return Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data", pc_.string() + "/");
         },
         0x80000006u},
        {"a phone file reached through another case",
         [&] {
             fifo(data_ / "a.jpg");
             return Copy(fs_, kToPc, "A.JPG", "\\\\C:\\data", pc_.string() + "/");
         },
         0x80000006u},
        {"a PC file copied to the phone",
         [&] {
             fifo(pc_ / "up.jpg");
             return Copy(fs_, kToPhone, "up.jpg", pc_.string(), "\\\\C:\\Data\\");
         },
         kFolderReadOnly},
        {"the phone's capability file",
         [&] {
             fifo(phone_ / "capability.xml");
             ConnObjectRequest request{};
             request.type = ConnAPI_100(Fx(u"x-obex/capability"));
             uint8_t* data = nullptr;
             return ConnAPI_320(fs_, &request, &data, 0, nullptr);
         },
         0x80000005u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.call());
        // Checked after every row: no target, no temporary file and no buffer remains, whichever
        // call was refused.
        EXPECT_FALSE(fs::exists(pc_ / "a.jpg"));
        EXPECT_FALSE(fs::exists(data_ / "up.jpg"));
        EXPECT_FALSE(HasPartial(pc_));
        EXPECT_EQ(0u, ConnSim_OutstandingCount());
    }
}

// Where a file system has no unnamed files the copy goes to a named
// temporary file; every way of committing it, and no leftover.
TEST_F(CopyTest, NamedTemporaryFiles) {
    // Asks for named files even where the file system could do without, so this path is tested on
    // any machine. The checks up to the unsetenv are EXPECTs, apart from this one: an ASSERT would
    // return early and leave the setting to later tests in the process.
    ASSERT_EQ(0, setenv("CONNSIM_UNNAMED_FILES", "0", 1));
    const std::string content = Pattern(1 << 20);
    WriteFile(data_ / "big.bin", content);
    std::atomic<int> partials{0};
    FileEvents::Get().Reset([&](uint32_t event, uint32_t value) -> uint32_t {
        // Counts the reports at which a .part file is visible, which proves that the named path
        // was really taken.
        if (event == 0x200 && value > 0 && value < 100 && HasPartial(pc_)) ++partials;
        return 0;
    });
    EXPECT_EQ(0u, Copy(fs_, kToPc, "big.bin", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_GT(partials.load(), 0);
    WriteFile(pc_ / "old.bin", "old");
    // The commit over an existing file; the copy before it committed to a free name. Those to the
    // phone below cover the refusal and the numbered name.
    EXPECT_EQ(0u, Copy(fs_, kToPc, "big.bin", "\\\\C:\\Data\\", (pc_ / "old.bin").string()));
    EXPECT_EQ(content, ReadFile(pc_ / "big.bin"));
    EXPECT_EQ(content, ReadFile(pc_ / "old.bin"));
    // Refused because big.bin is there and no bit says what to do; the keep-both copy that follows
    // turns the same target into big (1).bin.
    EXPECT_EQ(kTargetExists, Copy(fs_, kToPhone, "old.bin", pc_.string(), "\\\\C:\\Data\\big.bin"));
    EXPECT_EQ(0u, Copy(fs_, kToPhone | kKeepBoth, "old.bin", pc_.string(), "\\\\C:\\Data\\big.bin"));
    EXPECT_EQ(content, ReadFile(data_ / "big (1).bin"));
    EXPECT_FALSE(HasPartial(pc_));
    EXPECT_FALSE(HasPartial(data_));
    unsetenv("CONNSIM_UNNAMED_FILES");
}
#endif

#if defined(_WIN32)
// A live copy closes its temporary file before it renames it; the first copy
// of another process into that folder must not take the file in that moment.
// A file whose writer has ended is a killed copy's, and goes.
TEST_F(CopyTest, TemporaryFilesGoOnlyWhenTheirProcessHasEnded) {
    char live[48], ended[48];
    // The name carries the writer's process id as eight hex digits, followed by an eight-digit
    // number. This one bears the id of the running test, so its writer counts as alive.
    std::snprintf(live, sizeof live, "~connsim-%08lx00000001.part",
                  static_cast<unsigned long>(::GetCurrentProcessId()));
    std::snprintf(ended, sizeof ended, "~connsim-%08lx00000002.part", 0xFFFFFFF0ul);  // no process has this id
    WriteFile(pc_ / live, "finished, not yet renamed");
    WriteFile(pc_ / ended, "killed half way");
    // Any copy into the folder will do; the cleaning up is a side effect of it.
    ASSERT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_EQ((std::vector<std::string>{"a.jpg", live}), Names(pc_));
}
#endif

TEST_F(CopyTest, CancelStopsAndLeavesNothing) {
    const std::string content = Pattern(1 << 20);
    WriteFile(data_ / "big.bin", content);
    WriteFile(pc_ / "big.bin", content);
    // A folder of its own, because pc_ already holds big.bin as the source of the copies to the
    // phone.
    fs::create_directories(pc_ / "out");
    struct Case {
        const char* label;
        uint32_t options;
        // Counting by number fits the early reports; the last one is found by its value, since the
        // number of reports is not fixed.
        int cancelAt;  // 1-based progress report answered with cancel; -1: the one at 100
        fs::path folder;
    };
    const Case cases[] = {
        {"to the PC, first report", kToPc, 1, pc_ / "out"},
        {"to the PC, a middle report", kToPc, 4, pc_ / "out"},
        {"to the PC, at 100", kToPc, -1, pc_ / "out"},
        {"to the phone, first report", kToPhone, 1, phone_ / "E"},
        {"to the phone, a middle report", kToPhone, 4, phone_ / "E"},
        {"to the phone, at 100", kToPhone, -1, phone_ / "E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int reports = 0;
        FileEvents::Get().Reset([&](uint32_t event, uint32_t value) -> uint32_t {
            // The cancel answer to the event that announces the size must be ignored, or the rows
            // for later reports would end too soon.
            if (event != 0x200) return kCancelAnswer;  // not a progress report: no effect
            ++reports;
            return (c.cancelAt < 0 ? value == 100 : reports == c.cancelAt) ? kCancelAnswer : 0;
        });
        const uint32_t r = c.options == kToPc ? Copy(fs_, kToPc, "big.bin", "\\\\C:\\Data\\", (pc_ / "out").string())
                                              : Copy(fs_, kToPhone, "big.bin", pc_.string(), "\\\\E:\\");
        EXPECT_EQ(kCancelled, r);
        // Holds for the cancel at 100 as well: the whole content has been written by then, but the
        // target must not appear until that report has been answered.
        EXPECT_TRUE(fs::is_empty(c.folder));
        // No report may follow the one that was answered with cancel. For the rows at 100 both
        // sides are 0, as no number is known in advance.
        EXPECT_EQ(c.cancelAt < 0 ? 0 : c.cancelAt, c.cancelAt < 0 ? 0 : reports);
    }
    FileEvents::Get().Reset();
    // The same copy without a cancel succeeds with no replace bit, so the cancelled ones have left
    // no big.bin in the way.
    EXPECT_EQ(0u, Copy(fs_, kToPhone, "big.bin", pc_.string(), "\\\\E:\\"));
    EXPECT_EQ(content, ReadFile(phone_ / "E" / "big.bin"));
}

TEST_F(CopyTest, FileRoutinesBelongToTheirFileSystem) {
    // A second handle to the same phone, with no routine registered on it.
    const uint32_t second = Open("phone");
    FileEvents::Get().Reset();
    ASSERT_EQ(0u, Copy(second, kToPc, "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_TRUE(FileEvents::Get().Events().empty());
    // 1 takes the routine off again, where 0 in SetUp put it on. Taking it off twice is an error,
    // and so is a value other than these two.
    EXPECT_EQ(0u, ConnAPI_302(fs_, 1, &FileEvents::Routine));
    EXPECT_EQ(kInvalidArgument, ConnAPI_302(fs_, 1, &FileEvents::Routine));
    EXPECT_EQ(kInvalidArgument, ConnAPI_302(fs_, 2, &FileEvents::Routine));
    // a.jpg is already there from the first copy; towards the PC an existing file is replaced
    // without any bit being set.
    ASSERT_EQ(0u, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_TRUE(FileEvents::Get().Events().empty());
    EXPECT_EQ(0u, ConnSim_FileRoutineCount());
}

TEST_F(CopyTest, Delete) {
    fs::create_directories(data_ / "Sub");
    fs::create_directories(data_ / "Locked");
    WriteFile(data_ / "Locked" / "in.jpg", "x");
    MakeReadOnly(data_ / "Locked");
    WriteFile(data_ / "ro.jpg", "x");
    MakeReadOnly(data_ / "ro.jpg");
    struct Case {
        const char* label;
        std::string file, folder;
        uint32_t result;
    };
    // The last two rows belong together and in this order: the first deletes a.jpg, the second
    // finds it gone. "C:\.." is the phone's own folder, where phone.ini does exist, so that row
    // has to be refused for its path.
    const Case cases[] = {
        {"missing", "b.jpg", "\\\\C:\\Data", kNotFound},
        {"a folder", "Sub", "\\\\C:\\Data", kNotFound},
        {"name escapes", "..", "\\\\C:\\Data\\Sub", kNotFound},
        {"folder escapes", "phone.ini", "\\\\C:\\..", kNotFound},
        {"top level", "C:", "\\\\", kNotFound},
        {"read-only file", "ro.jpg", "\\\\C:\\Data", kFileReadOnly},
        {"read-only folder", "in.jpg", "\\\\C:\\Data\\Locked", kFolderReadOnly},
        {"there", "a.jpg", "\\\\C:\\Data", 0},
        {"gone now", "a.jpg", "\\\\C:\\Data", kNotFound},
    };
    const bool lockedFolder = IsMarkedReadOnly(data_ / "Locked");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.result == kFolderReadOnly && !lockedFolder) continue;
        EXPECT_EQ(c.result, Delete(fs_, c.file, c.folder));
    }
    // Of everything in Data, a.jpg alone may be missing.
    EXPECT_EQ((std::vector<std::string>{"Locked", "Sub", "ro.jpg"}), Names(data_));
    EXPECT_TRUE(fs::exists(data_ / "Locked" / "in.jpg"));
    EXPECT_TRUE(fs::exists(phone_ / "phone.ini"));
}

TEST_F(CopyTest, AGonePhoneAnswersNoPhone) {
    const std::u16string id = u"phone";
    // fs_ was opened before this and is not closed, so the calls below arrive with a handle whose
    // phone has left.
    ConnSim_Detach(Fx(id));
    EXPECT_EQ(kNoPhone, Copy(fs_, kToPc, "a.jpg", "\\\\C:\\Data\\", pc_.string() + "/"));
    EXPECT_EQ(kNoPhone, Delete(fs_, "a.jpg", "\\\\C:\\Data"));
    std::vector<ListedEntry> entries;
    EXPECT_EQ(kNoPhone, List(fs_, "\\\\", entries));
    // Back again it is another connection: the old handle stays dead.
    ConnSim_Attach(Fx(id), nullptr, 0, 1);
    EXPECT_EQ(kNoPhone, Delete(fs_, "a.jpg", "\\\\C:\\Data"));
    const uint32_t again = Open("phone");
    // Succeeds only if a.jpg is still there, which shows that the two deletes through the dead
    // handle did nothing.
    EXPECT_EQ(0u, Delete(again, "a.jpg", "\\\\C:\\Data"));
    // A dead handle can still be closed without an error, so callers may clean up in the usual
    // way.
    EXPECT_EQ(0u, ConnAPI_301(fs_));
}

}  // namespace
}  // namespace simtest
