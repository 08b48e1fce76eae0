// delete and send touch the phone's files: they act on exactly the file or
// folder named, and refuse what they cannot be sure of before doing anything.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

TEST_F(Fxhost, DeleteMatchesThePhonesNamesExactly) {
    struct Case {
        const char* what;
        const char* path;
        int exit;
        std::set<std::string> gone;
        const char* words;  // on stderr; empty: none
    } const cases[] = {
        {"exact name among case variants", "C:\\Images\\case.jpg", 0, {"case.jpg"}, ""},
        {"the only name that differs in case", "C:\\Images\\OTHER.JPG", 0, {"other.jpg"}, ""},
        {"several names that differ in case", "C:\\Images\\cAsE.jpg", 3, {}, "several names"},
        {"a folder, exactly", "C:\\Images\\Sub", 0, {"Sub/a.jpg"}, ""},
        {"nothing of that name", "C:\\Images\\none.jpg", 3, {}, "no media item"},
    };
    const std::set<std::string> all = {"Case.jpg", "case.jpg", "CASE.JPG", "other.jpg", "Sub/a.jpg", "sub2/b.jpg"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = farm_ / "cases";
        fs::remove_all(p);
        MakePhone("cases", "CASES-1");
        for (const std::string& n : all) WriteFile(p / "C/Images" / n, n);
        // Case variants may not fit on a file system that ignores case.
        std::set<std::string> there;
        for (const auto& [rel, data] : Tree(p / "C/Images")) there.insert(rel);
        if (there.size() != all.size()) GTEST_SKIP() << "the farm's file system ignores case";

        const Result r = Run({"delete", "--device", "CASES-1", "--yes", c.path});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        std::set<std::string> gone;
        const auto after = Tree(p / "C/Images");
        for (const std::string& n : all)
            if (!after.count(n)) gone.insert(n);
        EXPECT_EQ(gone, c.gone);
        if (*c.words) {
            ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.words));
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// --to names a folder that is there; anything else is refused before a byte
// is sent, and --replace replaces only the sent file's name in that folder.
TEST_F(Fxhost, SendToNamesAnExistingFolderOnly) {
    const fs::path images = N8() / "C/Data/Images";
    const std::string photo = ReadFile(images / "IMG_0001.jpg");
    WriteFile(root_ / "pc/ok.jpg", "okay");
    const std::string ok = (root_ / "pc/ok.jpg").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        const char* words;
        const char* stored;  // phone path below N8() that must hold "okay"; empty: none
    } const cases[] = {
        {"a file as --to", {"--replace", "--to", "C:\\Data\\Images\\IMG_0001.jpg"}, 1, "is a file", ""},
        {"a missing folder with a dot", {"--to", "C:\\Data\\Images\\new.folder"}, 1, "no folder", ""},
        {"a missing memory", {"--to", "Q:\\Images"}, 1, "no folder", ""},
        {"an existing folder", {"--to", "C:\\Data\\Images"}, 0, "", "C/Data/Images/ok.jpg"},
        {"spelt in other case", {"--to", "c:\\data\\IMAGES\\"}, 0, "", "C/Data/Images/ok.jpg"},
        // Folders for media from outside, which the profile keeps out of imports.
        {"the card's music folder", {"--to", "E:\\Music"}, 0, "", "E/Music/ok.jpg"},
        {"a folder below it", {"--to", "E:\\Music\\Demo Band"}, 0, "", "E/Music/Demo Band/ok.jpg"},
        {"received images", {"--to", "C:\\Data\\Images\\Received"}, 0, "", "C/Data/Images/Received/ok.jpg"},
        {"a missing folder below one", {"--to", "E:\\Music\\Nope"}, 1, "no folder", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(images / "ok.jpg", ec);
        std::vector<std::string> args = {"send", "--device", kN8};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(ok);
        const auto before = Tree(N8());
        const Result r = Run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(ReadFile(images / "IMG_0001.jpg"), photo);
        EXPECT_FALSE(fs::exists(images / "new.folder"));
        if (*c.words) {
            ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.words));
            EXPECT_EQ(Tree(N8()), before);
        }
        if (*c.stored) {
            EXPECT_EQ(ReadFile(N8() / c.stored), "okay");
            fs::remove(N8() / c.stored, ec);
        }
    }
    // --replace replaces the file of the sent file's name, and only that.
    WriteFile(root_ / "pc/IMG_0002.jpg", "new photo");
    const std::string three = ReadFile(images / "IMG_0003.jpg");
    const Result r =
        Run({"send", "--device", kN8, "--replace", "--to", "C:\\Data\\Images", (root_ / "pc/IMG_0002.jpg").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(images / "IMG_0002.jpg"), "new photo");
    EXPECT_EQ(ReadFile(images / "IMG_0001.jpg"), photo);
    EXPECT_EQ(ReadFile(images / "IMG_0003.jpg"), three);
}

