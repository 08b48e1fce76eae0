// The user's config file (XDG_CONFIG_HOME/fxhost/config.toml) as fxhost
// takes it: defaults per option, per phone, below the command line.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

class Config : public Fxhost {
protected:
    fs::path File() const { return ConfigHome() / "fxhost" / "config.toml"; }
    void Write(const std::string& text) { WriteFile(File(), text); }

    // The usual file of these tests: images by default, the N8 by date, the
    // C3 (named by its identifier) into a folder of its own.
    void WriteUsual() {
        Write(
            "# my defaults\n"
            "dest = \"" +
            (root_ / "top").string() +
            "\"\n"
            "types = \"image\"\n"
            "\n"
            "[phone.\"Zuvud N8\"]\n"
            "layout = \"{year}/{name}\"\n"
            "\n"
            "[phone.\"" +
            std::string(kC3) +
            "\"]\n"
            "dest = \"" +
            (root_ / "c3").string() + "\"\n");
    }
};

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& [rel, data] : Tree(folder)) names.insert(rel);
    return names;
}

}  // namespace

// Each key reaches the commands that have its option, the phone's section
// wins over the top level, and whatever is on the command line wins over both.
TEST_F(Config, ItsValuesAreDefaultsThatTheCommandLineAndThePhonesSectionOverride) {
    WriteUsual();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path dest;
        std::set<std::string> files;
    } const cases[] = {
        {"N8: top-level dest and types, its own layout",
         {"import", "--device", "Zuvud N8"},
         root_ / "top",
         {}},  // checked below: the N8's images by year
        {"C3 by its identifier: its own dest",
         {"import", "--device", "Zuvud C3"},
         root_ / "c3",
         {"C/Images/Image001.jpg", "C/Images/Image002.jpg"}},
        {"the command line over all",
         {"import", "--device", kN8, "--types", "video", "--layout", "{name}", (root_ / "given").string()},
         root_ / "given",
         {"VID_0001.mp4", "VID_0102.3gp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args);
        ASSERT_EQ(r.exit, 0) << r.err;
        if (!c.files.empty()) {
            EXPECT_EQ(Names(c.dest), c.files);
            continue;
        }
        const std::set<std::string> names = Names(c.dest);
        EXPECT_EQ(names.size(), 6u) << r.out;  // the N8's images
        for (const std::string& n : names)
            EXPECT_THAT(n, ::testing::MatchesRegex("[0-9]{4}/IMG_[0-9]+( \\(1\\))?\\.jpg")) << n;
    }
    EXPECT_FALSE(fs::exists(dest_ / "C")) << "no import went where no one said";
}

// `config` tells each setting's value and its source, as the command given
// the same options and phone would take it.
TEST_F(Config, ConfigShowsWhereEachSettingCameFrom) {
    WriteUsual();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::pair<std::string, std::string>> settings;  // key -> value, source
    } const cases[] = {
        {"the N8",
         {"--json", "config", "--device", "Zuvud N8", "--types", "video"},
         {{"dest", {(root_ / "top").string(), File().string() + ":2"}},
          {"types", {"video", "command line"}},
          {"layout", {"{year}/{name}", File().string() + ":6"}},
          {"group-by", {"folder", "default"}}}},
        {"the C3, by its identifier",
         {"--json", "config", "--device", kC3},
         {{"dest", {(root_ / "c3").string(), File().string() + ":9"}},
          {"types", {"image", File().string() + ":3"}},
          {"layout", {"{memory}/{folders}/{name}", "default"}},
          {"group-by", {"folder", "default"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args);
        ASSERT_EQ(r.exit, 0) << r.err;
        const json out = json::parse(r.out);
        EXPECT_EQ(out["file"], File().string());
        std::map<std::string, std::pair<std::string, std::string>> seen;
        std::set<std::string> keys;
        for (const json& s : out["settings"]) {
            keys.insert(s["key"].get<std::string>());
            if (!c.settings.count(s["key"].get<std::string>())) continue;  // the choice and backups: below
            const std::string source = s["source"] == "file"
                                           ? s["file"].get<std::string>() + ":" + std::to_string(s["line"].get<int>())
                                           : s["source"].get<std::string>();
            seen[s["key"]] = {s["value"].get<std::string>(), source};
        }
        EXPECT_EQ(seen, c.settings) << r.out;
        for (const char* key : {"backup", "include", "exclude", "since", "until", "min-size", "max-size"})
            EXPECT_EQ(keys.count(key), 1u) << key;
    }
    // The same as text, one line a setting.
    const Result text = Run({"config", "--device", "Zuvud N8"});
    ASSERT_EQ(text.exit, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("layout = {year}/{name}  (" + File().string() + ":6)"));
    EXPECT_THAT(text.out, HasSubstr("group-by = folder  (default)"));
}

// A file fxhost cannot take stops every command with one line naming the
// file and the line, exit 2, before anything is done; --help still works.
TEST_F(Config, AFileItCannotTakeIsOneLineNamingItsLine) {
    struct Case {
        const char* content;
        int line;
        const char* says;
    } const cases[] = {
        {"types = \"image\"\ncolour = \"red\"\n", 2, "unknown key 'colour'"},
        {"[phone.\"Zuvud N8\"]\n\nlayuot = \"{name}\"\n", 3, "unknown key 'layuot'"},
        {"types = \"pictures\"\n", 1, "types: unknown type"},
        {"\ngroup-by = \"week\"\n", 2, "group-by: 'week' is neither folder nor date"},
        {"layout = \"{year}/{nope}\"\n", 1, "layout:"},
        {"dest = 3\n", 1, "dest: a string in quotes is expected"},
        {"dest = \"\"\n", 1, "dest: is empty"},
        {"[phone]\nN8 = \"x\"\n", 2, "a section [phone.\"NAME\"] is expected"},
        {"types = \"image\"\ntypes = \"video\"\n", 2, ""},  // a key given twice
        {"dest = \"/unterminated\n", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Write(c.content);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"import", "--device", kC3, dest_.string()},
                                                   {"import", "--device", kC3},
                                                   {"devices"}}) {
            const Result r = Run(args);
            EXPECT_EQ(r.exit, 2) << r.err;
            ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_THAT(r.err, HasSubstr(File().string() + ":" + std::to_string(c.line) + ": "));
            EXPECT_THAT(r.err, HasSubstr(c.says));
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        EXPECT_TRUE(fs::is_empty(dest_));
        EXPECT_EQ(Run({"import", "--help"}).exit, 0);
    }
}

// DEST may come from a phone's section alone: another phone still needs one.
TEST_F(Config, ADestOfOnePhoneLeavesTheOthersToTheCommandLine) {
    Write("[phone.\"Zuvud C3\"]\ndest = \"" + (root_ / "c3").string() + "\"\n");
    const Result c3 = Run({"import", "--device", kC3});
    ASSERT_EQ(c3.exit, 0) << c3.err;
    EXPECT_EQ(Names(root_ / "c3").size(), 3u);
    const Result n8 = Run({"import", "--device", kN8});
    EXPECT_EQ(n8.exit, 2) << n8.err;
    EXPECT_THAT(n8.err, HasSubstr("DEST is required"));
    EXPECT_THAT(n8.err, HasSubstr(File().string()));
    const Result plain = Run({"import", "--device", kN8, dest_.string()});
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_EQ(Names(dest_).size(), kN8Import.size());
}

// With one phone connected and no --device, its section is the one that
// counts, found by the phone the command will pick.
TEST_F(Config, TheOnlyPhoneConnectedTakesItsSectionWithoutDevice) {
    fs::remove_all(farm_ / "zuvud-c3");
    Write("dest = \"" + (root_ / "top").string() + "\"\n[phone.\"Zuvud N8\"]\ntypes = \"video\"\n");
    const Result r = Run({"import"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Names(root_ / "top"),
              (std::set<std::string>{"C/Data/Videos/VID_0001.mp4", "E/DCIM/100ZUVUD/VID_0102.3gp"}));
}

// The choice of files and the backups are defaults a user keeps too: the
// file's includes, then its excludes, its dates and sizes, and its backups.
TEST_F(Config, ChoiceAndBackupsComeFromTheFile) {
    Write("dest = \"" + (root_ / "top").string() +
          "\"\n"
          "include = [\"C:\\\\Data\\\\Images\\\\**\"]\n"
          "exclude = [\"**\\\\IMG_0002.jpg\"]\n"
          "min-size = \"1K\"\n"
          "backup = \"" +
          (root_ / "copy").string() + "\"\n");
    const Result r = Run({"import", "--device", kN8});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::set<std::string> expected = {"C/Data/Images/IMG_0001.jpg", "C/Data/Images/IMG_0003.jpg",
                                            "C/Data/Images/2024/IMG_0004.jpg"};
    EXPECT_EQ(Names(root_ / "top"), expected);
    EXPECT_EQ(Names(root_ / "copy"), expected);
    const Result shown = Run({"config", "--device", kN8, "--json"});
    ASSERT_EQ(shown.exit, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("\"include\"")) << shown.out;
    EXPECT_THAT(shown.out, HasSubstr("\"backup\"")) << shown.out;
    // A value the option would refuse is the file's fault, with its line.
    Write("since = \"the day before\"\n");
    const Result bad = Run({"import", "--device", kN8, (root_ / "x").string()});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_THAT(bad.err, HasSubstr("config.toml:1: since"));
    EXPECT_EQ(Lines(bad.err).size(), 1u) << bad.err;
}
