// The behaviours of the connectivity library the plug-in relies on, as one
// table of cases for every implementation.
#include <fcntl.h>

#include "tests/contract/ContractFixture.h"

namespace contract {
namespace {

TEST_F(Contract, ListingGivesMemoriesThenFoldersBeforeFilesInNameOrderWithSizesAndTimes) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Data" / "y.jpg", "yy");
    WriteFile(c / "Data" / "x.jpg", "xxx");
    fs::create_directories(c / "Data" / "B");
    fs::create_directories(c / "Data" / "A");
    const uint32_t fs = Open("alpha");
    std::vector<Entry> top;
    ASSERT_EQ(0u, List(fs, "\\\\", top));
    ASSERT_FALSE(top.empty());
    EXPECT_TRUE(top[0].folder);
    EXPECT_EQ("C:", top[0].name);

    std::vector<Entry> data;
    ASSERT_EQ(0u, List(fs, "\\\\C:\\Data", data));
    const std::vector<Entry> expected = {{true, "A", 0, data[0].modified},
                                         {true, "B", 0, data[1].modified},
                                         {false, "x.jpg", 3, FileTimeOf(c / "Data" / "x.jpg")},
                                         {false, "y.jpg", 2, FileTimeOf(c / "Data" / "y.jpg")}};
    EXPECT_EQ(expected, data);
    // The same folder through a trailing backslash and a doubled one.
    std::vector<Entry> again;
    ASSERT_EQ(0u, List(fs, "\\\\C:\\\\Data\\", again));
    EXPECT_EQ(data, again);
}

TEST_F(Contract, ListingEndsEmptyFoldersAndRefusesPathsThatAreNotLibraryPaths) {
    const fs::path c = MakeDevice("alpha");
    fs::create_directories(c / "Empty");
    const uint32_t fs = Open("alpha");
    std::vector<Entry> entries;
    EXPECT_EQ(0u, List(fs, "\\\\C:\\Empty", entries));
    EXPECT_TRUE(entries.empty());
    for (const char* path : {"C:\\Empty", "\\\\\\C:\\Empty", "\\\\C:\\..\\Empty", "\\\\C:\\Missing", "\\\\Q:\\"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(0u, List(fs, path, entries));
    }
}

TEST_F(Contract, AFileOf4GiBAndMoreIsListedWithTheLow32BitsOfItsSize) {
    const fs::path c = MakeDevice("alpha");
    const fs::path big = c / "big.mp4";
    WriteFile(big, "");
    fs::resize_file(big, (uint64_t{1} << 32) + 5);  // sparse: costs no disk
    const uint32_t fs = Open("alpha");
    std::vector<Entry> entries;
    ASSERT_EQ(0u, List(fs, "\\\\C:", entries));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(5u, entries[0].size);
}

TEST_F(Contract, NonMediaFilesAreListedLikeAnyOther) {
    // The device profile (an .xml file) is one of them. libgphoto2's
    // Directory Browse driver shows only files of the media types it knows.
    const Expectation expectation{{Kind::Gphoto2}};
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Data" / "NEF" / "NEFConfig.xml", "<nef-config/>");
    const uint32_t fs = Open("alpha");
    std::vector<Entry> entries;
    ASSERT_EQ(0u, List(fs, "\\\\C:\\Data\\NEF", entries));
    const bool listed = entries.size() == 1 && entries[0].name == "NEFConfig.xml";
    EXPECT_EQ(!expectation.Fails(), listed) << (expectation.Fails() ? "now passes: take the expected failure off" : "");
}

TEST_F(Contract, CopyToThePcWritesTheBytesWithTheDeviceTimeForEachTargetForm) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Data" / "a.jpg", "photo bytes");
    const uint32_t fs = Open("alpha");
    struct Case {
        const char* target;  // below the PC folder
        const char* written;
        bool there;  // a file of that name is there already, made empty as a unique-name service does
    } cases[] = {
        {"/", "a.jpg", false},                     // a folder, by its separator
        {"", "a.jpg", false},                      // a folder that exists
        {"/obex1A2B.tmp", "obex1A2B.tmp", false},  // a file's full name
        {"/obex1A2C.tmp", "obex1A2C.tmp", true},   // and replaced
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        const fs::path folder = pc_ / ("t" + std::to_string(&k - cases));
        fs::create_directories(folder);
        if (k.there) WriteFile(folder / k.written, "");
        ASSERT_EQ(0u, Copy(fs, kToPc, "a.jpg", "\\\\C:\\Data\\", folder.string() + k.target));
        EXPECT_EQ(std::set<std::string>{k.written}, Names(folder));
        EXPECT_EQ("photo bytes", ReadFile(folder / k.written));
        EXPECT_EQ(FileTimeOf(c / "Data" / "a.jpg"), FileTimeOf(folder / k.written));
    }
}

TEST_F(Contract, CopyToThePcFailsWithTheCodeOfWhatStandsInTheWayAndLeavesNothing) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Data" / "a.jpg", "photo");
    fs::create_directories(pc_ / "a.jpg.d" / "a.jpg");
    const uint32_t fs = Open("alpha");
    struct Case {
        const char* name;
        const char* folder;
        std::string target;
        uint32_t code;
    } cases[] = {
        {"missing.jpg", "\\\\C:\\Data", pc_.string(), kNotFound},
        {"a.jpg", "\\\\C:\\Nowhere", pc_.string(), kNotFound},
        {"a.jpg", "C:\\Data", pc_.string(), kNotFound},
        {"..", "\\\\C:\\Data", pc_.string(), kNotFound},
        {"a.jpg", "\\\\C:\\Data", (pc_ / "no-such-folder" / "x").string(), kNotFound},
        {"a.jpg", "\\\\C:\\Data", (pc_ / "a.jpg.d").string() + "/", kTargetIsFolder},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.folder + " " + k.target);
        EXPECT_EQ(k.code, Copy(fs, kToPc, k.name, k.folder, k.target));
    }
    EXPECT_EQ(std::set<std::string>{"a.jpg.d"}, Names(pc_));
    EXPECT_EQ(std::set<std::string>{"a.jpg"}, Names(pc_ / "a.jpg.d"));
}

