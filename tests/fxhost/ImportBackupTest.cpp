// fxhost import --backup: a second copy of each file in other folders, and a
// move that deletes a phone file only once every copy is verified and flushed.
#include "FxhostFixture.h"

using namespace fxtest;

namespace {

class ImportBackup : public Fxhost {
protected:
    void SetUp() override {
        Fxhost::SetUp();
        phone_ = Tree(N8());
        b1_ = root_ / "b1";
        b2_ = root_ / "b2";
    }
    // Every file in a backup under its final name is the phone's file of that path.
    void ExpectOnlyWholeCopies(const fs::path& backup) {
        for (const auto& [rel, data] : Tree(backup)) {
            if (mine_.count(rel)) continue;
            ASSERT_TRUE(phone_.count(rel)) << rel;
            EXPECT_TRUE(data == phone_.at(rel)) << rel << " in " << backup << " is not the phone's file";
        }
    }
    // No phone file is gone unless DEST and every backup hold its bytes.
    void ExpectNothingLostBackedUp(const std::vector<fs::path>& backups) {
        ExpectNothingLost(phone_, N8(), dest_);
        const auto after = Tree(N8());
        for (const fs::path& b : backups) {
            ExpectOnlyWholeCopies(b);
            for (const auto& [rel, data] : phone_)
                if (!after.count(rel))
                    EXPECT_TRUE(ReadFile(b / rel) == data) << rel << " deleted without its copy in " << b;
        }
    }
    void ExpectAllImported(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& [rel, data] : Tree(folder)) names.insert(rel);
        EXPECT_EQ(names, kN8Import) << folder;
        ExpectOnlyWholeCopies(folder);
    }
    void ExpectMoved() {
        for (const std::string& rel : kN8Import) EXPECT_FALSE(fs::exists(N8() / rel)) << rel;
    }
    static size_t Partials(const fs::path& folder) {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator d(folder / ".fxhost/partial", ec), end; !ec && d != end; d.increment(ec)) ++n;
        return n;
    }
    std::map<std::string, std::string> phone_;
    std::set<std::string> mine_;  // the user's own files in a backup
    fs::path b1_, b2_;
};

TEST_F(ImportBackup, AMoveWithTwoBackupsLeavesThreeVerifiedCopiesAndTheHistoryKnowsEach) {
    const Result r = Run({"import", "--device", kN8, "--delete-after", "--json", "--backup", b1_.string(), "--backup",
                          b2_.string(), dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const fs::path& f : {dest_, b1_, b2_}) ExpectAllImported(f);
    ExpectMoved();
    const json out = json::parse(r.out);
    for (const json& f : out["files"]) {
        const fs::path rel = fs::path(f["path"].get<std::string>()).lexically_relative(dest_);
        EXPECT_EQ(f["backups"], json::array({(b1_ / rel).string(), (b2_ / rel).string()})) << rel;
    }
    // The history holds every copy, and counts each phone file once.
    const json run = json::parse(Run({"history", "--json", "1"}).out);
    std::map<std::string, std::set<std::string>> copies;
    for (const json& f : run["files"]) copies[f["phonePath"]].insert(f["path"].get<std::string>());
    EXPECT_EQ(copies.size(), kN8Import.size());
    const std::set<std::string> img1 = {(dest_ / "C/Data/Images/IMG_0001.jpg").string(),
                                        (b1_ / "C/Data/Images/IMG_0001.jpg").string(),
                                        (b2_ / "C/Data/Images/IMG_0001.jpg").string()};
    EXPECT_EQ(copies["C:\\Data\\Images\\IMG_0001.jpg"], img1);
    EXPECT_THAT(Run({"history"}).out, HasSubstr("9 files"));
    // A second run finds every copy there.
    const Result again =
        Run({"import", "--device", kN8, "--backup", b1_.string(), "--backup", b2_.string(), dest_.string()});
    EXPECT_EQ(again.exit, 0) << again.err;
}

TEST_F(ImportBackup, ABackupThatOverlapsDestOrAnotherIsRefusedBeforeAnythingIsWritten) {
    const std::string d = dest_.string(), b = b1_.string();
    struct Case {
        const char* what;
        std::vector<std::string> backups;
        const char* words;
    } const cases[] = {
        {"DEST itself", {d + "/"}, "is DEST itself"},
        {"inside DEST", {d + "/backup"}, "inside DEST"},
        {"DEST inside it", {root_.string()}, "is inside --backup"},
        {"twice", {b, root_.string() + "/x/../b1"}, "given twice"},
        {"one inside the other", {b, b + "/deeper"}, "one inside the other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"import", "--device", kN8, "--delete-after"};
        for (const std::string& backup : c.backups) args.insert(args.end(), {"--backup", backup});
        args.push_back(d);
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 2);
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.words));
        EXPECT_EQ(Tree(N8()), phone_);
        EXPECT_TRUE(fs::is_empty(dest_));
        EXPECT_FALSE(fs::exists(b1_));
    }
}

