// fxhost as a user runs it: the commands and their everyday failures.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// --- import ----------------------------------------------------------------------

TEST_F(Fxhost, ImportBringsThePhonesOwnMediaByteForByteAndSendsTheLog) {
    // Run waits for the program to end, so the files on disk and both output streams are final
    // when the checks below read them. The phone is a copy made for this test, so nothing done to
    // it reaches the demo source.
    const Result r = Run({"import", "--device", kN8, dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto got = Tree(dest_);
    std::set<std::string> names;
    // Two checks work together here: the loop compares the bytes of each file that arrived, and
    // the set of names shows that none is missing and none is extra. Tree leaves out .fxhost, so
    // the log does not count as a tenth file.
    for (const auto& [rel, data] : got) {
        names.insert(rel);
        EXPECT_EQ(data, ReadFile(N8() / rel)) << rel;
    }
    EXPECT_EQ(names, kN8Import);
    // Equal names in two folders stay two files.
    EXPECT_NE(got.at("C/Data/Images/IMG_0001.jpg"), got.at("E/DCIM/100ZUVUD/IMG_0001.jpg"));

    // The transfer log: on the PC, one line per file, and a copy on the phone.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(dest_ / ".fxhost"))
        if (e.path().extension() == ".log") logs.push_back(e.path());
    // This must be an ASSERT: it returns from the test when there is no log, before logs[0] is
    // read.
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(logs[0]);
    // A log entry is the phone's path with backslashes, a tab, then the full path on the PC.
    EXPECT_THAT(log, HasSubstr("C:\\Data\\Images\\IMG_0001.jpg\t" + (dest_ / "C/Data/Images/IMG_0001.jpg").string()));
    int entries = 0;
    // Adds 1 for a line that is neither empty nor a '#' line. The test for empty comes first so
    // that l[0] is read only where there is a character.
    for (const std::string& l : Lines(log)) entries += !l.empty() && l[0] != '#';
    EXPECT_EQ(entries, 9);
    // The phone's copy has the same file name and the same bytes, so a line written to only one of
    // the two logs would fail here.
    EXPECT_EQ(ReadFile(N8() / "C/Data/NEF/Logs" / logs[0].filename()), log);
    EXPECT_THAT(r.out, HasSubstr("Imported 9 files"));
}

// Both runs belong to one test, so they share dest_ and the import history under root_/data. The
// second run finds what the first one left.
TEST_F(Fxhost, SecondImportSkipsEverythingAndJsonSaysSo) {
    ASSERT_EQ(Run({"import", "--device", kN8, dest_.string()}).exit, 0);
    const auto before = Tree(dest_);
    const Result r = Run({"import", "--device", kN8, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The whole of standard output must be one JSON value: parse throws on any other text around
    // it, and the test fails.
    const json j = json::parse(r.out);
    EXPECT_EQ(j["copied"], 0);
    EXPECT_EQ(j["skipped"], 9);
    EXPECT_EQ(j["failed"], 0);
    EXPECT_EQ(j["complete"], true);
    // Comparing the maps covers names and contents: a file added, lost or rewritten with other
    // bytes would show. Times are not compared.
    EXPECT_EQ(Tree(dest_), before);
}

// One name that is already taken by other content must not stop the import: the remaining files
// still arrive, and exit code 3 says that not everything was done.
TEST_F(Fxhost, ADifferentFileOfTheSameNameIsLeftAloneAndReported) {
    WriteFile(dest_ / "C/Data/Images/IMG_0002.jpg", "mine");
    const Result r = Run({"import", "--device", kN8, dest_.string()});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(ReadFile(dest_ / "C/Data/Images/IMG_0002.jpg"), "mine");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("IMG_0002.jpg"));
    // Eight files copied plus the one that was there before make nine, so the refused file was
    // neither renamed nor stored a second time.
    EXPECT_EQ(Tree(dest_).size(), 9u);
}

TEST_F(Fxhost, TypesAndDryRun) {
    Result r = Run({"import", "--device", kN8, "--types", "video", "--dry-run", "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json j = json::parse(r.out);
    // The two videos are VID_0001.mp4 in C and VID_0102.3gp in E.
    EXPECT_EQ(j["wouldCopy"], 2);
    EXPECT_TRUE(Tree(dest_).empty());
    // Needs its own check, since Tree leaves .fxhost out and would not show a log written by the
    // dry run.
    EXPECT_FALSE(fs::exists(dest_ / ".fxhost"));

    r = Run({"import", "--device", kN8, "-t", "image,audio", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Six images and one sound. The dry run before it left dest_ empty, so the count comes from
    // this run alone.
    EXPECT_EQ(Tree(dest_).size(), 7u);
}

TEST_F(Fxhost, DeleteAfterRemovesOnlyWhatWasCopied) {
    // Taken before the import, because afterwards the phone no longer has the originals to compare
    // the copies with.
    const auto phoneBefore = Tree(N8());
    const Result r = Run({"import", "--device", kN8, "--delete-after", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto phoneAfter = Tree(N8());
    for (const std::string& rel : kN8Import) {
        EXPECT_EQ(phoneAfter.count(rel), 0u) << rel;
        EXPECT_EQ(ReadFile(dest_ / rel), phoneBefore.at(rel));
    }
    // These two lie below C/Data/Images but are not in kN8Import. Since they are not copied,
    // deleting them would lose the only copy.
    EXPECT_TRUE(phoneAfter.count("C/Data/Images/Received/anna.jpg"));
    EXPECT_TRUE(phoneAfter.count("C/Data/Images/_PAlbTN/IMG_0001.jpg"));
}

// Each of these stops the import with one line naming what failed, and loses
// nothing: the phone keeps its files (even with --delete-after) and no
// half-written file is left on the PC.
TEST_F(Fxhost, FailuresGiveOneLineAndLoseNothing) {
    fs::create_directories(root_ / "ro");
    // Without the write bit no file can be made in the folder by an ordinary user. TearDown gives
    // the owner all rights back, or the folder could not be emptied and removed.
    fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // One row for each failure: `what` labels it in the test output, `env` is added to the
    // program's environment, and `words` must occur in the single error line. In these rows 2 is a
    // bad command line, 4 a phone that cannot be chosen, and 5 a destination that cannot take the
    // files.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exit;
        const char* words;
    } const cases[] = {
        {"missing DEST and parent",
         {"import", "--device", kN8, (root_ / "nowhere/deeper").string()},
         {},
         5,
         "does not exist"},
        {"read-only DEST",
         {"import", "--device", kN8, "--delete-after", (root_ / "ro").string()},
         {},
         5,
         "not writable"},
        {"unknown --device", {"import", "--device", "ZVD-NOPE", dest_.string()}, {}, 4, "no phone \"ZVD-NOPE\""},
        {"two phones, no --device", {"import", dest_.string()}, {}, 4, "--device"},
        {"full disk",
         {"import", "--device", kN8, "--delete-after", dest_.string()},
         {{"FX_TEST_FREE_BYTES", "1000"}},
         5,
         "not enough free space"},
        {"bad --types", {"import", "--device", kN8, "--types", "pdf", dest_.string()}, {}, 2, "unknown type"},
    };
    // One snapshot serves all rows, since no row may change the phone. The rows also share dest_,
    // so a file left by one would make the later ones fail too.
    const auto phone = Tree(N8());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args, c.env);
        EXPECT_EQ(r.exit, c.exit);
        const auto lines = Lines(r.err);
        // Guards lines[0] below. Being an ASSERT, it also ends the test, so the rows after a
        // failing one do not run.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_THAT(lines[0], HasSubstr(c.words));
        EXPECT_EQ(Tree(N8()), phone);
        EXPECT_TRUE(Tree(dest_).empty());
        EXPECT_TRUE(Tree(root_ / "ro").empty());
    }
}

// Every refusal of the command line, and what fxhost cannot do before it
// starts, is one line on standard error that begins "fxhost:".
TEST_F(Fxhost, ErrorsAreOneLineThatBeginsWithFxhost) {
    // Here nothing may reach standard output, and the one error line must begin with the program's
    // name. Exit code 2 stands for a command line that is refused, 4 for a farm that is not there,
    // and 1 for a report with no import behind it.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool farmGone;  // CONNSIM_FARM names a folder that is not there
        int exit;
        const char* words;
    } const cases[] = {
        {"no command", {}, false, 2, "name a command (devices, "},
        {"an unknown command", {"frobnicate"}, false, 2, "no command \"frobnicate\" (commands: devices, "},
        {"an unknown command after an option", {"--device", kN8, "frobnicate"}, false, 2, "no command \"frobnicate\""},
        {"help on no such thing", {"help", "frobnicate"}, false, 2, "no help on \"frobnicate\""},
        {"an unknown option", {"ls", "--nope"}, false, 2, "--nope; see fxhost help ls"},
        {"a missing argument", {"import"}, false, 2, "DEST is required; see fxhost help import"},
        {"an option without its value", {"devices", "--device"}, false, 2, "--device"},
        {"a farm folder that is not there", {"devices"}, true, 4, "does not exist"},
        {"the same for ls", {"ls", "--device", kN8}, true, 4, "does not exist"},
        {"report without an import", {"report", "--dest", dest_.string()}, false, 1, "no import report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CONNSIM_FARM still names farm_, which is now gone. The folder is moved back before the
        // first check, so that an ASSERT that returns early cannot leave it away.
        if (c.farmGone) fs::rename(farm_, root_ / "farm-away");
        const Result r = Run(c.args);
        if (c.farmGone) fs::rename(root_ / "farm-away", farm_);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        // With position 0, rfind can match only at the very start, so this is a "begins with" test
        // that does not search the rest of the line.
        EXPECT_EQ(lines[0].rfind("fxhost: ", 0), 0u) << lines[0];
        EXPECT_THAT(lines[0], HasSubstr(c.words));
        EXPECT_EQ(r.out, "");
    }
}

// A DEST whose parent the user may not write says so, not that it is missing.
TEST_F(Fxhost, ADestThatCannotBeMadeSaysWhy) {
    // Others may read and enter the folder, so the user "nobody" gets as far as making ro/sub and
    // fails there, not on the way.
    fs::create_directories(root_ / "ro");
    fs::permissions(root_ / "ro",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root writes anywhere: the import runs as nobody, who may read the test's folders.
    std::vector<std::string> args = {"import", "--no-history", "--device", kN8, (root_ / "ro/sub").string()};
    Result r;
    if (::geteuid() == 0) {
        // mkdtemp makes root_ for its owner alone. Without these rights the other user could not
        // reach the farm or DEST, and the import would fail for another reason.
        fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // Put in front, so the order is setpriv's options, then the fxhost program, then fxhost's
        // own arguments. The history is switched off above because root_/data lies where this user
        // may not write.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", FXHOST_BIN});
        if (!fs::exists("/usr/bin/setpriv")) FX_SKIP_WITHOUT_TOOL("setpriv (util-linux) is not installed");
        // The output files are opened before setpriv gives up root's rights, and fxhost inherits
        // them open, so its output is caught although that user could not create the files.
        r = RunProgram("/usr/bin/setpriv", args);
    } else {
        r = Run(args);
    }
    EXPECT_EQ(r.exit, 5) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Permission denied"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("does not exist")));
    EXPECT_FALSE(fs::exists(root_ / "ro/sub"));
}

// fxhost help tells fxhost, each command, and the exit codes; a command's
// --help lists the global options once and points to the exit codes.
TEST_F(Fxhost, HelpTellsEachCommandAndTheExitCodes) {
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> words;
    } const cases[] = {
        {{"help"}, {"Usage: fxhost [OPTIONS] SUBCOMMAND", "send", "history", "130"}},
        {{"help", "exit-codes"}, {"Exit codes:", "130  cancelled with Ctrl-C", "CONNSIM_FARM"}},
        {{"help", "send"}, {"Usage: fxhost send", "--to", "--history FILE", "fxhost help exit-codes"}},
        {{"send", "--help"}, {"Usage: fxhost send", "--to", "fxhost help exit-codes"}},
    };
    for (const Case& c : cases) {
        // The last argument serves as the label and, below, picks the row for the extra checks:
        // only "help send" ends in "send", while "send --help" ends in "--help".
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char* w : c.words) EXPECT_THAT(r.out, HasSubstr(w));
        if (c.args.back() == std::string("send")) {
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr("130  cancelled")));
            const size_t first = r.out.find("--device");
            // Searches again from one character past the first hit, so a second mention of
            // --device anywhere in the text fails.
            EXPECT_EQ(r.out.find("--device", first + 1), std::string::npos) << r.out;
        }
    }
}

// What a profile keeps out of the walk (E:\Music, what the phone received)
// is said once by ls and import, and only for a phone that keeps one.
TEST_F(Fxhost, WhatIsNotWalkedIsSaidOnce) {
    // The song lies outside the folders the profile names. It gives the walk something to leave
    // out, and its name must not appear in the output.
    WriteFile(N8() / "E/Music/Demo Band/song.mp3", "a song it received");
    struct Case {
        const char* phone;
        std::vector<std::string> args;
        const char* note;  // nullptr: the phone has no profile, nothing to say
    } const cases[] = {
        {kN8, {"ls"}, "in the phone's media folders (its device profile names them"},
        {kN8, {"ls", "--flat"}, "in the phone's media folders (its device profile names them"},
        {kN8, {"import", "--no-history"}, "Only the phone's media folders were walked"},
        {kN8, {"import", "--no-history", "--dry-run"}, "Only the phone's media folders were walked"},
        {kC3, {"ls"}, nullptr},
        {kC3, {"import", "--no-history"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + std::string(" ") + c.phone);
        std::vector<std::string> args = c.args;
        // Inserted after the command word, so {"ls", "--flat"} becomes ls --device PHONE --flat.
        // DEST is added last, and only for import.
        args.insert(args.begin() + 1, {"--device", c.phone});
        const bool import = c.args[0] == "import";
        const fs::path dest = root_ / "dest-of";
        if (import) args.push_back(dest.string());
        // Every run starts with an empty DEST. Together with --no-history this keeps an import
        // from skipping files because an earlier row had copied them.
        fs::remove_all(dest);
        fs::create_directories(dest);
        Result r = Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("song.mp3")));
        // For a phone without a profile the shorter "media folders" is looked for. Both notes
        // contain it, so either of them would be found where none belongs.
        const std::string words = c.note ? c.note : "media folders";
        const size_t at = r.out.find(words);
        EXPECT_EQ(at != std::string::npos, c.note != nullptr) << r.out;
        if (at != std::string::npos) EXPECT_EQ(r.out.find(words, at + 1), std::string::npos) << r.out;
        // Goes in front of the command: --json is accepted there as well as after it. The same
        // fact is then read from a field instead of from the text.
        args.insert(args.begin(), "--json");
        fs::remove_all(dest);
        fs::create_directories(dest);
        r = Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(json::parse(r.out)["mediaFoldersOnly"], c.note != nullptr) << r.out;
    }
}

TEST_F(Fxhost, PhonePulledOutMidImport) {
    // Taken while the phone is still in the farm: once it is moved away, N8() names nothing.
    const auto phone = Tree(N8());
    // fxhost copies one file and then waits until the hold file goes.
    const fs::path hold = root_ / "hold";
    // The file must exist before the program starts, or there would be nothing to hold the import.
    WriteFile(hold, "");
    const pid_t pid = Start({"import", "--device", kN8, dest_.string()}, {{"FXHOST_TEST_HOLD", hold.string()}});
    // Waits for the first file to appear, so that the phone goes in the middle of the import and
    // not before it.
    ASSERT_TRUE(Eventually([&] { return !Tree(dest_).empty(); }));
    // The order matters: the phone goes first, then the hold. The other way round, the import
    // could run on to its end with the phone still there.
    fs::rename(N8(), root_ / "pulled-out");
    fs::remove(hold);
    const Result r = Wait(pid);
    EXPECT_EQ(r.exit, 6) << r.out << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], HasSubstr("disconnected"));
    const auto got = Tree(dest_);
    EXPECT_LT(got.size(), kN8Import.size());
    // A file under a name the phone does not have, such as a partial one, makes at() throw, which
    // fails the test as well.
    for (const auto& [rel, data] : got) EXPECT_EQ(data, phone.at(rel)) << rel;  // whole files only
    EXPECT_EQ(Tree(root_ / "pulled-out"), phone);
}

