// The media item walk over a simulated phone: classification by the file-type
// table, breadth-first and lazy listing, the folder rules of a full walk, the
// record handed to the host, the end check, and references on what it holds.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/SDKWrapper.h"
#include "host/Ref.h"
#include "media/EnumMediaItem.h"
#include "media/MediaItem.h"
#include "tests/media/HostDoubles.h"

namespace {

namespace fs = std::filesystem;
using fxtest::Drain;
using fxtest::PathsOf;
using fxtest::SeenItem;
using fxtest::TraceOf;

constexpr char kPhone[] = "usb\\media-phone";

using EnumPtr = Ref<CZUVUDEnumMediaItem>;

class EnumMediaItemTest : public fxtest::SimulatorTest {
protected:
    // The order matters: the farm with its phone must exist before the service starts, and the
    // phone must be open before a walk can list it. The trace is cleared last, so that the calls
    // made by starting and opening do not count in a test's own numbers.
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        farm = std::make_unique<fxtest::TempFarm>();
        farm->AddPhone("phone", kPhone, "Phone", "CE");
        service = CSDKWrapper::Instance();
        ASSERT_TRUE(service->Start());
        ASSERT_TRUE(service->OpenDevice(Id()));
        ConnSim_ClearTrace();
    }
    // Runs after the test body's own holders are gone, so the doubles must be back at the one
    // reference they start with. An item or enumerator that a test forgot to release shows up here
    // as a count above 1.
    void TearDown() override {
        EXPECT_TRUE(CSDKWrapper::Shutdown());
        farm.reset();
        // Every enumerator and item let go of what it held.
        EXPECT_EQ(owner.Refs(), 1);
        EXPECT_EQ(log.Refs(), 1);
        fxtest::SimulatorTest::TearDown();
    }

    static std::u16string Id() { return plat::FromUtf8(kPhone); }
    void Put(const std::string& relative, const std::string& content = "x") {
        farm->WriteFile("phone", relative, content);
    }
    void MakeFolder(const std::string& relative) {
        fs::create_directories(farm->PhoneFolder("phone") + "/" + relative);
    }

    // The folder lists are handed over by address, so a test that needs its own lists fills media
    // and excluded before it calls Make. The transfer log and the media folder filter keep their
    // defaults unless the test sets them on the result.
    CZUVUDEnumMediaItem::Params Params(uint32_t filter, std::u16string start, bool recursive) {
        CZUVUDEnumMediaItem::Params p;
        p.typeFilter = filter;
        p.startFolder = std::move(start);
        p.deviceId = Id();
        p.recursive = recursive;
        p.sdk = service;
        p.owner = &owner;
        p.mediaFolders = &media;
        p.excludedFolders = &excluded;
        return p;
    }
    // Created and filled, as its creators do; null when the fill failed.
    EnumPtr Make(const CZUVUDEnumMediaItem::Params& p) {
        // The holder takes over the reference Create returns, so when Fill fails the enumerator is
        // released on the way out.
        EnumPtr e(CZUVUDEnumMediaItem::Create(p));
        if (!e || !e->Fill()) return {};
        return e;
    }
    EnumPtr Make(uint32_t filter, std::u16string start, bool recursive) {
        return Make(Params(filter, std::move(start), recursive));
    }

    // The tree most walks use.
    void PutTree() {
        Put("C/Root/a.jpg");
        Put("C/Root/b.jpg");
        Put("C/Root/A/x.jpg");
        Put("C/Root/A/A1/deep.jpg");
        Put("C/Root/B/y.jpg");
    }

    std::unique_ptr<fxtest::TempFarm> farm;
    CSDKWrapper* service = nullptr;
    fxtest::CountedOwner owner;
    fxtest::TestLog log;
    // Registered by the tests that need a phone's removal noticed; the
    // service's shutdown lets go of it.
    fxtest::TestListener listener;
    FolderList media;
    FolderList excluded;
    // The table behind most tests: a file matches a filter by the bits of its extension, so filter
    // 1 picks jpg, 2 picks mp3 and 4 picks mp4.
    fxtest::ScopedFileTypes types{{{u"jpg", 1}, {u"mp3", 2}, {u"mp4", 4}}};
};

