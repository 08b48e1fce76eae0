// The source object over a simulated phone with a device profile: creation,
// its four interfaces, the walks it makes, copying and deleting all media,
// sending files and log files to the phone, the sink folders, and what Unload
// does to sources the host still holds. One test takes the whole road from
// FxPluginMain as a host does.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/SDKWrapper.h"
#include "host/Ref.h"
#include "source/LiveSources.h"
#include "source/Source.h"
#include "tests/media/HostDoubles.h"

// Builds two simulated phones from plain folders, runs the plugin against them and checks three
// things: the results handed back, the trace of library calls, and the files left on the phone and
// the PC. The fixture lays out the phones before it starts the plugin and keeps the plugin and its
// manager as raw pointers; tests get sources through Create and further interfaces through Query.
// Traces and injected faults go by call number: 300 opens a phone, 308 lists a folder, 316
// deletes, 318 copies in either direction and 320 reads the memories. A test must drop its sources
// before TearDown counts them.
extern "C" bool FXCDECL FxPluginMain(IFxPlugin** out);

namespace {

namespace fs = std::filesystem;
using fxtest::Drain;
using fxtest::Fx;
using fxtest::PathsOf;
using fxtest::TraceOf;

constexpr char kPhone[] = "usb\\source-phone";
constexpr char kPlain[] = "usb\\plain-phone";  // no device profile

// Media folders in lower case on the phone, as the profile names them once
// read; the log folder keeps its case.
const std::string kProfile = R"(<?xml version="1.0" encoding="utf-8"?>
<NEFConfig>
  <folder media-type="Images" dev-originated-foldername="\Media\Images"
          ext-store-originated-folder-name="\Media\Images\Received" excluded-folder-name="\Media\Images\Temp"/>
  <folder media-type="Videos" memory-type="Card" dev-originated-foldername="\Videos"
          ext-store-originated-folder-name="\Videos\Received"/>
  <settings dev-log-folder="\Data\Logs"/>
</NEFConfig>
)";

struct PhoneFile {
    const char* path;
    const char* content;
};
// The first letter is the phone's memory, the rest the path on it. The counts expected further
// down come from this table: without a log, filter 1 finds img1, img2, img3 and onway, filter 2
// song, filter 4 clip and v1. A new row changes those numbers in several tests.
const PhoneFile kFiles[] = {
    {"C/media/images/img1.jpg", "image one"},
    {"C/media/images/img2.JPG", "image two, upper-case extension"},
    {"C/media/images/clip.mp4", "a clip"},
    {"C/media/images/song.mp3", "a song"},
    {"C/media/images/sub/img3.jpg", "image three"},
    {"C/media/images/temp/tmp.jpg", "excluded"},
    {"C/media/images/received/got.jpg", "from outside"},
    {"C/media/onway.jpg", "on the way to the media folder"},
    {"C/other/other.jpg", "outside every media folder"},
    {"E/videos/v1.mp4", "video one"},
    {"E/videos/received/r.mp4", "video from outside"},
    {"E/music/m.mp3", "outside every media folder"},
};

// The downcast is unchecked, so it may only be given sources that this plugin made. Tests use it
// to reach the profile, the memories and interfaces that QueryInterface refuses.
CZUVUDSource* Impl(ISource* source) { return static_cast<CZUVUDSource*>(source); }

// QueryInterface answers with a bool, not an FxResult, and adds a reference that the Ref takes
// over. The pointer passes through void*, so the number must be the one that belongs to T; a
// mismatch would compile and call through the wrong table.
template <class T>
Ref<T> Query(IFxBase* object, int32_t number) {
    void* out = nullptr;
    if (!object->QueryInterface(number, &out)) return {};
    return Ref<T>(static_cast<T*>(out));
}

// Sorting keeps the tests independent of the order of the walk. The order is by byte, so a
// backslash comes after the capital letters: "C:\\media" and "E:\\videos" stand before "\\C:" in
// the expected lists.
std::vector<std::string> Sorted(std::vector<std::u16string> paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(plat::ToUtf8(p));
    std::sort(out.begin(), out.end());
    return out;
}

// The stream is a temporary and closes at the end of the statement, so the content is on the disk
// when the function returns. Binary mode keeps the bytes as given, which the size checks need.
void WritePcFile(const std::string& path, const std::string& content) {
    std::ofstream(fxtest::PathFromUtf8(path), std::ios::binary | std::ios::trunc) << content;
}

class SourceTest : public fxtest::SimulatorTest {
protected:
    // The phones must be complete before FxPluginMain and Initialize run. The trace is cleared
    // last, so that calls made during start-up do not count in a test's expectations.
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        fxtest::ProgressLog::Clear();
        farm = std::make_unique<fxtest::TempFarm>();
        farm->AddPhone("phone", kPhone, "Phone", "CE");
        for (const PhoneFile& f : kFiles) farm->WriteFile("phone", f.path, f.content);
        farm->WriteFile("phone", "C/Data/NEF/NEFConfig.xml", kProfile);
        fs::create_directories(farm->PhoneFolder("phone") + "/C/Data/Logs");
        farm->AddPhone("plain", kPlain, "Plain", "C");
        farm->WriteFile("plain", "C/pics/p.jpg", "plain");

        ASSERT_TRUE(FxPluginMain(&plugin));
        // Detach leaves the reference with the raw member, and TearDown gives it back.
        manager = Query<ISourceManager>(plugin, FX_IF_SOURCE_MANAGER).Detach();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->Initialize(), FX_OK);
        ConnSim_ClearTrace();
    }
    // The live sources are counted first, because Unload destroys the ones left over and would
    // hide a leak. The log is checked last, when the plugin is gone and only the log's own
    // reference may remain. The null checks matter because gtest runs TearDown even when an
    // assertion in SetUp has failed.
    void TearDown() override {
        EXPECT_EQ(LiveSourceCount(), 0u) << "a test left a source behind";
        if (manager) manager->Release();
        if (plugin) {
            plugin->Unload();
            plugin->Release();
        }
        farm.reset();
        EXPECT_EQ(log.Refs(), 1);
        fxtest::SimulatorTest::TearDown();
    }

    // The Ref takes over the reference that CreateSource hands out. A failure is recorded here but
    // does not stop the test, so callers assert on the Ref before they use it.
    Ref<ISource> Create(const char* id) {
        ISource* source = nullptr;
        EXPECT_EQ(manager->CreateSource(Fx(plat::FromUtf8(id)), &source), FX_OK) << id;
        return Ref<ISource>(source);
    }
    // The enumerator holds its source, so a Ref kept from here must go before the source can be
    // destroyed. Callers that only drain it use the temporary, which lives to the end of the full
    // expression.
    Ref<IEnumMediaItem> Enum(ISource* source, uint32_t filter, bool flat) {
        IEnumMediaItem* e = nullptr;
        EXPECT_EQ(source->EnumMediaItems(filter, &e, flat), FX_OK) << filter;
        return Ref<IEnumMediaItem>(e);
    }
    // Gives the PC path behind a phone file, so "C/media/onway.jpg" can be checked on the disk
    // without going through the plugin.
    std::string OnPhone(const std::string& relative) const { return farm->PhoneFolder("phone") + "/" + relative; }

    std::unique_ptr<fxtest::TempFarm> farm;
    IFxPlugin* plugin = nullptr;
    ISourceManager* manager = nullptr;
    fxtest::TestLog log;
    // Lets the service notice a phone that goes; its shutdown lets go of it.
    fxtest::TestListener listener;
    // The bit for an extension is the filter that finds it: jpg 1, mp3 2, mp4 4. Upper case
    // matches too, as img2.JPG shows.
    fxtest::ScopedFileTypes types{{{u"jpg", 1}, {u"mp3", 2}, {u"mp4", 4}}};
};

