// The date a photo was taken, as EXIF keeps it.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fxhost/import/ExifDate.h"

using namespace fxhost;
namespace fs = std::filesystem;

TEST(ExifDate, OnlyTheExifFormOfADateIsTaken) {
    // The text is a std::string, not a C string, so that the 20-byte case can hold the 19
    // characters of the date and the NUL behind them. A const char* would end at the NUL and
    // repeat the first case.
    struct Case {
        std::string text;
        std::optional<LocalDate> date;
    } const cases[] = {
        {"2024:04:13 09:41:00", LocalDate{2024, 4, 13, 9, 41, 0}},
        {std::string("2024:04:13 09:41:00\0", 20), LocalDate{2024, 4, 13, 9, 41, 0}},  // the count holds the NUL
        {"2024:04:13 09:41:00 ", LocalDate{2024, 4, 13, 9, 41, 0}},
        {"0000:00:00 00:00:00", std::nullopt},  // a camera whose clock was never set
        {"    :  :     :  :  ", std::nullopt},
        {"2024-04-13 09:41:00", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt},
        {"2024:04:13 24:00:00", std::nullopt},
        {"2024:04:13", std::nullopt},
        {"", std::nullopt},
    };
    // An empty optional equals only another empty one, so a refused text has to give nullopt; a
    // LocalDate full of zeros would fail here.
    for (const Case& c : cases) EXPECT_EQ(ParseExifDateTime(c.text), c.date) << c.text;
}

#if defined(FXHOST_EXIF)

namespace {

class ExifFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fxhost-exif-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& data) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

}  // namespace

TEST_F(ExifFiles, TheDemoCameraPicturesCarryTheirDate) {
    const fs::path demo = FXHOST_DEMO_SOURCE;
    // The parentheses around the LocalDate keep the commas in its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(ReadDateTaken(demo / "zuvud-n8/C/Data/Images/Received/anna.jpg"), (LocalDate{2023, 12, 31, 23, 58, 30}));
    EXPECT_TRUE(ReadDateTaken(demo / "zuvud-n8/C/Data/Images/IMG_0001.jpg"));
    // The thumbnails have none.
    EXPECT_FALSE(ReadDateTaken(demo / "zuvud-n8/C/Data/Images/_PAlbTN/IMG_0001.jpg"));
}

TEST_F(ExifFiles, FilesWithoutAUsableDateGiveNone) {
    const std::string photo = Read(fs::path(FXHOST_DEMO_SOURCE) / "zuvud-n8/C/Data/Images/Received/anna.jpg");
    // FF E1 marks APP1, the JPEG segment that holds EXIF. The cut case below keeps the marker and
    // 18 bytes after it, so the file ends inside that segment.
    const size_t app1 = photo.find("\xFF\xE1");
    ASSERT_NE(app1, std::string::npos);
    struct Case {
        const char* name;
        std::string data;
    } const cases[] = {
        {"empty.jpg", ""},
        {"text.jpg", "not a picture at all"},
        {"cut-in-exif.jpg", photo.substr(0, app1 + 20)},
        {"missing.jpg", ""},
    };
    for (const Case& c : cases) {
        // The missing file is the one case that is not written, so its path names nothing. The
        // std::string makes this a comparison of text, not of pointers.
        const fs::path p = std::string(c.name) == "missing.jpg" ? dir_ / c.name : Write(c.name, c.data);
        EXPECT_FALSE(ReadDateTaken(p)) << c.name;
    }
    // The date's bytes overwritten with something that is no date.
    std::string bad = photo;
    const size_t at = bad.find("2023:12:31 23:58:30");
    ASSERT_NE(at, std::string::npos);
    // The new text is 19 bytes long like the date it replaces, so no offset or length in the file
    // changes and only the parsing of the date can fail.
    bad.replace(at, 19, "yesterday at noon!!");
    EXPECT_FALSE(ReadDateTaken(Write("bad-date.jpg", bad)));
}

#endif