// Calls ClassifyFile on an enumerator that was created but not filled, so no listing from the
// phone takes part. The entries are tried in order, and one that matches the name but fails the
// filter does not end the search: with '*' as 4 ahead of jpg as 1, filter 1 passes over the '*'
// and answers 1, while filter 4 stops at it and answers 4.
TEST_F(EnumMediaItemTest, ClassifyFileByTheTableInOrder) {
    using Table = std::vector<FileTypeEntry>;
    const Table jpgMp4 = {{u"jpg", 1}, {u"mp4", 4}};
    const Table starFirst = {{u"*", 4}, {u"jpg", 1}};
    const Table blank = {{u"", 2}};
    // The name's extension is lowered before the comparison but the table's is not, so "Jpg" can
    // match no name. The accented capital in the second entry does match, because lowering leaves
    // it as it is in the name too.
    const Table mixedCase = {{u"Jpg", 1}, {u"jp\u00c9", 8}};
    // Thirty default entries, each with an empty extension and no bits. A name without a dot
    // matches one under filter 8 and becomes an item of type 0; under filter 1 it has no bit in
    // common and is refused.
    const Table unset(30);  // the table before the host sets its types
    struct Case {
        const char* what;
        Table table;
        uint32_t filter;
        std::u16string name;
        bool wanted;
        uint32_t bits;
    };
    const Case cases[] = {
        {"upper-case name, filter of its bits", jpgMp4, 1, u"IMG.JPG", true, 1},
        {"another type under that filter", jpgMp4, 1, u"clip.mp4", false, FX_TYPE_NONE},
        {"8 selects every known type: jpg", jpgMp4, 8, u"IMG.JPG", true, 1},
        {"8 selects every known type: mp4", jpgMp4, 8, u"clip.mp4", true, 4},
        {"unknown extension", jpgMp4, 8 | 1 | 4, u"a.gif", false, FX_TYPE_NONE},
        {"last dot decides", jpgMp4, 1, u"a.mp4.jpg", true, 1},
        {"no filter bit", jpgMp4, 0, u"a.jpg", false, FX_TYPE_NONE},
        {"folder bit alone selects no file", jpgMp4, 16, u"a.jpg", false, FX_TYPE_NONE},
        {"'*' first fails the filter, the later entry is taken", starFirst, 1, u"a.jpg", true, 1},
        {"'*' first passes the filter and is taken", starFirst, 4, u"a.jpg", true, 4},
        {"'*' takes a name without a dot", starFirst, 4, u"README", true, 4},
        {"no dot: not an item without an empty or '*' entry", jpgMp4, 8, u"README", false, FX_TYPE_NONE},
        {"no dot: the empty entry", blank, 2, u"README", true, 2},
        {"trailing dot: the empty entry", blank, 2, u"archive.", true, 2},
        {"the empty entry under another filter", blank, 1, u"README", false, FX_TYPE_NONE},
        {"only lower-case table entries match letters", mixedCase, 1, u"x.jpg", false, FX_TYPE_NONE},
        {"only A-Z are lowered", mixedCase, 8, u"x.JP\u00c9", true, 8},
        {"unset table, filter 8: a name without a dot", unset, 8, u"README", true, 0},
        {"unset table, filter 1", unset, 1, u"README", false, FX_TYPE_NONE},
    };
    for (const Case& c : cases) {
        types.Set(c.table);
        EnumPtr e(CZUVUDEnumMediaItem::Create(Params(c.filter, u"", true)));
        ASSERT_TRUE(e);
        // A value no case expects, so that the check below proves ClassifyFile writes the bits on
        // a refusal as well.
        uint32_t bits = 12345;
        EXPECT_EQ(e->ClassifyFile(c.name, bits), c.wanted) << c.what;
        EXPECT_EQ(bits, c.bits) << c.what;
    }
}

