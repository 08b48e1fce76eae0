// What an import says is what happened: a dry run is the import writing
// nothing, the bar and the summary of a cancelled import count what was and
// was not copied.
#include <functional>
#include <regex>

#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// Every path below a folder (folders too) with the size of each file: what a
// run that writes nothing leaves as it was.
std::map<std::string, uintmax_t> Everything(const fs::path& root, const std::set<std::string>& except) {
    std::map<std::string, uintmax_t> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (except.count(rel)) continue;
        all[rel] = it->is_regular_file() ? it->file_size() : 0;
    }
    return all;
}

// A dry run makes every check the import makes, with the same exit code and
// the same words, and writes nothing: not DEST's last folder, not its own
// folder, not the history.
TEST_F(Fxhost, ADryRunChecksWhatTheImportChecksAndWritesNothing) {
    const fs::path base = root_ / "ro";
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // DEST, made in `base`
        int exit;
        const char* words;
    } const cases[] = {
        {"a new last folder", [&] { return base / "new"; }, 0, ""},
        {"an existing DEST", [&] { return base; }, 0, ""},
        {"a new last folder in a read-only parent",
         [&] {
             fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
             return base / "new";
         },
         5, "cannot be made in"},
        {"a read-only DEST",
         [&] {
             fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
             return base;
         },
         5, "not writable"},
        {"a missing parent", [&] { return base / "no/new"; }, 5, "does not exist"},
        {"a file as DEST",
         [&] {
             WriteFile(base / "file", "x");
             return base / "file";
         },
         5, "not a folder"},
        {"a file where fxhost keeps its own",
         [&] {
             WriteFile(base / ".fxhost", "x");
             return base;
         },
         5, "is in the way"},
        {"a file where the copies are made",
         [&] {
             WriteFile(base / ".fxhost/partial", "x");
             return base;
         },
         5, "is in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result said[2];
        for (const bool dry : {true, false}) {
            std::error_code ec;
            fs::permissions(base, fs::perms::owner_all, ec);
            fs::remove_all(base);
            fs::create_directories(base);
            ForgetHistory();
            const fs::path dest = c.make();
            const auto before = Everything(root_, {"out", "err"});
            std::vector<std::string> args = {"import", "--device", kN8, dest.string()};
            if (dry) args.insert(args.begin() + 1, "-n");
            said[dry] = Run(args);
            EXPECT_EQ(said[dry].exit, c.exit) << (dry ? "dry run: " : "import: ") << said[dry].err;
            if (dry) {
                EXPECT_EQ(Everything(root_, {"out", "err"}), before);
                if (c.exit == 0) {
                    // A line a file, the summary, and that only the media folders were walked.
                    EXPECT_EQ(Lines(said[dry].out).size(), kN8Import.size() + 2) << said[dry].out;
                }
            } else if (c.exit == 0) {
                EXPECT_EQ(Tree(dest).size(), kN8Import.size());
            }
        }
        const Result& dryRun = said[1];
        const Result& import = said[0];
        EXPECT_THAT(import.err, HasSubstr(c.words));
        EXPECT_EQ(dryRun.err, import.err);
        fs::permissions(base, fs::perms::owner_all);
    }
}

// A phone of `files` pictures of which the first `there` are in DEST
// already, with the phone's sizes and times: they are skipped.
fs::path PhoneWithSomeInDest(const fs::path& farm, const fs::path& dest, int files, int there) {
    const fs::path phone = farm / "many";
    WriteFile(phone / "phone.ini", "identifier=MANY\nname=many\n");
    for (int i = 0; i < files; ++i) {
        const std::string rel = "C/Images/IMG_" + std::to_string(1000 + i) + ".jpg";
        WriteFile(phone / rel, "picture " + std::to_string(i));
        if (i >= there) continue;
        WriteFile(dest / rel, "picture " + std::to_string(i));
        fs::last_write_time(dest / rel, fs::last_write_time(phone / rel));
    }
    return phone;
}