TEST_F(SourceTest, CreateSourceForAPhoneThatIsThereOrNot) {
    // The pointer starts as a non-null dummy, so that the check for null proves that CreateSource
    // cleared it on failure.
    ISource* source = reinterpret_cast<ISource*>(&source);
    EXPECT_EQ(manager->CreateSource(Fx(plat::FromUtf8(kPhone)), nullptr), FX_E_INVALIDARG);
    // A missing out pointer is refused before the phone is opened.
    EXPECT_TRUE(TraceOf(300).empty());

    struct Case {
        const char* what;
        const FxChar* id;
        std::string identifierAsked;
    };
    // The table below stores only a pointer to the characters, so the string needs a name that
    // lives as long as the table.
    const std::u16string absent = u"usb\\absent";
    const Case cases[] = {
        {"a phone that is not connected", Fx(absent), "usb\\absent"},
        {"no identifier is the empty one", nullptr, ""},
    };
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        source = reinterpret_cast<ISource*>(&source);
        EXPECT_EQ(manager->CreateSource(c.id, &source), FX_E_FAIL) << c.what;
        EXPECT_EQ(source, nullptr) << c.what;
        EXPECT_EQ(LiveSourceCount(), 0u) << c.what;
        const auto opens = TraceOf(300);
        // Even the empty identifier goes to the library, and it is tried once, with no second
        // attempt.
        ASSERT_EQ(opens.size(), 1u) << c.what;
        EXPECT_EQ(opens[0].args[0], c.identifierAsked) << c.what;
    }

    Ref<ISource> made = Create(kPhone);
    ASSERT_TRUE(made);
    EXPECT_EQ(LiveSourceCount(), 1u);
    EXPECT_TRUE(Impl(made.Get())->ProfileLoaded());
    EXPECT_EQ(Impl(made.Get())->Memories().size(), 2u);
}

TEST_F(SourceTest, TheDeviceProfileAsTheSourceKeepsIt) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    const DeviceProfile& p = Impl(source.Get())->Profile();
    // Each folder is joined to a memory: Images names no memory type and lands on C:, while Videos
    // asks for the card and lands on E:. The profile's \Media\Images thus becomes C:\media\images.
    EXPECT_EQ(p.mediaFolders, (FolderList{u"C:\\media\\images", u"E:\\videos"}));
    EXPECT_EQ(p.excludedFolders, (FolderList{u"C:\\media\\images\\temp"}));
    EXPECT_EQ(p.extStoreFolders, (FolderList{u"C:\\media\\images\\received", u"E:\\videos\\received"}));
    EXPECT_EQ(p.logFolder, u"C:\\Data\\Logs");

    // The capability object cannot be read: no memories, so no profile either.
    ConnSim_ClearTrace();
    // The fault hits the first read of the capability after this line. The source is still
    // created, only without memories, so a caller cannot take a successful CreateSource as proof
    // that a profile is there.
    ConnSim_FailCall(320, 1, 0x80000005u);
    Ref<ISource> blind = Create(kPhone);
    ASSERT_TRUE(blind);
    EXPECT_TRUE(Impl(blind.Get())->Memories().empty());
    EXPECT_FALSE(Impl(blind.Get())->ProfileLoaded());
    EXPECT_TRUE(TraceOf(318).empty()) << "the profile is not fetched without a memory";
}

TEST_F(SourceTest, AProfileFileTooLargeToReadIsNotCopied) {
    // Sparse: 2 GiB listed, next to nothing on the disk.
    const std::string profile = OnPhone("C/Data/NEF/NEFConfig.xml");
    // The 64-bit type is needed, as 2 << 30 does not fit a signed int. The size, 2147483648, is
    // one more than a signed 32-bit number holds, so the message checked below also shows that it
    // was not turned negative on the way.
    fs::resize_file(fxtest::PathFromUtf8(profile), uint64_t{2} << 30);
    // The simulated phone has to take in the new size, since the file was resized behind the
    // farm's back.
    farm->Refresh();
    // The capture must stand before Create, because the message comes while the source is being
    // opened.
    fxtest::DebugCapture debug;
    ConnSim_ClearTrace();
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    EXPECT_EQ(Impl(source.Get())->Memories().size(), 2u);
    EXPECT_FALSE(Impl(source.Get())->ProfileLoaded());
    EXPECT_TRUE(TraceOf(318).empty()) << "nothing is copied";
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:NEFConfig.xml of 2147483648 bytes is larger than 16777216; not read.\n"));
    // The source works without its profile: the whole phone, no ILogger.
    EXPECT_FALSE(Query<ILogger>(source.Get(), FX_IF_LOGGER));
    EXPECT_TRUE(Impl(source.Get())->Profile().mediaFolders.empty());
}

// Runs the same numbers against a phone with a profile and one without. The answers differ only
// for 21, the logger, which a source offers only when it has a profile.
TEST_F(SourceTest, QueryInterfaceByNumber) {
    for (const char* id : {kPhone, kPlain}) {
        Ref<ISource> source = Create(id);
        ASSERT_TRUE(source);
        // This compares pointers, not text. It works because the loop takes its values from the
        // same two arrays.
        const bool profile = id == kPhone;
        CZUVUDSource* s = Impl(source.Get());
        struct Case {
            int32_t number;
            void* expected;
        };
        // Each base of the source can have its own address, so the expected pointer is cast to the
        // exact interface before it becomes void*. Numbers 0 and 3 both give the ISource pointer.
        const Case cases[] = {
            {0, static_cast<ISource*>(s)},
            {3, static_cast<ISource*>(s)},
            {14, static_cast<ISink*>(s)},
            {24, static_cast<ISinkCapabilitiesPassive*>(s)},
            {21, profile ? static_cast<ILogger*>(s) : nullptr},
            {1, nullptr},
            {2, nullptr},
            {6, nullptr},
            {7, nullptr},
            {13, nullptr},
            {22, nullptr},
            {-1, nullptr},
        };
        for (const Case& c : cases) {
            // The variable starts with its own address, so a refused number must have set it to
            // null to pass.
            void* out = &out;
            EXPECT_EQ(source->QueryInterface(c.number, &out), c.expected != nullptr) << id << " " << c.number;
            EXPECT_EQ(out, c.expected) << id << " " << c.number;
            if (c.expected && out == c.expected) {
                // Release returns what is left. The 1 is the reference held by the Ref, so
                // QueryInterface had added exactly one.
                EXPECT_EQ(static_cast<IFxBase*>(out)->Release(), 1);
            }
        }
        // AddRef reports 0 and not the new count; only the Release after it shows that a reference
        // was taken, by leaving 1.
        EXPECT_EQ(source->AddRef(), 0);
        EXPECT_EQ(source->Release(), 1);
    }
}

