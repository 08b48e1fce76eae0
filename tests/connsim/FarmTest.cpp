// Phones of the farm as the device list shows them: the description file,
// the order, the listed word, and opening a phone by its identifier.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

// Owns its strings, so it stays valid after the library's own entry has been given back, and the
// defaulted comparison lets a test check all four fields at once.
struct Entry {
    std::string identifier;
    std::string name;
    // Copied from word2 of the library's entry; connection=8 in the description gives 8, and a
    // description without the key gives 2.
    uint32_t kind;
    uint32_t listed;
    bool operator==(const Entry&) const = default;
};

class FarmTest : public SimFixture {
protected:
    // Asks for the count, has the array filled, copies each entry to UTF-8 and only then hands the
    // texts back. A test that uses this helper therefore leaves no device texts outstanding.
    std::vector<Entry> Devices() {
        uint32_t count = 0;
        EXPECT_EQ(0u, ConnAPI_202(manager_, &count));
        // One element more than needed, so that data() points at a real element even when there
        // are no phones.
        std::vector<ConnDeviceEntry> entries(count + 1);
        // The call reads this as the array size and writes the number filled, so count stays
        // untouched for the comparison below.
        uint32_t filled = count;
        EXPECT_EQ(0u, ConnAPI_203(manager_, &filled, entries.data()));
        EXPECT_EQ(count, filled);
        std::vector<Entry> out;
        for (uint32_t i = 0; i < filled; ++i)
            out.push_back({fxtest::Utf8(FromFx(entries[i].identifier)), fxtest::Utf8(FromFx(entries[i].name)),
                           entries[i].word2, entries[i].listed});
        // Must come after the copying loop, because the identifiers and names belong to the
        // library and are released here.
        EXPECT_EQ(0u, ConnAPI_205(filled, entries.data()));
        return out;
    }
};

struct DescriptionCase {
    const char* label;
    std::string text;
    Entry expected;
};

TEST_F(FarmTest, DescriptionFileGivesTheEntry) {
    // Each text is one whole phone.ini. In the blanks case the line "  Identifier =  a=b  " is
    // split at its first '=' only and trimmed, which leaves the value "a=b".
    const DescriptionCase cases[] = {
        {"all keys",
         "identifier=USB\\VID_0421&PID_0500\\1\nname=Zuvud 6630\nconnection=8\nlisted=yes\n",
         {"USB\\VID_0421&PID_0500\\1", "Zuvud 6630", 8, 1}},
        {"defaults: folder name, no name, kind 2, listed", "# no keys\n", {"phone", "", 2, 1}},
        {"not listed", "identifier=x\nlisted=no\n", {"x", "", 2, 0}},
        {"blanks, CRLF, comments, case of keys, '=' in the value",
         "# a phone\r\n  Identifier =  a=b  \r\n; note\r\nNAME= N \r\nConnection = 16\r\n",
         {"a=b", "N", 16, 1}},
        {"byte order mark and unknown keys", "\xEF\xBB\xBFidentifier=bom\ncolour=red\n", {"bom", "", 2, 1}},
        {"bad values keep the defaults", "identifier=v\nconnection=usb\nlisted=perhaps\n", {"v", "", 2, 1}},
        {"UTF-8 name", "identifier=u\nname=Caf\xC3\xA9\n", {"u", "Caf\xC3\xA9", 2, 1}},
    };
    // Done once, before any description is written: each later Devices() call has to pick up the
    // folder as it is then.
    Init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder name is the same for each case, and the "defaults" case relies on it, since
        // without an identifier key the folder name "phone" is used.
        fs::remove_all(farm_ / "phone");
        AddPhone("phone", c.text);
        const auto devices = Devices();
        ASSERT_EQ(1u, devices.size());
        EXPECT_EQ(c.expected, devices[0]);
    }
}