// Ctrl-C in the middle: the line, the summary, the page and the JSON say
// alike how many were copied, how many were not reached (still on the
// phone), that the import was cancelled and that running it again goes on;
// no folder is said to be unreadable and no file failed. Run again, the
// import copies exactly the files it did not reach.
TEST_F(Fxhost, CtrlCSaysWhatWasCopiedWhatWasNotReachedAndHowToGoOn) {
    constexpr int kFiles = 50, kThere = 5, kToCopy = kFiles - kThere;
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "lines");
        fs::remove_all(farm_);
        fs::remove_all(dest_);
        ForgetHistory();
        const fs::path phone = PhoneWithSomeInDest(farm_, dest_, kFiles, kThere);
        std::vector<std::string> args = {"import", "--device", "MANY", dest_.string()};
        if (asJson) args.insert(args.begin() + 1, "--json");
        // It holds before its eleventh copy until Ctrl-C. The line that says
        // fxhost waits on the phone, due after 5 s, is put out of reach: a
        // loaded machine must not bring a second line this test counts.
        const pid_t pid = Start(args, {{"FXHOST_TEST_HOLD_AT", "10"}, {"FXHOST_TEST_CANCEL_WAIT_MS", "3600000"}});
        ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() == kThere + 10u; }));
        ::kill(pid, SIGINT);
        const Result r = Wait(pid);
        ASSERT_EQ(r.exit, 130) << r.err;
        const size_t copied = Tree(dest_).size() - kThere;
        const std::string said = std::to_string(copied) + " of " + std::to_string(kToCopy) + " files to copy copied, " +
                                 std::to_string(kToCopy - copied) +
                                 " not reached (left on the phone); run the import again to import them";
        const auto errors = Lines(r.err);
        ASSERT_EQ(errors.size(), 1u) << r.err;
        EXPECT_THAT(errors[0], HasSubstr("cancelled; " + said));
        std::string page;
        if (asJson) {
            const json j = json::parse(r.out);
            EXPECT_EQ(j["copied"], copied);
            EXPECT_EQ(j["notReached"], kToCopy - copied);
            EXPECT_EQ(j["failed"], 0);
            EXPECT_EQ(j["cancelled"], true);
            EXPECT_EQ(j["stopped"], "cancelled; " + said);
            page = j["report"];
        } else {
            EXPECT_THAT(r.out, HasSubstr(" 0 failed; cancelled; " + said));
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("report: (\\S+\\.html)"))) << r.out;
            page = m[1];
        }
        const std::string text = ReadFile(page);
        EXPECT_THAT(text, HasSubstr("<p>The import was cancelled.</p>"));
        EXPECT_THAT(text,
                    HasSubstr("Not reached, still on the phone: " + std::to_string(kToCopy - copied) + " files."));
        EXPECT_THAT(text, HasSubstr("Run the same import again to go on"));
        const json pageData = json::parse(ReadFile(fs::path(page).replace_extension(".json")));
        EXPECT_EQ(pageData["stopped"], "cancelled; " + said);

        const Result again = Run({"import", "--device", "MANY", "--json", dest_.string()});
        ASSERT_EQ(again.exit, 0) << again.err;
        EXPECT_EQ(json::parse(again.out)["copied"], kToCopy - copied);
        auto onPhone = Tree(phone);
        onPhone.erase("phone.ini");
        EXPECT_EQ(Tree(dest_), onPhone);
    }
}

bool HaveScript() { return std::system("script -qec true /dev/null >/dev/null 2>&1") == 0; }

std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Ctrl-C in the middle, with and without a terminal: with one the bar's
// count comes before the copies, without one what was not reached is counted
// by the rest of the walk once the import stops. Both say the same numbers
// on the line, in --stats and on the page, and leave the same files.
TEST_F(Fxhost, AStoppedImportCountsWhatItLeftAlikeWithAndWithoutATerminal) {
    constexpr int kFiles = 40, kThere = 4, kToCopy = kFiles - kThere;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "no terminal");
        if (terminal && !HaveScript()) FX_SKIP_WITHOUT_TOOL("script(1) cannot make a terminal here");
        fs::remove_all(farm_);
        fs::remove_all(dest_);
        ForgetHistory();
        PhoneWithSomeInDest(farm_, dest_, kFiles, kThere);
        const std::map<std::string, std::string> env = {{"FXHOST_TEST_HOLD_AT", "10"}};
        const std::vector<std::string> args = {"import", "--stats", "--device", "MANY", dest_.string()};
        pid_t pid;
        const fs::path go = root_ / "ctrl-c";
        if (terminal) {
            // Ctrl-C typed on the terminal once the test says so: the
            // terminal sends SIGINT to fxhost itself.
            std::string command = "exec " + Quoted(FXHOST_BIN);
            for (const std::string& a : args) command += " " + Quoted(a);
            const std::string typed =
                "(while [ ! -e " + Quoted(go.string()) + " ]; do sleep 0.01; done; printf '\\003')";
            pid = StartProgram("/bin/sh", {"-c", typed + " | script -qfec " + Quoted(command) + " /dev/null"}, env, "");
        } else {
            pid = Start(args, env);
        }
        ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() == kThere + 10u; }));
        if (terminal)
            WriteFile(go, "");
        else
            ::kill(pid, SIGINT);
        const Result r = Wait(pid);
        ASSERT_EQ(r.exit, 130) << r.out << r.err;
        const std::string all = r.out + r.err;
        const size_t copied = Tree(dest_).size() - kThere;
        EXPECT_THAT(all, HasSubstr("cancelled; " + std::to_string(copied) + " of " + std::to_string(kToCopy) +
                                   " files to copy copied, " + std::to_string(kToCopy - copied) +
                                   " not reached (left on the phone)"));
        EXPECT_TRUE(std::regex_search(all, std::regex("Not reached: +" + std::to_string(kToCopy - copied) + "\\b")))
            << all;
        EXPECT_EQ(all.find("counting... ") != std::string::npos, terminal) << all;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(all, m, std::regex("report: (\\S+\\.html)"))) << all;
        const json page = json::parse(ReadFile(fs::path(m[1].str()).replace_extension(".json")));
        EXPECT_EQ(page["notReached"], kToCopy - copied);
        EXPECT_EQ(page["walked"], true);
    }
}

