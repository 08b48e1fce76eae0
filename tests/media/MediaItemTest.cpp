// A media item over a simulated phone: its two interfaces and properties, a
// folder's own enumeration, and the copy to a checked PC destination with the
// probe, the free-space check, the transfer log, deleting after the copy, and
// what a failed or cut-off copy leaves behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/SDKWrapper.h"
#include "host/Ref.h"
#include "media/EnumMediaItem.h"
#include "media/MediaItem.h"
#include "tests/media/HostDoubles.h"
#include "tests/support/HandlerGate.h"

namespace {

namespace fs = std::filesystem;
using fxtest::PcJoin;
using fxtest::TraceOf;

// The farm's phone, the opened device and the items all carry this one string. An item made with a
// different one would not belong to the device that SetUp opens.
constexpr char kPhone[] = "usb\\item-phone";
// Ten bytes. The literal sizes in the tables below depend on this length: 10 is a whole copy, 11 a
// listing that does not match the file, and 9 bytes of free space one too few.
const std::string kContent = "0123456789";
// The two halves differ, so a time that comes back with them swapped, or with one missing, fails
// the comparison.
constexpr FILETIME kListed{0x11223344u, 0x01D70000u};

// Records the call; from the second on, the answer to the first has been
// stored, and a copy held at the gate may start.
bool FXAPI RecordThenOpenTheGate(ProgressInfo* info) {
    // RecordingProgress stores the percent and lets go of the log's mutex before it returns.
    // Seen() locks the same non-recursive mutex, so it may be called only afterwards.
    const bool answer = fxtest::RecordingProgress(info);
    // The current call is already counted here. On the first call the size is 1 and the gate stays
    // shut; on the second it is 2 and the gate opens. Values left over from an earlier copy would
    // open it too soon, so the log must be cleared before this callback is used.
    if (fxtest::ProgressLog::Seen().size() >= 2) fxtest::Gate().Open();
    return answer;
}

using ItemPtr = Ref<CZUVUDMediaItem>;
using EnumPtr = Ref<IEnumMediaItem>;

// Every file below a PC folder, relative and sorted.
std::vector<std::string> FilesBelow(const std::string& root) {
    // Plain folders are left out, so an empty folder does not show in the result. A missing root
    // sets the error code and gives an end iterator, hence an empty list. The list is sorted
    // because directory iteration has no fixed order.
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path top = fxtest::PathFromUtf8(root);
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); ++it) {
        std::error_code sec;
        // is_directory follows links, so the second test is what keeps a link to a folder in the
        // list, as one entry. The iterator does not descend into such a link, so files behind it
        // are not listed twice. A dangling link is no folder and is listed too.
        if (!it->is_directory(sec) || it->is_symlink(sec))
            out.push_back(fxtest::PathToUtf8(it->path().lexically_relative(top)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Makes the parent folders as needed and replaces earlier content. The stream is a temporary, so
// the file is flushed and closed before the function returns, and a copy or a read can follow at
// once.
void WritePcFile(const std::string& path, const std::string& content) {
    const fs::path file = fxtest::PathFromUtf8(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Gives each test a phone with one file, C:\Data\Images\a.jpg, an opened device and an empty call
// trace. Tests build items with Item(), run an operation, and then compare three places: the PC
// folder, the phone's folder on disk, and the trace of library calls. The transfer log, the folder
// lists and the type table are members, so they outlive the items that a test body holds.
class MediaItemTest : public fxtest::SimulatorTest {
protected:
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        // The progress words are static and outlive a test, so percents or a refusal from the
        // previous test must go first.
        fxtest::ProgressLog::Clear();
        farm = std::make_unique<fxtest::TempFarm>();
        farm->AddPhone("phone", kPhone, "Phone", "CE");
        farm->WriteFile("phone", "C/Data/Images/a.jpg", kContent);
        service = CSDKWrapper::Instance();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a service that is only partly set up.
        ASSERT_TRUE(service->Start());
        ASSERT_TRUE(service->OpenDevice(plat::FromUtf8(kPhone)));
        // Starting the service and opening the device may call the library as well. Tests that
        // expect a count of 0 or 1 calls need a trace that begins after that.
        ConnSim_ClearTrace();
    }
    void TearDown() override {
        // One test holds copies at the gate. If it ends early, a call could still be waiting
        // there, so the gate is released before the shutdown.
        fxtest::Gate().Release();
        EXPECT_TRUE(CSDKWrapper::Shutdown());
        // The phone's folders are removed only after the shutdown, so they are there as long as
        // the service runs.
        farm.reset();
        // The count starts at 1 for the fixture's own reference. Items and enumerators of the test
        // body are gone by now, so a higher value means that one of them kept a reference, and a
        // lower one that it released too often.
        EXPECT_EQ(log.Refs(), 1);
        fxtest::SimulatorTest::TearDown();
    }

    // An item as the walk would make it, without an enumerator behind it.
    ItemPtr Item(std::u16string name, std::u16string parent = u"C:\\Data\\Images",
                 uint32_t size = static_cast<uint32_t>(kContent.size()), uint32_t typeBits = 1,
                 ITransferLog* transferLog = nullptr, uint32_t sizeHigh = 0) {
        // The pointer takes over the reference that Create returns, without adding one. The item
        // gets the addresses of media and excluded, so a test sets these lists before the
        // operation that reads them.
        return ItemPtr(
            CZUVUDMediaItem::Create({std::move(name), std::move(parent), plat::FromUtf8(kPhone), kListed, size,
                                     sizeHigh, typeBits, service, nullptr, transferLog, &media, &excluded}));
    }
    // The phone's tree as it lies on the PC's disk: C:\Data\Images\a.jpg is "C/Data/Images/a.jpg"
    // here, with no colon and with forward slashes. Reading it goes round the library, so it also
    // works after the phone has vanished and leaves no trace entry.
    std::string PhoneFile(const std::string& relative) const { return farm->PhoneFolder("phone") + "/" + relative; }

    std::unique_ptr<fxtest::TempFarm> farm;
    // Not owned: the pointer comes from Instance(), and TearDown ends the service through
    // Shutdown().
    CSDKWrapper* service = nullptr;
    fxtest::TestLog log;
    // Written in another case than the items' default parent C:\Data\Images, which still counts as
    // a media folder. Comparing folders therefore has to ignore case.
    FolderList media = {u"C:\\data\\images"};
    FolderList excluded;
    // Replaces the module-wide table while the fixture lives and puts the old one back when the
    // fixture is destroyed. Files that match neither jpg nor mp4 fall under "*" and get type 8.
    fxtest::ScopedFileTypes types{{{u"jpg", 1}, {u"mp4", 4}, {u"*", 8}}};
};

TEST_F(MediaItemTest, QueryInterfaceLeadsBetweenTheTwoInterfaces) {
    ItemPtr item = Item(u"a.jpg");
    IMediaItem* asItem = item.Get();
    IMediaItemProperties* asProperties = item.Get();
    struct Case {
        int32_t number;
        void* expected;
    };
    // Numbers 0 and 6 lead to the item and 7 to its properties. The others, the negative one
    // included, must answer false and leave a null pointer.
    const Case cases[] = {{0, asItem},  {6, asItem},  {7, asProperties}, {1, nullptr},  {2, nullptr},  {3, nullptr},
                          {5, nullptr}, {8, nullptr}, {14, nullptr},     {21, nullptr}, {24, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        // Starts as a non-null value, so the null expected for an unknown number proves that the
        // call wrote it.
        void* out = &out;
        EXPECT_EQ(asItem->QueryInterface(c.number, &out), c.expected != nullptr) << c.number;
        EXPECT_EQ(out, c.expected) << c.number;
        // Gives back the reference of each successful query, so the count is 1 again when the
        // arithmetic below begins.
        if (out) static_cast<IFxBase*>(out)->Release();
    }

    // 7 from the item and 6 from the properties lead to each other, on one count.
    void* out = nullptr;
    // The count goes from 1 to 2 here and to 3 with the query for 6.
    ASSERT_TRUE(asItem->QueryInterface(7, &out));
    auto* properties = static_cast<IMediaItemProperties*>(out);
    ASSERT_TRUE(properties->QueryInterface(6, &out));
    EXPECT_EQ(out, asItem);
    // AddRef on this interface answers 0, not the new count, but it does count: the total is now
    // 4, as the 3 from the next Release shows. The releases then go 3, 2, 1 across both
    // interfaces, and the last reference stays with the smart pointer.
    EXPECT_EQ(properties->AddRef(), 0);
    EXPECT_EQ(asItem->Release(), 3);
    EXPECT_EQ(properties->Release(), 2);
    EXPECT_EQ(asItem->Release(), 1);
}

TEST_F(MediaItemTest, NameAndPathNeedRoomForTheirTerminator) {
    struct Case {
        std::u16string name, parent, path;
    };
    // A folder with an empty parent still gets a leading backslash, so the path of "C:" has three
    // units, not two.
    const Case cases[] = {
        {u"a.jpg", u"C:\\Data\\Images", u"C:\\Data\\Images\\a.jpg"},
        {u"C:", u"", u"\\C:"},  // a memory at the top level
    };
    for (const Case& c : cases) {
        ItemPtr item = Item(c.name, c.parent, 0, FX_TYPE_FOLDER);
        using Getter = FxResult (*)(IMediaItemProperties*, FxChar*, uint32_t);
        // Lambdas without captures convert to plain function pointers, so both getters run through
        // the same checks.
        const struct {
            Getter get;
            std::u16string text;
        } getters[] = {
            {[](IMediaItemProperties* p, FxChar* b, uint32_t n) { return p->GetName(b, n); }, c.name},
            {[](IMediaItemProperties* p, FxChar* b, uint32_t n) { return p->GetPath(b, n); }, c.path},
        };
        for (const auto& g : getters) {
            const uint32_t length = static_cast<uint32_t>(g.text.size());
            // Four units longer than the text and filled with a marker. For "a.jpg" that is 9
            // units: capacity 5 must be refused with all 9 markers intact, capacity 6 writes five
            // letters and the terminator, and index 6 must still hold the marker.
            std::vector<FxChar> buffer(length + 4, FxChar(0x7777));
            IMediaItemProperties* p = item.Get();
            EXPECT_EQ(g.get(p, buffer.data(), length), FX_E_INVALIDARG) << fxtest::Utf8(g.text);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), FxChar(0x7777)),
                      static_cast<std::ptrdiff_t>(buffer.size()));
            EXPECT_EQ(g.get(p, buffer.data(), length + 1), FX_OK) << fxtest::Utf8(g.text);
            EXPECT_EQ(plat::FromFx(buffer.data()), g.text);
            EXPECT_EQ(buffer[length + 1], FxChar(0x7777)) << "nothing past the capacity";
        }
    }
}

TEST_F(MediaItemTest, SizeTypeAndTime) {
    struct Case {
        uint32_t low, high, typeBits, size;
    };
    // GetSize reports the low half alone: low 10 with high 1 still gives 10. The largest 32-bit
    // value passes through unchanged.
    const Case cases[] = {{10, 0, 1, 10}, {10, 1, 4, 10}, {0, 0, FX_TYPE_FOLDER, 0}, {0xFFFFFFFFu, 0, 8, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        ItemPtr item = Item(u"x", u"C:", c.low, c.typeBits, nullptr, c.high);
        // A start value that no case expects, so that a size of 0 must really have been written.
        uint32_t size = 1234;
        EXPECT_EQ(item->GetSize(&size), FX_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(item->GetType(), c.typeBits);
        FILETIME t{};
        EXPECT_EQ(item->GetModifiedTime(&t), FX_OK);
        EXPECT_EQ(t.dwLowDateTime, kListed.dwLowDateTime);
        EXPECT_EQ(t.dwHighDateTime, kListed.dwHighDateTime);
    }
}

TEST_F(MediaItemTest, OperationsOfTheOtherKindAreNotSupported) {
    ItemPtr folder = Item(u"Images", u"C:\\Data", 0, FX_TYPE_FOLDER);
    ItemPtr file = Item(u"a.jpg");
    fxtest::TempDir pc;
    EXPECT_EQ(folder->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_E_NOTSUPPORTED);
    EXPECT_EQ(folder->Delete(), FX_E_NOTSUPPORTED);
    // Just a non-null value, which the test never follows. It keeps the null check out of play, so
    // the refusal comes from the item being a file; the next call tests the null pointer on a
    // folder.
    IEnumMediaItem* children = reinterpret_cast<IEnumMediaItem*>(&pc);
    EXPECT_EQ(file->EnumChildren(1, &children, false), FX_E_NOTSUPPORTED);
    EXPECT_EQ(folder->EnumChildren(1, nullptr, false), FX_E_INVALIDARG);
    for (CZUVUDMediaItem* item : {folder.Get(), file.Get()}) {
        EXPECT_EQ(item->Reserved1(1), FX_E_NOTSUPPORTED);
        EXPECT_EQ(item->Reserved2(1, 2), FX_E_NOTSUPPORTED);
    }
    // The refusals are decided in the item itself, without a single library call.
    EXPECT_EQ(ConnSim_TraceCount(), 0u);
    EXPECT_TRUE(fxtest::FolderNames(pc.Path()).empty());
}

TEST_F(MediaItemTest, AFolderEnumeratesItsOwnContents) {
    farm->WriteFile("phone", "C/Data/top.jpg", "t");
    farm->WriteFile("phone", "C/Data/Sub/b.jpg", "b");
    farm->WriteFile("phone", "C/Data/Sub/Temp/t.jpg", "t");
    excluded = {u"c:\\data\\sub\\temp"};
    struct Case {
        std::u16string name, parent;
        uint32_t filter;
        bool flat;
        std::vector<std::u16string> paths;
    };
    // Bit 16 lets folders through, and the flat flag keeps the walk to one level. The lists are
    // compared in order: in the flat case folders come before files, while the deep walk gives a
    // folder's own files before those of its subfolders. Sub\Temp\t.jpg is missing from the deep
    // case because its folder is excluded.
    const Case cases[] = {
        {u"Data", u"C:", 1 | 16, true, {u"C:\\Data\\Images", u"C:\\Data\\Sub", u"C:\\Data\\top.jpg"}},
        // The whole subtree, hiding the excluded folder but not kept to the
        // media folders, although a transfer log is there.
        {u"Data", u"C:", 1, false, {u"C:\\Data\\top.jpg", u"C:\\Data\\Images\\a.jpg", u"C:\\Data\\Sub\\b.jpg"}},
        {u"C:", u"", 16, true, {u"C:\\Data"}},
    };
    for (const Case& c : cases) {
        ItemPtr folder = Item(c.name, c.parent, 0, FX_TYPE_FOLDER, &log);
        IEnumMediaItem* raw = nullptr;
        ASSERT_EQ(folder->EnumChildren(c.filter, &raw, c.flat), FX_OK);
        EnumPtr children(raw);
        folder.Reset();  // the enumerator keeps its folder item
        FxResult end = FX_OK;
        EXPECT_EQ(fxtest::PathsOf(fxtest::Drain(children.Get(), &end)), c.paths) << fxtest::Utf8(c.name);
        // Drain also stops after 1000 calls. This result shows that the enumerator itself reported
        // its end, and not an error or the limit.
        EXPECT_EQ(end, FX_E_NO_MORE_ITEMS);
    }

    ItemPtr gone = Item(u"Gone", u"C:", 0, FX_TYPE_FOLDER);
    // Points at itself to be non-null. A folder that is not on the phone fails in EnumChildren,
    // not at the first Next, and the caller's pointer must have been set to null.
    IEnumMediaItem* raw = reinterpret_cast<IEnumMediaItem*>(&raw);
    EXPECT_EQ(gone->EnumChildren(1, &raw, false), FX_E_FAIL);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(MediaItemTest, DestinationForms) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // PC files there already ("name" or "folder/")
        std::string destination;          // "{pc}" stands for the PC folder
        bool noFreeSpace;
        FxResult result;
        std::vector<std::string> after;
        std::string created;  // the file that must hold the phone's bytes
    };
    // An existing folder receives the file under the item's name. A path that does not exist yet
    // is the new file itself, provided its folder part is an existing folder. Whatever is already
    // at the target is refused and kept. The case with a taken full name also has no free space,
    // so its result fixes the order: the name is checked before the space.
    const Case cases[] = {
        {"an existing folder", {}, "{pc}", false, FX_OK, {"a.jpg"}, "a.jpg"},
        {"an existing folder with a separator at its end", {}, "{pc}/", false, FX_OK, {"a.jpg"}, "a.jpg"},
        {"a folder with a dot in its name",
         {"My.Pictures/"},
         "{pc}/My.Pictures",
         false,
         FX_OK,
         {"My.Pictures/a.jpg"},
         "My.Pictures/a.jpg"},
        {"a full file name", {}, "{pc}/new.jpg", false, FX_OK, {"new.jpg"}, "new.jpg"},
        {"a full file name after a backslash", {}, "{pc}\\new.jpg", false, FX_OK, {"new.jpg"}, "new.jpg"},
        {"the item's name is taken in the folder", {"a.jpg"}, "{pc}", false, FX_E_ALREADY_EXISTS, {"a.jpg"}, ""},
        {"the full file name is taken: before any check of the folder",
         {"new.jpg"},
         "{pc}/new.jpg",
         true,
         FX_E_ALREADY_EXISTS,
         {"new.jpg"},
         ""},
        {"a file where the folder would be",
         {"file.txt"},
         "{pc}/file.txt",
         false,
         FX_E_ALREADY_EXISTS,
         {"file.txt"},
         ""},
        {"a bare file name has no folder part", {}, "new.jpg", false, FX_E_PATH_NOT_FOUND, {}, ""},
        {"only the first character separates", {}, "/new.jpg", false, FX_E_PATH_NOT_FOUND, {}, ""},
        {"a missing folder", {}, "{pc}/missing/new.jpg", false, FX_E_PATH_NOT_FOUND, {}, ""},
        {"a missing folder with a separator at its end", {}, "{pc}/missing/", false, FX_E_PATH_NOT_FOUND, {}, ""},
        {"the folder part is a file",
         {"file.txt"},
         "{pc}/file.txt/new.jpg",
         false,
         FX_E_PATH_NOT_FOUND,
         {"file.txt"},
         ""},
        {"no free space", {}, "{pc}", true, FX_E_DISK_FULL, {}, ""},
    };
    for (const Case& c : cases) {
        fxtest::TempDir pc;
        for (const auto& f : c.before) {
            if (f.back() == '/')
                fs::create_directories(pc.Path() + "/" + f);
            else
                WritePcFile(pc.Path() + "/" + f, "old");
        }
        std::string destination = c.destination;
        // The temporary folder is known only at run time. Destinations without the mark, such as
        // "new.jpg" and "/new.jpg", are passed on as they stand.
        if (const size_t at = destination.find("{pc}"); at != std::string::npos) destination.replace(at, 4, pc.Path());
        ConnSim_ClearTrace();
        ItemPtr item = Item(u"a.jpg");
        // Engaged only for the cases that need it. Leaving the loop body ends the override, so the
        // next case sees the real free space again.
        std::optional<fxtest::ScopedFreeSpace> space;
        if (c.noFreeSpace) space.emplace(0);
        EXPECT_EQ(item->CopyTo(fxtest::Fx(plat::FromUtf8(destination)), false, nullptr), c.result) << c.what;
        EXPECT_EQ(FilesBelow(pc.Path()), c.after) << c.what;
        // 318 is the library's copy call. A refused destination must not reach it, so the count is
        // 1 on success and 0 otherwise.
        EXPECT_EQ(TraceOf(318).size(), c.result == FX_OK ? 1u : 0u) << c.what;
        if (!c.created.empty()) {
            EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + c.created), kContent) << c.what;
        }
        // Files that were there before must still hold "old". Entries ending in a slash are
        // folders and have no bytes to compare.
        for (const auto& f : c.before)
            if (f.back() != '/') {
                EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + f), "old") << c.what;
            }
    }
    EXPECT_EQ(Item(u"a.jpg")->CopyTo(nullptr, false, nullptr), FX_E_INVALIDARG);
}