// The folders are made in the order b, a, c, so a list in order of creation would fail. Both
// a-phone and c-phone claim the identifier A; the first folder by name wins, which is why the name
// stays empty rather than "second of A".
TEST_F(FarmTest, PhonesComeInFolderOrderAndDuplicatesCountOnce) {
    AddPhone("b-phone", "identifier=B\n");
    AddPhone("a-phone", "identifier=A\n");
    AddPhone("c-phone", "identifier=A\nname=second of A\n");
    // A folder without a description and a plain file beside the folders must both be passed over
    // without an error.
    fs::create_directories(farm_ / "no-description" / "C");
    WriteFile(farm_ / "stray-file", "x");
    Init();
    const auto devices = Devices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("A", devices[0].identifier);
    EXPECT_EQ("", devices[0].name);
    EXPECT_EQ("B", devices[1].identifier);
}

#if !defined(_WIN32)
// Only folders of the farm's own are phones, and a description that is no
// file is none: a FIFO would hold every scan of the farm for ever.
TEST_F(FarmTest, LinkedFoldersAndDescriptionsThatAreNoFilesAreNoPhones) {
    AddPhone("a-phone", "identifier=A\n");
    const fs::path elsewhere = root_ / "elsewhere";
    // The description behind the link is a good one, so the link alone can be the reason for
    // leaving this phone out.
    WriteFile(elsewhere / "phone.ini", "identifier=LINKED\n");
    fs::create_directory_symlink(elsewhere, farm_ / "b-linked");
    fs::create_directories(farm_ / "c-fifo");
    ASSERT_EQ(0, ::mkfifo((farm_ / "c-fifo" / "phone.ini").c_str(), 0644));
    Init();
    const auto devices = Devices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("A", devices[0].identifier);
}
#endif

// Null, an empty path and a missing folder all mean an empty list and not an error, since
// Devices() expects each of its calls to succeed. The last farm is set after Init() and still
// takes effect.
TEST_F(FarmTest, NoFarmNoPhones) {
    ConnSim_SetFarm(nullptr);
    ConnSim_SetFarm("");
    Init();
    EXPECT_TRUE(Devices().empty());
    ConnSim_SetFarm((root_ / "missing").string().c_str());
    EXPECT_TRUE(Devices().empty());
}

// The prefix has 28 characters and each round adds 17, so the loop stops after 19 rounds at 351.
// The whole text must come back in the list and also work for opening.
TEST_F(FarmTest, LongIdentifierIsKeptWhole) {
    std::string id = "USB\\VID_0421&PID_0500&MI_00\\";
    while (id.size() < 340) id += "7&2A3B4C5D&0&0000";
    AddPhone("long", "identifier=" + id + "\n");
    Init();
    const auto devices = Devices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(id, devices[0].identifier);
    EXPECT_NE(0u, Open(id));
}

TEST_F(FarmTest, CountIsArraySizeInAndEntriesFilledOut) {
    AddPhone("1", "identifier=one\n");
    AddPhone("2", "identifier=two\n");
    AddPhone("3", "identifier=three\n");
    Init();
    ConnDeviceEntry entries[3] = {};
    // Smaller than the three phones present: the call still succeeds, fills the first two and
    // leaves the third element as it was.
    uint32_t count = 2;
    ASSERT_EQ(0u, ConnAPI_203(manager_, &count, entries));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(u"one", FromFx(entries[0].identifier));
    EXPECT_EQ(u"two", FromFx(entries[1].identifier));
    EXPECT_EQ(nullptr, entries[2].identifier);
    // Two entries were filled and four texts are counted, an identifier and a name for each,
    // although the names are empty.
    EXPECT_EQ(4u, ConnSim_OutstandingCount());
    EXPECT_EQ(0u, ConnAPI_205(count, entries));
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
    // Handing the same texts back twice is the caller's fault.
    EXPECT_EQ(kInvalidArgument, ConnAPI_205(count, entries));
    // With no room the array may be null, and the count comes back as 0, not as the number of
    // phones.
    count = 0;
    EXPECT_EQ(0u, ConnAPI_203(manager_, &count, nullptr));
    EXPECT_EQ(0u, count);
}

