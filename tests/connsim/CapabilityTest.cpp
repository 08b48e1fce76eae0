// The capability object: the phone's own file, the generated document, the
// control interface's override, and the data's ownership.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

// Tests here lay out a phone folder on disk, call Init, open the phone by its identifier and ask
// for the capability object through Fetch. Fetch copies the bytes out and releases them before it
// returns, so a test that uses it owes nothing afterwards; the ownership test calls ConnAPI_320
// itself because it needs the data to stay outstanding.
class CapabilityTest : public SimFixture {
protected:
    uint32_t Type(const std::u16string& name) { return ConnAPI_100(Fx(name)); }

    // The object's bytes, handed back at once.
    uint32_t Fetch(uint32_t fileSystem, std::string& out) {
        // Zeroed, so the name is null: a request that carries a name is answered kNotFound.
        ConnObjectRequest request{};
        request.type = Type(u"x-obex/capability");
        uint8_t* data = nullptr;
        const uint32_t r = ConnAPI_320(fileSystem, &request, &data, 0, nullptr);
        // On failure there is nothing to release, and out keeps what it held before.
        if (r) return r;
        // The length comes from the request, not from a terminator, so zero bytes inside the
        // object survive. The copy has to be made before ConnAPI_326 takes the buffer back.
        out.assign(reinterpret_cast<const char*>(data), request.length);
        // An EXPECT, since gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(0u, ConnAPI_326(data));
        return 0;
    }
};

TEST_F(CapabilityTest, TypeValues) {
    const uint32_t capability = Type(u"x-obex/capability");
    // Zero is the answer for a name that is not known, so a real type must differ from it. The
    // lookup ignores case, and empty and null names give zero as well.
    EXPECT_NE(0u, capability);
    EXPECT_EQ(capability, Type(u"X-OBEX/Capability"));
    EXPECT_EQ(0u, Type(u"x-obex/folder-listing-x"));
    EXPECT_EQ(0u, Type(u""));
    EXPECT_EQ(0u, ConnAPI_100(nullptr));
}

TEST_F(CapabilityTest, GeneratedFromTheMemories) {
    // The name holds the three kinds of character the XML must escape: angle brackets, an
    // ampersand, and a non-ASCII letter. The UTF-8 bytes C3 A9 are U+00E9, decimal 233, so the
    // document has to say &#233;.
    const fs::path phone = AddPhone("p", "identifier=phone\nname=Zuvud <6630> & \xC3\xA9\n");
    // One folder down, so the figure for C is right only if the sum goes into subfolders.
    WriteFile(phone / "C" / "Data" / "a.jpg", std::string(1234, 'x'));
    WriteFile(phone / "E" / "b.jpg", std::string(10, 'y'));
    Init();
    std::string text;
    ASSERT_EQ(0u, Fetch(Open("phone"), text));
    // The whole text is compared, which fixes the order of the memories and the absence of a Free
    // element when phone.ini gives no quota.
    EXPECT_EQ(
        "<?xml version=\"1.0\"?>\n<Capability Version=\"1.0\">\n<General>\n<Manufacturer>Zuvud</Manufacturer>\n"
        "<Model>Zuvud &lt;6630&gt; &amp; &#233;</Model>\n"
        "<Memory>\n<MemType>DEV</MemType>\n<Location>C:\\</Location>\n<Used>1234</Used>\n<Shared/>\n</Memory>\n"
        "<Memory>\n<MemType>MMC</MemType>\n<Location>E:\\</Location>\n<Used>10</Used>\n<Shared/>\n</Memory>\n"
        "</General>\n</Capability>\n",
        text);
}

// A memory wide and deep enough that its sum is shared out between threads:
// every file counted once, links (to files or folders) neither counted nor
// followed.
TEST_F(CapabilityTest, UsedBytesOfAWideTreeCountEachFileOnce) {
    const fs::path phone = AddPhone("p", "identifier=phone\n");
    const fs::path c = phone / "C";
    // Summed while the files are written, so it can't drift from the tree: 7 for top.jpg, 309690
    // for the 270 files f0 to f2, and 1395 for the 90 files g.mp4, 311092 in all.
    uint64_t expected = 0;
    WriteFile(c / "top.jpg", std::string(7, 't'));
    expected += 7;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 30; ++b) {
            const fs::path folder = c / ("A" + std::to_string(a)) / ("B" + std::to_string(b));
            for (int f = 0; f < 3; ++f) {
                // No two of these files have the same size: a=2, b=29, f=2 gives 2293. A file
                // skipped or counted twice therefore shows up in the sum.
                const size_t size = static_cast<size_t>(a * 1000 + b * 10 + f + 1);
                WriteFile(folder / ("f" + std::to_string(f) + ".jpg"), std::string(size, 'x'));
                expected += size;
            }
            WriteFile(folder / "deeper" / "still" / "g.mp4", std::string(static_cast<size_t>(b + 1), 'g'));
            expected += static_cast<uint64_t>(b + 1);
        }
    }