#if !defined(_WIN32)
TEST_F(MediaItemTest, LinksAtTheDestination) {
    // A link to a folder is that folder; any other link is something there
    // already, and nothing is ever written through it.
    struct Case {
        const char* what;
        const char* link;    // below the PC folder
        const char* target;  // what it leads to, below the PC folder
        const char* destination;
        FxResult result;
        std::vector<std::string> after;
    };
    // The link itself stays in each expected list, since FilesBelow reports links as entries. For
    // the link to a folder, the copied file appears once, under the real folder.
    const Case cases[] = {
        {"a link to a folder", "to-sub", "sub", "to-sub", FX_OK, {"sub/a.jpg", "to-sub"}},
        {"a link to a file", "to-old", "old.jpg", "to-old", FX_E_ALREADY_EXISTS, {"old.jpg", "to-old"}},
        {"a link that leads nowhere", "dangling", "nowhere.jpg", "dangling", FX_E_ALREADY_EXISTS, {"dangling"}},
        {"a full file name that is a dangling link",
         "new.jpg",
         "nowhere.jpg",
         "new.jpg",
         FX_E_ALREADY_EXISTS,
         {"new.jpg"}},
    };
    for (const Case& c : cases) {
        fxtest::TempDir pc;
        const fs::path top = fxtest::PathFromUtf8(pc.Path());
        // Made for every case but absent from the expected lists, because plain folders are not
        // reported.
        fs::create_directory(top / "sub");
        // The other file target, nowhere.jpg, is deliberately not created, so links to it dangle.
        // Writing through such a link would create it and add a name to the list.
        if (std::string(c.target) == "old.jpg") WritePcFile(pc.Path() + "/old.jpg", "old");
        fs::create_symlink(top / c.target, top / c.link);
        ConnSim_ClearTrace();
        EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(plat::FromUtf8(pc.Path() + "/" + c.destination)), false, nullptr),
                  c.result)
            << c.what;
        EXPECT_EQ(FilesBelow(pc.Path()), c.after) << c.what;
        EXPECT_EQ(TraceOf(318).size(), c.result == FX_OK ? 1u : 0u) << c.what;
    }
}
#endif