TEST_F(FarmTest, OpeningByIdentifier) {
    AddPhone("p", "identifier=USB\\Phone#1\n");
    Init();
    // The two option words go in by address, so they need variables of their own.
    uint32_t one = 1, zero = 0, fileSystem = 0;
    const std::u16string unknown = u"USB\\Phone#2", otherCase = u"usb\\PHONE#1";
    EXPECT_EQ(kNoPhone, ConnAPI_300(Fx(unknown), &one, &fileSystem, &zero));
    // A refused open must leave the caller's handle at zero.
    EXPECT_EQ(0u, fileSystem);
    EXPECT_EQ(0u, ConnAPI_300(Fx(otherCase), &one, &fileSystem, &zero));
    EXPECT_NE(0u, fileSystem);
    EXPECT_EQ(kInvalidArgument, ConnAPI_300(nullptr, &one, &fileSystem, &zero));
    EXPECT_EQ(0u, ConnAPI_301(fileSystem));
    // A closed handle is dead: closing it a second time is refused.
    EXPECT_EQ(kInvalidHandle, ConnAPI_301(fileSystem));
}

TEST_F(FarmTest, AttachedPhonesFollowTheFarmOnes) {
    AddPhone("p", "identifier=farm\nname=Farm phone\nconnection=4\n");
    Init();
    const std::u16string extra = u"extra", name = u"Extra", farm = u"farm", renamed = u"Renamed";
    // Attached before the farm's phone is touched, yet it must be listed after it.
    ConnSim_Attach(Fx(extra), Fx(name), 16, 0);
    // The identifier is already known, so this changes the existing phone instead of adding one:
    // the name is replaced and the connection stays 4.
    ConnSim_Attach(Fx(farm), Fx(renamed), 0, 1);  // kind 0: the farm's
    auto devices = Devices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ((Entry{"farm", "Renamed", 4, 1}), devices[0]);
    EXPECT_EQ((Entry{"extra", "Extra", 16, 0}), devices[1]);

    ConnSim_Detach(Fx(farm));
    devices = Devices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("extra", devices[0].identifier);
    // Pulled out, it stays out even though its folder is there, until attached again.
    ConnSim_Attach(Fx(farm), nullptr, 0, 1);
    devices = Devices();
    ASSERT_EQ(2u, devices.size());
    // The null name given on attaching drops "Renamed" again and brings back the name from the
    // description, and the phone returns to its place ahead of "extra".
    EXPECT_EQ((Entry{"farm", "Farm phone", 4, 1}), devices[0]);
}

// Works without Init() to see the state before, during and after initialisation. The refused
// ConnAPI_10 call with 9 must not leave the library half started, as the next one with 10 has to
// succeed.
TEST_F(FarmTest, CallsNeedAnInitialisedLibrary) {
    uint32_t handle = 0;
    EXPECT_EQ(kNotInitialised, ConnAPI_200(&handle));
    EXPECT_EQ(kNotInitialised, ConnAPI_11(0));
    EXPECT_EQ(kInvalidArgument, ConnAPI_10(9, 0, 0));
    ASSERT_EQ(0u, ConnAPI_10(10, 0, 0));
    ASSERT_EQ(0u, ConnAPI_200(&handle));
    EXPECT_EQ(1u, ConnSim_OpenHandleCount());
    // The handle from ConnAPI_200 was not closed, so ending the library has to drop it, and the
    // count goes from 1 to 0.
    EXPECT_EQ(0u, ConnAPI_11(0));
    EXPECT_EQ(0u, ConnSim_OpenHandleCount());
    uint32_t count = 0;
    EXPECT_EQ(kNotInitialised, ConnAPI_202(handle, &count));
}

}  // namespace
}  // namespace simtest