#if !defined(_WIN32)  // wine has no symbolic links
    // This link leads back to the top of the memory, so following it would count the tree again or
    // never end. The next one would add the 7 bytes of top.jpg a second time.
    fs::create_directory_symlink(c, c / "A0" / "loop");
    fs::create_symlink(c / "top.jpg", c / "A1" / "again.jpg");
#endif
    Init();
    std::string text;
    ASSERT_EQ(0u, Fetch(Open("phone"), text));
    // Used can be expected right behind Location because this phone has no quota; with one, Free
    // stands between them.
    EXPECT_NE(std::string::npos, text.find("<Location>C:\\</Location>\n<Used>" + std::to_string(expected) + "</Used>"))
        << text;
}

TEST_F(CapabilityTest, QuotaGivesFreeSpace) {
    const fs::path phone = AddPhone("p", "identifier=phone\nquota=1000\n");
    WriteFile(phone / "C" / "a", std::string(300, 'x'));
    Init();
    std::string text;
    ASSERT_EQ(0u, Fetch(Open("phone"), text));
    // 1000 of quota less the 300 bytes in C.
    EXPECT_NE(std::string::npos, text.find("<Free>700</Free>"));
}

// The figures are kept per phone and follow the simulator's own changes; a
// change behind its back counts once the phone has arrived again.
TEST_F(CapabilityTest, UsedBytesFollowTheSimulatorsOwnWritesAndDeletes) {
    const fs::path phone = AddPhone("p", "identifier=phone\nquota=1000\n");
    WriteFile(phone / "C" / "a", std::string(300, 'x'));
    WriteFile(phone / "E" / "b", std::string(50, 'y'));
    WriteFile(pc_ / "up.bin", std::string(120, 'u'));
    WriteFile(pc_ / "a", std::string(100, 'n'));
    Init();
    uint32_t fs = Open("phone");
    // Takes fs by reference, so that after the phone has been opened again below it asks through
    // the new handle. The search text includes Free and thus works only for a phone with a quota;
    // a missing memory gives "?" instead of a substring from a bad position.
    const auto used = [&](char drive) {
        std::string text;
        EXPECT_EQ(0u, Fetch(fs, text));
        const std::string location = std::string("<Location>") + drive + ":\\</Location>\n<Free>";
        const size_t at = text.find(location);
        if (at == std::string::npos) return std::string("?");
        // Six is the length of the opening tag, so begin is the first digit.
        const size_t begin = text.find("<Used>", at) + 6;
        return text.substr(begin, text.find("</Used>", begin) - begin);
    };
    EXPECT_EQ("300", used('C'));
    EXPECT_EQ("50", used('E'));
    // The rows build on one another and must keep their order. From 300 and 50: C grows by 120 to
    // 420, E by 120 to 170, the 300-byte a becomes 100 bytes and C drops to 220, then b takes its
    // 50 bytes from E, leaving 120. The last row must change neither figure; it turns the expected
    // kNoSpace into 0 so that the loop can treat it like the others.
    const struct {
        const char* what;
        std::function<uint32_t()> change;
        const char* c;
        const char* e;
    } steps[] = {
        {"a new file", [&] { return Copy(fs, kToPhone, "up.bin", pc_.string(), "\\\\C:\\"); }, "420", "50"},
        {"keep both", [&] { return Copy(fs, kToPhone | kKeepBoth, "up.bin", pc_.string(), "\\\\E:\\"); }, "420", "170"},
        {"a replacement", [&] { return Copy(fs, kToPhone | kReplace, "a", pc_.string(), "\\\\C:\\"); }, "220", "170"},
        {"a delete", [&] { return Delete(fs, "b", "\\\\E:"); }, "220", "120"},
        {"over the quota",
         [&] { return Copy(fs, kToPhone | kKeepBoth, "up.bin", pc_.string(), "\\\\E:\\") == kNoSpace ? 0u : 1u; },
         "220", "120"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The last step needs a file that can't fit: 220 + 120 + 700 is 1040, over the quota of
        // 1000.
        WriteFile(pc_ / "up.bin", std::string(step.what == std::string("over the quota") ? 700 : 120, 'u'));
        ASSERT_EQ(0u, step.change());
        EXPECT_EQ(step.c, used('C'));
        EXPECT_EQ(step.e, used('E'));
    }
    // Behind the simulator's back: seen once the phone arrives again.
    WriteFile(phone / "C" / "late", std::string(5, 'l'));
    // Still the kept figure, without the 5 new bytes.
    EXPECT_EQ("220", used('C'));
    ConnSim_Detach(Fx(U16("phone")));
    ConnSim_Attach(Fx(U16("phone")), nullptr, 0, 1);
    // The handle from before the detach stays dead, so a new one is needed.
    fs = Open("phone");
    EXPECT_EQ("225", used('C'));
}

TEST_F(CapabilityTest, ThePhonesOwnFileComesAsItIs) {
    // The length is given because the text has a zero byte after 23 characters, where a plain C
    // string would end. The control byte and 0xFF would not survive any parsing or re-encoding.
    const std::string own("<Capability><bytes \x01\xFF/>\0after</Capability>", 42);
    const fs::path phone = AddPhone("p", "identifier=phone\n");
    fs::create_directories(phone / "C");
    WriteFile(phone / "capability.xml", own);
    Init();
    std::string text;
    ASSERT_EQ(0u, Fetch(Open("phone"), text));
    EXPECT_EQ(own, text);
}

TEST_F(CapabilityTest, AnOversizedOrEndlessFileIsRefusedUnread) {
    // As README.md states them.
    constexpr size_t kMaxObjectBytes = size_t{64} << 20;
    constexpr uint32_t kIoError = 0x80000005u;
    const fs::path phone = AddPhone("p", "identifier=phone\n");
    fs::create_directories(phone / "C");
    Init();
    // The phone is opened before any capability.xml exists, so each request below has to look at
    // the file as it is then.
    const uint32_t fileSystem = Open("phone");
    struct Case {
        const char* what;
        size_t bytes;  // SIZE_MAX: a link to /dev/zero
        uint32_t expected;
    };
    const Case cases[] = {
        {"at the limit", kMaxObjectBytes, 0},
        {"one byte over", kMaxObjectBytes + 1, kIoError},
        {"endless", SIZE_MAX, kIoError},
    };
    for (const Case& c : cases) {
        // Clears the previous row's file or link; a symlink can't be created over an existing
        // name. Removing a link leaves its target alone, and a missing file is no error.
        fs::remove(phone / "capability.xml");
        if (c.bytes == SIZE_MAX) {
            if (!fs::exists("/dev/zero")) continue;
            fs::create_symlink("/dev/zero", phone / "capability.xml");
        } else {
            WriteFile(phone / "capability.xml", std::string(c.bytes, 'x'));
        }
        std::string text;
        EXPECT_EQ(c.expected, Fetch(fileSystem, text)) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(c.bytes, text.size()) << c.what;
        }
        // Nothing is owed after either outcome: Fetch has released the accepted object, and a
        // refusal must not leave a buffer behind.
        EXPECT_EQ(0u, ConnSim_OutstandingCount()) << c.what;
    }
}