TEST_F(Fxhost, CtrlCStopsWithItsOwnCode) {
    // fxhost copies one file and then waits until the hold file goes, which
    // never happens: Ctrl-C ends the wait.
    const fs::path hold = root_ / "hold";
    WriteFile(hold, "");
    const pid_t pid = Start({"import", "--device", kN8, dest_.string()}, {{"FXHOST_TEST_HOLD", hold.string()}});
    ASSERT_TRUE(Eventually([&] { return !Tree(dest_).empty(); }));
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    // 130 is 128 + 2, the number of SIGINT. Reap gives the same value for a program the signal
    // killed outright, so the word "cancelled" below is what shows that fxhost handled it and
    // ended by itself.
    EXPECT_EQ(r.exit, 130) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cancelled"));
    for (const auto& [rel, data] : Tree(dest_)) EXPECT_EQ(data, ReadFile(N8() / rel)) << rel;
    // Walks the folder directly rather than through Tree, so that .fxhost is searched too.
    for (const auto& e : fs::recursive_directory_iterator(dest_))
        EXPECT_NE(e.path().extension(), ".fxpart") << e.path();
}

// Names from the phone are outside input: none may lead out of DEST.
TEST_F(Fxhost, UnsafePhoneNamesAreRefusedAndNothingIsWrittenOutsideDest) {
    // A phone with one good file and three bad names: a colon in a file name, a tab in a file
    // name, and a colon in a folder name. Each bad one gives a line of its own on standard error,
    // and the good file still arrives.
    const fs::path evil = farm_ / "evil";
    WriteFile(evil / "phone.ini", "identifier=EVIL-1\nname=Evil\n");
    WriteFile(evil / "C/Images/ok.jpg", "fine");
    WriteFile(evil / "C/Images/a:b.jpg", "colon");
    WriteFile(evil / "C/Images/tab\there.jpg", "control");
    WriteFile(evil / "C/x:y/c.jpg", "colon folder");
    // DEST gets a parent folder that holds nothing else, so whatever is written beside it shows in
    // the listing at the end.
    const fs::path dest = root_ / "inside" / "dest";
    fs::create_directories(dest);
    const Result r = Run({"import", "--device", "EVIL-1", dest.string()});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 3u) << r.err;
    const auto got = Tree(dest);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.begin()->first, "C/Images/ok.jpg");
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(root_ / "inside")) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"dest"});
}