TEST_F(Contract, CopyReportsItsSizeThenProgressFromNoughtToAHundred) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "v.mp4", std::string(3 << 20, 'v'));
    const uint32_t fs = Open("alpha");
    ASSERT_EQ(0u, Copy(fs, kToPc, "v.mp4", "\\\\C:", pc_.string() + "/"));
    std::vector<std::pair<uint32_t, uint32_t>> events;
    {
        std::lock_guard<std::mutex> lock(Events::Get().mutex);
        events = Events::Get().file;
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::make_pair(0x100u, uint32_t{3 << 20}), events.front());
    EXPECT_EQ(std::make_pair(0x200u, 0u), events[1]);
    EXPECT_EQ(std::make_pair(0x200u, 100u), events.back());
    for (size_t i = 2; i < events.size(); ++i) EXPECT_LE(events[i - 1].second, events[i].second);
}

TEST_F(Contract, ACancelledCopyFailsAndLeavesNoFileEitherWay) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "v.mp4", std::string(3 << 20, 'v'));
    WriteFile(pc_ / "src" / "s.jpg", std::string(3 << 20, 's'));
    const uint32_t fs = Open("alpha");
    Events::Get().cancelFirstProgress = true;
    fs::create_directories(pc_ / "in");
    EXPECT_EQ(kCancelled, Copy(fs, kToPc, "v.mp4", "\\\\C:", (pc_ / "in").string() + "/"));
    EXPECT_TRUE(Names(pc_ / "in").empty());
    EXPECT_EQ(kCancelled, Copy(fs, kToPhone, "s.jpg", (pc_ / "src").string(), "\\\\C:\\"));
    EXPECT_EQ(std::set<std::string>{"v.mp4"}, Names(c));
}

TEST_F(Contract, CopyToTheDeviceTreatsAFileOfTheSameNameAsItsOptionsSay) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Images" / "a.jpg", "old");
    WriteFile(pc_ / "a.jpg", "new");
    const uint32_t fs = Open("alpha");
    EXPECT_EQ(kTargetExists, Copy(fs, kToPhone, "a.jpg", pc_.string(), "\\\\C:\\Images\\"));
    EXPECT_EQ("old", ReadFile(c / "Images" / "a.jpg"));
    EXPECT_EQ(0u, Copy(fs, kToPhone | kKeepBoth, "a.jpg", pc_.string(), "\\\\C:\\Images\\"));
    EXPECT_EQ("new", ReadFile(c / "Images" / "a (1).jpg"));
    EXPECT_EQ("old", ReadFile(c / "Images" / "a.jpg"));
    EXPECT_EQ(0u, Copy(fs, kToPhone | kReplace, "a.jpg", pc_.string(), "\\\\C:\\Images\\"));
    EXPECT_EQ("new", ReadFile(c / "Images" / "a.jpg"));
    // A full target name holding a dot names the stored file.
    EXPECT_EQ(0u, Copy(fs, kToPhone, "a.jpg", pc_.string(), "\\\\C:\\Images\\b.jpg"));
    EXPECT_EQ("new", ReadFile(c / "Images" / "b.jpg"));
    std::vector<Entry> listed;
    ASSERT_EQ(0u, List(fs, "\\\\C:\\Images", listed));
    EXPECT_EQ(3u, listed.size());
}