// A backup that cannot be written at the start stops the import before the
// first copy, as DEST does, also in a dry run; nothing is written anywhere.
TEST_F(ImportBackup, ABackupThatCannotBeWrittenStopsTheImportBeforeItsFirstCopy) {
    WriteFile(root_ / "file", "not a folder");
    WriteFile(b2_ / ".fxhost", "in the way");
    struct Case {
        const char* what;
        fs::path backup;
        bool dryRun;
        const char* words;
    } const cases[] = {
        {"its parent missing", root_ / "nowhere/deeper", false, "does not exist"},
        {"its parent missing, dry run", root_ / "nowhere/deeper", true, "does not exist"},
        {"a file", root_ / "file", false, "cannot back up into"},
        {"its own folder in the way", b2_, false, "is in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"import", "--device", kN8, "--delete-after", "--backup", c.backup.string()};
        if (c.dryRun) args.push_back("--dry-run");
        args.push_back(dest_.string());
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 5);
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.words));
        EXPECT_EQ(Tree(N8()), phone_);
        EXPECT_TRUE(fs::is_empty(dest_));
        EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    }
}

// A backup whose disk fills up, or that holds another file of the name,
// fails those files alone: DEST gets everything, the phone keeps each file
// that is not in every backup, and the next run makes what is missing.
TEST_F(ImportBackup, AFullBackupOrAnotherFileThereFailsOnlyThoseFilesAndTheRerunCompletesIt) {
    struct Case {
        const char* what;
        bool move;
        std::map<std::string, std::string> env;
        const char* mine;  // a file of the user's in the backup at a phone file's path
        const char* words;
    } const cases[] = {
        {"full, import", false, {{"FXHOST_TEST_BACKUP_ROOM", "7000"}}, nullptr, "No space left"},
        {"full, move", true, {{"FXHOST_TEST_BACKUP_ROOM", "7000"}}, nullptr, "No space left"},
        {"another file, move", true, {}, "C/Data/Images/IMG_0002.jpg", "a different file of that name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(N8());
        fs::copy(FXHOST_DEMO_SOURCE "/zuvud-n8", N8(), fs::copy_options::recursive);
        for (const fs::path& f : {dest_, b1_, b2_}) fs::remove_all(f);
        ForgetHistory();
        mine_.clear();
        if (c.mine) {
            WriteFile(b1_ / c.mine, "mine");
            mine_.insert(c.mine);
        }
        std::vector<std::string> args = {"import", "--device", kN8, "--backup", b1_.string(), "--backup", b2_.string()};
        if (c.move) args.push_back("--delete-after");
        args.push_back(dest_.string());

        const Result r = Run(args, c.env);
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_THAT(r.err, HasSubstr("not backed up into " + b1_.string()));
        EXPECT_THAT(r.err, HasSubstr(c.words));
        ExpectAllImported(dest_);
        if (c.mine) EXPECT_EQ(ReadFile(b1_ / c.mine), "mine");
        if (!c.mine) EXPECT_LT(Tree(b1_).size(), kN8Import.size());
        ExpectNothingLostBackedUp({b1_, b2_});
        EXPECT_EQ(Partials(b1_), 0u);
        if (c.mine) {
            // The user's file stays, and so does the phone's.
            const Result rerun = Run(args);
            EXPECT_EQ(rerun.exit, 3) << rerun.err;
            EXPECT_EQ(ReadFile(b1_ / c.mine), "mine");
            EXPECT_TRUE(fs::exists(N8() / c.mine));
            ExpectNothingLostBackedUp({b1_, b2_});
            continue;
        }
        const Result rerun = Run(args);
        EXPECT_EQ(rerun.exit, 0) << rerun.err;
        for (const fs::path& f : {dest_, b1_, b2_}) ExpectAllImported(f);
        if (c.move) ExpectMoved();
    }
}

// A move killed in the middle of a backup's copy leaves that copy under its
// partial name only and the phone whole; the next run completes every copy
// and only then deletes.
TEST_F(ImportBackup, KillNineInsideABackupCopyThenRerun) {
    const std::vector<std::string> args = {"import",     "--device", kN8,          "--delete-after", "--backup",
                                           b1_.string(), "--backup", b2_.string(), dest_.string()};
    // The third copy into a backup stops after its first block.
    const pid_t pid = Start(args, {{"FXHOST_TEST_BACKUP_HOLD_AT", "2"}});
    ASSERT_TRUE(Eventually([&] { return Partials(b1_) + Partials(b2_) > 0; }));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid).exit, 128 + SIGKILL);
    EXPECT_EQ(Tree(N8()), phone_);
    ExpectNothingLostBackedUp({b1_, b2_});

    const Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const fs::path& f : {dest_, b1_, b2_}) {
        ExpectAllImported(f);
        EXPECT_EQ(Partials(f), 0u) << f;
    }
    ExpectMoved();
}