TEST_F(SourceTest, EnumMediaItemsArguments) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    ConnSim_ClearTrace();  // the source listed the profile's folder when it was opened
    IEnumMediaItem* e = nullptr;
    EXPECT_EQ(source->EnumMediaItems(1, nullptr, false), FX_E_INVALIDARG);
    // The valid bits add up to 31. One bit beyond them spoils the whole filter: 33 is 32 and 1,
    // and is refused although 1 alone is valid.
    for (uint32_t filter : {32u, 33u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(source->EnumMediaItems(filter, &e, false), FX_E_INVALIDARG) << filter;
    // The arguments are checked before the phone is asked to list anything.
    EXPECT_TRUE(TraceOf(308).empty());
    EXPECT_EQ(source->EnumMediaItems(31, &e, false), FX_OK);
    ASSERT_NE(e, nullptr);
    e->Release();

    // The top level is listed inside EnumMediaItems itself, so a failure there comes back from
    // this call and not from the first Next.
    ConnSim_FailCall(308, 1, 0x80000005u);
    EXPECT_EQ(source->EnumMediaItems(31, &e, false), FX_E_FAIL);
}

TEST_F(SourceTest, TheTopLevelShowsTheMemoriesByTheirLabels) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    FxResult end = FX_OK;
    // Filter 16 asks for folders, and the flat walk stays at the top level, where the folders are
    // the memories. Without flat the same filter gives six, as the next test shows.
    const auto items = Drain(Enum(source.Get(), 16, true).Get(), &end);
    EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].display, u"Phone Memory (C)");
    EXPECT_EQ(items[1].display, u"Memory Card (E)");
    EXPECT_EQ(PathsOf(items), (std::vector<std::u16string>{u"\\C:", u"\\E:"}));
}

TEST_F(SourceTest, AFullWalkKeepsToTheMediaFolders) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    struct Case {
        uint32_t filter;
        std::vector<std::string> paths;
    };
    // Bits 1, 2 and 4 pick a media type, 8 takes the media files of all three types and 16 the
    // folders. The walk has to pass through C:\media to reach the media folder, so onway.jpg and
    // the folder itself turn up; temp and received do not, nor does anything in C:\other or
    // E:\music.
    const Case cases[] = {
        {1,
         {"C:\\media\\images\\img1.jpg", "C:\\media\\images\\img2.JPG", "C:\\media\\images\\sub\\img3.jpg",
          "C:\\media\\onway.jpg"}},
        {2, {"C:\\media\\images\\song.mp3"}},
        {4, {"C:\\media\\images\\clip.mp4", "E:\\videos\\v1.mp4"}},
        {8,
         {"C:\\media\\images\\clip.mp4", "C:\\media\\images\\img1.jpg", "C:\\media\\images\\img2.JPG",
          "C:\\media\\images\\song.mp3", "C:\\media\\images\\sub\\img3.jpg", "C:\\media\\onway.jpg",
          "E:\\videos\\v1.mp4"}},
        {16, {"C:\\media", "C:\\media\\images", "C:\\media\\images\\sub", "E:\\videos", "\\C:", "\\E:"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(PathsOf(Drain(Enum(source.Get(), c.filter, false).Get()))), c.paths) << c.filter;

    // With a transfer log only the files inside the media folders remain.
    auto logger = Query<ILogger>(source.Get(), FX_IF_LOGGER);
    ASSERT_TRUE(logger);
    ASSERT_EQ(logger->AttachLog(&log), FX_OK);
    // Attaching a log changes the result of later walks: onway.jpg drops out, which leaves three
    // images of four.
    EXPECT_EQ(Sorted(PathsOf(Drain(Enum(source.Get(), 1, false).Get()))),
              (std::vector<std::string>{"C:\\media\\images\\img1.jpg", "C:\\media\\images\\img2.JPG",
                                        "C:\\media\\images\\sub\\img3.jpg"}));
}

TEST_F(SourceTest, TheFoldersForMediaFromOutsideAreLeftOutUntilASinkFolderIsAsked) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    // The list a walk leaves behind: the profile's excluded folder together with both folders for
    // media from outside.
    const FolderList extended = {u"C:\\media\\images\\received", u"C:\\media\\images\\temp", u"E:\\videos\\received"};
    // The second round shows that the folders are added once. A walk that added them each time
    // would make the list grow with every call.
    for (int call = 0; call < 2; ++call) {
        // Filter 1 | 4 covers jpg and mp4, the types of the two files in the received folders.
        const auto paths = Sorted(PathsOf(Drain(Enum(source.Get(), 1 | 4, false).Get())));
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "C:\\media\\images\\received\\got.jpg"), 0) << call;
        EXPECT_EQ(Impl(source.Get())->Profile().excludedFolders, extended) << call;
    }

    // A folder getter first, even one with nothing to say: the list stays.
    Ref<ISource> asked = Create(kPhone);
    ASSERT_TRUE(asked);
    auto sink = Query<ISinkCapabilitiesPassive>(asked.Get(), FX_IF_SINK_CAPABILITIES_PASSIVE);
    ASSERT_TRUE(sink);
    FxChar buffer[64];
    // The order matters here: the getter comes before the first walk. It has no audio folder to
    // give, yet the call alone keeps the source from adding the received folders to the excluded
    // ones.
    EXPECT_EQ(sink->GetAudioFolder(buffer, 64), FX_E_NOTSUPPORTED);
    const auto paths = Sorted(PathsOf(Drain(Enum(asked.Get(), 1 | 4, false).Get())));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "C:\\media\\images\\received\\got.jpg"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "E:\\videos\\received\\r.mp4"), 1);
    EXPECT_EQ(Impl(asked.Get())->Profile().excludedFolders, (FolderList{u"C:\\media\\images\\temp"}));
}

