// Names as the phones' FAT and exFAT memories treat them: case ignored and
// kept, names they cannot hold refused, and one rule for a farm folder that
// holds two names differing only in case.
#include "tests/connsim/SimFixture.h"

namespace simtest {
namespace {

class NamesTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        images_ = phone_ / "C" / "Data" / "Images";
        WriteFile(images_ / "Holiday.JPG", "holiday");
        fs::create_directories(images_ / "Received");
        WriteFile(pc_ / "song.mp3", "song");
        WriteFile(pc_ / "holiday.jpg", "new holiday");
        Init();
        fs_ = Open("phone");
    }
    fs::path phone_, images_;
    uint32_t fs_ = 0;
};

TEST_F(NamesTest, CaseIsIgnoredByEveryEntryPoint) {
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t result;
    };
    std::vector<ListedEntry> listed;
    const Case cases[] = {
        {"list a folder", [&] { return List(fs_, "\\\\c:\\DATA\\images\\received", listed); }, 0},
        {"copy to the PC",
         [&] { return Copy(fs_, kToPc, "holiday.jpg", "\\\\C:\\data\\IMAGES\\", (pc_ / "a.jpg").string()); }, 0},
        {"copy into a folder",
         [&] { return Copy(fs_, kToPhone, "song.mp3", pc_.string(), "\\\\C:\\data\\images\\received"); }, 0},
        {"a dotted target that is a folder",
         [&] { return Copy(fs_, kToPhone, "song.mp3", pc_.string(), "\\\\C:\\data\\images\\received\\SONG.mp3"); },
         kTargetExists},
        {"create where another case is",
         [&] { return Copy(fs_, kToPhone, "holiday.jpg", pc_.string(), "\\\\C:\\Data\\Images\\"); }, kTargetExists},
        {"a target file name in another case",
         [&] { return Copy(fs_, kToPhone, "song.mp3", pc_.string(), "\\\\C:\\Data\\Images\\HOLIDAY.jpg"); },
         kTargetExists},
        {"a missing name",
         [&] { return Copy(fs_, kToPc, "holidays.jpg", "\\\\C:\\Data\\Images\\", pc_.string() + "/"); }, kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.call()) << c.what;
    EXPECT_EQ("holiday", ReadFile(pc_ / "a.jpg"));
    EXPECT_EQ((std::vector<std::string>{"song.mp3"}), Names(images_ / "Received"));
    EXPECT_EQ((std::vector<std::string>{"Holiday.JPG", "Received"}), Names(images_));
}

TEST_F(NamesTest, ReplaceAndKeepBothKeepTheSpellingOnThePhone) {
    EXPECT_EQ(0u, Copy(fs_, kToPhone | kReplace, "holiday.jpg", pc_.string(), "\\\\C:\\Data\\Images\\"));
    EXPECT_EQ((std::vector<std::string>{"Holiday.JPG", "Received"}), Names(images_));
    EXPECT_EQ("new holiday", ReadFile(images_ / "Holiday.JPG"));

    WriteFile(images_ / "HOLIDAY (1).jpg", "taken");
    EXPECT_EQ(0u, Copy(fs_, kToPhone | kKeepBoth, "holiday.jpg", pc_.string(), "\\\\C:\\Data\\Images\\"));
    EXPECT_EQ((std::vector<std::string>{"HOLIDAY (1).jpg", "Holiday.JPG", "Received", "holiday (2).jpg"}),
              Names(images_));
    // A folder whose name differs only in case is a folder of the target's name.
    WriteFile(pc_ / "received", "file");
    EXPECT_EQ(kTargetIsFolder, Copy(fs_, kToPhone, "received", pc_.string(), "\\\\C:\\Data\\Images\\"));
}

TEST_F(NamesTest, DeleteAndFolderChecksIgnoreCase) {
    EXPECT_EQ(0u, Delete(fs_, "HOLIDAY.jpg", "\\\\c:\\data\\images"));
    EXPECT_FALSE(fs::exists(images_ / "Holiday.JPG"));
    EXPECT_EQ(kNotFound, Delete(fs_, "received", "\\\\C:\\Data\\Images"));  // a folder is not deleted
    EXPECT_EQ(kNotFound, Copy(fs_, kToPhone, "song.mp3", pc_.string(), "\\\\C:\\Data\\Imagez\\"));
}

