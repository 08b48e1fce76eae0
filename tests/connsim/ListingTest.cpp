// Folder searches: the phone's top level, one folder's entries from disk in
// the library's order, the path forms accepted and the ones refused.
#include "tests/connsim/SimFixture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace simtest {
namespace {

using namespace std::chrono;

// 2020-01-02 03:04:05 UTC as a FILETIME.
constexpr uint64_t kStamp = 132224078450000000ull;
// The seconds given here and kStamp are the same moment: 1577934245 * 10,000,000 +
// 116444736000000000 = 132224078450000000. A failed assertion leaves only this helper, not the
// SetUp() that called it.
void Stamp(const fs::path& p) {
    std::error_code ec;
    fs::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{1577934245}}), ec);
#if !defined(_WIN32)
    ASSERT_FALSE(ec) << p;
#endif
}
// The time stamp an entry must be listed with: the one set above, except for
// a folder on a system where the C library cannot set it.
uint64_t StampOf(const fs::path& p) {
    // Reads the time back from disk and counts it in 100 ns ticks since 1970, cutting off anything
    // finer; the constant added is the number of such ticks from 1601, where FILETIME starts, to
    // 1970.
    const auto since1970 = file_clock::to_sys(fs::last_write_time(p)).time_since_epoch();
    return static_cast<uint64_t>(duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(since1970).count()) +
           116444736000000000ull;
}

class ListingTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        data_ = phone_ / "C" / "Data";
        // B is made before A and y before x, so a listing in order of creation would not pass for
        // a sorted one. The lower-case "e" is a memory, "Notes" is not.
        fs::create_directories(data_ / "B");
        fs::create_directories(data_ / "A");
        fs::create_directories(phone_ / "e");
        fs::create_directories(phone_ / "Notes");
        WriteFile(data_ / "y", "abc");
        WriteFile(data_ / "x", "");
        // The stamps come after the whole tree is built, because adding an entry to a folder or
        // writing a file moves its time.
        for (const char* name : {"A", "B", "x", "y"}) Stamp(data_ / name);
        Stamp(phone_ / "C");
        Init();
        fs_ = Open("phone");
    }
    fs::path phone_, data_;
    uint32_t fs_ = 0;
};

TEST_F(ListingTest, TopLevelListsTheMemoryRoots) {
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\", entries));
    ASSERT_EQ(2u, entries.size());
    // The folder "e" appears as "E:" and "Notes" does not appear. Only C was stamped, so only its
    // entry is compared as a whole.
    EXPECT_EQ((ListedEntry{true, "C:", 0, StampOf(phone_ / "C")}), entries[0]);
    EXPECT_TRUE(entries[1].folder);
    EXPECT_EQ("E:", entries[1].name);
}

TEST_F(ListingTest, FoldersFirstThenFilesEachByName) {
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    const std::vector<ListedEntry> expected = {{true, "A", 0, StampOf(data_ / "A")},
                                               {true, "B", 0, StampOf(data_ / "B")},
                                               {false, "x", 0, kStamp},
                                               {false, "y", 3, kStamp}};
#if !defined(_WIN32)
    // Guards the expectations above: StampOf() reads the disk, so without this a stamp that was
    // not set would go unnoticed for the folders.
    EXPECT_EQ(kStamp, StampOf(data_ / "A"));
#endif
    EXPECT_EQ(expected, entries);
    // Zero means that List() has handed back each record it was given.
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
}