// Four images match and img1.jpg is already on the PC, so three are copied and the result is still
// FX_OK. Folders are not rebuilt: img3.jpg comes from a subfolder and lands beside the others.
TEST_F(SourceTest, CopyItemsSkipsWhatIsThereAndCallsProgressOnceAtTheEnd) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    fxtest::TempDir pc;
    WritePcFile(pc.Path() + "/img1.jpg", "old");
    int32_t count = -1;
    // The fourth argument is 0 for a copy and 1 for a move. With 0 nothing may be deleted on the
    // phone, which the empty trace of call 316 confirms.
    EXPECT_EQ(source->CopyItems(1, Fx(pc.Path16()), &count, 0, &fxtest::RecordingProgress), FX_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fxtest::ProgressLog::Seen(), std::vector<int32_t>{100});
    EXPECT_EQ(fxtest::FolderNames(pc.Path()),
              (std::vector<std::string>{"img1.jpg", "img2.JPG", "img3.jpg", "onway.jpg"}));
    EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/img1.jpg"), "old");
    EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/img3.jpg"), "image three");
    EXPECT_TRUE(TraceOf(316).empty());

    // Moving: the phone's copies go.
    fxtest::TempDir moved;
    // The filter finds song.mp3, clip.mp4 and v1.mp4, hence three. A null progress callback is
    // accepted.
    EXPECT_EQ(source->CopyItems(2 | 4, Fx(moved.Path16()), &count, 1, nullptr), FX_OK);
    EXPECT_EQ(count, 3);
    for (const char* gone : {"C/media/images/song.mp3", "C/media/images/clip.mp4", "E/videos/v1.mp4"})
        EXPECT_FALSE(fs::exists(OnPhone(gone))) << gone;
    EXPECT_EQ(fxtest::ReadFileBytes(moved.Path() + "/v1.mp4"), "video one");
}

TEST_F(SourceTest, CopyItemsStopsAtTheFirstFailure) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    fxtest::TempDir pc;
    struct Case {
        const char* what;
        std::u16string destination;
        uint32_t failSecondCopy;  // library code, 0: none
        // A missing value leaves the real free space alone, while 0 simulates a full disk; the two
        // must not be mixed up.
        std::optional<uint64_t> freeBytes;
        FxResult result;
        int32_t count;
    };
    const Case cases[] = {
        // A path that is no folder names a file, as for CopyTo: its folder must be there.
        {"the destination's folder is missing", fxtest::PcJoin(fxtest::PcJoin(pc.Path16(), u"missing"), u"all"), 0,
         std::nullopt, FX_E_PATH_NOT_FOUND, 0},
        {"no free space", pc.Path16(), 0, 0, FX_E_DISK_FULL, 0},
        {"the second copy finds the PC disk full", pc.Path16(), 0x80300001u, std::nullopt, FX_E_DISK_FULL, 1},
    };
    for (const Case& c : cases) {
        // Every case starts with an empty folder, so the number of files in it can be compared
        // with the count that CopyItems reports.
        fs::remove_all(pc.Path());
        fs::create_directory(pc.Path());
        fxtest::ProgressLog::Clear();
        // The first copy succeeds and the second fails, so the count is 1 and that file stays on
        // the PC.
        if (c.failSecondCopy) ConnSim_FailCall(318, 2, c.failSecondCopy);
        // Declared inside the loop, so that the simulated free space ends with its case and the
        // next one starts from the real value.
        std::optional<fxtest::ScopedFreeSpace> space;
        if (c.freeBytes) space.emplace(*c.freeBytes);
        // Starting at -1 shows that the count is written on failure as well, 0 included.
        int32_t count = -1;
        EXPECT_EQ(source->CopyItems(1, Fx(c.destination), &count, 0, &fxtest::RecordingProgress), c.result) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_TRUE(fxtest::ProgressLog::Seen().empty()) << c.what;
        EXPECT_EQ(fxtest::FolderNames(pc.Path()).size(), static_cast<size_t>(c.count)) << c.what;
        // A fault that was armed but not used up would otherwise hit the next case.
        ConnSim_ClearFaults();
    }
}

#if !defined(_WIN32)
TEST_F(SourceTest, CopyItemsIntoAReadOnlyFolder) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    fxtest::TempDir pc;
    fs::permissions(pc.Path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    int32_t count = -1;
    // The copy is asked to move the files. It fails on the first one, and the phone must keep it,
    // since a file may only go from the phone once it has arrived.
    EXPECT_EQ(source->CopyItems(1, Fx(pc.Path16()), &count, 1, &fxtest::RecordingProgress), FX_E_ACCESS_DENIED);
    // Write access comes back before the checks, so the folder can be read and removed whatever
    // they find.
    fs::permissions(pc.Path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(fxtest::FolderNames(pc.Path()).empty());
    EXPECT_TRUE(fxtest::ProgressLog::Seen().empty());
    EXPECT_TRUE(fs::exists(OnPhone("C/media/images/img1.jpg")));
}
#endif

// The phone goes while CopyItems runs: what was copied is whole, nothing else
// is left, and the host is told that the copy did not finish.
class PhoneGoesDuringCopyItems : public SourceTest, public ::testing::WithParamInterface<int> {};

// Each row picks the call in which the phone vanishes. onway.jpg comes from the fourth listing and
// the other images from the sixth, so losing the phone in the sixth listing or the second copy
// leaves just onway.jpg; losing it in the second listing leaves nothing.
TEST_P(PhoneGoesDuringCopyItems, ReportsTheFailureWithTheCountSoFar) {
    struct Case {
        const char* what;
        uint32_t ordinal;  // the call in which the phone goes
        uint32_t nth;
        std::vector<std::string> copied;
    };
    // The walk lists "", C:, E:, C:\media (onway.jpg), E:\videos, then C:\media\images.
    const Case cases[] = {
        {"during the second copy", 318, 2, {"onway.jpg"}},
        {"while a folder is listed", 308, 6, {"onway.jpg"}},
        {"while the first folder below the top is listed", 308, 2, {}},
    };
    const Case& c = cases[GetParam()];
    // The listener has to be there before the phone goes, or the service would not notice the
    // loss.
    ASSERT_EQ(manager->AddListener(&listener, 0), FX_OK);
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    // Armed after Create, because opening the source lists a folder as well and would shift the
    // numbers in the table.
    ConnSim_VanishDuringCall(c.ordinal, c.nth);
    fxtest::TempDir pc;
    int32_t count = -1;
    EXPECT_EQ(source->CopyItems(1, Fx(pc.Path16()), &count, 0, &fxtest::RecordingProgress), FX_E_FAIL)
        << c.what << ": a copy cut off is no success";
    EXPECT_EQ(count, static_cast<int32_t>(c.copied.size())) << c.what;
    EXPECT_TRUE(fxtest::ProgressLog::Seen().empty()) << c.what;
    EXPECT_EQ(fxtest::FolderNames(pc.Path()), c.copied) << c.what << ": no partial file";
    for (const auto& name : c.copied)
        EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + name), "on the way to the media folder") << name;
    // Waits for the simulator to settle, so the events of the lost phone do not run into the
    // teardown.
    EXPECT_TRUE(ConnSim_WaitIdle(fxtest::kSettleLimitMs));
}

// Range leaves out its upper end, so this gives 0, 1 and 2, the rows of the table. A new row needs
// a higher bound here, or it will not run.
INSTANTIATE_TEST_SUITE_P(Calls, PhoneGoesDuringCopyItems, ::testing::Range(0, 3));