// A backup made read-only while a move runs: the files copied before keep
// their backups and go from the phone, the rest stay there; once it is
// writable again the next run completes it.
TEST_F(ImportBackup, ABackupMadeReadOnlyMidMoveKeepsThePhoneFilesItLacks) {
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
    // An unprivileged user, for whom permissions count.
    fs::create_directories(root_ / "data");
    for (const fs::path& f : {dest_, b1_}) fs::create_directories(f);
    fs::permissions(root_, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(root_))
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
    const auto start = [&](const std::map<std::string, std::string>& env) {
        std::vector<std::string> args = {"import",   "--device",   kN8,           "--delete-after",
                                         "--backup", b1_.string(), dest_.string()};
        if (!root) return Start(args, env);
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", FXHOST_BIN});
        return StartProgram("/usr/bin/setpriv", args, env, "");
    };
    const fs::path hold = root_ / "hold";
    WriteFile(hold, "");
    // Every copy after the first waits for the hold file to go.
    const pid_t pid = start({{"FXHOST_TEST_HOLD", hold.string()}});
    ASSERT_TRUE(Eventually([&] { return !Tree(b1_).empty(); }));
    const auto first = Tree(b1_);
    for (const auto& e : fs::recursive_directory_iterator(b1_))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms(0555));
    fs::permissions(b1_, fs::perms(0555));
    fs::remove(hold);
    const Result r = Wait(pid);
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("not backed up into " + b1_.string()));
    ExpectAllImported(dest_);
    EXPECT_EQ(Tree(b1_), first);
    ExpectNothingLostBackedUp({b1_});
    for (const auto& [rel, data] : first) EXPECT_FALSE(fs::exists(N8() / rel)) << rel;
    for (const std::string& rel : kN8Import)
        if (!first.count(rel)) EXPECT_TRUE(fs::exists(N8() / rel)) << rel << " deleted without its backup";

    fs::permissions(b1_, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(b1_))
        if (e.is_directory()) fs::permissions(e.path(), fs::perms::all);
    const Result again = Wait(start({}));
    EXPECT_EQ(again.exit, 0) << again.err;
    ExpectAllImported(b1_);
    ExpectMoved();
}

}  // namespace
