// Listing, copying both ways, deleting and the capability object, against
// phones of the simulator: what the library is handed, and what comes back.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "device/SDKWrapper.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "tests/support/HandlerGate.h"
#include "tests/support/TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using fxtest::DebugCapture;
using fxtest::TraceOf;

// Checks what the service hands the library when it lists, copies, deletes or reads the capability
// object, and what the caller gets back. The fixture makes a temporary farm with one phone, starts
// the service, opens that phone and clears the trace, so traced calls are the test's own. Tests
// put real files in the farm or script listings and failures, then compare call arguments, debug
// text and files on disk. Copies report to the plain function Progress, which shares global
// counters with the tests and opens the gate that can hold a copy back. Teardown frees the gate,
// then stops the service while the farm still exists.
constexpr char kPhone[] = "usb\\fs-phone";

class FileSystemOpsTest : public fxtest::SimulatorTest {
protected:
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        farm = std::make_unique<fxtest::TempFarm>();
        // "CE" gives the phone the memories C: and E:, which the top-level listing and the
        // generated capability object are checked for.
        farm->AddPhone("phone", kPhone, "Phone", "CE");
        service = CSDKWrapper::Instance();
        ASSERT_TRUE(service->Start());
        ASSERT_TRUE(service->OpenDevice(plat::FromUtf8(kPhone)));
        ConnSim_ClearTrace();
    }
    void TearDown() override {
        // Comes first, so that a copy which a failed test left at the gate is not still held when
        // the service shuts down.
        fxtest::Gate().Release();
        EXPECT_TRUE(CSDKWrapper::Shutdown());
        farm.reset();
        fxtest::SimulatorTest::TearDown();
    }
    std::unique_ptr<fxtest::TempFarm> farm;
    CSDKWrapper* service = nullptr;
};

// A PC path written in POSIX form, in the platform's own: on Windows the
// leading "/" stands for D:\ and every other "/" is a backslash.
std::u16string Pc(std::u16string_view path) {
#if defined(_WIN32)
    std::u16string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != u'/')
            out += path[i];
        else
            out += i == 0 ? u"D:\\" : u"\\";
    }
    return out;
#else
    return std::u16string(path);
#endif
}
std::string PcUtf8(std::u16string_view path) { return fxtest::Utf8(Pc(path)); }

std::vector<std::u16string> Names(const std::vector<FileSystemEntry>& entries) {
    std::vector<std::u16string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST_F(FileSystemOpsTest, TopLevelListsTheMemoryRoots) {
    DebugCapture debug;
    std::vector<FileSystemEntry> entries;
    ASSERT_TRUE(service->ListFolder(u"", entries));
    ASSERT_EQ(Names(entries), (std::vector<std::u16string>{u"C:", u"E:"}));
    for (const auto& e : entries) EXPECT_EQ(e.kind, ENTRY_KIND_FOLDER);
    ASSERT_EQ(TraceOf(308).size(), 1u);
    // An empty path reaches the library as just the two backslashes that start its other phone
    // paths.
    EXPECT_EQ(TraceOf(308)[0].args[3], "\\\\");
    EXPECT_TRUE(debug.Contains(u"\\\\"));
}

TEST_F(FileSystemOpsTest, FoldersBeforeFilesInLibraryOrder) {
    // Folders and files are mixed and out of alphabetical order, so the expected B, A, y, x shows
    // both the grouping and that neither group is sorted.
    ConnSim_SetListing("D:B\nF:y:10\nD:A\nF:x:20");
    std::vector<FileSystemEntry> entries;
    ASSERT_TRUE(service->ListFolder(u"C:\\Data", entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"B", u"A", u"y", u"x"}));
    EXPECT_EQ(entries[0].kind, ENTRY_KIND_FOLDER);
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_EQ(entries[2].kind, ENTRY_KIND_FILE);
    EXPECT_EQ(entries[2].size, 10u);
    EXPECT_EQ(entries[3].size, 20u);
    EXPECT_EQ(ConnSim_OutstandingCount(), 0u);  // every record handed back
    // The search is closed once, after both the folder and the file steps have run out.
    EXPECT_EQ(TraceOf(311).size(), 1u);
}