// Name order is UTF-16 code unit order: upper case before lower, a name
// before its longer twin, a difference past a long common prefix found, and
// a character beyond U+FFFF (a surrogate pair, 0xD800 up) before U+E000 to
// U+FFFF, where UTF-8's byte order would put it after. The second folder's
// names all share a prefix, one is the prefix itself, and several differ
// only past the prefix's next four units.
TEST_F(ListingTest, NamesComeInCodeUnitOrder) {
#if defined(_WIN32)
    GTEST_SKIP() << "names beyond the ANSI code page";
#endif
    const std::vector<std::vector<std::u16string>> folders = {
        {u"IMG_000101.jpg", u"IMG_000100.jpg2", u"IMG_000100.jpg", u"IMG_00010.jpg", u"IMG_0001000.jpg", u"IMG_a",
         u"Zebra", u"b", u"abcde", u"abcd", u"ab", u"a", u"\u00e9", u"\U0001F4F7.jpg", u"\uE000.jpg", u"\uFFFD",
         u"IMG_000100.jpf"},
        {u"IMG_0001.jpg", u"IMG_0001.jpg2", u"IMG_00010.jpg", u"IMG_0002.jpg", u"IMG_0", u"IMG_0001.JPG", u"IMG_0001",
         u"IMG_0001.jp", u"IMG_0\U0001F4F7", u"IMG_0\uE000", u"IMG_0001.jpf"},
    };
    for (size_t f = 0; f < folders.size(); ++f) {
        SCOPED_TRACE(f);
        const std::string name = "Sorted" + std::to_string(f);
        const fs::path folder = data_ / name;
        for (const std::u16string& n : folders[f]) WriteFile(folder / fxtest::PathFromUtf8(fxtest::Utf8(n)), "1");
        // The folder must come first although its name would sort behind "abcd" and "b", which
        // shows that folders are not merged into the files' order.
        fs::create_directories(folder / "sub");
        std::vector<ListedEntry> entries;
        ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data\\" + name, entries));
        std::vector<std::string> listed;
        for (const ListedEntry& e : entries) listed.push_back(e.name);
        // Comparing u16string goes by code units, so the expected order is worked out on UTF-16
        // and turned into UTF-8 only afterwards. Sorting the UTF-8 strings instead would give
        // another order.
        std::vector<std::u16string> sorted = folders[f];
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> expected = {"sub"};
        for (const std::u16string& n : sorted) expected.push_back(fxtest::Utf8(n));
        EXPECT_EQ(expected, listed);
    }
    // U+1F4F7 is the pair 0xD83D 0xDCF7, and 0xD83D is below 0xE000. In UTF-8 the first bytes are
    // 0xF0 and 0xEE, the other way round.
    EXPECT_LT(std::u16string_view(u"\U0001F4F7.jpg"), std::u16string_view(u"\uE000.jpg"))
        << "the order this test expects is code unit order";
}

TEST_F(ListingTest, EmptyFolderListsNothing) {
    // The list starts with an old entry to show that an empty folder clears the caller's list and
    // still counts as success.
    std::vector<ListedEntry> entries{{true, "old", 0, 0}};
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data\\A", entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(ListingTest, PathForms) {
    struct Case {
        const char* path;
        uint32_t result;
        size_t entries;
    };
    // C: holds just Data, hence 1 entry, and Data holds A, B, x and y, hence 4. "\\C:\Data\.." and
    // "\\C:\." would both end at the existing root of C:, so their refusal shows that dot names
    // are turned down as such, not only where they lead out of the memory.
    const Case cases[] = {
        {"\\\\C:", 0, 1},
        {"\\\\C:\\", 0, 1},
        {"\\\\c:\\Data", 0, 4},
        {"\\\\C:\\Data\\", 0, 4},
        {"\\\\C:\\\\Data", 0, 4},  // a run of backslashes is one separator
        {"\\\\E:", 0, 0},          // memory folder named by a lower-case letter
        {"C:\\Data", kNotFound, 0},
        {"\\C:\\Data", kNotFound, 0},
        {"\\\\\\C:\\Data", kNotFound, 0},
        {"\\\\C", kNotFound, 0},
        {"\\\\CC:", kNotFound, 0},
        {"\\\\Q:", kNotFound, 0},
        {"\\\\C:Data", kNotFound, 0},
        {"\\\\C:\\Missing", kNotFound, 0},
        {"\\\\C:\\Data\\y", kNotFound, 0},  // a file, not a folder
        {"\\\\C:\\..", kNotFound, 0},
        {"\\\\C:\\Data\\..", kNotFound, 0},
        {"\\\\C:\\Data\\..\\..\\..\\..", kNotFound, 0},
        {"\\\\C:\\.", kNotFound, 0},
        {"\\\\C:\\Data/..", kNotFound, 0},
        {"\\\\C:\\..\\p\\C", kNotFound, 0},
        {"\\\\C:\\Da:ta", kNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<ListedEntry> entries;
        EXPECT_EQ(c.result, List(fs_, c.path, entries));
        // Checked for refused paths too: they must leave the list empty.
        EXPECT_EQ(c.entries, entries.size());
    }
}

#if !defined(_WIN32)
TEST_F(ListingTest, LinksLeadingOutOfTheMemoryAreNotThere) {
    WriteFile(pc_ / "secret.txt", "secret");
    fs::create_symlink(pc_, data_ / "out");
    fs::create_symlink(pc_ / "secret.txt", data_ / "leak.txt");
    // This link stays inside the memory and is left out all the same, so for folders the rule does
    // not depend on where the link leads.
    fs::create_symlink(data_ / "A", data_ / "in");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "x", "y"}), names);  // a link to a folder is never entered
    EXPECT_EQ(kNotFound, List(fs_, "\\\\C:\\Data\\out", entries));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPc, "secret.txt", "\\\\C:\\Data\\out\\", pc_.string() + "/"));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPc, "leak.txt", "\\\\C:\\Data\\", (pc_ / "copy.txt").string()));
    EXPECT_EQ(kNotFound, Delete(fs_, "leak.txt", "\\\\C:\\Data"));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPhone, "x", data_.string(), "\\\\C:\\Data\\out\\"));
    // Nothing was added on the PC side: neither copy.txt from the leaked file nor x, which the
    // copy to the phone would have put here through "out".
    EXPECT_EQ((std::vector<std::string>{"secret.txt"}), Names(pc_));
    // exists() follows the link, so this holds only if both the link and the file it names
    // survived the refused delete.
    EXPECT_TRUE(fs::exists(data_ / "leak.txt"));
}