TEST_F(EnumMediaItemTest, TopLevelMemoriesShownByTheirLabels) {
    ConnSim_SetListing("D:C:\nD:E:\nD:D:\nD:c:\nD:E:x\nD:e:");
    EnumPtr e = Make(16, u"", false);
    ASSERT_TRUE(e);
    FxResult end = FX_OK;
    const auto items = Drain(e.Get(), &end);
    EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
    struct Expected {
        std::u16string display, path;
    };
    const Expected expected[] = {{u"Phone Memory (C)", u"\\C:"},
                                 {u"Memory Card (E)", u"\\E:"},
                                 {u"D:", u"\\D:"},
                                 {u"c:", u"\\c:"},
                                 {u"Memory Card (E)", u"\\E:x"},
                                 {u"e:", u"\\e:"}};
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].display, expected[i].display) << i;
        EXPECT_EQ(items[i].path, expected[i].path) << i;
        EXPECT_EQ(items[i].typeBits, FX_TYPE_FOLDER) << i;
    }
}

TEST_F(EnumMediaItemTest, BreadthFirstOneFolderAtATime) {
    PutTree();
    EnumPtr e = Make(1 | 16, u"C:\\Root", true);
    ASSERT_TRUE(e);
    EXPECT_EQ(TraceOf(308).size(), 1u);  // creation lists the start folder only

    struct Step {
        std::u16string path;
        uint32_t bits;
        size_t listings;  // folders listed once this item is out
    };
    const Step steps[] = {
        {u"C:\\Root\\A", 16, 1},       {u"C:\\Root\\B", 16, 1},
        {u"C:\\Root\\a.jpg", 1, 1},    {u"C:\\Root\\b.jpg", 1, 1},
        {u"C:\\Root\\A\\A1", 16, 2},   {u"C:\\Root\\A\\x.jpg", 1, 2},
        {u"C:\\Root\\B\\y.jpg", 1, 3}, {u"C:\\Root\\A\\A1\\deep.jpg", 1, 4},
    };
    for (const Step& s : steps) {
        MediaItemRecord r = fxtest::NewRecord();
        ASSERT_EQ(e->Next(&r), FX_OK) << fxtest::Utf8(s.path);
        EXPECT_EQ(fxtest::PathOf(r.item), s.path);
        EXPECT_EQ(r.typeBits, s.bits) << fxtest::Utf8(s.path);
        EXPECT_EQ(r.flags, 7u);
        EXPECT_EQ(r.tag, 3u);  // the caller's, untouched
        EXPECT_EQ(TraceOf(308).size(), s.listings) << fxtest::Utf8(s.path);
        r.item->Release();
    }
    MediaItemRecord r = fxtest::NewRecord();
    EXPECT_EQ(e->Next(&r), FX_E_NO_MORE_ITEMS);
    EXPECT_EQ(r.item, nullptr);

    std::vector<std::string> listed;
    for (const auto& call : TraceOf(308)) listed.push_back(call.args[3]);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"\\\\C:\\Root", "\\\\C:\\Root\\A", "\\\\C:\\Root\\B", "\\\\C:\\Root\\A\\A1"}));
    EXPECT_EQ(ConnSim_OutstandingCount(), 0u);
}

TEST_F(EnumMediaItemTest, FilesOnlyStillDescendAndFlatListsOneFolder) {
    PutTree();
    struct Case {
        uint32_t filter;
        bool recursive;
        std::vector<std::u16string> paths;
        size_t listings;
    };
    const Case cases[] = {
        {1,
         true,
         {u"C:\\Root\\a.jpg", u"C:\\Root\\b.jpg", u"C:\\Root\\A\\x.jpg", u"C:\\Root\\B\\y.jpg",
          u"C:\\Root\\A\\A1\\deep.jpg"},
         4},
        {1 | 16, false, {u"C:\\Root\\A", u"C:\\Root\\B", u"C:\\Root\\a.jpg", u"C:\\Root\\b.jpg"}, 1},
        {16, false, {u"C:\\Root\\A", u"C:\\Root\\B"}, 1},
        {2, true, {}, 4},
    };
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        EnumPtr e = Make(c.filter, u"C:\\Root", c.recursive);
        ASSERT_TRUE(e);
        FxResult end = FX_OK;
        EXPECT_EQ(PathsOf(Drain(e.Get(), &end)), c.paths) << c.filter << " " << c.recursive;
        EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
        EXPECT_EQ(TraceOf(308).size(), c.listings) << c.filter << " " << c.recursive;
    }
}

