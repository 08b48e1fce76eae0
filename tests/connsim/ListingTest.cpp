// Folder searches: the phone's top level, one folder's entries from disk in
// the library's order, the path forms accepted and the ones refused.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

using namespace std::chrono;

// 2020-01-02 03:04:05 UTC as a FILETIME.
constexpr uint64_t kStamp = 132224078450000000ull;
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
        fs::create_directories(data_ / "B");
        fs::create_directories(data_ / "A");
        fs::create_directories(phone_ / "e");
        fs::create_directories(phone_ / "Notes");
        WriteFile(data_ / "y", "abc");
        WriteFile(data_ / "x", "");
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
    EXPECT_EQ((ListedEntry{true, "C:", 0, StampOf(phone_ / "C")}), entries[0]);
    EXPECT_TRUE(entries[1].folder);
    EXPECT_EQ("E:", entries[1].name);
}

TEST_F(ListingTest, FoldersFirstThenFilesEachByName) {
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    const std::vector<ListedEntry> expected = {
        {true, "A", 0, StampOf(data_ / "A")}, {true, "B", 0, StampOf(data_ / "B")}, {false, "x", 0, kStamp},
        {false, "y", 3, kStamp}};
#if !defined(_WIN32)
    EXPECT_EQ(kStamp, StampOf(data_ / "A"));
#endif
    EXPECT_EQ(expected, entries);
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
}

TEST_F(ListingTest, EmptyFolderListsNothing) {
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
    const Case cases[] = {
        {"\\\\C:", 0, 1},
        {"\\\\C:\\", 0, 1},
        {"\\\\c:\\Data", 0, 4},
        {"\\\\C:\\Data\\", 0, 4},
        {"\\\\C:\\\\Data", 0, 4},  // a run of backslashes is one separator
        {"\\\\E:", 0, 0},           // memory folder named by a lower-case letter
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
        EXPECT_EQ(c.entries, entries.size());
    }
}

#if !defined(_WIN32)
TEST_F(ListingTest, LinksLeadingOutOfTheMemoryAreNotThere) {
    WriteFile(pc_ / "secret.txt", "secret");
    fs::create_symlink(pc_, data_ / "out");
    fs::create_symlink(pc_ / "secret.txt", data_ / "leak.txt");
    fs::create_symlink(data_ / "A", data_ / "in");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "in", "x", "y"}), names);
    EXPECT_EQ(kNotFound, List(fs_, "\\\\C:\\Data\\out", entries));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPc, "secret.txt", "\\\\C:\\Data\\out\\", pc_.string() + "/"));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPc, "leak.txt", "\\\\C:\\Data\\", (pc_ / "copy.txt").string()));
    EXPECT_EQ(kNotFound, Delete(fs_, "leak.txt", "\\\\C:\\Data"));
    EXPECT_EQ(kNotFound, Copy(fs_, kToPhone, "x", data_.string(), "\\\\C:\\Data\\out\\"));
    EXPECT_EQ((std::vector<std::string>{"secret.txt"}), Names(pc_));
    EXPECT_TRUE(fs::exists(data_ / "leak.txt"));
}

TEST_F(ListingTest, NamesHoldingTheSeparatorAreLeftOut) {
    WriteFile(data_ / "a\\b", "x");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data", entries));
    EXPECT_EQ(4u, entries.size());
}
#endif

TEST_F(ListingTest, RawListingTakesThePlaceOfTheDisk) {
    ConnSim_SetListing("D:B\nD:..\nF:y:5\r\nF:x\nF:name:with:colons:7\nnonsense\n");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Anything", entries));
    const std::vector<ListedEntry> expected = {{true, "B", 0, 0},
                                               {true, "..", 0, 0},
                                               {false, "y", 5, 0},
                                               {false, "x", 0, 0},
                                               {false, "name:with:colons", 7, 0}};
    EXPECT_EQ(expected, entries);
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
    EXPECT_EQ(2u, ConnSim_OutstandingCount());
    EXPECT_EQ(0u, ConnAPI_311(search));
    EXPECT_EQ(kInvalidHandle, ConnAPI_309(search, &folder));
    EXPECT_EQ(u"A", FromFx(folder.name));  // still valid after the search ended
    EXPECT_EQ(0u, ConnAPI_324(&folder));
    EXPECT_EQ(kInvalidArgument, ConnAPI_324(&folder));
    EXPECT_EQ(0u, ConnAPI_323(&file));
    EXPECT_EQ(0u, ConnSim_OutstandingCount());

    // Closing the file system ends its searches.
    ASSERT_EQ(0u, ConnAPI_308(fs_, 0, &search, Fx(path)));
    EXPECT_EQ(0u, ConnAPI_301(fs_));
    EXPECT_EQ(kInvalidHandle, ConnAPI_309(search, &folder));
    EXPECT_EQ(kInvalidHandle, ConnAPI_308(fs_, 0, &search, Fx(path)));
}

TEST_F(ListingTest, PhoneWithoutFolderHasNoMemories) {
    const std::u16string id = u"bare";
    ConnSim_Attach(Fx(id), Fx(id), 2, 1);
    const uint32_t bare = Open("bare");
    std::vector<ListedEntry> entries;
    ASSERT_EQ(0u, List(bare, "\\\\", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(kNotFound, List(bare, "\\\\C:", entries));
}

}  // namespace
}  // namespace simtest