TEST_F(MediaItemTest, PhoneNamesThatWouldLeaveTheFolderAreRefused) {
    // Names that are empty, mean a folder, or contain a separator, a colon or a control character.
    // The one with an embedded zero needs its length of 8 spelled out, or the string would end
    // after "nul". The second group is refused on Windows only: device names with or without an
    // extension, a dot or space at the end, and wildcard or redirection characters.
    const std::u16string refused[] =
    { u"",
      u".",
      u"..",
      u"..\\evil.jpg",
      u"..\\..\\evil.jpg",
      u"sub\\a.jpg",
      u"../evil.jpg",
      u"/etc/evil.jpg",
      u"C:evil.jpg",
      u"a:b.jpg",
      u"x.jpg:stream",
      u"tab\t.jpg",
      u"line\n.jpg",
      std::u16string(u"nul\0.jpg", 8),
#if defined(_WIN32)
      u"NUL",
      u"nul.jpg",
      u"CON",
      u"prn.txt",
      u"Aux",
      u"COM1",
      u"com9.jpg",
      u"LPT1.jpg",
      u"lpt9",
      u"con .jpg",
      u"a.jpg.",
      u"a.jpg ",
      u"a?b.jpg",
      u"a*b.jpg",
      u"a|b.jpg",
      u"a<b.jpg",
#endif
    };
    for (const std::u16string& name : refused) {
        fxtest::TempDir pc;
        ConnSim_ClearTrace();
        // The item lies in a media folder, has a log and is to be deleted after the copy. A name
        // that slipped through could thus show up as a PC file, a library call, a log record or a
        // missing phone file.
        ItemPtr item = Item(name, u"C:\\Data\\Images", 1, 1, &log);
        EXPECT_EQ(item->CopyTo(fxtest::Fx(pc.Path16()), true, nullptr), FX_E_INVALIDARG) << fxtest::Utf8(name);
        EXPECT_TRUE(FilesBelow(pc.Path()).empty()) << fxtest::Utf8(name);
        EXPECT_EQ(ConnSim_TraceCount(), 0u) << fxtest::Utf8(name);
    }
    EXPECT_TRUE(log.Records().empty());
    EXPECT_TRUE(fs::exists(PhoneFile("C/Data/Images/a.jpg")));

    // The name is the phone's only when the host names no file itself: then
    // the library is asked, and answers for the phone's name.
    fxtest::TempDir pc;
    ConnSim_ClearTrace();
    // The phone has no file of this name, so the copy need not succeed. What matters is that the
    // name is not rejected in advance and reaches the library unchanged.
    EXPECT_NE(Item(u"a:b.jpg")->CopyTo(fxtest::Fx(PcJoin(pc.Path16(), u"ab.jpg")), false, nullptr), FX_E_INVALIDARG);
    const auto copies = TraceOf(318);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args[2], "a:b.jpg");
}