TEST_F(CapabilityTest, OverrideForEveryPhoneUntilCleared) {
    AddPhone("p", "identifier=phone\n");
    Init();
    const uint32_t fileSystem = Open("phone");
    // Five bytes with a zero in the middle, to show that the size counts and not a terminator.
    const std::string fixed("ab\0cd", 5);
    ConnSim_SetCapability(reinterpret_cast<const uint8_t*>(fixed.data()), fixed.size());
    std::string text;
    ASSERT_EQ(0u, Fetch(fileSystem, text));
    EXPECT_EQ(fixed, text);
    // A pointer with size 0 is an override with no bytes in it. The null pointer further down is
    // what clears the override and brings the generated document back.
    ConnSim_SetCapability(reinterpret_cast<const uint8_t*>(""), 0);
    ASSERT_EQ(0u, Fetch(fileSystem, text));
    EXPECT_EQ("", text);
    ConnSim_SetCapability(nullptr, 0);
    ASSERT_EQ(0u, Fetch(fileSystem, text));
    EXPECT_NE(std::string::npos, text.find("<Capability"));
}

TEST_F(CapabilityTest, RequestsAndTheDataTheyHandOut) {
    AddPhone("p", "identifier=phone\n");
    Init();
    const uint32_t fileSystem = Open("phone");
    uint8_t* data = nullptr;
    ConnObjectRequest request{};
    // Type 0 is also what ConnAPI_100 gives for an unknown name, so a failed lookup that is passed
    // on unchecked ends here.
    EXPECT_EQ(kNotFound, ConnAPI_320(fileSystem, &request, &data, 0, nullptr));  // type 0
    request.type = Type(u"x-obex/capability");
    const std::u16string name = u"other";
    request.name = Fx(name);
    EXPECT_EQ(kNotFound, ConnAPI_320(fileSystem, &request, &data, 0, nullptr));
    request.name = nullptr;
    EXPECT_EQ(kInvalidArgument, ConnAPI_320(fileSystem, &request, nullptr, 0, nullptr));
    // A handle that was not given out is told apart from a missing object.
    EXPECT_EQ(kInvalidHandle, ConnAPI_320(fileSystem + 100, &request, &data, 0, nullptr));
    // Deliberately not released yet, so that the shutdown below happens with the data still
    // outstanding.
    ASSERT_EQ(0u, ConnAPI_320(fileSystem, &request, &data, 0, nullptr));
    EXPECT_NE(nullptr, data);
    EXPECT_GT(request.length, 0u);
    EXPECT_EQ(1u, ConnSim_OutstandingCount());
    // Shutting down keeps it counted: the caller still owes it.
    EXPECT_EQ(0u, ConnAPI_11(0));
    EXPECT_EQ(1u, ConnSim_OutstandingCount());
    ASSERT_EQ(0u, ConnAPI_10(10, 0, 0));
    // Data from before the shutdown can still be given back after the new start. A second release
    // of the same pointer is refused and leaves the count at 0.
    EXPECT_EQ(0u, ConnAPI_326(data));
    EXPECT_EQ(kInvalidArgument, ConnAPI_326(data));
    EXPECT_EQ(0u, ConnSim_OutstandingCount());
}

}  // namespace
}  // namespace simtest