// Skips the names "." and ".." exactly, for folders and files alike. "...jpg" also begins with
// dots but is an ordinary name, and its last dot gives it the extension jpg.
TEST_F(EnumMediaItemTest, DotEntriesAreSkipped) {
    ConnSim_SetListing("D:.\nD:..\nD:Sub\nF:.:1\nF:..:1\nF:a.jpg:3\nF:...jpg:4");
    EnumPtr e = Make(1 | 16, u"C:\\Data", false);
    ASSERT_TRUE(e);
    EXPECT_EQ(PathsOf(Drain(e.Get())),
              (std::vector<std::u16string>{u"C:\\Data\\Sub", u"C:\\Data\\a.jpg", u"C:\\Data\\...jpg"}));
}

TEST_F(EnumMediaItemTest, AFolderThatCannotBeListedFailsOnceAndIsDropped) {
    PutTree();
    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    // Set after Make, because Fill has then used up the listing of Root and the next such call is
    // the one for A.
    ConnSim_FailCall(308, 1, 0x80000005u);  // the listing of A
    MediaItemRecord r = fxtest::NewRecord();
    // Stops after two items, the whole of Root's files, so that the failing call is made below,
    // where its result and record can be checked.
    const std::vector<std::u16string> before = PathsOf(Drain(e.Get(), nullptr, 2));
    EXPECT_EQ(before, (std::vector<std::u16string>{u"C:\\Root\\a.jpg", u"C:\\Root\\b.jpg"}));
    EXPECT_EQ(e->Next(&r), FX_E_FAIL);
    EXPECT_EQ(r.item, nullptr);
    FxResult end = FX_OK;
    // B goes on; A1 was never found.
    EXPECT_EQ(PathsOf(Drain(e.Get(), &end)), (std::vector<std::u16string>{u"C:\\Root\\B\\y.jpg"}));
    EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
}

TEST_F(EnumMediaItemTest, StartFolderThatCannotBeListed) {
    EXPECT_FALSE(Make(1, u"C:\\Nowhere", true));

    PutTree();
    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    // Leaves b.jpg and the folders A and B still waiting. Had the failed Reset kept any of them,
    // the last Next would hand out a file or list a folder.
    Drain(e.Get(), nullptr, 1);
    ConnSim_FailCall(308, 1, 0x80000005u);
    EXPECT_EQ(e->Reset(), FX_E_FAIL);
    ConnSim_ClearTrace();
    // Both queues were emptied: straight to the end check.
    MediaItemRecord r = fxtest::NewRecord();
    EXPECT_EQ(e->Next(&r), FX_E_NO_MORE_ITEMS);
    EXPECT_TRUE(TraceOf(308).empty());
}

TEST_F(EnumMediaItemTest, ResetStartsOverFromTheStartFolder) {
    PutTree();
    EnumPtr fresh = Make(1 | 16, u"C:\\Root", true);
    ASSERT_TRUE(fresh);
    const auto all = PathsOf(Drain(fresh.Get()));

    EnumPtr e = Make(1 | 16, u"C:\\Root", true);
    ASSERT_TRUE(e);
    // The sixth item is A\x.jpg, so B and A1 are still queued here. Reset has to drop them, or
    // their files would turn up a second time in the new walk.
    Drain(e.Get(), nullptr, 6);  // into the listing of A
    EXPECT_EQ(e->Reset(), FX_OK);
    FxResult end = FX_OK;
    EXPECT_EQ(PathsOf(Drain(e.Get(), &end)), all);
    EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
}