TEST_F(MediaItemTest, UnusualNamesThatStayInTheFolderAreCopied) {
    // Names close to the refused ones: COM10 and console merely begin like device names, and dots
    // in front or in the middle do not leave the folder. The escaped bytes are UTF-8 for a name
    // with two accented letters.
    std::vector<std::string> names = {".hidden.jpg", "a..b.jpg",  "sp ace.jpg", "\xc3\xbcn\xc3\xaf.jpg",
                                      "...jpg",      "COM10.jpg", "console.jpg"};
#if !defined(_WIN32)
    // Windows refuses a dot at the end and device names with an extension; elsewhere they are
    // ordinary names.
    names.insert(names.end(), {"...", "trailing.", "nul.jpg", "com1.jpg"});
#endif
    for (const std::string& name : names) {
        farm->WriteFile("phone", "C/Data/Images/" + name, name);
        fxtest::TempDir pc;
        // The file's content is its own name, so the listed size is the UTF-8 length. The accented
        // name counts 9 bytes, although it has 7 UTF-16 units.
        ItemPtr item = Item(plat::FromUtf8(name), u"C:\\Data\\Images", static_cast<uint32_t>(name.size()));
        EXPECT_EQ(item->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_OK) << name;
        EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + name), name) << name;
    }
}