TEST_F(SourceTest, DeleteItemsCountsTheDeletesThatSucceeded) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    int32_t count = -1;
    // The 0 makes every delete fail, not just one. All four images are still tried, the result is
    // FX_OK and the count is 0, so the count is the only sign that nothing was deleted. CopyItems,
    // by contrast, stops at its first failure.
    ConnSim_FailCall(316, 0, 0x80400007u);
    EXPECT_EQ(source->DeleteItems(1, &count, &fxtest::RecordingProgress), FX_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TraceOf(316).size(), 4u);
    EXPECT_EQ(fxtest::ProgressLog::Seen(), std::vector<int32_t>{100});
    ConnSim_ClearFaults();

    EXPECT_EQ(source->DeleteItems(4, &count, nullptr), FX_OK);
    // clip.mp4 and v1.mp4. The video in the received folder survives because the walk leaves that
    // folder out.
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(fs::exists(OnPhone("C/media/images/clip.mp4")));
    EXPECT_FALSE(fs::exists(OnPhone("E/videos/v1.mp4")));
    EXPECT_TRUE(fs::exists(OnPhone("E/videos/received/r.mp4")));
    EXPECT_TRUE(fs::exists(OnPhone("C/media/images/img1.jpg")));
}

TEST_F(SourceTest, AttachLogKeepsTheLastOneAndEnumeratorsKeepTheirs) {
    {
        Ref<ISource> plain = Create(kPlain);
        ASSERT_TRUE(plain);
        // QueryInterface gives no logger for this phone, so the method is called on the class
        // directly. It refuses the log without opening it or taking a reference.
        EXPECT_EQ(Impl(plain.Get())->AttachLog(&log), FX_E_NOTSUPPORTED);
        EXPECT_EQ(log.Refs(), 1);
        EXPECT_TRUE(log.Opened().empty());
    }
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    auto logger = Query<ILogger>(source.Get(), FX_IF_LOGGER);
    ASSERT_TRUE(logger);
    fxtest::TestLog second;
    ASSERT_EQ(logger->AttachLog(&log), FX_OK);
    EXPECT_EQ(log.Opened(), (std::vector<std::pair<std::u16string, std::u16string>>{{plat::FromUtf8(kPhone), u""}}));
    // One reference is the log's own, the other the source's.
    EXPECT_EQ(log.Refs(), 2);
    // This enumerator takes its own reference to the log attached at this moment, which makes
    // three. Attaching the second log drops the source's and leaves two.
    Ref<IEnumMediaItem> before = Enum(source.Get(), 1, false);

    ASSERT_EQ(logger->AttachLog(&second), FX_OK);
    EXPECT_EQ(log.Refs(), 2) << "the source let go of it, the enumerator made before keeps it";
    EXPECT_EQ(second.Refs(), 2);
    EXPECT_EQ(second.Opened().size(), 1u);
    before.Reset();
    EXPECT_EQ(log.Refs(), 1);

    // Copies out of the media folders go to the log attached last.
    fxtest::TempDir pc;
    int32_t count = 0;
    EXPECT_EQ(source->CopyItems(4, Fx(pc.Path16()), &count, 0, nullptr), FX_OK);
    // The two videos, clip.mp4 and v1.mp4; the log attached first gets neither.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(log.Records().empty());
    const auto records = second.Records();
    ASSERT_EQ(records.size(), 2u);
    const auto clip = std::find_if(records.begin(), records.end(), [](const fxtest::TransferRecord& r) {
        return r.phonePath == u"C:\\media\\images\\clip.mp4";
    });
    ASSERT_NE(clip, records.end());
    EXPECT_EQ(clip->pcPath, fxtest::PcJoin(pc.Path16(), u"clip.mp4"));
    // The length of "a clip" in bytes.
    EXPECT_EQ(clip->size, 6u);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const fxtest::TransferRecord& r) { return r.phonePath == u"E:\\videos\\v1.mp4"; }));

    // Both Refs hold the same source, so both must go before it lets go of its log. It has to
    // happen here, because the second log was declared after them and would be destroyed first.
    logger.Reset();
    source.Reset();
    EXPECT_EQ(second.Refs(), 1);
}

TEST_F(SourceTest, PutFileTurnsALabelPathIntoThePhoneFolder) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    auto sink = Query<ISink>(source.Get(), FX_IF_SINK);
    ASSERT_TRUE(sink);
    fxtest::TempDir pc;
    const std::u16string file = fxtest::PcJoin(pc.Path16(), u"put.jpg");
    WritePcFile(pc.Path() + "/put.jpg", "put");
    struct Case {
        std::u16string destination;
        FxResult result;
        std::string target;  // the library's target folder; empty: no call
        std::string landed;  // below the phone folder
    };
    const Case cases[] = {
        {u"Phone Memory (C)\\media\\images\\received\\a.jpg", FX_OK, "\\\\C:\\media\\images\\received\\",
         "C/media/images/received/put.jpg"},
        {u"Memory Card (E)\\b.jpg", FX_OK, "\\\\E:\\", "E/put.jpg"},
        {u"\\\\Phone Memory (C)\\media\\x.jpg", FX_OK, "\\\\C:\\media\\", "C/media/put.jpg"},
        {u"C:\\media\\x.jpg", FX_OK, "\\\\C:\\media\\", "C/media/put.jpg"},
        {u"C:\\x.jpg", FX_OK, "\\\\C:\\", "C/put.jpg"},
        {u"Phone Memory (C)\\" + std::u16string(300, u'x'), FX_OK, "\\\\C:\\", "C/put.jpg"},  // cut at 259
        {u"F:\\Images\\a.jpg", FX_E_PATH_NOT_FOUND, "\\\\F:\\Images\\", ""},
        {u"\\Data\\c.txt", FX_E_PATH_NOT_FOUND, "\\\\Data\\", ""},
        {u"a.jpg", FX_E_INVALIDARG, "", ""},
        {u"\\a.jpg", FX_E_INVALIDARG, "", ""},
        {u"", FX_E_INVALIDARG, "", ""},
    };
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        EXPECT_EQ(sink->PutFile(Fx(file), Fx(c.destination), nullptr, 0), c.result) << fxtest::Utf8(c.destination);
        const auto copies = TraceOf(318);
        ASSERT_EQ(copies.size(), c.target.empty() ? 0u : 1u) << fxtest::Utf8(c.destination);
        if (copies.empty()) continue;
        EXPECT_EQ(copies[0].args[2], "put.jpg");
        EXPECT_EQ(copies[0].args[4], c.target) << fxtest::Utf8(c.destination);
        // A case can reach the library and still land nowhere, like F:, which the phone does not
        // have.
        if (c.landed.empty()) continue;
        EXPECT_EQ(fxtest::ReadFileBytes(OnPhone(c.landed)), "put") << c.landed;
        // Two cases land in C/media/put.jpg, and mode 0 refuses a file that is already there, so
        // each copy is removed before the next case.
        fs::remove(OnPhone(c.landed));
    }
    EXPECT_EQ(sink->PutFile(nullptr, Fx(u"C:\\x.jpg"), nullptr, 0), FX_E_INVALIDARG);
    EXPECT_EQ(sink->PutFile(Fx(file), nullptr, nullptr, 0), FX_E_INVALIDARG);
}