// The end is not remembered: each Next on a finished walk checks the phone again. The same
// enumerator therefore answers "no more items" while the phone is there and a failure once it has
// gone.
TEST_F(EnumMediaItemTest, TheEndIsAskedOfThePhoneEachTime) {
    EXPECT_TRUE(service->AddListener(&listener));
    Put("C/Root/a.jpg");
    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    FxResult end = FX_OK;
    Drain(e.Get(), &end);
    EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
    MediaItemRecord r = fxtest::NewRecord();
    EXPECT_EQ(e->Next(&r), FX_E_NO_MORE_ITEMS);
    EXPECT_TRUE(TraceOf(300).empty());  // the phone is still open: answered at once

    fs::remove(farm->PhoneFolder("phone") + "/phone.ini");
    farm->Refresh();
    EXPECT_EQ(e->Next(&r), FX_E_FAIL);
    EXPECT_EQ(e->Next(&r), FX_E_FAIL);
    // One call for each of the two failed Next calls, and none from before the removal, since the
    // trace has run on since SetUp.
    EXPECT_EQ(TraceOf(300).size(), 2u);
}

TEST_F(EnumMediaItemTest, ThePhoneGoingInTheMiddleOfAWalk) {
    EXPECT_TRUE(service->AddListener(&listener));
    PutTree();
    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    // Takes effect at the next listing, that of A. The first two items were queued by Fill and
    // come out without a call to the phone.
    ConnSim_VanishDuringCall(308, 1);

    MediaItemRecord r = fxtest::NewRecord();
    ASSERT_EQ(e->Next(&r), FX_OK);
    IMediaItem* kept = r.item;
    ASSERT_EQ(e->Next(&r), FX_OK);
    r.item->Release();
    EXPECT_EQ(e->Next(&r), FX_E_FAIL);  // the listing of A
    // Lets the simulator settle after the removal, so that the calls below meet a phone that is
    // already gone.
    EXPECT_TRUE(ConnSim_WaitIdle(fxtest::kSettleLimitMs));
    // Every further call fails: B cannot be listed, and the end check finds
    // the phone gone. Nothing is ever reported as the end.
    for (int i = 0; i < 3; ++i) {
        r = fxtest::NewRecord();
        EXPECT_EQ(e->Next(&r), FX_E_FAIL) << i;
        EXPECT_EQ(r.item, nullptr);
    }
    // What was handed out before keeps answering.
    EXPECT_EQ(fxtest::PathOf(kept), u"C:\\Root\\a.jpg");
    kept->Release();
    EXPECT_EQ(ConnSim_OutstandingCount(), 0u);
}