TEST_F(MediaItemTest, AFileWithoutADotIsCopiedToo) {
    // A "*" table entry makes such a file an item; the library takes a target
    // without a dot for a folder.
    farm->WriteFile("phone", "C/Data/README", "read me");
    struct Case {
        std::string destination;  // below the PC folder; empty: the folder itself
        std::string created;
    };
    // An empty tail copies into the folder under the phone's name. "/notes" does not exist yet, so
    // it is a file name even without a dot.
    const Case cases[] = {{"", "README"}, {"/notes", "notes"}};
    for (const Case& c : cases) {
        fxtest::TempDir pc;
        ItemPtr item = Item(u"README", u"C:\\Data", 7, 8);
        EXPECT_EQ(item->CopyTo(fxtest::Fx(plat::FromUtf8(pc.Path() + c.destination)), false, nullptr), FX_OK)
            << c.created;
        // Comparing the whole list also rules out a folder made in the file's place, which would
        // show as a longer path, and leftovers of the probe.
        EXPECT_EQ(FilesBelow(pc.Path()), std::vector<std::string>{c.created});
        EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/" + c.created), "read me");
    }
}

TEST_F(MediaItemTest, TheProbeNeverTouchesAnExistingZYNTempFile) {
    struct Case {
        const char* what;
        void (*make)(const std::string& probe, const std::string& outside);
        bool posixOnly;
    };
    const Case cases[] = {
        {"a file", [](const std::string& probe, const std::string&) { WritePcFile(probe, "keep"); }, false},
        {"a read-only file",
         [](const std::string& probe, const std::string&) {
             // The content is written before the permissions are cut, because a read-only file
             // could not be opened for writing afterwards.
             WritePcFile(probe, "keep");
             fs::permissions(probe, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         false},
        {"a folder", [](const std::string& probe, const std::string&) { fs::create_directory(probe); }, false},
        {"a link to nothing",
         [](const std::string& probe, const std::string& outside) { fs::create_symlink(outside + "/victim", probe); },
         true},
        {"a link to a file elsewhere",
         [](const std::string& probe, const std::string& outside) {
             WritePcFile(outside + "/victim", "outside");
             fs::create_symlink(outside + "/victim", probe);
         },
         true},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        // These cases create symbolic links and run only where the table allows it.
        if (c.posixOnly) continue;
#endif
        fxtest::TempDir pc, outside;
        const std::string probe = pc.Path() + "/ZYNTempFile";
        c.make(probe, outside.Path());
        // Looks at the entry itself without following a link, so a link replaced by a file of the
        // same content would still be noticed.
        const auto statusBefore = fs::symlink_status(probe);
        // This check does follow links: for the link to a file it reads the target's bytes. A
        // folder or a dangling link gives an empty string, and the comparison below is skipped.
        const std::string bytesBefore = fs::is_regular_file(probe) ? fxtest::ReadFileBytes(probe) : "";
        const auto outsideBefore = FilesBelow(outside.Path());

        EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_OK) << c.what;
        // The upper-case name sorts before "a.jpg" in byte order.
        EXPECT_EQ(fxtest::FolderNames(pc.Path()), (std::vector<std::string>{"ZYNTempFile", "a.jpg"})) << c.what;
        EXPECT_EQ(fs::symlink_status(probe).type(), statusBefore.type()) << c.what;
        EXPECT_EQ(fs::symlink_status(probe).permissions(), statusBefore.permissions()) << c.what;
        if (fs::is_regular_file(probe)) {
            EXPECT_EQ(fxtest::ReadFileBytes(probe), bytesBefore) << c.what;
        }
        // For the dangling link, a probe that opened it for writing would create "victim" in the
        // other folder, and this list would no longer be empty.
        EXPECT_EQ(FilesBelow(outside.Path()), outsideBefore) << c.what;
        if (fs::exists(outside.Path() + "/victim")) {
            EXPECT_EQ(fxtest::ReadFileBytes(outside.Path() + "/victim"), "outside") << c.what;
        }
    }

    // Without one there, none is left behind.
    fxtest::TempDir pc;
    EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_OK);
    EXPECT_EQ(FilesBelow(pc.Path()), std::vector<std::string>{"a.jpg"});
}