TEST_F(SourceTest, PutFileCopyModesAndTheLogFileAfterThem) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    auto sink = Query<ISink>(source.Get(), FX_IF_SINK);
    auto logger = Query<ILogger>(source.Get(), FX_IF_LOGGER);
    ASSERT_TRUE(sink && logger);
    fxtest::TempDir pc;
    const std::u16string file = fxtest::PcJoin(pc.Path16(), u"put.jpg");
    WritePcFile(pc.Path() + "/put.jpg", "put");
    const std::u16string logFile = fxtest::PcJoin(pc.Path16(), u"session.log");
    WritePcFile(pc.Path() + "/session.log", "log");
    struct Case {
        int32_t mode;
        const char* options;  // the stored bits with the direction bit
    };
    // Bit 4 is the direction. Mode 1 adds 32 and gives 36, mode 2 adds 16 and gives 20, and other
    // values, -1 among them, add nothing.
    const Case cases[] = {{1, "36"}, {2, "20"}, {0, "4"}, {3, "4"}, {-1, "4"}};
    for (const Case& c : cases) {
        ConnSim_ClearTrace();
        // The result is left aside, because put.jpg stays in C:\other between the rounds and mode
        // 0 then finds it there. Only the options in the trace count.
        sink->PutFile(Fx(file), Fx(u"C:\\other\\x.jpg"), nullptr, c.mode);
        // The source keeps the mode bits of its last PutFile, and PutLogFile has no mode of its
        // own. A log file therefore depends on what was sent before it.
        logger->PutLogFile(Fx(logFile));
        const auto copies = TraceOf(318);
        ASSERT_EQ(copies.size(), 2u) << c.mode;
        EXPECT_EQ(copies[0].args[1], c.options) << c.mode;
        EXPECT_EQ(copies[1].args[1], c.options) << "the log file takes the bits stored last";
        EXPECT_EQ(copies[1].args[4], "\\\\C:\\Data\\Logs\\");
    }

    // What the modes do when the file is there already.
    farm->WriteFile("phone", "C/media/put.jpg", "older");
    // Mode 0 refuses an existing file and leaves it alone, mode 1 overwrites it, and mode 2 puts a
    // second file beside it under another name. The three calls build on one another, so their
    // order matters.
    EXPECT_EQ(sink->PutFile(Fx(file), Fx(u"C:\\media\\x.jpg"), nullptr, 0), FX_E_ALREADY_EXISTS);
    EXPECT_EQ(fxtest::ReadFileBytes(OnPhone("C/media/put.jpg")), "older");
    EXPECT_EQ(sink->PutFile(Fx(file), Fx(u"C:\\media\\x.jpg"), nullptr, 1), FX_OK);
    EXPECT_EQ(fxtest::ReadFileBytes(OnPhone("C/media/put.jpg")), "put");
    EXPECT_EQ(sink->PutFile(Fx(file), Fx(u"C:\\media\\x.jpg"), nullptr, 2), FX_OK);
    EXPECT_EQ(fxtest::FolderNames(OnPhone("C/media")).size(), 4u);  // images, onway.jpg, put.jpg, its twin
    EXPECT_EQ(fxtest::ReadFileBytes(OnPhone("C/Data/Logs/session.log")), "log");
}

TEST_F(SourceTest, LibraryErrorsOfPutFileAndPutLogFile) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    auto sink = Query<ISink>(source.Get(), FX_IF_SINK);
    auto logger = Query<ILogger>(source.Get(), FX_IF_LOGGER);
    ASSERT_TRUE(sink && logger);
    fxtest::TempDir pc;
    const std::u16string file = fxtest::PcJoin(pc.Path16(), u"put.jpg");
    WritePcFile(pc.Path() + "/put.jpg", "put");
    struct Case {
        uint32_t code;
        FxResult result;
    };
    // PutFile turns library codes into results of its own, several codes sharing one result; the
    // last two rows come out as the general failure. PutLogFile gives the general failure for all
    // of them.
    const Case cases[] = {
        {0x80300001u, FX_E_DISK_FULL},      {0x80400003u, FX_E_ALREADY_EXISTS}, {0x8040000Bu, FX_E_ALREADY_EXISTS},
        {0x80400007u, FX_E_ACCESS_DENIED},  {0x80500006u, FX_E_ACCESS_DENIED},  {0x80500001u, FX_E_PATH_NOT_FOUND},
        {0x80500005u, FX_E_PATH_NOT_FOUND}, {0x80200001u, FX_E_FAIL},           {0x80000005u, FX_E_FAIL},
    };
    for (const Case& c : cases) {
        ConnSim_FailCall(318, 1, c.code);
        EXPECT_EQ(sink->PutFile(Fx(file), Fx(u"C:\\other\\x.jpg"), nullptr, 0), c.result) << std::hex << c.code;
        // Armed again, because the fault above was used up by PutFile.
        ConnSim_FailCall(318, 1, c.code);
        EXPECT_EQ(logger->PutLogFile(Fx(file)), FX_E_FAIL) << "no translation for the log file: " << std::hex << c.code;
    }
    EXPECT_FALSE(fs::exists(OnPhone("C/other/put.jpg")));
    EXPECT_FALSE(fs::exists(OnPhone("C/Data/Logs/put.jpg")));

    // Without a profile there is no log folder to put it in.
    Ref<ISource> plain = Create(kPlain);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Impl(plain.Get())->PutLogFile(Fx(file)), FX_E_FAIL);
}