// A plain send names the folder each file went to as --to takes it, and
// that text sends there again.
TEST_F(Fxhost, SendNamesTheFolderAsToTakesIt) {
    struct Case {
        const char* file;
        const char* folder;  // as shown
        const char* stored;  // below N8()
    } const cases[] = {
        {"song.mp3", "E:\\Music", "E/Music/song.mp3"},
        {"photo.jpg", "C:\\Data\\Images\\Received", "C/Data/Images/Received/photo.jpg"},
        {"clip.3gp", "C:\\Data\\Videos\\Received", "C/Data/Videos/Received/clip.3gp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = (root_ / "pc" / c.file).string();
        WriteFile(file, std::string("bytes of ") + c.file);
        Result r = Run({"send", "--device", kN8, file});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string("sent ") + file + " -> " + c.folder + "\n"));
        EXPECT_EQ(ReadFile(N8() / c.stored), std::string("bytes of ") + c.file);
        r = Run({"--json", "send", "--device", kN8, "--replace", file});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["files"][0]["folder"], c.folder);
        fs::remove(N8() / c.stored);
        r = Run({"send", "--device", kN8, "--to", c.folder, file});
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(ReadFile(N8() / c.stored), std::string("bytes of ") + c.file);
    }
}

TEST_F(Fxhost, SendToAFullPhoneExitsWithFive) {
    WriteFile(N8() / "phone.ini", ReadFile(N8() / "phone.ini") + "quota=1000\n");
    WriteFile(root_ / "pc/big.jpg", std::string(5000, 'x'));
    const Result r = Run({"send", "--device", kN8, "--to", "C:\\Data\\Images", (root_ / "pc/big.jpg").string()});
    EXPECT_EQ(r.exit, 5) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("full"));
    EXPECT_FALSE(fs::exists(N8() / "C/Data/Images/big.jpg"));
}

// A listing that fails names the folders it could not list, found again
// after the walk from the folders above them: deep ones, several at once,
// one that fails once and has files (named), one that fails once and is
// empty (counted, not named).
TEST_F(Fxhost, AFailedListingNamesTheFoldersItHid) {
    if (!FaultPlanWorks()) GTEST_SKIP() << "this simulator takes no fault plan (CONNSIM_FAULTS)";
    const fs::path phone = MakePhone("walker", "WALK-1");
    WriteFile(phone / "C/A/a.jpg", "a");
    WriteFile(phone / "C/B/b.jpg", "b");
    WriteFile(phone / "C/A/Deep/Er/c.jpg", "c");
    fs::create_directories(phone / "C/B/Empty");
    const auto ls = [&](const std::string& faults) {
        return Run({"ls", "--device", "WALK-1", "--flat"}, {{"CONNSIM_FAULTS", faults}});
    };
    // Folders are listed breadth-first, C: first: C:, C:\A, C:\B, C:\A\Deep,
    // C:\B\Empty, C:\A\Deep\Er; opening the phone may list folders before.
    int memory = 0;
    for (int k = 1; k <= 8 && !memory; ++k)
        if (ls("fail,308," + std::to_string(k) + ",0x80000006").err.find("): C:; the listing") != std::string::npos)
            memory = k;
    ASSERT_GT(memory, 0) << "no listing of C: to fail";
    const auto once = [&](int after) { return "fail,308," + std::to_string(memory + after) + ",0x80000006"; };
    struct Case {
        const char* what;
        std::string faults;
        int failed;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a deep folder", "unreadable,C:\\A\\Deep\\Er", 1, {"C:\\A\\Deep\\Er"}},
        {"two in two branches", "unreadable,C:\\A\\Deep;unreadable,C:\\B", 2, {"C:\\B", "C:\\A\\Deep"}},
        {"once, with files", once(1), 1, {"C:\\A"}},
        {"once, with a folder", once(3), 1, {"C:\\A\\Deep"}},
        {"once, empty", once(4), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = ls(c.faults);
        EXPECT_EQ(r.exit, 3) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_THAT(lines[0], HasSubstr(std::to_string(c.failed) + (c.failed == 1 ? " folder" : " folders") +
                                        " of the phone could not be listed ("));
        std::string tail;
        for (size_t k = 0; k < c.names.size(); ++k) tail += (k ? ", " : "): ") + c.names[k];
        tail += (c.names.empty() ? "); " : "; ") + std::string("the listing is incomplete");
        ASSERT_GE(lines[0].size(), tail.size()) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
    }
}

// ls --flat shows each file's own minute, however its neighbours' fall: the
// same minute again after another, a minute that begins a second later, and
// times before 1970.
TEST_F(Fxhost, FlatListingShowsEachFilesMinute) {
    const fs::path phone = MakePhone("minutes", "MIN-1");
    struct Case {
        const char* name;
        int64_t unixSeconds;
        const char* shown;
    } const cases[] = {
        {"a.jpg", 1718187300, "2024-06-12 10:15"}, {"b.jpg", 1718187359, "2024-06-12 10:15"},
        {"c.jpg", 1718187360, "2024-06-12 10:16"}, {"d.jpg", 1718187330, "2024-06-12 10:15"},
        {"e.jpg", -30, "1969-12-31 23:59"},        {"f.jpg", -90, "1969-12-31 23:58"},
        {"g.jpg", 59, "1970-01-01 00:00"},         {"h.jpg", 60, "1970-01-01 00:01"},
    };
    for (const Case& c : cases) {
        WriteFile(phone / "C/Images" / c.name, c.name);
        using namespace std::chrono;
        fs::last_write_time(phone / "C/Images" / c.name,
                            fs::file_time_type::clock::from_sys(sys_seconds{seconds{c.unixSeconds}}));
    }
    const Result r = Run({"ls", "--device", "MIN-1", "--flat"}, {{"TZ", "UTC"}});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << r.out;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], std::string("C:\\Images\\") + cases[i].name + "\t" +
                                std::to_string(std::strlen(cases[i].name)) + " B\t" + cases[i].shown);
}

}  // namespace