// A link in a memory's place, or in the phone folder's own place, is never
// walked into: otherwise every operation below it reaches the PC's files.
TEST_F(SimFixture, LinksInPlaceOfAMemoryOrAPhoneAreNeverEntered) {
    // The folder can pass for a memory (DCIM\x.jpg) as well as for a phone (phone.ini and
    // C\DCIM\x.jpg). If a link to it were followed, the calls below would find what they ask for
    // instead of failing.
    const fs::path pcPhotos = root_ / "pc-photos";
    WriteFile(pcPhotos / "DCIM" / "x.jpg", std::string(1000, 'x'));
    WriteFile(pcPhotos / "phone.ini", "identifier=linked\n");
    fs::create_directories(pcPhotos / "C" / "DCIM");
    WriteFile(pcPhotos / "C" / "DCIM" / "x.jpg", std::string(1000, 'x'));
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string memory;  // the library path of the linked memory
        // When this is false the case ends at the refused open, and its memory path is not used.
        bool phone = true;   // false: the farm has no such phone
    };
    // Each make() runs once, on a farm folder that has just been emptied, so the cases can reuse
    // the phone name "p".
    const Case cases[] = {
        {"E is a link", [&] { fs::create_directory_symlink(pcPhotos, AddPhone("p", "identifier=linked\n") / "E"); },
         "\\\\E:"},
        {"e is a link", [&] { fs::create_directory_symlink(pcPhotos, AddPhone("p", "identifier=linked\n") / "e"); },
         "\\\\E:"},
        {"C is a link beside a real c",
         [&] {
             const fs::path phone = AddPhone("p", "identifier=linked\n");
             fs::create_directories(phone / "c");
             fs::create_directory_symlink(pcPhotos, phone / "C");
         },
         "\\\\C:"},
        {"the phone folder is a link", [&] { fs::create_directory_symlink(pcPhotos, farm_ / "p"); }, "\\\\C:", false},
    };
    // Gives the paths present at the time of the call, sorted because directory order is
    // unspecified. It notices files added or removed, not changed contents.
    const auto pcBefore = [&] {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(pcPhotos)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = pcBefore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The library is reset before its farm is taken away. remove_all() deletes a link itself
        // and not what it points to, so the PC folder outlives each round. The farm is then built,
        // announced and opened anew.
        ConnSim_Reset();
        fs::remove_all(farm_);
        fs::create_directories(farm_);
        c.make();
        ConnSim_SetFarm(farm_.string().c_str());
        Init();
        uint32_t one = 1, zero = 0, fileSystem = 0;
        const std::u16string id = u"linked";
        const uint32_t opened = ConnAPI_300(Fx(id), &one, &fileSystem, &zero);
        if (!c.phone) {
            EXPECT_EQ(kNoPhone, opened);
            continue;
        }
        ASSERT_EQ(0u, opened);
        // The memory is missing, or it is the real folder beside the link.
        std::vector<ListedEntry> top, entries;
        ASSERT_EQ(0u, List(fileSystem, "\\\\", top));
        // Two results are allowed. Success means the real, empty "c" was taken, so one entry would
        // already betray the link. Otherwise the memory must also be absent from the top level;
        // substr(2) cuts "\\E:" to "E:", the form used there.
        const uint32_t listed = List(fileSystem, c.memory, entries);
        if (listed == 0) {
            EXPECT_TRUE(entries.empty()) << entries.front().name;
        } else {
            EXPECT_EQ(kNotFound, listed);
            for (const auto& e : top) EXPECT_NE(c.memory.substr(2), e.name) << "a link is listed as a memory";
        }
        // Holds for both results above, since the real "c" has no DCIM either.
        EXPECT_EQ(kNotFound, List(fileSystem, c.memory + "\\DCIM", entries));
        EXPECT_EQ(kNotFound, Copy(fileSystem, kToPc, "x.jpg", c.memory + "\\DCIM", (pc_ / "x.jpg").string()));
        EXPECT_FALSE(fs::exists(pc_ / "x.jpg"));
        EXPECT_EQ(kNotFound, Delete(fileSystem, "x.jpg", c.memory + "\\DCIM"));
        // Made only now so that the copy has a valid source, and its kNotFound can come only from
        // the phone side.
        WriteFile(pc_ / "new.jpg", "new");
        EXPECT_EQ(kNotFound, Copy(fileSystem, kToPhone, "new.jpg", pc_.string(), c.memory + "\\DCIM\\"));
        // The used bytes count no file of the PC folder.
        ConnObjectRequest request{};
        request.type = ConnAPI_100(Fx(u"x-obex/capability"));
        uint8_t* data = nullptr;
        ASSERT_EQ(0u, ConnAPI_320(fileSystem, &request, &data, 0, nullptr));
        // The text is taken by request.length and copied before the library's buffer is handed
        // back in the next line.
        const std::string capability(reinterpret_cast<const char*>(data), request.length);
        EXPECT_EQ(0u, ConnAPI_326(data));
        EXPECT_EQ(std::string::npos, capability.find("<Used>1000</Used>")) << capability;
        EXPECT_EQ(before, pcBefore());
    }
    EXPECT_EQ(before, pcBefore());
}