TEST_F(SourceTest, SinkFoldersAreCutToTheCallersBuffer) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    auto sink = Query<ISinkCapabilitiesPassive>(source.Get(), FX_IF_SINK_CAPABILITIES_PASSIVE);
    ASSERT_TRUE(sink);
    using Getter = FxResult (*)(ISinkCapabilitiesPassive*, FxChar*, uint32_t);
    // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
    // test all three getters.
    const struct {
        const char* what;
        Getter get;
        std::u16string folder;  // empty: none
    } getters[] = {
        {"images", [](ISinkCapabilitiesPassive* s, FxChar* b, uint32_t n) { return s->GetImageFolder(b, n); },
         u"Phone Memory (C)\\media\\images\\received"},
        {"videos", [](ISinkCapabilitiesPassive* s, FxChar* b, uint32_t n) { return s->GetVideoFolder(b, n); },
         u"Memory Card (E)\\videos\\received"},
        {"audio", [](ISinkCapabilitiesPassive* s, FxChar* b, uint32_t n) { return s->GetAudioFolder(b, n); }, u""},
    };
    // A filler that none of the folder names contains, so any position still holding it was not
    // written.
    constexpr FxChar kUntouched = FxChar(0x7777);
    for (const auto& g : getters) {
        // Capacity 0 writes nothing, 1 only the ending zero, 4 gives "Pho" and a zero, and 260
        // holds the full 38 characters of the image folder. A cut name still returns FX_OK, so the
        // caller gets no sign of it.
        for (const uint32_t capacity : {0u, 1u, 4u, 260u}) {
            std::vector<FxChar> buffer(300, kUntouched);
            const FxResult r = g.get(sink.Get(), buffer.data(), capacity);
            if (g.folder.empty()) {
                EXPECT_EQ(r, FX_E_NOTSUPPORTED) << g.what;
                // A getter without a folder does not touch the buffer, not even to end it with a
                // zero.
                EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), 300) << g.what;
                continue;
            }
            EXPECT_EQ(r, FX_OK) << g.what << " " << capacity;
            const size_t kept = capacity == 0 ? 0 : std::min<size_t>(capacity - 1, g.folder.size());
            if (capacity > 0) {
                EXPECT_EQ(plat::FromFx(buffer.data()), g.folder.substr(0, kept)) << g.what << " " << capacity;
                // The rest of the buffer is filled with zeros up to the capacity, not just ended
                // with one.
                for (size_t i = kept; i < capacity; ++i) EXPECT_EQ(buffer[i], 0) << g.what << " " << i;
            }
            for (size_t i = capacity; i < buffer.size(); ++i) {
                EXPECT_EQ(buffer[i], kUntouched) << g.what << " " << capacity << " at " << i;
            }
        }
    }

    Ref<ISource> plain = Create(kPlain);
    ASSERT_TRUE(plain);
    FxChar buffer[8];
    EXPECT_EQ(Impl(plain.Get())->GetImageFolder(buffer, 8), FX_E_NOTSUPPORTED);
    EXPECT_EQ(Impl(plain.Get())->GetVideoFolder(buffer, 8), FX_E_NOTSUPPORTED);
}

TEST_F(SourceTest, AdvancedFormatsAndReservedSlots) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    CZUVUDSource* s = Impl(source.Get());
    IEnumAdvancedFileFormat* formats = nullptr;
    EXPECT_EQ(s->EnumAdvancedFileFormats(&formats), FX_OK);
    ASSERT_NE(formats, nullptr);
    // The caller holds the only reference, so one Release ends it.
    EXPECT_EQ(formats->Release(), 0);
    // The reserved methods answer the same whatever they are given; the numbers are arbitrary.
    EXPECT_EQ(s->SourceReserved6(1, 2), FX_E_NOTSUPPORTED);
    EXPECT_EQ(s->LoggerReserved5(), FX_E_NOTSUPPORTED);
    EXPECT_EQ(s->SinkReserved3(1, 2, 3, 4), FX_E_NOTSUPPORTED);
    EXPECT_EQ(s->SinkReserved4(1, 2), FX_E_NOTSUPPORTED);
    EXPECT_EQ(s->CapabilityReserved7(1, 2), FX_E_NOTSUPPORTED);
}

TEST_F(SourceTest, AnEnumeratorKeepsItsSourceAlive) {
    Ref<ISource> source = Create(kPhone);
    ASSERT_TRUE(source);
    Ref<IEnumMediaItem> e = Enum(source.Get(), 1, false);
    // The test drops its own reference, and the enumerator's keeps the source from being
    // destroyed.
    source.Reset();
    EXPECT_EQ(LiveSourceCount(), 1u);
    EXPECT_EQ(Drain(e.Get()).size(), 4u);  // the source's folder lists are still there
    e.Reset();
    EXPECT_EQ(LiveSourceCount(), 0u);
}

TEST_F(SourceTest, UnloadDestroysLeakedSourcesAndLaterReleasesAreSafe) {
    fxtest::DebugCapture debug;
    plugin->Unload();
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 0u);
    // The manager has to be started again after Unload before it can make sources.
    ASSERT_EQ(manager->Initialize(), FX_OK);

    // Two sources the host still holds, one with a log, each with an
    // enumerator and an item; and a third that only its enumerator holds.
    Ref<ISource> first = Create(kPhone);
    Ref<ISource> second = Create(kPhone);
    Ref<ISource> third = Create(kPhone);
    ASSERT_TRUE(first && second && third);
    auto logger = Query<ILogger>(first.Get(), FX_IF_LOGGER);
    ASSERT_EQ(logger->AttachLog(&log), FX_OK);
    std::vector<Ref<IEnumMediaItem>> enumerators;
    std::vector<Ref<IMediaItem>> items;
    for (ISource* s : {first.Get(), second.Get(), third.Get()}) {
        enumerators.push_back(Enum(s, 1, false));
        MediaItemRecord r = fxtest::NewRecord();
        ASSERT_EQ(enumerators.back()->Next(&r), FX_OK);
        // The item in the record comes with a reference, which the Ref takes over.
        items.emplace_back(r.item);
    }
    third.Reset();
    // Three holders and the log's own reference make four.
    EXPECT_EQ(log.Refs(), 4);  // the source, its enumerator, its item

    debug.Clear();
    EXPECT_TRUE(plugin->Unload());
    // One message for each source, the third included, although the host had already let go of it.
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 3u);
    EXPECT_EQ(LiveSourceCount(), 0u);
    // The enumerator and the item keep their references to the log, so only the source's is gone.
    EXPECT_EQ(log.Refs(), 3) << "the source let go of its log";

    // The host lets go of everything afterwards, in any order.
    EXPECT_EQ(fxtest::NameOf(items[0].Get()), u"img1.jpg");
    items[1].Reset();
    enumerators.clear();
    logger.Reset();
    // The live count is already 0 here, so the releases of first, second and the logger come after
    // Unload has cleaned up. They must neither fail nor print the message again.
    first.Reset();
    items.clear();
    second.Reset();
    EXPECT_EQ(log.Refs(), 1);
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 3u);
}