#if !defined(_WIN32)
// POSIX: a folder without write permission. Whoever refuses it (the probe, or
// the library for a superuser, whom the system lets write), nothing lands.
TEST_F(MediaItemTest, AReadOnlyDestinationIsRefused) {
    // Read and search permission for everybody, write permission for nobody.
    constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const bool withProbeFile : {false, true}) {
        fxtest::TempDir pc;
        if (withProbeFile) WritePcFile(pc.Path() + "/ZYNTempFile", "keep");
        fs::permissions(pc.Path(), kReadOnly);
        EXPECT_EQ(Item(u"a.jpg", u"C:\\Data\\Images", 10, 1, &log)->CopyTo(fxtest::Fx(pc.Path16()), true, nullptr),
                  FX_E_ACCESS_DENIED);
        // Write permission comes back before the checks, so that the temporary folder can be
        // removed at the end of the turn.
        fs::permissions(pc.Path(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(FilesBelow(pc.Path()),
                  withProbeFile ? std::vector<std::string>{"ZYNTempFile"} : std::vector<std::string>{});
        if (withProbeFile) {
            EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/ZYNTempFile"), "keep");
        }
    }
    EXPECT_TRUE(log.Records().empty());
    // The trace is not cleared between the two turns, so this covers both: 316 is the library's
    // delete call, and a refused copy must not lead to it.
    EXPECT_TRUE(TraceOf(316).empty());
    EXPECT_TRUE(fs::exists(PhoneFile("C/Data/Images/a.jpg")));
}

TEST_F(MediaItemTest, TheProbeRefusesAFolderTheCallerCannotWrite) {
    constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const bool withProbeFile : {false, true}) {
        fxtest::TempDir pc;
        if (withProbeFile) WritePcFile(pc.Path() + "/ZYNTempFile", "keep");
        fs::permissions(pc.Path(), kReadOnly);
        ConnSim_ClearTrace();
        FxResult result = FX_OK;
        {
            // The changed identity is limited to this block. It must end before the permissions
            // are restored below, which the ordinary user could not do to a folder owned by root.
            fxtest::UnprivilegedFileAccess asUser;
            if (!asUser.Active()) GTEST_SKIP() << "this thread's file access cannot be made an ordinary user's";
            result = Item(u"a.jpg")->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr);
        }
        fs::permissions(pc.Path(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(result, FX_E_ACCESS_DENIED) << withProbeFile;
        // The superuser test above accepts a refusal by either side; here the probe has to be the
        // one that refuses.
        EXPECT_TRUE(TraceOf(318).empty()) << "refused before the library is asked";
        EXPECT_EQ(FilesBelow(pc.Path()),
                  withProbeFile ? std::vector<std::string>{"ZYNTempFile"} : std::vector<std::string>{});
    }
}
#endif

TEST_F(MediaItemTest, FreeSpaceAgainstTheListedSize) {
    farm->WriteFile("phone", "C/Data/Images/empty.jpg", "");
    struct Case {
        const char* what;
        std::u16string name;
        uint32_t low, high;
        uint64_t free;
        FxResult result;
    };
    // The copy needs free space of at least the listed size, so 10 against 10 passes and 0 against
    // 0 does too. With the high half at 1 the size is 4294967306, more than the 4294967295 bytes
    // free; the low half alone, 10, would wrongly fit.
    const Case cases[] = {
        {"one byte short", u"a.jpg", 10, 0, 9, FX_E_DISK_FULL},
        {"an exact fit", u"a.jpg", 10, 0, 10, FX_OK},
        {"room to spare", u"a.jpg", 10, 0, 1u << 20, FX_OK},
        {"an empty file needs no space", u"empty.jpg", 0, 0, 0, FX_OK},
        {"the high half counts", u"a.jpg", 10, 1, 0xFFFFFFFFull, FX_E_DISK_FULL},
        {"no space at all", u"a.jpg", 10, 0, 0, FX_E_DISK_FULL},
    };
    for (const Case& c : cases) {
        fxtest::TempDir pc;
        ConnSim_ClearTrace();
        fxtest::ScopedFreeSpace space(c.free);
        EXPECT_EQ(Item(c.name, u"C:\\Data\\Images", c.low, 1, nullptr, c.high)
                      ->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr),
                  c.result)
            << c.what;
        EXPECT_EQ(TraceOf(318).size(), c.result == FX_OK ? 1u : 0u) << c.what;
        EXPECT_EQ(FilesBelow(pc.Path()).size(), c.result == FX_OK ? 1u : 0u) << c.what;
    }
}

TEST_F(MediaItemTest, LibraryErrorsOfACopyLeaveEverythingAsItWas) {
    struct Case {
        uint32_t code;
        FxResult result;
    };
    // Codes for a missing path, denied access and a full disk get results of their own; the rest
    // become FX_E_FAIL. Delete does not make this distinction, as DeleteOnThePhone shows.
    const Case cases[] = {
        {0x80500005u, FX_E_PATH_NOT_FOUND}, {0x80500006u, FX_E_ACCESS_DENIED}, {0x80400007u, FX_E_ACCESS_DENIED},
        {0x80300001u, FX_E_DISK_FULL},      {0x80500001u, FX_E_FAIL},          {0x8040000Bu, FX_E_FAIL},
        {0x80400003u, FX_E_FAIL},           {0x80200001u, FX_E_FAIL},          {0x80000005u, FX_E_FAIL},
    };
    for (const Case& c : cases) {
        fxtest::TempDir pc;
        ConnSim_ClearTrace();
        // Makes the first copy call of this turn fail with the given code.
        ConnSim_FailCall(318, 1, c.code);
        EXPECT_EQ(Item(u"a.jpg", u"C:\\Data\\Images", 10, 1, &log)->CopyTo(fxtest::Fx(pc.Path16()), true, nullptr),
                  c.result)
            << std::hex << c.code;
        EXPECT_TRUE(FilesBelow(pc.Path()).empty());
        EXPECT_TRUE(TraceOf(316).empty()) << "the phone's file stays";
    }
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(fxtest::ReadFileBytes(PhoneFile("C/Data/Images/a.jpg")), kContent);
}