TEST_F(Contract, CopyToTheDeviceFailsWithTheCodeOfWhatIsMissing) {
    const fs::path c = MakeDevice("alpha");
    fs::create_directories(c / "Images");
    WriteFile(pc_ / "a.jpg", "new");
    const uint32_t fs = Open("alpha");
    EXPECT_EQ(kSourceNotFound, Copy(fs, kToPhone, "missing.jpg", pc_.string(), "\\\\C:\\Images\\"));
    EXPECT_EQ(kNotFound, Copy(fs, kToPhone, "a.jpg", pc_.string(), "\\\\C:\\Nowhere\\"));
    EXPECT_EQ(kNotFound, Copy(fs, kToPhone, "a.jpg", pc_.string(), "C:\\Images\\"));
    EXPECT_TRUE(Names(c / "Images").empty());
}

TEST_F(Contract, ANameTheDeviceRefusesIsNotWritten) {
    // Phones refuse names their memories cannot hold; a folder on Linux
    // takes them all, and so does libgphoto2's Directory Browse driver.
    const Expectation expectation{{Kind::Gphoto2}};
    const fs::path c = MakeDevice("alpha");
    fs::create_directories(c / "Images");
    WriteFile(pc_ / "src" / "a.jpg", "new");
    const uint32_t fs = Open("alpha");
    const uint32_t r = Copy(fs, kToPhone, "a.jpg", (pc_ / "src").string(), "\\\\C:\\Images\\a?b.jpg");
    const bool refused = r == kNotFound && Names(c / "Images").empty();
    EXPECT_EQ(!expectation.Fails(), refused)
        << (expectation.Fails() ? "now passes: take the expected failure off" : "");
}

TEST_F(Contract, DeleteRemovesTheFileAndAnswersNotFoundForWhatIsNotThere) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "Images" / "a.jpg", "a");
    WriteFile(c / "Images" / "b.jpg", "b");
    const uint32_t fs = Open("alpha");
    EXPECT_EQ(0u, Delete(fs, "a.jpg", "\\\\C:\\Images"));
    EXPECT_EQ(std::set<std::string>{"b.jpg"}, Names(c / "Images"));
    EXPECT_EQ(kNotFound, Delete(fs, "a.jpg", "\\\\C:\\Images"));
    EXPECT_EQ(kNotFound, Delete(fs, "b.jpg", "\\\\C:\\Nowhere"));
    EXPECT_EQ(kNotFound, Delete(fs, "..", "\\\\C:\\Images"));
    EXPECT_EQ(std::set<std::string>{"b.jpg"}, Names(c / "Images"));
}

TEST_F(Contract, DevicesArriveAndLeaveWithEventsAndAGoneDeviceAnswersNoPhone) {
    const fs::path c = MakeDevice("alpha");
    WriteFile(c / "a.jpg", "a");
    const uint32_t fs = Open("alpha");
    const std::string alpha = IdentifierOf("alpha");
    MakeDevice("beta");
    // Waited for by the event itself, or found by asking: either way it is there.
    std::string beta;
    for (int i = 0; i < 1000 && beta.empty(); ++i) beta = IdentifierOf("beta");
    ASSERT_FALSE(beta.empty());
    EXPECT_TRUE(Events::Get().WaitDevice(1, beta));
    EXPECT_NE(alpha.substr(0, 50), beta.substr(0, 50)) << "the plug-in tells devices apart by 50 characters";

    fs::remove_all(DeviceFolder("alpha"));
    EXPECT_TRUE(IdentifierOf("alpha").empty());
    EXPECT_TRUE(Events::Get().WaitDevice(2, alpha));
    std::vector<Entry> entries;
    EXPECT_EQ(kNoPhone, List(fs, "\\\\C:", entries));
    EXPECT_EQ(kNoPhone, Copy(fs, kToPc, "a.jpg", "\\\\C:", pc_.string()));
    uint32_t one = 1, zero = 0, again = 0;
    const std::u16string id = U16(alpha);
    EXPECT_EQ(kNoPhone, api.open(Fx(id), &one, &again, &zero));
}

TEST_F(Contract, TextsAndDataHandedOutAreTakenBackOnce) {
    MakeDevice("alpha");
    const uint32_t fs = Open("alpha");
    uint32_t search = 0;
    const std::u16string top = u"\\\\";
    ASSERT_EQ(0u, api.findBegin(fs, 0, &search, Fx(top)));
    ConnFolderInfo info{};
    ASSERT_EQ(0u, api.nextFolder(search, &info));
    EXPECT_EQ(0u, api.releaseFolder(&info));
    EXPECT_EQ(kInvalidArgument, api.releaseFolder(&info));
    EXPECT_EQ(0u, api.findEnd(search));

    ConnObjectRequest request{};
    request.type = api.typeValue(Fx(u"x-obex/capability"));
    uint8_t* data = nullptr;
    ASSERT_EQ(0u, api.object(fs, &request, &data, 0, nullptr));
    const std::string xml(reinterpret_cast<const char*>(data), request.length);
    EXPECT_NE(std::string::npos, xml.find("<Location>C:\\</Location>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<MemType>")) << xml;
    EXPECT_EQ(0u, api.releaseData(data));
    EXPECT_EQ(kInvalidArgument, api.releaseData(data));
}

}  // namespace
}  // namespace contract
