// Choosing what to import, list and delete, driven as a user does: the real
// fxhost against the simulator's copy of the demo phone, whose photos carry
// EXIF dates and whose sounds and videos carry none.
#include "FxhostFixture.h"

namespace fxtest {
namespace {

void SetTime(const fs::path& p, int64_t unixSeconds) {
    using namespace std::chrono;
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys_seconds{seconds{unixSeconds}}));
}

constexpr int64_t k2025June = 1748779200;   // 2025-06-01 12:00 UTC
constexpr int64_t k2024March = 1709294400;  // 2024-03-01 12:00 UTC

class Choosing : public Fxhost {
protected:
    // Every phone file dated 2025-06-01 but the recording (2024-03-01): the
    // plan then takes every photo by its file time, and only the EXIF dates
    // (2024-04-23 to 2024-05-28) tell them apart.
    void SetUp() override {
        Fxhost::SetUp();
        for (const auto& e : fs::recursive_directory_iterator(N8()))
            if (e.is_regular_file()) SetTime(e.path(), k2025June);
        SetTime(N8() / "C/Data/Sounds/Recordings/Memo_0001.wav", k2024March);
    }
    Result Import(std::vector<std::string> args) {
        ForgetHistory();
        std::error_code ec;
        fs::remove_all(dest_, ec);
        args.insert(args.begin(), {"--device", "Zuvud N8", "import", dest_.string(), "--no-report"});
        return Run(args, {{"TZ", "UTC"}});
    }
    std::set<std::string> Imported() const {
        std::set<std::string> names;
        for (const auto& [rel, data] : Tree(dest_)) names.insert(rel);
        return names;
    }
};

TEST_F(Choosing, ImportTakesWhatTheGlobsDatesSizesAndFoldersChoose) {
    const std::set<std::string> cImages = {"C/Data/Images/IMG_0001.jpg", "C/Data/Images/IMG_0002.jpg",
                                           "C/Data/Images/IMG_0003.jpg", "C/Data/Images/2024/IMG_0004.jpg"};
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> imported;
    } const cases[] = {
        {{"--include", "C:\\Data\\Images\\**"}, cImages},
        {{"--include", "c:/data/images/"}, cImages},
        {{"C:\\Data\\Images"}, cImages},
        {{"--exclude", "E:\\**", "--include", "**\\*.JPG"}, cImages},
        // The same rules the other way round: the include comes first and takes every photo.
        {{"--include", "**\\*.JPG", "--exclude", "E:\\**"},
         {"C/Data/Images/IMG_0001.jpg", "C/Data/Images/IMG_0002.jpg", "C/Data/Images/IMG_0003.jpg",
          "C/Data/Images/2024/IMG_0004.jpg", "E/DCIM/100ZUVUD/IMG_0001.jpg", "E/DCIM/100ZUVUD/IMG_0101.jpg"}},
        {{"--include", "**\\*.mp4", "--include", "**\\*.3gp"},
         {"C/Data/Videos/VID_0001.mp4", "E/DCIM/100ZUVUD/VID_0102.3gp"}},
        {{"--include", "C:\\Data\\*.jpg"}, {}},  // * stays in its folder
        {{"--min-size", "20K"}, {"C/Data/Sounds/Recordings/Memo_0001.wav"}},
        {{"--max-size", "3106", "C:\\Data\\Images"}, {"C/Data/Images/IMG_0001.jpg", "C/Data/Images/IMG_0003.jpg"}},
        // By file time only: the recording is the one file of 2024.
        {{"--until", "2024-12-31"}, {"C/Data/Sounds/Recordings/Memo_0001.wav"}},
        // The file times let every photo through; their EXIF dates leave out
        // those taken before May (IMG_0001 26 April, IMG_0002 29 April,
        // IMG_0004 23 April). Undated videos go by their file time.
        {{"--since", "2024-05-01", "--include", "**\\*.jpg", "--include", "C:\\Data\\Videos\\**"},
         {"C/Data/Images/IMG_0003.jpg", "E/DCIM/100ZUVUD/IMG_0001.jpg", "E/DCIM/100ZUVUD/IMG_0101.jpg",
          "C/Data/Videos/VID_0001.mp4"}},
        {{"--since", "2024-04-29", "--until", "2025-12-31", "C:\\Data\\Images"},
         {"C/Data/Images/IMG_0002.jpg", "C/Data/Images/IMG_0003.jpg"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const Result r = Import(c.args);
        EXPECT_EQ(r.exit, 0) << line << r.err;
        EXPECT_EQ(Imported(), c.imported) << line;
        // No copy the choice dropped lingers under a partial name.
        EXPECT_TRUE(fs::is_empty(dest_ / ".fxhost" / "partial")) << line;
    }
}

TEST_F(Choosing, ADryRunShowsTheChoice) {
    const Result r =
        Run({"--device", "Zuvud N8", "import", "-n", dest_.string(), "--include", "**\\*.mp4"}, {{"TZ", "UTC"}});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("would copy C:\\Data\\Videos\\VID_0001.mp4"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr(".jpg")));
    EXPECT_THAT(r.out, HasSubstr("1 to copy"));
    EXPECT_THAT(r.out, HasSubstr("8 left out by the choice of files"));
    EXPECT_TRUE(Tree(dest_).empty());
}