TEST_F(EnumMediaItemTest, TimesInTheRecordAndTheItem) {
    // 2021-06-01 12:00:00 UTC.
    const std::chrono::sys_seconds when{std::chrono::seconds{1622548800}};
    // A FILETIME counts steps of 100 ns from 1601, and the constant is the span from there to
    // 1970. The sum is 132670224000000000, which is then split into its low and high 32 bits.
    const uint64_t ticks = 1622548800ull * 10000000ull + 116444736000000000ull;
    const FILETIME utc{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    Put("C/Root/t.jpg");
    fs::last_write_time(farm->PhoneFolder("phone") + "/C/Root/t.jpg", std::chrono::file_clock::from_sys(when));

    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    MediaItemRecord r = fxtest::NewRecord();
    ASSERT_EQ(e->Next(&r), FX_OK);
    FILETIME local{};
    // The record carries local time and the item UTC. The expected value goes through the same
    // conversion at run time, so the test holds in whatever zone the machine is set to.
    ASSERT_TRUE(plat::UtcToLocalFileTime(utc, local));
    EXPECT_EQ(r.modified.dwLowDateTime, local.dwLowDateTime);
    EXPECT_EQ(r.modified.dwHighDateTime, local.dwHighDateTime);
    IMediaItemProperties* p = fxtest::PropertiesOf(r.item);
    FILETIME listed{};
    EXPECT_EQ(p->GetModifiedTime(&listed), FX_OK);
    EXPECT_EQ(listed.dwLowDateTime, utc.dwLowDateTime);
    EXPECT_EQ(listed.dwHighDateTime, utc.dwHighDateTime);
    p->Release();
    r.item->Release();

    // A listed time of 0 stays 0, not a local rendering of 1601.
    ConnSim_SetListing("F:zero.jpg:1");
    e = Make(1, u"C:\\Root", false);
    ASSERT_TRUE(e);
    r = fxtest::NewRecord();
    // Filled beforehand, so that the zeros must have been written by Next.
    r.modified = FILETIME{0xAB, 0xCD};
    ASSERT_EQ(e->Next(&r), FX_OK);
    EXPECT_EQ(r.modified.dwLowDateTime, 0u);
    EXPECT_EQ(r.modified.dwHighDateTime, 0u);
    r.item->Release();
}

// Each record's local time is its own time's: files of one second share an
// offset, files of the seconds either side of a change of the zone's offset,
// or of another season, do not.
TEST_F(EnumMediaItemTest, EachRecordHasTheLocalTimeOfItsOwnSecond) {
#if defined(_WIN32)
    GTEST_SKIP() << "the zone's rules come from TZ on POSIX systems only";
#else
    const char* old = std::getenv("TZ");
    const std::string kept = old ? old : "";
    // Rules spelled out, no zone database needed; summer time from 01:00:30 UTC
    // on 2024-03-31, within a minute, so that only the second tells.
    setenv("TZ", "CET-1CEST,M3.5.0/2:00:30,M10.5.0/3", 1);
    tzset();
    struct File {
        const char* name;
        int64_t unixSeconds;
        int64_t nanoseconds;
        int64_t offsetSeconds;
    };
    const File files[] = {
        {"a.jpg", 1705320000, 200000000, 3600},  // 2024-01-15 12:00 UTC, winter
        {"b.jpg", 1705320000, 700000000, 3600},  // the same second
        {"c.jpg", 1711846829, 900000000, 3600},  // 2024-03-31 01:00:29 UTC, just before the change
        {"d.jpg", 1711846830, 100000000, 7200},  // the next second: summer time
        {"e.jpg", 1711846830, 500000000, 7200}, {"f.jpg", 1705320000, 300000000, 3600},  // winter again
    };
    for (const File& f : files) {
        const std::string relative = std::string("C/Zone/") + f.name;
        Put(relative);
        const auto when = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds{f.unixSeconds} +
                                                                          std::chrono::nanoseconds{f.nanoseconds});
        fs::last_write_time(farm->PhoneFolder("phone") + "/" + relative, std::chrono::file_clock::from_sys(when));
    }
    EnumPtr e = Make(1, u"C:\\Zone", false);
    ASSERT_TRUE(e);
    for (const File& f : files) {
        MediaItemRecord r = fxtest::NewRecord();
        ASSERT_EQ(e->Next(&r), FX_OK) << f.name;
        IMediaItemProperties* p = fxtest::PropertiesOf(r.item);
        FILETIME listed{};
        EXPECT_EQ(p->GetModifiedTime(&listed), FX_OK);
        p->Release();
        r.item->Release();
        const uint64_t utc = (static_cast<uint64_t>(listed.dwHighDateTime) << 32) | listed.dwLowDateTime;
        const uint64_t local = (static_cast<uint64_t>(r.modified.dwHighDateTime) << 32) | r.modified.dwLowDateTime;
        EXPECT_EQ(utc, 116444736000000000ull + f.unixSeconds * 10000000ull + f.nanoseconds / 100) << f.name;
        EXPECT_EQ(static_cast<int64_t>(local - utc), f.offsetSeconds * 10000000) << f.name;
    }
    if (old)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

TEST_F(EnumMediaItemTest, RecordsOfAnotherSizeAreRefusedUntouched) {
    Put("C/Root/a.jpg");
    EnumPtr e = Make(1, u"C:\\Root", true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Next(nullptr), FX_E_INVALIDARG);
    // The size must match exactly: one byte less or more is refused, just like the two extremes.
    std::vector<uint32_t> sizes = {0, FX_MEDIA_ITEM_RECORD_SIZE - 1, FX_MEDIA_ITEM_RECORD_SIZE + 1, 0xFFFFFFFFu};
    if (FX_MEDIA_ITEM_RECORD_SIZE != 1068) sizes.push_back(1068);  // the 32-bit size on a 64-bit build
    for (uint32_t size : sizes) {
        MediaItemRecord r;
        // Fills the record with a pattern, so that the comparison shows a write to any field. The
        // item pointer holds the pattern too and must not be released.
        std::memset(&r, 0xAB, sizeof(r));
        r.size = size;
        MediaItemRecord before = r;
        EXPECT_EQ(e->Next(&r), FX_E_INVALIDARG) << size;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0) << size;
    }
    // Nothing was consumed.
    EXPECT_EQ(PathsOf(Drain(e.Get())), (std::vector<std::u16string>{u"C:\\Root\\a.jpg"}));
}