// A stop where the rest of the phone cannot be listed says so instead of a
// number: the phone pulled out (the copy under way is the one known to be
// left) and a folder that cannot be listed after Ctrl-C. The line, the JSON
// and the page agree, and what was copied is whole.
TEST_F(Fxhost, AStopWhoseRestCannotBeListedSaysItCouldNotBeCounted) {
    struct Case {
        const char* what;
        const char* faults;
        bool pull;  // else Ctrl-C
        int exit;
        const char* said;  // after "N files copied"
    } const cases[] = {
        {"the phone pulled out", "", true, 6,
         ", at least 1 not reached (left on the phone); the rest could not be counted (the phone was "
         "disconnected); run the import again to import it"},
        {"a folder that cannot be listed", "unreadable,C:\\Z", false, 130,
         "; what was not reached could not be counted (a folder of the phone could not be listed); run "
         "the import again to import it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(farm_);
        fs::remove_all(dest_);
        ForgetHistory();
        const fs::path phone = MakePhone("many", "MANY");
        std::map<std::string, std::string> onPhone;
        for (const char* folder : {"A", "Z"})
            for (int i = 0; i < 6; ++i) {
                const std::string rel = std::string("C/") + folder + "/IMG_" + std::to_string(i) + ".jpg";
                onPhone[rel] = std::string(folder) + " picture " + std::to_string(i);
                WriteFile(phone / rel, onPhone[rel]);
            }
        const fs::path hold = root_ / "hold";
        std::map<std::string, std::string> env = {{"CONNSIM_FAULTS", c.faults}};
        if (c.pull) {
            WriteFile(hold, "");
            env["FXHOST_TEST_HOLD"] = hold.string();  // every copy after the first waits
        } else {
            env["FXHOST_TEST_HOLD_AT"] = "2";
        }
        const pid_t pid = Start({"import", "--json", "--device", "MANY", dest_.string()}, env);
        ASSERT_TRUE(Eventually([&] { return Tree(dest_).size() >= (c.pull ? 1u : 2u); }));
        if (c.pull) {
            fs::rename(phone, root_ / "pulled-out");
            fs::remove(hold);
        } else {
            ::kill(pid, SIGINT);
        }
        const Result r = Wait(pid);
        ASSERT_EQ(r.exit, c.exit) << r.err;
        const std::string said = std::to_string(Tree(dest_).size()) + " files copied" + c.said;
        EXPECT_THAT(r.err, HasSubstr(said));
        const json j = json::parse(r.out);
        EXPECT_THAT(j["stopped"].get<std::string>(), HasSubstr(said));
        EXPECT_EQ(j["notReached"], c.pull ? 1 : 0);
        EXPECT_EQ(j["notReachedCounted"], false);
        const std::string page = ReadFile(j["report"].get<std::string>());
        EXPECT_THAT(page, HasSubstr("whatever lies in the folders its walk had not reached"));
        for (const auto& [rel, data] : Tree(dest_)) EXPECT_EQ(data, onPhone.at(rel)) << rel;
    }
}

}  // namespace