// --- the other commands ------------------------------------------------------------

TEST_F(Fxhost, DevicesLsInfoAndTypesPrintJson) {
    Result r = Run({"devices", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    // The checks rely on the order of the list: the C3 comes first and the N8 second.
    EXPECT_EQ(j[0]["identifier"], kC3);
    EXPECT_EQ(j[1]["name"], "Zuvud N8");

    r = Run({"ls", "--device", kN8, "--json", "--types", "image"});
    ASSERT_EQ(r.exit, 0) << r.err;
    j = json::parse(r.out);
    std::set<std::string> paths;
    for (const json& i : j["items"]) {
        paths.insert(i["path"]);
        EXPECT_EQ(i["type"], "image");
    }
    // Full paths, because two of the six images are both called IMG_0001.jpg. The received picture
    // and the thumbnail are images too, and their absence is part of the check.
    EXPECT_EQ(paths, (std::set<std::string>{"C:\\Data\\Images\\IMG_0001.jpg", "C:\\Data\\Images\\IMG_0002.jpg",
                                            "C:\\Data\\Images\\IMG_0003.jpg", "C:\\Data\\Images\\2024\\IMG_0004.jpg",
                                            "E:\\DCIM\\100ZUVUD\\IMG_0001.jpg", "E:\\DCIM\\100ZUVUD\\IMG_0101.jpg"}));

    // Without a profile the whole phone counts.
    r = Run({"ls", "--device", kC3, "--flat"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("C:\\Sounds\\Voice001.wav"));

    r = Run({"info", "--device", kN8, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    j = json::parse(r.out);
    EXPECT_EQ(j["profile"], true);
    EXPECT_EQ(j["logger"], true);
    EXPECT_EQ(j["sinkFolders"]["image"], "Phone Memory (C)\\data\\images\\received");
    EXPECT_EQ(j["sinkFolders"]["audio"], "Memory Card (E)\\music");
    EXPECT_EQ(j["memories"].size(), 2u);
    EXPECT_EQ(j["advancedFormats"].size(), 3u);

    r = Run({"info", "--device", kC3, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    j = json::parse(r.out);
    EXPECT_EQ(j["profile"], false);
    // On a json that is not const, [] adds a missing key as null, so this holds for a null value
    // and for an absent key alike.
    EXPECT_TRUE(j["sinkFolders"]["image"].is_null());

    r = Run({"types", "--json"});
    ASSERT_EQ(r.exit, 0);
    // Only a lower bound, so that adding a file type does not break the test.
    EXPECT_GT(json::parse(r.out).size(), 20u);
}

TEST_F(Fxhost, AFileTypeListReplacesTheBuiltInOne) {
    // A line is an extension and its type, and '#' starts a comment. With only wav listed, the
    // images and videos on the phone no longer count as media.
    WriteFile(root_ / "types.txt", "# only sound\nwav audio\n");
    const Result r = Run({"ls", "--device", kN8, "--flat", "--file-types", (root_ / "types.txt").string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;  // the memo and the total
    EXPECT_THAT(lines[0], HasSubstr("Memo_0001.wav"));

    WriteFile(root_ / "bad.txt", "wav noise\n");
    const Result bad = Run({"ls", "--device", kN8, "--file-types", (root_ / "bad.txt").string()});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_THAT(bad.err, HasSubstr("line 1"));
}

TEST_F(Fxhost, DeleteAsksOrNeedsYes) {
    // Spawn connects standard input to /dev/null, so nobody can answer a question. Without --yes
    // the command must refuse and leave the file.
    Result r = Run({"delete", "--device", kC3, "C:\\Images\\Image001.jpg"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(fs::exists(farm_ / "zuvud-c3/C/Images/Image001.jpg"));

    r = Run({"delete", "--device", kC3, "--yes", "--json", "C:\\Images\\Image001.jpg"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["deleted"], 1);
    EXPECT_FALSE(fs::exists(farm_ / "zuvud-c3/C/Images/Image001.jpg"));
    EXPECT_TRUE(fs::exists(farm_ / "zuvud-c3/C/Images/Image002.jpg"));

    // The same path again, now that the file is gone: an item that is not found is reported with
    // 3, not passed over as done.
    r = Run({"delete", "--device", kC3, "--yes", "C:\\Images\\Image001.jpg"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("no media item"));
}

TEST_F(Fxhost, SendPutsEachFileIntoTheFolderForItsType) {
    // A phone whose folders are spelt as its profile names them.
    const fs::path p = farm_ / "sink";
    WriteFile(p / "phone.ini", "identifier=SINK-1\nname=Sink\n");
    // The profile names folders for images only. Of the two, the photo must land in
    // \pictures\inbox, not in \camera, and a sound has nowhere to go until --to names a folder.
    WriteFile(p / "C/Data/NEF/NEFConfig.xml",
              "<c dev-log-folder=\"\\data\\logs\">"
              "<f media-type=\"Images\" dev-originated-foldername=\"\\camera\\\" "
              "ext-store-originated-folder-name=\"\\pictures\\inbox\\\"/></c>");
    fs::create_directories(p / "C/pictures/inbox");
    fs::create_directories(p / "C/camera");
    fs::create_directories(p / "C/tones");
    WriteFile(root_ / "pc/photo.jpg", "a photo");
    WriteFile(root_ / "pc/tune.wav", "a tune");

    // Both files go in one command: the photo is sent although the sound is refused, which gives
    // exit code 3 and a single error line.
    Result r = Run({"send", "--device", "SINK-1", (root_ / "pc/photo.jpg").string(), (root_ / "pc/tune.wav").string()});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(ReadFile(p / "C/pictures/inbox/photo.jpg"), "a photo");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no folder for audio"));

    r = Run({"send", "--device", "SINK-1", "--to", "C:\\tones", (root_ / "pc/tune.wav").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(p / "C/tones/tune.wav"), "a tune");

    // The same name with other content, so that the check on the phone's file can tell whether it
    // was overwritten.
    WriteFile(root_ / "pc/photo.jpg", "another photo");
    r = Run({"send", "--device", "SINK-1", (root_ / "pc/photo.jpg").string()});
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("already in"));
    EXPECT_EQ(ReadFile(p / "C/pictures/inbox/photo.jpg"), "a photo");
    r = Run({"send", "--device", "SINK-1", "--replace", (root_ / "pc/photo.jpg").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(p / "C/pictures/inbox/photo.jpg"), "another photo");
}

TEST_F(Fxhost, WatchImportsEachArrivingPhoneUntilCtrlC) {
    // Moved out of the farm before the watcher starts, so that its return is an arrival. The C3
    // stays and is the phone that --new-only must pass over.
    fs::rename(N8(), root_ / "in-pocket");
    const pid_t pid = Start({"watch", "--new-only", dest_.string()});
    // The phone is plugged in once the watcher says it runs: it listens for
    // arrivals before it says so.
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Watching") != std::string::npos; }));
    // A rename within root_ makes the phone appear complete in one step, so the watcher cannot
    // find it half there.
    fs::rename(root_ / "in-pocket", N8());
    // The watcher gives a phone a folder of its own in DEST, named by its identifier.
    const fs::path target = dest_ / kN8;
    ASSERT_TRUE(Eventually([&] { return Tree(target).size() == kN8Import.size(); }));
    // The files can be in place before the import has reported its end. Waiting for the summary
    // too keeps Ctrl-C from landing in the middle of the import.
    ASSERT_TRUE(Eventually([&] { return ReadFile(root_ / "out").find("Imported 9 files") != std::string::npos; }));
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    // Ctrl-C is the ordinary way to end a watch, so the code is 0, whereas an import stopped that
    // way gives 130.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(fs::exists(dest_ / kC3));  // it was there before: --new-only
}

TEST_F(Fxhost, HelpAndUsage) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.out, HasSubstr("Exit codes"));
    r = Run({});
    EXPECT_EQ(r.exit, 2);
    r = Run({"import", "--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.out, HasSubstr("--delete-after"));
    EXPECT_THAT(r.out, HasSubstr("--remove-source-files"));
    EXPECT_THAT(r.out, HasSubstr("--device"));
    EXPECT_THAT(r.out, HasSubstr("Exit codes"));
}

// --- a phone that serves more than the module reads ------------------------------

TEST_F(Fxhost, APhoneServingOversizedObjectsIsOpenedWithoutThem) {
    const fs::path profile = N8() / "C" / "Data" / "NEF" / "NEFConfig.xml";
    const fs::path capability = N8() / "capability.xml";
    const std::string original = ReadFile(capability);
    struct Case {
        const char* what;
        // Called in the loop just before its run, not while the table is built, so the changes to
        // the phone do not pile up.
        std::function<void()> serve;
        bool profileRead;
        std::string line;  // the debugger line that says why, or empty
    };
    // The limit in the expected lines is 16 MiB, 16777216 bytes. The first row serves 2 << 30 =
    // 2147483648 bytes and the second 17 << 20 = 17825792, one MiB too many. In each row the phone
    // must still open, but without its profile.
    const Case cases[] = {
        {"a 2 GiB NEFConfig.xml (sparse) is not copied", [&] { fs::resize_file(profile, uint64_t{2} << 30); }, false,
         "DuzazIduduzi:NEFConfig.xml of 2147483648 bytes is larger than 16777216; not read."},
        {"a capability object over the reader's limit is not converted",
         [&] { WriteFile(capability, std::string(17u << 20, 'a')); }, false,
         "DuzazIduduzi:Capability object of 17825792 bytes is larger than 16777216; not read."},
        {"an endless capability object ends at the library's bound",
         [&] {
             // The old file has to go first, since a link cannot be made over an existing name.
             // /dev/zero never reports an end, so a reader without a bound of its own would never
             // finish.
             fs::remove(capability);
             fs::create_symlink("/dev/zero", capability);
         },
         false, ""},
    };
    const std::string kept = ReadFile(profile);
    for (const Case& c : cases) {
        c.serve();
        // A temporary folder for this run alone, so anything found in it afterwards was left by
        // fxhost.
        const fs::path tmp = root_ / "tmp";
        fs::create_directories(tmp);
        const Result r = Run({"info", "--device", kN8, "--json"},
                             {{"TMPDIR", tmp.string()}, {"FX_DEBUG_OUTPUT", (root_ / "debug").string()}});
        ASSERT_EQ(r.exit, 0) << c.what << ": " << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["profile"], c.profileRead) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.what << ": no temporary copy is left";
        if (!c.line.empty()) {
            EXPECT_THAT(ReadFile(root_ / "debug"), HasSubstr(c.line)) << c.what;
        }
        // The phone as it was, for the next case.
        fs::remove(capability);
        // The name is removed first because it may be the link to /dev/zero: writing through the
        // link would not bring the file back.
        WriteFile(capability, original);
        // Opening for writing cuts the file to nothing first, so the 2 GiB one returns to its real
        // size.
        WriteFile(profile, kept);
        // Otherwise a line from an earlier row could satisfy the check of a later one.
        fs::remove(root_ / "debug");
    }
}

}  // namespace