TEST_F(EnumMediaItemTest, CountQueryInterfaceAndReferences) {
    EnumPtr e = Make(1, u"C:", true);
    ASSERT_TRUE(e);
    int32_t count = 7;
    EXPECT_EQ(e->GetCount(&count), FX_OK);
    // The walk lists folders as it goes and has no total to give, so the call succeeds and answers
    // -1.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(e->GetCount(nullptr), FX_E_INVALIDARG);
    // On a refusal the out pointer is left as it was, unlike with AnswerQueryInterface, which
    // nulls it.
    for (int32_t number : {0, 3, 6, 7, 21, -1}) {
        void* out = &count;
        EXPECT_FALSE(e->QueryInterface(number, &out)) << number;
        EXPECT_EQ(out, &count) << number;
    }
    // AddRef returns 0 whatever the count, so its result says nothing. Release returns what is
    // left: one reference from Make and two added here make three, then 2, then 1, which is the
    // holder's own.
    EXPECT_EQ(e->AddRef(), 0);
    EXPECT_EQ(e->AddRef(), 0);
    EXPECT_EQ(e->Release(), 2);
    EXPECT_EQ(e->Release(), 1);
}

TEST_F(EnumMediaItemTest, ItemsKeepTheEnumeratorAndItsOwnerAlive) {
    // Declared before the two doubles that write to it, so it outlives them.
    fxtest::Journal journal;
    fxtest::CountedOwner source("owner", &journal);
    fxtest::TestLog transferLog("log", &journal);
    Put("C/Root/a.jpg");
    auto p = Params(1, u"C:\\Root", true);
    p.owner = &source;
    p.transferLog = &transferLog;
    EnumPtr e = Make(p);
    ASSERT_TRUE(e);
    // Two references each: the one the double starts with and the enumerator's.
    EXPECT_EQ(source.Refs(), 2);
    EXPECT_EQ(transferLog.Refs(), 2);

    MediaItemRecord r = fxtest::NewRecord();
    ASSERT_EQ(e->Next(&r), FX_OK);
    EXPECT_EQ(transferLog.Refs(), 3);  // the item holds one of its own
    e.Reset();                         // the host lets go of the enumerator first
    // Still two after the host's reference has gone, because the item keeps the enumerator and the
    // enumerator keeps its owner.
    EXPECT_EQ(source.Refs(), 2);
    EXPECT_EQ(fxtest::PathOf(r.item), u"C:\\Root\\a.jpg");

    EXPECT_EQ(r.item->Release(), 0);
    EXPECT_EQ(source.Refs(), 1);
    EXPECT_EQ(transferLog.Refs(), 1);
    // The item lets go of its enumerator (which lets go of its owner, then its
    // log) before it lets go of its own log reference.
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{"owner released", "log released", "log released"}));
}