TEST_F(FileSystemOpsTest, ListingReportsSizesAndTimesFromDisk) {
    farm->WriteFile("phone", "C/Data/Images/a.jpg", std::string(1234, 'a'));
    std::vector<FileSystemEntry> entries;
    ASSERT_TRUE(service->ListFolder(u"C:\\Data\\Images", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"a.jpg");
    EXPECT_EQ(entries[0].size, 1234u);
    // The high half of a file time is zero only within minutes of the year 1601, so zero here
    // would mean the time was not filled in.
    EXPECT_NE(entries[0].modified.dwHighDateTime, 0u);
}

TEST_F(FileSystemOpsTest, EmptyFolderReplacesTheCallersList) {
    std::filesystem::create_directories(farm->PhoneFolder("phone") + "/C/Empty");
    // Starts with three blank entries, so a listing that appended, or left the list alone when it
    // found nothing, would fail.
    std::vector<FileSystemEntry> entries(3);
    ASSERT_TRUE(service->ListFolder(u"C:\\Empty", entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(FileSystemOpsTest, FailedFolderStepKeepsTheCallersList) {
    DebugCapture debug;
    ConnSim_SetListing("D:A\nD:B\nD:C\nF:x:1");
    // The second folder step fails, when A has already been read. A must not show up in the
    // caller's list.
    ConnSim_FailCall(309, 2, 0x80000005u);
    std::vector<FileSystemEntry> entries(1);
    entries[0].name = u"old";
    EXPECT_FALSE(service->ListFolder(u"C:\\Data", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"old");
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:ConnFindNextFolder failed with error 80000005 for \\\\C:\\Data"));
    // The search is closed on the failure path too, and no file step (310) is tried after a failed
    // folder step.
    EXPECT_EQ(TraceOf(311).size(), 1u);
    EXPECT_TRUE(TraceOf(310).empty());
}

TEST_F(FileSystemOpsTest, FailedSearchStart) {
    DebugCapture debug;
    std::vector<FileSystemEntry> entries;
    EXPECT_FALSE(service->ListFolder(u"C:\\Nowhere", entries));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:ConnFindBegin failed with error 80500005 for \\\\C:\\Nowhere"));
}

// Only the end-of-list code ends the file steps as a whole listing; a file
// step failing with any other code leaves a listing that lacks the files
// after it, and is failed like a folder step.
TEST_F(FileSystemOpsTest, FileStepsEndOnlyOnTheEndOfListCode) {
    struct Case {
        const char* what;
        uint32_t code;  // of the second file step
        bool listed;
        std::vector<std::u16string> names;  // the caller's list afterwards
        const char16_t* line;               // expected debugger line, or null
    } const cases[] = {
        {"end of list early", 0x80300000u, true, {u"A", u"x"}, nullptr},
        {"a general failure",
         0x80000006u,
         false,
         {u"old"},
         u"DuzazIduduzi:ConnFindNextFile failed with error 80000006 for \\\\C:\\Data"},
        {"not found",
         0x80500005u,
         false,
         {u"old"},
         u"DuzazIduduzi:ConnFindNextFile failed with error 80500005 for \\\\C:\\Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugCapture debug;
        ConnSim_ClearTrace();
        ConnSim_SetListing("D:A\nF:x:1\nF:y:2\nF:z:3");
        ConnSim_FailCall(310, 2, c.code);
        std::vector<FileSystemEntry> entries(1);
        entries[0].name = u"old";
        EXPECT_EQ(service->ListFolder(u"C:\\Data", entries), c.listed);
        EXPECT_EQ(Names(entries), c.names);
        if (c.line)
            EXPECT_TRUE(debug.Contains(c.line));
        else
            EXPECT_FALSE(debug.Contains(u"ConnFindNextFile"));
        EXPECT_EQ(TraceOf(311).size(), 1u);  // the search is ended either way
        EXPECT_EQ(ConnSim_OutstandingCount(), 0u);
        ConnSim_ClearFaults();
    }
}

TEST_F(FileSystemOpsTest, ListingWithoutAnOpenPhoneFails) {
    // Restarting the service leaves it with no open phone. ListFolder must then fail before it
    // starts a search.
    EXPECT_TRUE(CSDKWrapper::Shutdown());
    service = CSDKWrapper::Instance();
    ASSERT_TRUE(service->Start());
    std::vector<FileSystemEntry> entries;
    EXPECT_FALSE(service->ListFolder(u"", entries));
    EXPECT_TRUE(TraceOf(308).empty());
}

TEST_F(FileSystemOpsTest, CollapseBackslashes) {
    // A run of any length shrinks to one backslash, also at the start of the text, while doubled
    // forward slashes stay.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"C:\\Data\\a.jpg", u"C:\\Data\\a.jpg"},
        {u"C:\\\\Data\\\\\\a.jpg", u"C:\\Data\\a.jpg"},
        {u"\\\\\\", u"\\"},
        {u"/a//b", u"/a//b"},
    };
    for (const auto& [in, out] : cases) {
        std::u16string text = in;
        CSDKWrapper::CollapseBackslashes(text);
        EXPECT_EQ(text, out) << fxtest::Utf8(in);
    }
}

TEST_F(FileSystemOpsTest, CopyFromPhoneHandsTheLibraryItsPathForms) {
    // PC paths in POSIX form, see Pc().
    struct Case {
        std::u16string phonePath, pcTarget;
        std::string fileName, sourceFolder;
        std::u16string target;
    };
    // The phone path is split at its last backslash, and the folder part keeps a trailing one; a
    // bare a.jpg leaves only the two leading backslashes. A PC target without a dot gets a
    // trailing separator unless it has one. With a dot anywhere it is passed as it stands, so
    // /pc/My.Pictures/Out gains none.
    const Case cases[] = {
        {u"C:\\Data\\Images\\a.jpg", u"/pc/Pictures", "a.jpg", "\\\\C:\\Data\\Images\\", u"/pc/Pictures/"},
        {u"C:\\Data\\Images\\a.jpg", u"/pc/Pictures/", "a.jpg", "\\\\C:\\Data\\Images\\", u"/pc/Pictures/"},
        {u"C:\\Data\\Images\\a.jpg", u"/pc/Temp/obex12.tmp", "a.jpg", "\\\\C:\\Data\\Images\\", u"/pc/Temp/obex12.tmp"},
        {u"C:\\Data\\Images\\a.jpg", u"/pc/My.Pictures/Out", "a.jpg", "\\\\C:\\Data\\Images\\", u"/pc/My.Pictures/Out"},
        {u"C:\\Data\\\\Images\\a.jpg", u"/pc/x", "a.jpg", "\\\\C:\\Data\\Images\\", u"/pc/x/"},
        {u"E:\\b.mp4", u"/pc/x", "b.mp4", "\\\\E:\\", u"/pc/x/"},
        {u"a.jpg", u"/pc/x", "a.jpg", "\\\\", u"/pc/x/"},
        // A run of backslashes inside the PC path is collapsed; a UNC prefix stays.
        {u"C:\\a.jpg", u"\\\\server\\\\share\\x.jpg", "a.jpg", "\\\\C:\\", u"\\\\server\\share\\x.jpg"},
        {u"C:\\a.jpg", u"D:\\\\Pictures\\x.jpg", "a.jpg", "\\\\C:\\", u"D:\\Pictures\\x.jpg"},
    };
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        (void)service->CopyFromPhone(c.phonePath, Pc(c.pcTarget), nullptr);  // only the library call is checked
        const auto calls = TraceOf(318);
        ASSERT_EQ(calls.size(), 1u) << fxtest::Utf8(c.phonePath);
        // No copy flags are set in this test, so the options hold the direction value 2 alone.
        EXPECT_EQ(calls[0].args[1], "2");
        EXPECT_EQ(calls[0].args[2], c.fileName) << fxtest::Utf8(c.phonePath);
        EXPECT_EQ(calls[0].args[3], c.sourceFolder) << fxtest::Utf8(c.phonePath);
        EXPECT_EQ(calls[0].args[4], PcUtf8(c.target)) << fxtest::Utf8(c.pcTarget);
    }
}

TEST_F(FileSystemOpsTest, CopyToPhoneAndDeleteHandTheLibraryItsPathForms) {
    // PC paths in POSIX form, see Pc().
    struct Case {
        std::u16string pcPath, phoneFolder;
        std::string fileName;
        std::u16string sourceFolder;
        std::string target;
    };
    const Case cases[] =
    { {u"/pc/Pictures/a.jpg", u"C:\\Data\\Images", "a.jpg", u"/pc/Pictures", "\\\\C:\\Data\\Images\\"},
      {u"/pc/Pictures/a.jpg", u"\\C:\\Data", "a.jpg", u"/pc/Pictures", "\\\\C:\\Data\\"},
      {u"/pc/Pictures/a.jpg", u"C:\\", "a.jpg", u"/pc/Pictures", "\\\\C:\\"},
      {u"/pc/Pictures/a.jpg", u"C:\\My.Data", "a.jpg", u"/pc/Pictures", "\\\\C:\\My.Data"},
      // A file in the root folder comes from the root ("/", D:\), not from nothing.
      {u"/a.jpg", u"C:\\Data", "a.jpg", u"/", "\\\\C:\\Data\\"},
#if defined(_WIN32)
      {u"\\a.jpg", u"C:\\Data", "a.jpg", u"\\", "\\\\C:\\Data\\"},
      {u"\\\\server\\share\\a.jpg", u"C:\\Data", "a.jpg", u"\\\\server\\share", "\\\\C:\\Data\\"},
#endif
    };
    service->SetCopyFlags(0x20);
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        (void)service->CopyToPhone(Pc(c.pcPath), c.phoneFolder, nullptr);  // only the library call is checked
        const auto calls = TraceOf(318);
        ASSERT_EQ(calls.size(), 1u) << fxtest::Utf8(c.phoneFolder);
        EXPECT_EQ(calls[0].args[1], "36");  // the stored bits with the direction bit
        EXPECT_EQ(calls[0].args[2], c.fileName);
        EXPECT_EQ(calls[0].args[3], PcUtf8(c.sourceFolder));
        EXPECT_EQ(calls[0].args[4], c.target) << fxtest::Utf8(c.phoneFolder);
    }

    ConnSim_ClearTrace();
    EXPECT_FALSE(service->CopyToPhone(u"/pc/a.jpg", u"", nullptr));
    EXPECT_EQ(ConnSim_TraceCount(), 0u);

    (void)service->DeletePhoneFile(u"C:\\Data\\Images\\a.jpg");  // only the library call is checked
    const auto deletes = TraceOf(316);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].args[1], "a.jpg");
    EXPECT_EQ(deletes[0].args[2], "\\\\C:\\Data\\Images");
}

TEST_F(FileSystemOpsTest, PathsTooLongForTheLibraryFailWithoutACall) {
    const std::u16string longPhone = u"C:\\" + std::u16string(255, u'a');  // 258 units
    const std::u16string longPc = u"/" + std::u16string(259, u'b');
    std::vector<FileSystemEntry> entries(1);
    const uint32_t before = service->GetLibraryError();
    EXPECT_FALSE(service->ListFolder(longPhone, entries));
    EXPECT_FALSE(service->CopyFromPhone(longPhone, u"/pc/x", nullptr));
    EXPECT_FALSE(service->CopyFromPhone(u"C:\\a.jpg", longPc, nullptr));
    EXPECT_FALSE(service->DeletePhoneFile(longPhone + u"\\x"));
    EXPECT_FALSE(service->CopyToPhone(longPc, u"C:\\Data", nullptr));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(service->GetLibraryError(), before);
    for (uint32_t ordinal : {308u, 316u, 318u}) EXPECT_TRUE(TraceOf(ordinal).empty()) << ordinal;

    // The longest that fits still goes through.
    const std::u16string longest = u"C:\\" + std::u16string(254, u'a');  // 257 units
    (void)service->ListFolder(longest, entries);                         // only that the call is made is checked
    EXPECT_EQ(TraceOf(308).size(), 1u);
}

// Progress callbacks are plain functions.
std::atomic<int> g_calls{0};
// How many of the coming callbacks refuse. Each refusal uses one up, so 1 means refuse once and
// then accept.
std::atomic<int> g_refuse{0};
// Starts at -1, outside the range of percentages, so a missing report cannot pass for one of 0.
std::atomic<int> g_lastPercent{-1};
// Returning false asks the service to cancel. That branch leaves before the gate is opened, so a
// held copy stays held until the callback is asked again and accepts.
bool FXAPI Progress(ProgressInfo* info) {
    ++g_calls;
    g_lastPercent = info->percent;
    if (g_refuse > 0) {
        --g_refuse;
        return false;
    }
    // A refusal before this call has been stored as the cancel: a copy held
    // at the gate may start.
    fxtest::Gate().Open();
    return true;
}

TEST_F(FileSystemOpsTest, CopyRoundTripWithProgress) {
    std::string content(3 << 20, '\0');
    // 7 is odd, so the bytes run through all 256 values before repeating. Zeros and line ends are
    // among them, and a block shifted by anything but a multiple of 256 would show.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    farm->WriteFile("phone", "C/Data/Videos/clip.mp4", content);
    fxtest::TempDir pc;
    g_calls = 0;
    ASSERT_TRUE(service->CopyFromPhone(u"C:\\Data\\Videos\\clip.mp4", pc.Path16(), &Progress));
    EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/clip.mp4"), content);
    EXPECT_EQ(g_lastPercent, 100);
    EXPECT_EQ(service->GetLibraryError(), 0u);
    // The service's own progress value stays at 100 after the copy has ended.
    EXPECT_EQ(service->ProgressForTesting(), 100);

    std::filesystem::create_directories(farm->PhoneFolder("phone") + "/E/Received");
    // Sends back the file that the first copy wrote, so the last comparison covers both
    // directions.
    ASSERT_TRUE(service->CopyToPhone(fxtest::PcJoin(pc.Path16(), u"clip.mp4"), u"E:\\Received", &Progress));
    EXPECT_EQ(fxtest::ReadFileBytes(farm->PhoneFolder("phone") + "/E/Received/clip.mp4"), content);

    ASSERT_TRUE(service->DeletePhoneFile(u"E:\\Received\\clip.mp4"));
    EXPECT_FALSE(fxtest::FileExists(farm->PhoneFolder("phone") + "/E/Received/clip.mp4"));
    // The file is already gone, so the library refuses and its not-found code becomes the last
    // error.
    EXPECT_FALSE(service->DeletePhoneFile(u"E:\\Received\\clip.mp4"));
    EXPECT_EQ(service->GetLibraryError(), 0x80500005u);
}

TEST_F(FileSystemOpsTest, CancelledCopyLeavesNothingOnThePc) {
    DebugCapture debug;
    farm->WriteFile("phone", "C/Data/Videos/big.mp4", std::string(4 << 20, 'v'));
    fxtest::TempDir pc;
    // The copy is held until the callback has been asked again after its
    // refusal, so that the cancel is there before the library's first report.
    fxtest::Gate().Hold(SDK_OP_COPY_FROM_PHONE);
    // The first callback refuses and the cancel is stored; the second accepts and opens the gate;
    // the copy then starts, meets the cancel at its first report and ends with 0x80100021.
    g_refuse = 1;
    EXPECT_FALSE(service->CopyFromPhone(u"C:\\Data\\Videos\\big.mp4", pc.Path16(), &Progress));
    // Clears a refusal that was not used up, which would otherwise cancel the second copy below.
    g_refuse = 0;
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Cancel Filesystem  Operation.\n"));
    EXPECT_EQ(service->GetLibraryError(), 0x80100021u);
    // Neither a partial file nor an empty one may stay behind in the target folder.
    EXPECT_TRUE(fxtest::FolderNames(pc.Path()).empty());

    // The next request starts without the cancel.
    fxtest::Gate().Open();
    EXPECT_TRUE(service->CopyFromPhone(u"C:\\Data\\Videos\\big.mp4", pc.Path16(), &Progress));
    EXPECT_EQ(fxtest::FolderNames(pc.Path()), (std::vector<std::string>{"big.mp4"}));
}

TEST_F(FileSystemOpsTest, OnlyProgressEventsCount) {
    // Compares with the value found, since the service may already hold a progress value when the
    // test starts.
    const int32_t before = service->ProgressForTesting();
    // 77 and 78 are values no other step uses, so a wrongly stored one would show. Of the three
    // events only 0x200 changes the progress.
    EXPECT_EQ(CSDKWrapper::FileNotificationRoutine(0x100, 77, 0, 0), 0u);
    EXPECT_EQ(CSDKWrapper::FileNotificationRoutine(0x201, 78, 0, 0), 0u);
    EXPECT_EQ(service->ProgressForTesting(), before);
    EXPECT_EQ(CSDKWrapper::FileNotificationRoutine(0x200, 42, 0, 0), 0u);
    EXPECT_EQ(service->ProgressForTesting(), 42);
}

TEST_F(FileSystemOpsTest, CapabilityTextEndsAtItsBytesOrItsFirstNul) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // The lengths are given because a plain literal would end at its first NUL. In the second case
    // 8 bytes of text, the NUL and 7 more bytes make 16.
    std::vector<Case> cases = {
        {std::string("<Capability/>", 13), u"<Capability/>"},
        {std::string("<a>x</a>\0garbage", 16), u"<a>x</a>"},
        {std::string("", 0), u""},
    };
    // The 8-bit text is UTF-8 on POSIX and in the ANSI code page on Windows.
#if defined(_WIN32)
    if (GetACP() == 1252) cases.push_back({std::string("caf\xe9", 4), u"caf\u00e9"});
#else
    // Five bytes but four characters: the last two bytes form one, so a conversion byte by byte
    // would give five units.
    cases.push_back({std::string("caf\xc3\xa9", 5), u"caf\u00e9"});
#endif
    for (const auto& c : cases) {
        ConnSim_SetCapability(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // Filled beforehand, so the empty object must actually clear the caller's text and not
        // just leave it alone.
        std::u16string text = u"before";
        ASSERT_TRUE(service->GetCapability(text));
        EXPECT_EQ(text, c.text);
    }
    ConnSim_SetCapability(nullptr, 0);
    EXPECT_EQ(ConnSim_OutstandingCount(), 0u);

    // A failing request leaves both the caller's text and the service's alone.
    std::u16string text = u"kept";
    // Makes the next capability request fail, so the text set above must survive.
    ConnSim_FailCall(320, 1, 0x80000005u);
    EXPECT_FALSE(service->GetCapability(text));
    EXPECT_EQ(text, u"kept");
    const auto requests = TraceOf(100);
    ASSERT_FALSE(requests.empty());
    // Read from the whole trace, so this is the type named by the first request of the test.
    EXPECT_EQ(requests[0].args[0], "x-obex/capability");
}

TEST_F(FileSystemOpsTest, CapabilityOverTheReadersLimitIsRefusedUnconverted) {
    constexpr size_t limit = plat::kXmlMaxDocumentBytes;
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string bytes;
        size_t textUnits;  // SIZE_MAX: refused
    };
    const Case cases[] =
    { {"at the limit", std::string(limit, 'a'), limit},
      {"one byte over", std::string(limit + 1, 'a'), SIZE_MAX},
      {"far over", std::string(3 * limit, 'a'), SIZE_MAX},
      {"over, but its text ends early", "<a/>" + std::string(1, '\0') + std::string(limit + 10, 'a'), 4},
#if defined(_WIN32)
      {"a byte order mark is not counted", bom + std::string(limit, 'a'), limit + 3},  // three ANSI characters
#else
      {"a byte order mark is not counted", bom + std::string(limit, 'a'), limit + 1},
#endif
      {"over with a byte order mark", bom + std::string(limit + 1, 'a'), SIZE_MAX},
    };
    for (const Case& c : cases) {
        DebugCapture debug;
        ConnSim_SetCapability(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        std::u16string text = u"kept";
        const bool read = service->GetCapability(text);
        EXPECT_EQ(ConnSim_OutstandingCount(), 0u) << c.what;
        const std::u16string line = u"DuzazIduduzi:Capability object of " + plat::Decimal(c.bytes.size()) +
                                    u" bytes is larger than " + plat::Decimal(limit) + u"; not read.\n";
        if (c.textUnits == SIZE_MAX) {
            EXPECT_FALSE(read) << c.what;
            EXPECT_EQ(text, u"kept") << c.what;
            EXPECT_TRUE(debug.Contains(line)) << c.what;
        } else {
            EXPECT_TRUE(read) << c.what;
            EXPECT_EQ(text.size(), c.textUnits) << c.what;
            EXPECT_FALSE(debug.Contains(line)) << c.what;
        }
    }
    ConnSim_SetCapability(nullptr, 0);
}

TEST_F(FileSystemOpsTest, GeneratedCapabilityNamesTheMemories) {
    std::u16string text;
    // This test sets no capability bytes, so the simulator builds the object itself, with a
    // location for each of the phone's two memories.
    ASSERT_TRUE(service->GetCapability(text));
    EXPECT_NE(text.find(u"<Location>C:\\</Location>"), std::u16string::npos) << fxtest::Utf8(text);
    EXPECT_NE(text.find(u"<Location>E:\\</Location>"), std::u16string::npos) << fxtest::Utf8(text);
}

}  // namespace