TEST_F(ListingTest, LinksToFoldersNeverLoop) {
    // Two links to the folder itself: a walk that entered them would never end.
    fs::create_symlink(".", data_ / "loop1");
    // Seen from A, ".." is Data, which holds A again; this loop spans two folders where loop1
    // needs one.
    fs::create_symlink("..", data_ / "A" / "up");
    WriteFile(data_ / "A" / "z.jpg", "zz");
    fs::create_symlink("z.jpg", data_ / "A" / "alias.jpg");  // a link to a file inside stays
    size_t listed = 0;
    std::vector<std::string> pending = {"\\\\C:\\Data"};
    // A walk through List() with pending as a stack. The limit of 1000 ends the test even if a
    // loop were entered, and the count below then fails.
    while (!pending.empty() && listed < 1000) {
        const std::string folder = pending.back();
        pending.pop_back();
        std::vector<ListedEntry> entries;
        ASSERT_EQ(0u, List(fs_, folder, entries)) << folder;
        for (const auto& e : entries) {
            ++listed;
            if (e.folder) pending.push_back(folder + "\\" + e.name);
        }
    }
    EXPECT_EQ(6u, listed);  // A, B, x, y; alias.jpg, z.jpg in A; nothing in B
    std::vector<ListedEntry> entries;
    EXPECT_EQ(kNotFound, List(fs_, "\\\\C:\\Data\\loop1", entries));
    EXPECT_EQ(kNotFound, List(fs_, "\\\\C:\\Data\\A\\up\\A", entries));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPc, "y", "\\\\C:\\Data\\loop1\\", pc_.string() + "/"));
    // A link to a file within the memory can be copied, and the copy has the content of the file
    // it points to.
    EXPECT_EQ(0u, Copy(fs_, kToPc, "alias.jpg", "\\\\C:\\Data\\A\\", pc_.string() + "/"));
    EXPECT_EQ("zz", ReadFile(pc_ / "alias.jpg"));
}

TEST_F(ListingTest, UnreadableFolderIsAnErrorNotEmpty) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "runs as root, whom permissions do not stop (the fault plan's unreadable entry covers root)";
    fs::permissions(data_ / "A", fs::perms::none);
    std::vector<ListedEntry> entries;
    const uint32_t r = List(fs_, "\\\\C:\\Data\\A", entries);
    // Access is given back before the result is checked, so the folder can be cleaned up however
    // the check turns out.
    fs::permissions(data_ / "A", fs::perms::owner_all);
    EXPECT_EQ(0x80000006u, r);
}