// The whole road as a host takes it.
TEST_F(SourceTest, EndToEndThroughThePluginEntry) {
    types.Set({});  // the host's own types come through SetFileTypes
    IFxPlugin* host = nullptr;
    // The fixture holds a plugin from its own call, so the entry point has to serve a second
    // caller beside it.
    ASSERT_TRUE(FxPluginMain(&host));
    auto sources = Query<ISourceManager>(host, FX_IF_SOURCE_MANAGER);
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->Initialize(), FX_OK);
    fxtest::TestFileTypes fileTypes({{u"jpg", 1}, {u"mp3", 2}, {u"mp4", 4}});
    ASSERT_EQ(sources->SetFileTypes(&fileTypes), FX_OK);
    ASSERT_EQ(sources->AddListener(&listener, 0), FX_OK);

    // The phone as the source enumerator lists it.
    IEnumSource* phones = nullptr;
    ASSERT_EQ(sources->EnumSources(&phones), FX_OK);
    std::u16string identifier;
    // The limit keeps a misbehaving enumerator from looping forever. If the phone is not found the
    // identifier stays empty, and the check after the loop fails.
    for (int i = 0; i < 10 && identifier.empty(); ++i) {
        DeviceRecord record{};
        if (phones->Next(&record) != FX_OK) break;
        if (plat::FromFx(record.identifier, 260) == plat::FromUtf8(kPhone))
            identifier = plat::FromFx(record.identifier, 260);
    }
    // Released before the assertion, so a failed test does not leave the enumerator behind.
    phones->Release();
    ASSERT_EQ(identifier, plat::FromUtf8(kPhone));

    ISource* raw = nullptr;
    ASSERT_EQ(sources->CreateSource(Fx(identifier), &raw), FX_OK);
    Ref<ISource> source(raw);

    // Each filter.
    struct Walk {
        uint32_t filter;
        bool flat;
        size_t items;
    };
    // Filter 31 gives 13, the 7 files and 6 folders. A file that matches both its type bit and 8
    // is listed once.
    const Walk walks[] = {{1, false, 4},  {2, false, 1}, {4, false, 2},  {8, false, 7},
                          {16, false, 6}, {16, true, 2}, {31, false, 13}};
    for (const Walk& w : walks) {
        FxResult end = FX_OK;
        EXPECT_EQ(Drain(Enum(source.Get(), w.filter, w.flat).Get(), &end).size(), w.items) << w.filter;
        EXPECT_EQ(end, FX_E_NO_MORE_ITEMS) << w.filter;
    }

    // Copy everything into a fresh folder that already holds one of the files.
    auto logger = Query<ILogger>(source.Get(), FX_IF_LOGGER);
    ASSERT_TRUE(logger);
    ASSERT_EQ(logger->AttachLog(&log), FX_OK);
    fxtest::TempDir pc;
    WritePcFile(pc.Path() + "/img2.JPG", "already here");
    int32_t copied = -1;
    ASSERT_EQ(source->CopyItems(1 | 2 | 4, Fx(pc.Path16()), &copied, 0, &fxtest::RecordingProgress), FX_OK);
    // The attached log narrows the walk to the media folders, so onway.jpg falls out and six files
    // remain. img2.JPG is already on the PC and is skipped, which leaves five.
    EXPECT_EQ(copied, 5);
    EXPECT_EQ(fxtest::ProgressLog::Seen(), std::vector<int32_t>{100});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"img1.jpg", "C/media/images/img1.jpg"}, {"clip.mp4", "C/media/images/clip.mp4"},
        {"song.mp3", "C/media/images/song.mp3"}, {"img3.jpg", "C/media/images/sub/img3.jpg"},
        {"v1.mp4", "E/videos/v1.mp4"},
    };
    EXPECT_EQ(fxtest::FolderNames(pc.Path()).size(), expected.size() + 1);
    for (const auto& [name, onPhone] : expected)
        EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + name), fxtest::ReadFileBytes(OnPhone(onPhone))) << name;
    EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/img2.JPG"), "already here");

    const auto records = log.Records();
    // The skipped file gets no record; the log reports only files that were copied.
    ASSERT_EQ(records.size(), expected.size());
    std::vector<std::string> reported;
    for (const auto& r : records) {
        reported.push_back(plat::ToUtf8(r.phonePath));
        EXPECT_TRUE(r.pcFileThere) << plat::ToUtf8(r.pcPath);
        EXPECT_EQ(r.size, fxtest::ReadFileBytes(plat::ToUtf8(r.pcPath)).size()) << plat::ToUtf8(r.pcPath);
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"C:\\media\\images\\clip.mp4", "C:\\media\\images\\img1.jpg",
                                                  "C:\\media\\images\\song.mp3", "C:\\media\\images\\sub\\img3.jpg",
                                                  "E:\\videos\\v1.mp4"}));

    // Delete them on the phone.
    int32_t deleted = -1;
    ASSERT_EQ(source->DeleteItems(1 | 2 | 4, &deleted, nullptr), FX_OK);
    // One more than was copied: deleting does not look at the PC, so img2.JPG goes too. onway.jpg
    // stays, because the log still narrows the walk.
    EXPECT_EQ(deleted, 6);
    for (const char* gone : {"C/media/images/img1.jpg", "C/media/images/img2.JPG", "C/media/images/sub/img3.jpg",
                             "C/media/images/clip.mp4", "C/media/images/song.mp3", "E/videos/v1.mp4"})
        EXPECT_FALSE(fs::exists(OnPhone(gone))) << gone;
    for (const char* kept : {"C/media/onway.jpg", "C/media/images/temp/tmp.jpg", "C/media/images/received/got.jpg",
                             "C/other/other.jpg", "E/videos/received/r.mp4"})
        EXPECT_TRUE(fs::exists(OnPhone(kept))) << kept;

    // Send a picture back into the image sink folder, and a log file.
    auto capabilities = Query<ISinkCapabilitiesPassive>(source.Get(), FX_IF_SINK_CAPABILITIES_PASSIVE);
    auto sink = Query<ISink>(source.Get(), FX_IF_SINK);
    ASSERT_TRUE(capabilities && sink);
    FxChar folder[260];
    ASSERT_EQ(capabilities->GetImageFolder(folder, 260), FX_OK);
    const std::u16string label = plat::FromFx(folder);
    EXPECT_EQ(label, u"Phone Memory (C)\\media\\images\\received");
    fxtest::ProgressLog::Clear();
    // The folder getter returns a path with the memory's label, and PutFile takes it in that form,
    // so a host can join the two without knowing the drive letter.
    ASSERT_EQ(sink->PutFile(Fx(fxtest::PcJoin(pc.Path16(), u"img1.jpg")), Fx(label + u"\\img1.jpg"),
                            &fxtest::RecordingProgress, 0),
              FX_OK);
    EXPECT_EQ(fxtest::ReadFileBytes(OnPhone("C/media/images/received/img1.jpg")), "image one");
    ASSERT_FALSE(fxtest::ProgressLog::Seen().empty());
    // Earlier calls may report any progress; only the last value is fixed.
    EXPECT_EQ(fxtest::ProgressLog::Seen().back(), 100);
    WritePcFile(pc.Path() + "/import.log", "imported 5 files");
    ASSERT_EQ(logger->PutLogFile(Fx(fxtest::PcJoin(pc.Path16(), u"import.log"))), FX_OK);
    EXPECT_EQ(fxtest::ReadFileBytes(OnPhone("C/Data/Logs/import.log")), "imported 5 files");

    // The host lets go and unloads: nothing was leaked.
    fxtest::DebugCapture debug;
    // The four Refs all hold the same source, so each must go before Unload, or it would be
    // counted as leaked.
    capabilities.Reset();
    sink.Reset();
    logger.Reset();
    source.Reset();
    EXPECT_TRUE(host->Unload());
    EXPECT_EQ(debug.Count(u"Leaked Source found, Cleaning up.\n"), 0u);
    sources.Reset();
    // Reaches 0 while the fixture still holds its plugin, so each call of FxPluginMain hands out a
    // reference count of its own. The manager has to be released first.
    EXPECT_EQ(host->Release(), 0);
    EXPECT_EQ(fileTypes.Refs(), 1);
}

}  // namespace