TEST_F(EnumMediaItemTest, LongNamesAreCutInTheRecordOnly) {
    // The record has room for 260 units with the terminator, so 259 is the longest name that fits
    // whole. The second name is cut by one unit and ends in ".jp", yet its type is still that of a
    // jpg, because the whole name is classified.
    const std::u16string names[] = {
        std::u16string(255, u'a') + u".jpg",  // 259 units
        std::u16string(256, u'b') + u".jpg",  // 260
        std::u16string(296, u'c') + u".jpg",  // 300
    };
    std::string listing;
    for (const auto& n : names) listing += "F:" + plat::ToUtf8(n) + ":5\n";
    ConnSim_SetListing(listing.c_str());
    EnumPtr e = Make(1, u"C:\\Data", false);
    ASSERT_TRUE(e);
    for (const auto& name : names) {
        MediaItemRecord r = fxtest::NewRecord();
        // No zero is left in the field, so the terminator checked at 259 must come from Next.
        std::memset(r.displayName, 0xFF, sizeof(r.displayName));
        ASSERT_EQ(e->Next(&r), FX_OK) << name.size();
        EXPECT_EQ(r.typeBits, 1u) << name.size();
        EXPECT_EQ(r.displayName[259], 0) << name.size();
        EXPECT_EQ(plat::FromFx(r.displayName, 260), name.substr(0, 259)) << name.size();
        EXPECT_EQ(fxtest::NameOf(r.item), name);
        r.item->Release();
    }
}

TEST_F(EnumMediaItemTest, FolderRulesOfAWalkFromTheTop) {
    Put("C/Data/Images/a.jpg");
    Put("C/Data/Images/Sub/s.jpg");
    Put("C/Data/Images/Temp/t.jpg");
    Put("C/Data/Images2/d.jpg");
    Put("C/Data/c.jpg");
    Put("C/Other/o.jpg");
    Put("E/e.jpg");
    const FolderList mediaList = {u"C:\\data\\images"};
    const FolderList excludedList = {u"c:\\data\\images\\temp"};
    struct Case {
        const char* what;
        FolderList media, excluded;
        bool filtered, withLog;
        std::vector<std::u16string> files;  // sorted
    };
    const Case cases[] = {
        {"filtered with a log: files of the media folders only",
         mediaList,
         excludedList,
         true,
         true,
         {u"C:\\Data\\Images\\Sub\\s.jpg", u"C:\\Data\\Images\\a.jpg"}},
        {"filtered without a log: also the files on the way down",
         mediaList,
         excludedList,
         true,
         false,
         {u"C:\\Data\\Images\\Sub\\s.jpg", u"C:\\Data\\Images\\a.jpg", u"C:\\Data\\c.jpg"}},
        {"not filtered: everything but the excluded folder",
         mediaList,
         excludedList,
         false,
         true,
         {u"C:\\Data\\Images2\\d.jpg", u"C:\\Data\\Images\\Sub\\s.jpg", u"C:\\Data\\Images\\a.jpg", u"C:\\Data\\c.jpg",
          u"C:\\Other\\o.jpg", u"E:\\e.jpg"}},
        {"a folder both media and excluded is refused",
         {u"c:\\data\\images\\temp"},
         excludedList,
         true,
         false,
         {u"C:\\Data\\Images\\a.jpg", u"C:\\Data\\c.jpg"}},
        {"no lists: everything",
         {},
         {},
         true,
         false,
         {u"C:\\Data\\Images2\\d.jpg", u"C:\\Data\\Images\\Sub\\s.jpg", u"C:\\Data\\Images\\Temp\\t.jpg",
          u"C:\\Data\\Images\\a.jpg", u"C:\\Data\\c.jpg", u"C:\\Other\\o.jpg", u"E:\\e.jpg"}},
    };
    for (const Case& c : cases) {
        media = c.media;
        excluded = c.excluded;
        auto p = Params(1, u"", true);
        p.filterByMediaFolders = c.filtered;
        p.transferLog = c.withLog ? &log : nullptr;
        EnumPtr e = Make(p);
        ASSERT_TRUE(e) << c.what;
        FxResult end = FX_OK;
        auto files = PathsOf(Drain(e.Get(), &end));
        EXPECT_EQ(end, FX_E_NO_MORE_ITEMS) << c.what;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.what << "\n got " << fxtest::Describe(files);
    }
}

}  // namespace