TEST_F(ListingTest, SizesOf4GiBAndMoreCarryTheLow32Bits) {
    const struct {
        const char* name;
        uint64_t size;
    } cases[] = {{"under.bin", 0xFFFFFFFFull}, {"four.bin", 0x100000000ull}, {"more.bin", 0x100000000ull + 12345}};
    fs::create_directories(data_ / "Big");
    for (const auto& c : cases) {
        // resize_file() needs an existing file, so an empty one is made first.
        std::ofstream(data_ / "Big" / c.name).close();
        std::error_code ec;
        fs::resize_file(data_ / "Big" / c.name, c.size, ec);  // sparse: no disk space taken
        if (ec) GTEST_SKIP() << "the file system refuses sparse files of 4 GiB: " << ec.message();
    }
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data\\Big", entries));
    ASSERT_EQ(3u, entries.size());
    for (const auto& c : cases) {
        // Looked up by name because the listing is sorted (four, more, under) and the table is
        // not.
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const ListedEntry& e) { return e.name == c.name; });
        ASSERT_NE(it, entries.end()) << c.name;
        // The cast keeps the low 32 bits: 0xFFFFFFFF stays 4294967295, 0x100000000 becomes 0, and
        // 0x100000000 + 12345 becomes 12345.
        EXPECT_EQ(static_cast<uint32_t>(c.size), it->size) << c.name;
    }
}

TEST_F(ListingTest, NamesHoldingTheSeparatorAreLeftOut) {
    // Here the backslash is an ordinary character, so this is one file in Data. In a library path
    // the same text would mean b inside a folder a.
    WriteFile(data_ / "a\\b", "x");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    // The four are A, B, x and y from SetUp().
    EXPECT_EQ(4u, entries.size());
}
#endif

TEST_F(ListingTest, RawListingTakesThePlaceOfTheDisk) {
    // The lines come back in the order given, unsorted and with ".." kept. A carriage return is
    // dropped, a missing size counts as 0, the size follows the last colon ("name:with:colons" and
    // 7), and a line without a D: or F: prefix is skipped.
    ConnSim_SetListing("D:B\nD:..\nF:y:5\r\nF:x\nF:name:with:colons:7\nnonsense\n");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Anything", entries));
    const std::vector<ListedEntry> expected = {{true, "B", 0, 0},
                                               {true, "..", 0, 0},
                                               {false, "y", 5, 0},
                                               {false, "x", 0, 0},
                                               {false, "name:with:colons", 7, 0}};
    EXPECT_EQ(expected, entries);
    // Null switches back to the disk, where this folder does not exist.
    ConnSim_SetListing(nullptr);
    EXPECT_EQ(kNotFound, List(fs_, "\\\\C:\\Anything", entries));
}

TEST_F(ListingTest, RecordsAndSearchesBelongToTheLibraryUntilHandedBack) {
    const std::u16string path = u"\\\\C:\\Data";
    uint32_t search = 0;
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    ConnFolderInfo folder{};
    ASSERT_EQ(0u, ConnAPI_309(search, &folder));
    ConnFileInfo file{};
    ASSERT_EQ(0u, ConnAPI_310(search, &file));  // files may be asked for before the folders run out
    EXPECT_EQ(u"x", FromFx(file.name));
    // These are the folder and the file record; the search, still open here, does not add to the
    // count.
    EXPECT_EQ(2u, ConnSim_OutstandingCount());
    EXPECT_EQ(0u, ConnAPI_311(search));
    EXPECT_EQ(kInvalidHandle, ConnAPI_309(search, &folder));
    EXPECT_EQ(u"A", FromFx(folder.name));  // still valid after the search ended
    EXPECT_EQ(0u, ConnAPI_324(&folder));
    // A record can be handed back once; the second attempt is refused and leaves the count alone.
    EXPECT_EQ(kInvalidArgument, ConnAPI_324(&folder));
    EXPECT_EQ(0u, ConnAPI_323(&file));
    EXPECT_EQ(0u, ConnSim_OutstandingCount());

    // Closing the file system ends its searches.
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    // The search is not ended first, so its handle must become invalid through the close, like the
    // file system's own.
    EXPECT_EQ(0u, ConnAPI_301(fs_));
    EXPECT_EQ(kInvalidHandle, ConnAPI_309(search, &folder));
    EXPECT_EQ(kInvalidHandle, ConnAPI_308(fs_, 0, &search, Fx(path)));
}

TEST_F(ListingTest, PhoneWithoutFolderHasNoMemories) {
    const std::u16string id = u"bare";
    // Attached by identifier alone, with no folder in the farm. Its top level is a successful
    // empty listing, while naming a memory gives kNotFound.
    ConnSim_Attach(Fx(id), Fx(id), 2, 1);
    const uint32_t bare = Open("bare");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(bare, "\\\\", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(kNotFound, List(bare, "\\\\C:", entries));
}

}  // namespace
}  // namespace simtest