TEST_F(MediaItemTest, CopiesFromTheMediaFoldersAreReported) {
    for (const char* folder : {"Images/Sub", "Other", "images2"})
        farm->WriteFile("phone", std::string("C/Data/") + folder + "/a.jpg", kContent);
    struct Case {
        std::u16string parent;
        FolderList media;
        bool reported;
    };
    // A folder below a media folder counts as well, but "images2" does not, although it starts
    // with the same letters: the match has to end at a separator. With an empty list nothing is
    // reported.
    const Case cases[] = {
        {u"C:\\Data\\Images", {u"C:\\data\\images"}, true},
        {u"C:\\Data\\Images\\Sub", {u"C:\\data\\images"}, true},
        {u"C:\\Data\\Other", {u"C:\\data\\images"}, false},
        {u"C:\\Data\\images2", {u"C:\\data\\images"}, false},
        {u"C:\\Data\\Images", {}, false},
    };
    for (const Case& c : cases) {
        media = c.media;
        // A log of its own for each turn, so the records start empty and the reference count can
        // be checked on the spot.
        fxtest::TestLog transfers;
        fxtest::TempDir pc;
        EXPECT_EQ(Item(u"a.jpg", c.parent, 10, 1, &transfers)->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_OK);
        const auto records = transfers.Records();
        ASSERT_EQ(records.size(), c.reported ? 1u : 0u) << fxtest::Utf8(c.parent);
        if (!c.reported) continue;
        EXPECT_EQ(records[0].phonePath, c.parent + u"\\a.jpg");
        EXPECT_EQ(records[0].pcPath, PcJoin(pc.Path16(), u"a.jpg"));
        EXPECT_EQ(records[0].size, 10u);
        EXPECT_EQ(records[0].modified.dwLowDateTime, kListed.dwLowDateTime);
        EXPECT_EQ(records[0].modified.dwHighDateTime, kListed.dwHighDateTime);
        EXPECT_TRUE(records[0].pcFileThere) << "reported once the copy is done";
        // The item was a temporary and is gone by now, so its reference must have been returned.
        EXPECT_EQ(transfers.Refs(), 1);
    }

    // A full file name is reported as it was made; no log, no report.
    media = {u"C:\\data\\images"};
    fxtest::TempDir pc;
    ASSERT_EQ(Item(u"a.jpg", u"C:\\Data\\Images", 10, 1, &log)
                  ->CopyTo(fxtest::Fx(PcJoin(pc.Path16(), u"renamed.jpg")), false, nullptr),
              FX_OK);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].pcPath, PcJoin(pc.Path16(), u"renamed.jpg"));
    fxtest::TempDir other;
    EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(other.Path16()), false, nullptr), FX_OK);
}

TEST_F(MediaItemTest, DeleteAfterCopyOnlyWhenThePcFileIsWhole) {
    struct Case {
        const char* what;
        uint32_t listedSize;
        uint32_t deleteFault;  // 0: none
        bool alreadyThere;
        FxResult result;
        size_t deletes;
        bool phoneFileStays;
    };
    // A size mismatch leaves the copy successful and its PC file in place, but the phone's file is
    // kept: 10 bytes arrived where 11 were listed. A failing delete does not change the copy's
    // result either.
    const Case cases[] = {
        {"copied whole: deleted", 10, 0, false, FX_OK, 1, false},
        {"the delete fails: the copy still succeeded", 10, 0x80400007u, false, FX_OK, 1, true},
        {"the PC file is not of the listed size", 11, 0, false, FX_OK, 0, true},
        {"nothing copied", 10, 0, true, FX_E_ALREADY_EXISTS, 0, true},
    };
    for (const Case& c : cases) {
        // Written again on each turn, because the first case deletes it from the phone.
        farm->WriteFile("phone", "C/Data/Images/a.jpg", kContent);
        fxtest::TempDir pc;
        if (c.alreadyThere) WritePcFile(pc.Path() + "/a.jpg", "old");
        ConnSim_ClearTrace();
        if (c.deleteFault) ConnSim_FailCall(316, 1, c.deleteFault);
        EXPECT_EQ(Item(u"a.jpg", u"C:\\Data\\Images", c.listedSize)->CopyTo(fxtest::Fx(pc.Path16()), true, nullptr),
                  c.result)
            << c.what;
        const auto deletes = TraceOf(316);
        ASSERT_EQ(deletes.size(), c.deletes) << c.what;
        if (!deletes.empty()) {
            EXPECT_EQ(deletes[0].args[1], "a.jpg");
            // The library gets the folder with two backslashes in front of the drive, and the file
            // name as a separate argument.
            EXPECT_EQ(deletes[0].args[2], "\\\\C:\\Data\\Images");
        }
        EXPECT_EQ(fs::exists(PhoneFile("C/Data/Images/a.jpg")), c.phoneFileStays) << c.what;
        // When the name was taken, the PC file holds "old" rather than the phone's bytes.
        if (!c.alreadyThere) {
            EXPECT_EQ(fxtest::ReadFileBytes(pc.Path() + "/a.jpg"), kContent) << c.what;
        }
    }
}