#if !defined(_WIN32)  // the PC's own file system ignores case there
TEST_F(NamesTest, TwoNamesDifferingOnlyInCase) {
    // Possible on the PC's file system: both are listed; a request names the
    // one of exactly its spelling, else the first in byte order.
    WriteFile(images_ / "twin.jpg", "small");
    WriteFile(images_ / "TWIN.jpg", "capital");
    std::vector<ListedEntry> listed;
    ASSERT_EQ(0u, List(fs_, "\\\\C:\\Data\\Images", listed));
    EXPECT_EQ(4u, listed.size());
    const struct {
        const char* asked;
        const char* content;
    } cases[] = {{"twin.jpg", "small"}, {"TWIN.jpg", "capital"}, {"Twin.jpg", "capital"}, {"twin.JPG", "capital"}};
    for (const auto& c : cases) {
        EXPECT_EQ(0u, Copy(fs_, kToPc, c.asked, "\\\\C:\\Data\\Images\\", (pc_ / "twin.out").string())) << c.asked;
        EXPECT_EQ(c.content, ReadFile(pc_ / "twin.out")) << c.asked;
    }
    EXPECT_EQ(0u, Delete(fs_, "Twin.jpg", "\\\\C:\\Data\\Images"));
    EXPECT_FALSE(fs::exists(images_ / "TWIN.jpg"));
    EXPECT_TRUE(fs::exists(images_ / "twin.jpg"));
}
#endif

TEST_F(NamesTest, NamesThePhoneCannotHoldAreRefused) {
    const char* const refused[] = {"a<b.jpg", "a>b.jpg",   "a\"b.jpg", "a|b.jpg",    "a?b.jpg",
                                   "a*b.jpg", "tab\t.jpg", "dot.",     "blank.jpg ", "x.jpg."};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
#if !defined(_WIN32)  // Windows holds no such PC file either
        WriteFile(pc_ / name, "x");
        // A control character already refuses the PC file's name (the source).
        const bool control = std::string(name).find('\t') != std::string::npos;
        EXPECT_EQ(control ? kSourceNotFound : kNotFound, Copy(fs_, kToPhone, name, pc_.string(), "\\\\C:\\Data\\"));
#endif
        // As the target's own name (each holds a dot).
        const std::string target = std::string("\\\\C:\\Data\\") + name;
        EXPECT_EQ(kNotFound, Copy(fs_, kToPhone, "song.mp3", pc_.string(), target));
    }
    EXPECT_EQ((std::vector<std::string>{"Images"}), Names(phone_ / "C" / "Data"));
    // Unicode and inner blanks and dots are fine.
    WriteFile(pc_ / fxtest::PathFromUtf8("Ünï côdé.v1.jpg"), "u");
    EXPECT_EQ(0u, Copy(fs_, kToPhone, "Ünï côdé.v1.jpg", pc_.string(), "\\\\C:\\Data\\"));
}

TEST_F(NamesTest, CaseOfLettersBeyondAscii) {
    const struct {
        const char* stored;
        const char* asked;
        bool same;
    } cases[] = {
        {"Ärger.jpg", "ärger.jpg", true},     {"ÉTÉ.jpg", "été.jpg", true},   {"Łódź.jpg", "łÓDŹ.jpg", true},
        {"ΦΩΤΟ.jpg", "φωτο.jpg", true},       {"Фото.jpg", "ФОТО.jpg", true}, {"Ёлка.jpg", "ёлка.jpg", true},
        {"Straße.jpg", "STRASSE.jpg", false}, {"ÿ.jpg", "Ÿ.jpg", true},       {"a.jpg", "á.jpg", false},
    };
    fs::create_directories(images_ / "U");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteFile(images_ / "U" / fxtest::PathFromUtf8(c.stored), c.stored);
        EXPECT_EQ(c.same ? 0u : kNotFound,
                  Copy(fs_, kToPc, c.asked, "\\\\C:\\Data\\Images\\U\\", (pc_ / "u.out").string()));
        if (c.same) {
            EXPECT_EQ(c.stored, ReadFile(pc_ / "u.out"));
        }
        fs::remove(images_ / "U" / fxtest::PathFromUtf8(c.stored));
    }
}

}  // namespace
}  // namespace simtest