// A move deletes only what it chose and placed: neither a file the plan
// left out nor a photo whose EXIF date dropped its copy leaves the phone.
TEST_F(Choosing, AMoveDeletesOnlyTheFilesItChoseAndPlaced) {
    const auto before = Tree(N8());
    const Result r = Import({"--delete-after", "--since", "2024-05-01", "C:\\Data\\Images"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Imported(), std::set<std::string>{"C/Data/Images/IMG_0003.jpg"});
    EXPECT_FALSE(fs::exists(N8() / "C/Data/Images/IMG_0003.jpg"));
    for (const char* kept :
         {"C/Data/Images/IMG_0001.jpg", "C/Data/Images/IMG_0002.jpg", "C/Data/Images/2024/IMG_0004.jpg",
          "C/Data/Videos/VID_0001.mp4", "E/DCIM/100ZUVUD/IMG_0101.jpg"})
        EXPECT_TRUE(fs::exists(N8() / kept)) << kept << " was deleted although it was not chosen";
    ExpectNothingLost(before, N8(), dest_);
}

TEST_F(Choosing, BadChoicesGetOneLineAndExitTwoBeforeAnythingIsDone) {
    const std::vector<std::vector<std::string>> bad = {
        {"--since", "2024-13-01"}, {"--until", "soon"},   {"--include", "*.jpg"},
        {"--exclude", "DCIM\\**"}, {"--min-size", "10Q"}, {"--since", "2025-01-01", "--until", "2024-01-01"},
        {"Data\\Images"},
    };
    for (const char* command : {"import", "ls", "delete", "watch"}) {
        for (const std::vector<std::string>& args : bad) {
            if (std::string(command) == "delete" && args.size() == 1) continue;  // delete's own paths
            std::vector<std::string> line = {"--device", "Zuvud N8", command};
            if (std::string(command) == "import" || std::string(command) == "watch") line.push_back(dest_.string());
            if (std::string(command) == "delete") line.push_back("--yes");
            line.insert(line.end(), args.begin(), args.end());
            const auto phone = Tree(N8());
            const Result r = Run(line);
            EXPECT_EQ(r.exit, 2) << command << " " << args[0] << ": " << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << command << " " << args[0] << ": " << r.err;
            EXPECT_TRUE(Tree(dest_).empty() && !fs::exists(dest_ / ".fxhost")) << command << " " << args[0];
            EXPECT_EQ(Tree(N8()), phone) << command << " " << args[0];
        }
    }
}

TEST_F(Choosing, AFolderWithoutMediaIsNamedAndTheRestIsDone) {
    for (const char* command : {"import", "ls"}) {
        std::vector<std::string> line = {"--device", "Zuvud N8", command};
        if (std::string(command) == "import") line.insert(line.end(), {dest_.string(), "--no-report"});
        line.insert(line.end(), {"c:\\data\\videos", "C:\\Data\\Vidoes"});
        const Result r = Run(line);
        EXPECT_EQ(r.exit, 3) << command << r.err;
        EXPECT_THAT(r.err, HasSubstr("no media in C:\\Data\\Vidoes")) << command;
        EXPECT_THAT(r.err, ::testing::Not(HasSubstr("videos on"))) << command;
    }
    EXPECT_EQ(Imported(), std::set<std::string>{"C/Data/Videos/VID_0001.mp4"});
}

TEST_F(Choosing, LsAndDeleteTakeTheSameChoice) {
    const Result ls = Run({"--device", "Zuvud N8", "ls", "--flat", "--exclude", "**\\*.3gp", "--include", "E:\\**"});
    EXPECT_EQ(ls.exit, 0) << ls.err;
    EXPECT_THAT(ls.out, HasSubstr("E:\\DCIM\\100ZUVUD\\IMG_0001.jpg"));
    EXPECT_THAT(ls.out, HasSubstr("2 files"));
    const Result del =
        Run({"--device", "Zuvud N8", "delete", "--yes", "--exclude", "**\\*.3gp", "--include", "E:\\**"});
    EXPECT_EQ(del.exit, 0) << del.err;
    EXPECT_FALSE(fs::exists(N8() / "E/DCIM/100ZUVUD/IMG_0001.jpg"));
    EXPECT_FALSE(fs::exists(N8() / "E/DCIM/100ZUVUD/IMG_0101.jpg"));
    EXPECT_TRUE(fs::exists(N8() / "E/DCIM/100ZUVUD/VID_0102.3gp"));
    EXPECT_TRUE(fs::exists(N8() / "C/Data/Images/IMG_0001.jpg"));
    // A path named to delete is still under the choice.
    const Result none = Run({"--device", "Zuvud N8", "delete", "--yes", "--min-size", "1G", "C:\\Data\\Images"});
    EXPECT_TRUE(fs::exists(N8() / "C/Data/Images/IMG_0001.jpg")) << none.out << none.err;
}

}  // namespace
}  // namespace fxtest