TEST_F(MediaItemTest, PathsTooLongForTheLibraryAreRefused) {
    // Phone paths of 257 and 258 units.
    const std::u16string folder = u"C:\\" + std::u16string(200, u'd');
    const std::string diskFolder = "C/" + std::string(200, 'd') + "/";
    const std::u16string fits = std::u16string(49, u'n') + u".jpg";
    const std::u16string tooLong = std::u16string(50, u'n') + u".jpg";
    ASSERT_EQ((folder + u"\\" + fits).size(), 257u);
    farm->WriteFile("phone", diskFolder + plat::ToUtf8(fits), kContent);
    farm->WriteFile("phone", diskFolder + plat::ToUtf8(tooLong), kContent);
    {
        fxtest::TempDir pc;
        ConnSim_ClearTrace();
        EXPECT_EQ(Item(tooLong, folder)->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_E_INVALIDARG);
        EXPECT_TRUE(TraceOf(318).empty());
        EXPECT_EQ(Item(fits, folder)->CopyTo(fxtest::Fx(pc.Path16()), false, nullptr), FX_OK);
        EXPECT_EQ(FilesBelow(pc.Path()), std::vector<std::string>{plat::ToUtf8(fits)});
    }

    // PC targets of 258 and 259 units.
    fxtest::TempDir pc;
    // Room for the file name in a target of 258 units, less one for the separator. With a folder
    // path of 20 units that is 237: 233 letters and ".jpg". The extra "q" makes 259. The temporary
    // folder's path must be short enough to leave at least the four units of the extension, since
    // the subtraction is unsigned.
    const size_t room = 258 - pc.Path16().size() - 1;
    const std::u16string pcFits = std::u16string(room - 4, u'p') + u".jpg";
    const std::u16string pcTooLong = u"q" + pcFits;
    ConnSim_ClearTrace();
    EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(PcJoin(pc.Path16(), pcTooLong)), false, nullptr), FX_E_INVALIDARG);
    EXPECT_TRUE(TraceOf(318).empty());
    EXPECT_EQ(Item(u"a.jpg")->CopyTo(fxtest::Fx(PcJoin(pc.Path16(), pcFits)), false, nullptr), FX_OK);
    EXPECT_EQ(FilesBelow(pc.Path()), std::vector<std::string>{plat::ToUtf8(pcFits)});
}

TEST_F(MediaItemTest, ProgressReachesTheCallerAndCanCancel) {
    const std::string big(1 << 20, 'b');
    farm->WriteFile("phone", "C/Data/Videos/big.mp4", big);
    {
        fxtest::TempDir pc;
        EXPECT_EQ(Item(u"big.mp4", u"C:\\Data\\Videos", static_cast<uint32_t>(big.size()), 4)
                      ->CopyTo(fxtest::Fx(pc.Path16()), false, &fxtest::RecordingProgress),
                  FX_OK);
        const auto seen = fxtest::ProgressLog::Seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
    }

    // Drops the percents of the first copy; otherwise the callback below would find two entries at
    // once and open the gate on its first call. Clear() also resets the refusal, so it has to come
    // before the next line.
    fxtest::ProgressLog::Clear();
    fxtest::ProgressLog::Refuse() = true;
    // The copy is held until the callback has been asked again after its
    // refusal, so that the cancel is there before the library's first report.
    fxtest::Gate().Hold(SDK_OP_COPY_FROM_PHONE);
    fxtest::TempDir pc;
    EXPECT_EQ(Item(u"big.mp4", u"C:\\Data\\Videos", static_cast<uint32_t>(big.size()), 4, &log)
                  ->CopyTo(fxtest::Fx(pc.Path16()), true, &RecordThenOpenTheGate),
              FX_E_FAIL);
    // The cancelled copy must remove what it had written, and the phone's file stays although
    // deletion was asked for.
    EXPECT_TRUE(FilesBelow(pc.Path()).empty());
    EXPECT_TRUE(log.Records().empty());
    EXPECT_TRUE(TraceOf(316).empty());
    EXPECT_TRUE(fs::exists(PhoneFile("C/Data/Videos/big.mp4")));
}

TEST_F(MediaItemTest, ThePhoneGoingInTheMiddleOfACopy) {
    const std::string big(1 << 20, 'v');
    farm->WriteFile("phone", "C/Data/Images/big.jpg", big);
    fxtest::TempDir pc;
    // The phone disappears while the first copy call is running, so part of the file may already
    // have been written.
    ConnSim_VanishDuringCall(318, 1);
    // Kept in a variable because it is used again after the phone is gone: Delete then fails,
    // while the name is still answered from the item itself.
    ItemPtr item = Item(u"big.jpg", u"C:\\Data\\Images", static_cast<uint32_t>(big.size()), 1, &log);
    EXPECT_EQ(item->CopyTo(fxtest::Fx(pc.Path16()), true, nullptr), FX_E_FAIL);
    EXPECT_TRUE(FilesBelow(pc.Path()).empty()) << "no partial file looks complete";
    EXPECT_TRUE(log.Records().empty());
    EXPECT_TRUE(TraceOf(316).empty());
    EXPECT_EQ(item->Delete(), FX_E_FAIL);
    EXPECT_EQ(fxtest::ReadFileBytes(PhoneFile("C/Data/Images/big.jpg")), big);
    EXPECT_EQ(fxtest::NameOf(item.Get()), u"big.jpg");
}

TEST_F(MediaItemTest, DeleteOnThePhone) {
    ItemPtr item = Item(u"a.jpg");
    EXPECT_EQ(item->Delete(), FX_OK);
    EXPECT_FALSE(fs::exists(PhoneFile("C/Data/Images/a.jpg")));
    const auto deletes = TraceOf(316);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].args[1], "a.jpg");
    EXPECT_EQ(deletes[0].args[2], "\\\\C:\\Data\\Images");
    // The object outlives its file.
    EXPECT_EQ(fxtest::PathOf(item.Get()), u"C:\\Data\\Images\\a.jpg");
    // The phone's file is already gone, so a second delete fails instead of counting as done.
    EXPECT_EQ(item->Delete(), FX_E_FAIL);

    // No finer translation of the library's code.
    farm->WriteFile("phone", "C/Data/Images/a.jpg", kContent);
    // CopyTo turns these same codes into denied access or a full disk; Delete answers FX_E_FAIL
    // for each of them.
    for (uint32_t code : {0x80400007u, 0x80500006u, 0x80300001u}) {
        ConnSim_FailCall(316, 1, code);
        EXPECT_EQ(item->Delete(), FX_E_FAIL) << std::hex << code;
    }
    EXPECT_TRUE(fs::exists(PhoneFile("C/Data/Images/a.jpg")));
}

}  // namespace
