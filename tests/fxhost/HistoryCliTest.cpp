// fxhost importing with its history and layout patterns, as a user runs it:
// the built program, a farm of simulated phones, real processes (two at once,
// killed with SIGKILL), and the history file read back through SQLite.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fxhost/base/Digest.h"
#include "FxhostFixture.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

using fxtest::kC3;
using fxtest::kN8;
using fxtest::Lines;
using fxtest::ReadFile;
using fxtest::Result;
using fxtest::Spawn;
using fxtest::Tree;
using fxtest::WriteFile;

void SetTime(const fs::path& p, int64_t unixSeconds) {
    using namespace std::chrono;
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys_seconds{seconds{unixSeconds}}));
}

// One row of the history's files.
struct Row {
    std::string phone, phonePath, digest, destPath;
    friend auto operator<=>(const Row&, const Row&) = default;
};

// The history read by a connection of the test's own, as another process would.
class HistoryReader {
public:
    explicit HistoryReader(const fs::path& file) : file_(file) {}
    std::set<Row> Rows() const {
        std::set<Row> rows;
        for (const auto& r : Query("SELECT phone, phone_path, digest, dest_path FROM files"))
            rows.insert(Row{r[0], r[1], r[2], r[3]});
        return rows;
    }
    std::string Integrity() const {
        std::string text;
        for (const auto& r : Query("PRAGMA integrity_check")) text += r[0];
        return text;
    }
    int64_t Runs() const {
        const auto rows = Query("SELECT COUNT(*) FROM runs");
        return rows.empty() ? -1 : std::stoll(rows[0][0]);
    }

private:
    // A whole answer from one snapshot, or a test failure: a read that meets
    // a writer's lock (or the recovery after a kill) starts again.
    std::vector<std::vector<std::string>> Query(const char* sql) const {
        if (!fs::exists(file_)) return {};
        std::string last;
        for (int attempt = 0; attempt < 3000; ++attempt) {
            sqlite3* db = nullptr;
            int rc = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            std::vector<std::vector<std::string>> rows;
            sqlite3_stmt* s = nullptr;
            if (rc == SQLITE_OK) {
                sqlite3_busy_timeout(db, 30000);
                rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            }
            if (rc == SQLITE_OK) {
                while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                    std::vector<std::string> row;
                    for (int i = 0; i < sqlite3_column_count(s); ++i) {
                        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                        row.emplace_back(t ? t : "");
                    }
                    rows.push_back(std::move(row));
                }
            }
            last = db ? sqlite3_errmsg(db) : "cannot open";
            sqlite3_finalize(s);
            sqlite3_close(db);
            if (rc == SQLITE_DONE) return rows;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "cannot read " << file_ << ": " << last;
        return {};
    }
    fs::path file_;
};

class HistoryCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fxhost-history-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        farm_ = root_ / "farm";
        dest_ = root_ / "dest";
        history_ = root_ / "data" / "fxhost" / "history.sqlite";
        fs::copy(FXHOST_DEMO_SOURCE, farm_, fs::copy_options::recursive);
        fs::create_directories(dest_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // fxhost with its output in files named by `tag`; the user's history is
    // root/data, never the real one; times are shown in UTC.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& tag = "run") {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            const std::string name = v.substr(0, v.find('='));
            if (name == "CONNSIM_FARM" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" || name == "TZ" ||
                name == "FXHOST_TEST_DELAY_MS" || name == "FXHOST_TEST_HOLD_AT" || env.count(name))
                continue;
            vars.push_back(v);
        }
        vars.push_back("CONNSIM_FARM=" + farm_.string());
        if (!env.count("XDG_DATA_HOME")) vars.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        vars.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());  // no config file of the user's
        vars.push_back("TZ=UTC");
        for (const auto& [k, v] : env)
            if (!v.empty()) vars.push_back(k + "=" + v);
        std::vector<std::string> all = {FXHOST_BIN};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = Spawn(std::move(all), std::move(vars), root_ / ("out-" + tag), root_ / ("err-" + tag));
        EXPECT_GT(pid, 0);
        return pid;
    }
    Result Wait(pid_t pid, const std::string& tag = "run") {
        return fxtest::Reap(pid, root_ / ("out-" + tag), root_ / ("err-" + tag));
    }
    Result Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return Wait(Start(args, env));
    }
    json Json(const Result& r) {
        try {
            return json::parse(r.out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out << r.err;
            return json::object();
        }
    }

    // A phone without a device profile, so that every file on it counts.
    fs::path MakePhone(const std::string& folder, const std::string& identifier) {
        const fs::path phone = farm_ / folder;
        WriteFile(phone / "phone.ini", "identifier = " + identifier + "\nname = " + folder + "\nconnection = 16\n");
        return phone;
    }
    fs::path MakePhoneOfFiles(const std::string& folder, const std::string& identifier, int files) {
        const fs::path phone = MakePhone(folder, identifier);
        for (int i = 0; i < files; ++i)
            WriteFile(phone / "C/Images" / ("IMG_" + std::to_string(10000 + i) + ".jpg"),
                      identifier + " picture " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.'));
        return phone;
    }
    std::string Demo(const std::string& rel) const { return ReadFile(fs::path(FXHOST_DEMO_SOURCE) / rel); }

    fs::path root_, farm_, dest_, history_;
};

// Every row names a copy that is in place with the digest the row gives.
void ExpectRowsMatchTheirCopies(const std::set<Row>& rows) {
    for (const Row& r : rows) {
        const auto d = fxhost::DigestFile(r.destPath);
        ASSERT_TRUE(d) << r.destPath;
        EXPECT_EQ(d->Hex(), r.digest) << r.destPath;
    }
}

}  // namespace

TEST_F(HistoryCli, CopiesMovedAwayAreNotImportedAgainAndEachSkipNamesItsFirstImport) {
    Result r = Run({"import", "--device", kN8, dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto first = Tree(dest_);
    ASSERT_EQ(first.size(), 9u);
    // The user files the photos elsewhere and renames them.
    fs::rename(dest_, root_ / "filed");
    fs::create_directories(dest_);

    r = Run({"import", "--device", kN8, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    json j = Json(r);
    EXPECT_EQ(j["copied"], 0);
    EXPECT_EQ(j["skippedFromHistory"], 9);
    for (const json& f : j["files"]) {
        EXPECT_EQ(f["status"], "skipped");
        const std::string phonePath = f["phonePath"];
        std::string rel = phonePath;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        rel.erase(1, 1);  // "C:/Data/..." -> "C/Data/..."
        EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr("imported before on "));
        EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr(" to " + (dest_ / rel).string())) << phonePath;
        EXPECT_EQ(f["importedBefore"]["path"], (dest_ / rel).string());
    }
    EXPECT_TRUE(Tree(dest_).empty());

    // --again imports them anyway, elsewhere; a later skip still names the first import.
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    r = Run({"import", "--device", kN8, "--again", other.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Tree(other), first);
    r = Run({"import", "--device", kN8, dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("skipped C:\\Data\\Images\\IMG_0001.jpg: imported before on "));
    EXPECT_THAT(r.out, HasSubstr(" to " + (dest_ / "C/Data/Images/IMG_0001.jpg").string() + "\n"));
    EXPECT_THAT(r.out, HasSubstr("0 already there, 9 imported before, 0 failed"));

    // --no-history neither reads nor writes it.
    const HistoryReader history(history_);
    const auto rows = history.Rows();
    const fs::path third = root_ / "third";
    fs::create_directories(third);
    r = Run({"import", "--device", kN8, "--no-history", third.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Tree(third), first);
    EXPECT_EQ(history.Rows(), rows);
    EXPECT_EQ(history.Runs(), 2);

    // A changed file on the phone (another size, another time) is new.
    WriteFile(farm_ / "zuvud-n8/C/Data/Images/IMG_0002.jpg", "edited on the phone");
    r = Run({"import", "--device", kN8, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    j = Json(r);
    EXPECT_EQ(j["copied"], 1);
    EXPECT_EQ(ReadFile(dest_ / "C/Data/Images/IMG_0002.jpg"), "edited on the phone");
}

TEST_F(HistoryCli, HistoryListsRunsAndFilesAndForgets) {
    ASSERT_EQ(Run({"import", "--device", kN8, dest_.string()}).exit, 0);
    ASSERT_EQ(Run({"import", "--device", "ZVD-C3-490117", dest_.string()}).exit, 0);

    Result r = Run({"history", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    json j = Json(r);
    EXPECT_EQ(j["history"], history_.string());
    ASSERT_EQ(j["runs"].size(), 2u);
    EXPECT_EQ(j["runs"][0]["phone"], "ZVD-C3-490117");  // newest first
    EXPECT_EQ(j["runs"][0]["files"], 3);
    EXPECT_EQ(j["runs"][1]["files"], 9);
    const int n8Run = j["runs"][1]["run"];

    r = Run({"history", std::to_string(n8Run), "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    j = Json(r);
    ASSERT_EQ(j["files"].size(), 9u);
    for (const json& f : j["files"]) {
        const auto d = fxhost::DigestFile(f["path"].get<std::string>());
        ASSERT_TRUE(d);
        EXPECT_EQ(f["digest"], d->Hex());
    }

    r = Run({"history"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Zuvud N8 (ZVD-N8-358721040012)"));
    EXPECT_THAT(r.out, HasSubstr("run " + std::to_string(n8Run)));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", kN8}, std::vector<std::string>{"--device", kN8, "history"}}) {
        r = Run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("run " + std::to_string(n8Run)));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ZVD-C3")));
    }

    // Forgotten files are imported again.
    r = Run({"history", "--forget", std::to_string(n8Run)});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Forgot 9 files"));
    fs::remove_all(dest_ / "C");
    fs::remove_all(dest_ / "E");
    r = Run({"import", "--device", kN8, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Json(r)["copied"], 9);

    r = Run({"history", "--forget", "ZVD-C3-490117"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Forgot 3 files"));
    for (const std::string& which : {std::string("999"), std::string("ZVD-NOPE")}) {
        r = Run({"history", "--forget", which});
        EXPECT_EQ(r.exit, 1) << which;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
}

// A phone is named in history as --device names it everywhere: by its
// identifier in any case, or by its name; a name two phones had is refused.
TEST_F(HistoryCli, HistoryNamesPhonesAsDeviceDoes) {
    ASSERT_EQ(Run({"import", "--device", kN8, dest_.string()}).exit, 0);
    ASSERT_EQ(Run({"import", "--device", kC3, dest_.string()}).exit, 0);
    const std::vector<std::vector<std::string>> ways = {
        {"history", "Zuvud N8"},
        {"history", "zvd-n8-358721040012"},
        {"--device", "Zuvud N8", "history"},
    };
    for (const std::vector<std::string>& args : ways) {
        SCOPED_TRACE(args[1]);
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Zuvud N8 (ZVD-N8-358721040012)"));
        EXPECT_THAT(r.out, HasSubstr("9 files"));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ZVD-C3")));
    }
    Result r = Run({"history", "--forget", "Zuvud N8"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Forgot 9 files"));
    r = Run({"--json", "history"});
    ASSERT_EQ(Json(r)["runs"].size(), 1u);
    EXPECT_EQ(Json(r)["runs"][0]["phone"], kC3);

    // Another phone that was named Zuvud N8 too: the name says not which.
    const fs::path twin = MakePhone("twin", "ZVD-N8-TWIN");
    WriteFile(twin / "phone.ini", "identifier = ZVD-N8-TWIN\nname = Zuvud N8\nconnection = 16\n");
    WriteFile(twin / "C/Images/a.jpg", "a twin's photo");
    ASSERT_EQ(Run({"import", "--device", kN8, (root_ / "again").string()}).exit, 0);
    ASSERT_EQ(Run({"import", "--device", "ZVD-N8-TWIN", dest_.string()}).exit, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"history", "Zuvud N8"},
                                                 std::vector<std::string>{"history", "--forget", "Zuvud N8"}}) {
        r = Run(args);
        EXPECT_EQ(r.exit, 4) << r.out;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ZVD-N8-TWIN"));
        EXPECT_THAT(r.err, HasSubstr(kN8));
    }
    EXPECT_EQ(Json(Run({"--json", "history"}))["runs"].size(), 3u);
}

TEST_F(HistoryCli, AHistoryThatCannotBeOpenedStopsTheImportWithOneLine) {
    WriteFile(root_ / "notes.sqlite", "my notes; not a database\n");
    WriteFile(root_ / "a-file", "x");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* says;
    } const cases[] = {
        {"not a database", {"--history", (root_ / "notes.sqlite").string()}, {}, "not a database"},
        {"below a file", {"--history", (root_ / "a-file/history.sqlite").string()}, {}, "cannot create its folder"},
        {"no place for it", {}, {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, "cannot find a place for the import history"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (const char* a : {"import", "--device", kN8}) args.push_back(a);
        args.push_back(dest_.string());
        const Result r = Run(args, c.env);
        EXPECT_EQ(r.exit, 1) << c.name;
        EXPECT_EQ(Lines(r.err).size(), 1u) << c.name << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
        EXPECT_TRUE(Tree(dest_).empty()) << c.name;
        EXPECT_FALSE(fs::exists(dest_ / ".fxhost")) << c.name;
    }
    EXPECT_EQ(ReadFile(root_ / "notes.sqlite"), "my notes; not a database\n");
    // --no-history does not touch it.
    const Result r = Run(
        {"--history", (root_ / "notes.sqlite").string(), "import", "--device", kN8, "--no-history", dest_.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Tree(dest_).size(), 9u);
    // A dry run makes no history.
    const fs::path fresh = root_ / "fresh.sqlite";
    EXPECT_EQ(Run({"--history", fresh.string(), "import", "--device", kN8, "-n", dest_.string()}).exit, 0);
    EXPECT_FALSE(fs::exists(fresh));
}

// A history that takes no row (a full disk, a broken database): the files are
// counted as what became of them, the summary names the history as what
// failed, and the exit code still says that something failed.
TEST_F(HistoryCli, AHistoryThatCannotBeWrittenIsNamedAndNoFileIsCountedAsFailed) {
    ASSERT_EQ(Run({"import", "--device", fxtest::kC3, (root_ / "c3").string()}).exit, 0);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(history_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(
            db,
            "CREATE TRIGGER full BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
            nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "lines");
        fs::remove_all(dest_);
        std::vector<std::string> args = {"import", "--device", kN8};
        if (asJson) args.push_back("--json");
        args.push_back(dest_.string());
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_THAT(r.err, HasSubstr("disk is full"));
        EXPECT_EQ(Tree(dest_).size(), 9u);
        if (asJson) {
            const json j = Json(r);
            EXPECT_EQ(j["copied"], 9);
            EXPECT_EQ(j["failed"], 0);
            EXPECT_EQ(j["historyWritten"], false);
        } else {
            EXPECT_THAT(r.out, HasSubstr("Imported 9 files"));
            EXPECT_THAT(r.out, HasSubstr(" 0 failed; the import history could not be written"));
        }
    }
    EXPECT_EQ(HistoryReader(history_).Rows().size(), 3u) << "only the first import's";
}

TEST_F(HistoryCli, TwoImportsOfTwoPhonesShareOneHistory) {
    fs::remove_all(farm_);
    MakePhoneOfFiles("p1", "PHONE-ONE", 600);
    MakePhoneOfFiles("p2", "PHONE-TWO", 600);
    const fs::path d1 = root_ / "d1", d2 = root_ / "d2";
    fs::create_directories(d1);
    fs::create_directories(d2);
    const auto both = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> a1 = {"import", "--device", "PHONE-ONE", "--json"}, a2 = a1;
        a2[2] = "PHONE-TWO";
        a1.insert(a1.end(), extra.begin(), extra.end());
        a2.insert(a2.end(), extra.begin(), extra.end());
        a1.push_back(d1.string());
        a2.push_back(d2.string());
        const pid_t p1 = Start(a1, {}, "one");
        const pid_t p2 = Start(a2, {}, "two");
        return std::make_pair(Wait(p1, "one"), Wait(p2, "two"));
    };
    auto [one, two] = both({});
    ASSERT_EQ(one.exit, 0) << one.err;
    ASSERT_EQ(two.exit, 0) << two.err;
    EXPECT_EQ(Json(one)["copied"], 600);
    EXPECT_EQ(Json(two)["copied"], 600);
    const HistoryReader history(history_);
    EXPECT_EQ(history.Integrity(), "ok");
    const auto rows = history.Rows();
    EXPECT_EQ(rows.size(), 1200u);
    EXPECT_EQ(history.Runs(), 2);
    ExpectRowsMatchTheirCopies(rows);

    // Both again, their copies moved away: everything from the history.
    fs::remove_all(d1 / "C");
    fs::remove_all(d2 / "C");
    std::tie(one, two) = both({});
    ASSERT_EQ(one.exit, 0) << one.err;
    ASSERT_EQ(two.exit, 0) << two.err;
    EXPECT_EQ(Json(one)["skippedFromHistory"], 600);
    EXPECT_EQ(Json(two)["skippedFromHistory"], 600);
    EXPECT_TRUE(Tree(d1).empty());
    EXPECT_EQ(history.Rows(), rows);
}

TEST_F(HistoryCli, KilledDuringABatchLosesNoCommittedRowAndTheRerunFinishes) {
    fs::remove_all(farm_);
    const fs::path phone = MakePhoneOfFiles("p1", "PHONE-ONE", 700);
    const HistoryReader history(history_);
    std::set<Row> seen;
    // Killed twice, each time once a full batch more is committed: wherever
    // the import is then (copying, writing a batch, or held before its 300th
    // copy so that it cannot have finished), what was committed stays.
    for (int round = 0; round < 2; ++round) {
        const pid_t pid = Start({"import", "--device", "PHONE-ONE", dest_.string()}, {{"FXHOST_TEST_HOLD_AT", "300"}});
        std::set<Row> now;
        for (int i = 0; i < 12000 && now.size() < seen.size() + 256; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = history.Rows();
        }
        ::kill(pid, SIGKILL);
        const Result r = Wait(pid);
        ASSERT_GE(now.size(), seen.size() + 256) << "no batch was committed: " << r.err;
        ASSERT_EQ(r.exit, 128 + SIGKILL) << r.out << r.err;
        EXPECT_EQ(history.Integrity(), "ok");
        const auto after = history.Rows();
        for (const Row& row : now) EXPECT_EQ(after.count(row), 1u) << "lost: " << row.phonePath;
        ExpectRowsMatchTheirCopies(after);
        seen = after;
    }
    const Result r = Run({"import", "--device", "PHONE-ONE", "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(history.Integrity(), "ok");
    const auto rows = history.Rows();
    for (const Row& row : seen) EXPECT_EQ(rows.count(row), 1u) << "lost: " << row.phonePath;
    ExpectRowsMatchTheirCopies(rows);
    // Every phone file is in DEST, whole, and nothing else is.
    auto onPhone = Tree(phone);
    onPhone.erase("phone.ini");
    ASSERT_EQ(onPhone.size(), 700u);
    auto got = Tree(dest_);
    // The module's empty write probes, when the kill came between the making
    // of one and its removal: ZYNTempFile, or ZYNxxxx.tmp when an earlier kill
    // left ZYNTempFile. The module never takes over a file of those names.
    for (auto it = got.begin(); it != got.end();) {
        const std::string name = fs::path(it->first).filename().string();
        const bool probe = name == "ZYNTempFile" ||
                           (name.size() == 11 && name.rfind("ZYN", 0) == 0 && name.compare(7, 4, ".tmp") == 0);
        it = probe && it->first.rfind("C/Images/", 0) == 0 && it->second.empty() ? got.erase(it) : std::next(it);
    }
    for (const auto& [rel, data] : got) EXPECT_EQ(onPhone.count(rel), 1u) << "not from the phone: " << rel;
    for (const auto& [rel, data] : onPhone) EXPECT_EQ(got.count(rel) ? got.at(rel) : "(missing)", data) << rel;
    const json j = Json(r);
    EXPECT_EQ(j["skippedFromHistory"].get<size_t>(), seen.size());
    EXPECT_EQ(j["copied"].get<size_t>() + j["skipped"].get<size_t>(), 700u);
}

TEST_F(HistoryCli, LayoutFilesByThePhotosOwnDateNumbersCollisionsAndSkipsTheSameContent) {
    fs::remove_all(farm_);
    const fs::path phone = MakePhone("l1", "LAYOUT-ONE");
    const int64_t may1 = 1714564800;                                                // 2024-05-01 12:00 UTC
    const std::string anna = Demo("zuvud-n8/C/Data/Images/Received/anna.jpg");      // taken 2023-12-31
    const std::string thumb = Demo("zuvud-n8/C/Data/Images/_PAlbTN/IMG_0001.jpg");  // no EXIF
    const std::string voice = Demo("zuvud-c3/C/Sounds/Voice001.wav");
    const std::string memo = Demo("zuvud-n8/C/Data/Sounds/Recordings/Memo_0001.wav");
    const std::string tone = Demo("zuvud-n8/C/Data/Sounds/Digital/ringtone.wav");
    struct File {
        const char* rel;
        const std::string& data;
        int64_t time;
    } const files[] = {
        {"C/Images/a.jpg", anna, may1},
        {"C/Images/b.jpg", thumb, may1 + 86400},
        {"C/Sounds/x/same.wav", voice, may1 + 2 * 86400},
        {"C/Sounds/y/same.wav", voice, may1 + 2 * 86400},
        {"C/Sounds/p/dup.wav", memo, may1 + 3 * 86400},
        {"C/Sounds/q/dup.wav", tone, may1 + 3 * 86400},
    };
    for (const File& f : files) {
        WriteFile(phone / f.rel, f.data);
        SetTime(phone / f.rel, f.time);
    }
    WriteFile(dest_ / "2024/2024-05-02/b.jpg", "a different picture that was there first");
    const std::string pattern = "{year}/{year}-{month}-{day}/{name}";

    // The dry run shows where each file goes, by the phone's file times.
    Result r = Run({"import", "--device", "LAYOUT-ONE", "--layout", pattern, "--dry-run", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("-> 2024/2024-05-02/b (1).jpg"));
    EXPECT_THAT(r.out, HasSubstr("-> 2024/2024-05-04/dup (1).wav"));
    EXPECT_THAT(r.out, HasSubstr("-> 2024/2024-05-01/a.jpg"));
    EXPECT_EQ(Tree(dest_).size(), 1u);

    r = Run({"import", "--device", "LAYOUT-ONE", "--layout", pattern, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto got = Tree(dest_);
    std::set<std::string> names;
    for (const auto& [rel, data] : got) names.insert(rel);
    EXPECT_EQ(names, (std::set<std::string>{"2023/2023-12-31/a.jpg", "2024/2024-05-02/b.jpg",
                                            "2024/2024-05-02/b (1).jpg", "2024/2024-05-03/same.wav",
                                            "2024/2024-05-04/dup.wav", "2024/2024-05-04/dup (1).wav"}));
    EXPECT_EQ(got.at("2023/2023-12-31/a.jpg"), anna);  // the photo's own date, not its file's
    EXPECT_EQ(got.at("2024/2024-05-02/b.jpg"), "a different picture that was there first");
    EXPECT_EQ(got.at("2024/2024-05-02/b (1).jpg"), thumb);
    EXPECT_EQ(got.at("2024/2024-05-03/same.wav"), voice);
    EXPECT_EQ(std::set<std::string>({got.at("2024/2024-05-04/dup.wav"), got.at("2024/2024-05-04/dup (1).wav")}),
              std::set<std::string>({memo, tone}));
    const json j = Json(r);
    EXPECT_EQ(j["copied"], 5);
    EXPECT_EQ(j["skipped"], 1);                               // the same recording twice
    EXPECT_EQ(fs::exists(dest_ / "2024/2024-05-01"), false);  // no folder left by the file time

    // Without the history, a second import finds every copy by its content.
    r = Run({"import", "--device", "LAYOUT-ONE", "--layout", pattern, "--no-history", "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Json(r)["copied"], 0);
    EXPECT_EQ(Json(r)["skipped"], 6);
    EXPECT_EQ(Tree(dest_), got);

    // A pattern that leaves DEST, drops the files' extensions or makes names
    // Windows refuses is refused before anything happens.
    for (const std::string bad :
         {"{year}/../../{name}", "/tmp/{name}", "{year}", "{name}/{year}", "{year}/a*b/{name}", "{year}./{name}"}) {
        r = Run({"import", "--device", "LAYOUT-ONE", "--layout", bad, "--again", dest_.string()});
        EXPECT_EQ(r.exit, 2) << bad;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr("at position "));
    }
    EXPECT_EQ(Tree(dest_), got);
}

TEST_F(HistoryCli, CtrlCWritesTheHistoryOfEveryFileCopiedSoFar) {
    fs::remove_all(farm_);
    MakePhoneOfFiles("p1", "PHONE-ONE", 400);
    const HistoryReader history(history_);
    const pid_t pid = Start({"import", "--device", "PHONE-ONE", dest_.string()}, {{"FXHOST_TEST_HOLD_AT", "300"}});
    for (int i = 0; i < 12000 && history.Rows().size() < 256; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    ASSERT_EQ(r.exit, 130) << r.err;
    const auto rows = history.Rows();
    std::set<std::string> recorded;
    for (const Row& row : rows) recorded.insert(row.destPath);
    const auto copied = Tree(dest_);
    EXPECT_EQ(copied.size(), rows.size());
    for (const auto& [rel, data] : copied) EXPECT_EQ(recorded.count((dest_ / rel).string()), 1u) << rel;
    ExpectRowsMatchTheirCopies(rows);
}

namespace {

// Bytes that differ from file to file, so that no copy can pass for another.
std::string Noise(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (size_t k = 0; k < 8 && i + k < size; ++k) data[i + k] = static_cast<char>(x >> (8 * k));
    }
    return data;
}

// Large enough that fxhost reads the copy back while it copies the next file.
constexpr size_t kLarge = 9u << 20;

// The lines of the transfer logs fxhost kept in DEST: phone path, size, PC path.
struct LogLine {
    std::string phonePath, pcPath;
    uint64_t size;
};
std::vector<LogLine> TransferLogLines(const fs::path& dest) {
    std::vector<LogLine> lines;
    for (const auto& e : fs::directory_iterator(dest / ".fxhost")) {
        if (e.path().extension() != ".log") continue;
        for (const std::string& l : Lines(ReadFile(e.path()))) {
            if (l.empty() || l[0] == '#') continue;
            std::vector<std::string> f;
            std::istringstream in(l);
            for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
            if (f.size() == 4)
                lines.push_back(LogLine{f[2], f[3], std::stoull(f[1])});
            else
                ADD_FAILURE() << "not a log line: " << l;
        }
    }
    return lines;
}

}  // namespace

// Large copies are read back for their digest while the next file is copied.
// Whichever way a file is placed, each keeps its own history row, digest,
// transfer log line and record, in the walk's order; a layout still finds
// the same content by digest; a move still deletes only verified files.
TEST_F(HistoryCli, LargeCopiesKeepTheirOwnRowsDigestsAndLogLines) {
    // The demo phone has a device profile, so the module itself reports each
    // copy to the transfer log, and these sit among its small media.
    const fs::path videos = farm_ / "zuvud-n8/C/Data/Videos";
    WriteFile(videos / "VID_0100.mp4", Noise(kLarge, 1));
    WriteFile(videos / "VID_0101.mp4", Noise(kLarge + 1, 2));
    WriteFile(videos / "VID_0102.mp4", Noise(kLarge + 4096, 3));
    WriteFile(farm_ / "zuvud-n8/E/DCIM/100ZUVUD/VID_0103.3gp", Noise(kLarge + 7, 4));
    auto phoneMedia = [&] {
        std::map<std::string, std::string> media;
        for (const auto& [memory, folder] : {std::pair{"C", "C/Data"}, std::pair{"E", "E/DCIM"}})
            for (const auto& [rel, data] : Tree(farm_ / "zuvud-n8" / folder))
                media[std::string(folder) + "/" + rel] = data;
        return media;
    };
    const auto before = phoneMedia();
    std::set<std::string> expected(fxtest::kN8Import.begin(), fxtest::kN8Import.end());
    for (const char* rel : {"C/Data/Videos/VID_0100.mp4", "C/Data/Videos/VID_0101.mp4", "C/Data/Videos/VID_0102.mp4",
                            "E/DCIM/100ZUVUD/VID_0103.3gp"})
        expected.insert(rel);

    Result r = Run({"import", "--device", kN8, "--json", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto got = Tree(dest_);
    std::set<std::string> names;
    for (const auto& [rel, data] : got) {
        names.insert(rel);
        EXPECT_EQ(data, before.count(rel) ? before.at(rel) : "(not on the phone)") << rel;
    }
    EXPECT_EQ(names, expected);

    const auto rows = HistoryReader(history_).Rows();
    EXPECT_EQ(rows.size(), expected.size());
    ExpectRowsMatchTheirCopies(rows);

    const json j = Json(r);
    std::vector<std::string> order;
    for (const json& f : j["files"]) {
        ASSERT_EQ(f["status"], "copied") << f.dump();
        const auto d = fxhost::DigestFile(f["path"].get<std::string>());
        ASSERT_TRUE(d) << f.dump();
        EXPECT_EQ(f["xxh128"], d->Hex()) << f.dump();
        order.push_back(f["path"].get<std::string>());
    }
    // One log line per copy, each naming its own phone file and size, in the
    // order of the records.
    const auto log = TransferLogLines(dest_);
    ASSERT_EQ(log.size(), order.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].pcPath, order[i]);
        std::string phoneName = log[i].phonePath.substr(log[i].phonePath.rfind('\\') + 1);
        EXPECT_EQ(phoneName, fs::path(log[i].pcPath).filename().string()) << log[i].phonePath;
        EXPECT_EQ(log[i].size, fs::file_size(log[i].pcPath)) << log[i].pcPath;
    }

    // By a layout without the history, twice: the second import finds every
    // copy by its digest, large ones too.
    const fs::path byDate = root_ / "by-date";
    const std::string pattern = "{year}/{name}";
    for (int round = 0; round < 2; ++round) {
        r = Run({"import", "--device", kN8, "--layout", pattern, "--no-history", "--json", byDate.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Json(r)["copied"], round == 0 ? expected.size() : 0u) << round;
        EXPECT_EQ(Json(r)["skipped"], round == 0 ? 0u : expected.size()) << round;
    }
    EXPECT_EQ(Tree(byDate).size(), expected.size());

    // A move: each phone file goes only once its copy is proven, large ones too.
    const fs::path moved = root_ / "moved";
    r = Run({"import", "--device", kN8, "--delete-after", "--no-history", "--json", moved.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Json(r)["deleted"], expected.size()) << r.out;
    const auto movedTree = Tree(moved);
    for (const std::string& rel : expected) {
        EXPECT_EQ(movedTree.count(rel) ? movedTree.at(rel) : "(missing)", before.at(rel)) << rel;
        EXPECT_FALSE(fs::exists(farm_ / "zuvud-n8" / rel)) << rel;
    }
}

// Killed while a large copy is read back and the next one waits: no row
// without its copy, no complete-looking partial, and the rerun finishes.
TEST_F(HistoryCli, KilledWhileALargeCopyIsReadBackLeavesNoRowWithoutItsCopy) {
    fs::remove_all(farm_);
    const fs::path phone = MakePhone("big", "PHONE-BIG");
    WriteFile(phone / "C/Videos/VID_0.mp4", Noise(kLarge, 10));
    WriteFile(phone / "C/Videos/VID_1.mp4", "small");
    WriteFile(phone / "C/Videos/VID_2.mp4", Noise(kLarge, 12));
    const fs::path hold = root_ / "hold";
    WriteFile(hold, "");
    const HistoryReader history(history_);
    // Every copy after the first waits while the hold file is there.
    const pid_t pid = Start({"import", "--device", "PHONE-BIG", dest_.string()}, {{"FXHOST_TEST_HOLD", hold.string()}});
    // Whole under its partial name, in the folder where copies are made, or already placed.
    const auto firstCopyWhole = [&] {
        std::error_code ec;
        for (const fs::path& folder : {dest_ / ".fxhost/partial", dest_ / "C/Videos"})
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                const std::string name = e.path().filename().string();
                if ((name.rfind(".fx", 0) == 0 || name == "VID_0.mp4") && fs::file_size(e.path(), ec) == kLarge)
                    return true;
            }
        return false;
    };
    bool seen = false;
    for (int i = 0; i < 60000 && !(seen = firstCopyWhole()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    Result r = Wait(pid);
    ASSERT_TRUE(seen) << "the first copy never appeared: " << r.err;
    ASSERT_EQ(r.exit, 128 + SIGKILL) << r.out << r.err;
    EXPECT_EQ(history.Integrity(), history.Rows().empty() && !fs::exists(history_) ? "" : "ok");
    ExpectRowsMatchTheirCopies(history.Rows());
    for (const auto& [rel, data] : Tree(dest_)) {
        if (fs::path(rel).filename().string().rfind(".fx", 0) == 0) continue;  // a partial: the rerun's to remove
        EXPECT_EQ(data, ReadFile(phone / rel)) << rel;
    }

    fs::remove(hold);
    r = Run({"import", "--device", "PHONE-BIG", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    auto onPhone = Tree(phone);
    onPhone.erase("phone.ini");
    EXPECT_EQ(Tree(dest_), onPhone);
    const auto rows = history.Rows();
    EXPECT_EQ(rows.size(), 3u);
    ExpectRowsMatchTheirCopies(rows);
}

// A fault in the copy that follows a large one, while the large one is read
// back: the large copy is placed and remembered all the same, the faulty
// file leaves nothing behind, and the import ends as the fault says.
TEST_F(HistoryCli, AFaultInTheNextCopyStillPlacesTheLargeCopyBeforeIt) {
    struct Case {
        const char* what;
        const char* fault;  // the second copy from the phone is VID_1's
        int exit;
        std::set<std::string> inDest;
    } const cases[] = {
        {"the phone pulled out", "vanish,318,2", 6, {"C/Videos/VID_0.mp4"}},
        {"the next file unreadable", "fail,318,2,0x80000006", 3, {"C/Videos/VID_0.mp4", "C/Videos/VID_2.mp4"}},
    };
    fs::remove_all(farm_);
    const fs::path phone = MakePhone("big", "PHONE-BIG");
    WriteFile(phone / "C/Videos/VID_0.mp4", Noise(kLarge, 20));
    WriteFile(phone / "C/Videos/VID_1.mp4", Noise(kLarge, 21));
    WriteFile(phone / "C/Videos/VID_2.mp4", "small");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "data");
        const fs::path dest = root_ / "dest-fault";
        fs::remove_all(dest);
        const Result r = Run({"import", "--device", "PHONE-BIG", dest.string()}, {{"CONNSIM_FAULTS", c.fault}});
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        std::set<std::string> names;
        for (const auto& [rel, data] : Tree(dest)) {
            names.insert(rel);
            EXPECT_EQ(data, ReadFile(phone / rel)) << rel;
        }
        EXPECT_EQ(names, c.inDest);
        const auto rows = HistoryReader(history_).Rows();
        std::set<std::string> remembered;
        for (const Row& row : rows) remembered.insert(fs::path(row.destPath).lexically_relative(dest).generic_string());
        EXPECT_EQ(remembered, c.inDest);
        ExpectRowsMatchTheirCopies(rows);
    }
}

// A move after a plain import: a file imported before goes from the phone
// only once the copy the history recorded is still at its path with the
// recorded digest and a second read of the phone file has that digest;
// otherwise it stays, its line says why, and --again imports it anew.
TEST_F(HistoryCli, AMoveAfterAnImportDeletesWhatTheRecordedCopyProves) {
    fs::remove_all(farm_);
    const fs::path phone = MakePhone("p1", "PHONE-ONE");
    struct Case {
        const char* name;
        std::function<void(const fs::path& copy, const fs::path& onPhone)> change;
        bool deleted;
        const char* why;
    } const cases[] = {
        {"as-it-was.jpg", [](const fs::path&, const fs::path&) {}, true, ""},
        {"copy-gone.jpg", [](const fs::path& copy, const fs::path&) { fs::remove(copy); }, false, "is gone"},
        {"copy-edited.jpg", [](const fs::path& copy, const fs::path&) { WriteFile(copy, "edited on the PC!"); }, false,
         "has other content now"},
        // The same size and time, other bytes: only the second read shows it.
        {"phone-changed.jpg",
         [](const fs::path&, const fs::path& onPhone) {
             const auto time = fs::last_write_time(onPhone);
             WriteFile(onPhone, std::string(fs::file_size(onPhone), 'x'));
             fs::last_write_time(onPhone, time);
         },
         false, "other content than its copy from an earlier import"},
    };
    for (const Case& c : cases) WriteFile(phone / "C/Images" / c.name, std::string("a picture ") + c.name);
    Result r = Run({"import", "--device", "PHONE-ONE", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const Case& c : cases) c.change(dest_ / "C/Images" / c.name, phone / "C/Images" / c.name);
    const auto phoneBefore = Tree(phone);

    const fs::path moved = root_ / "moved";
    r = Run({"import", "--device", "PHONE-ONE", "--delete-after", "--json", moved.string()});
    EXPECT_EQ(r.exit, 3) << r.err;
    const json j = Json(r);
    EXPECT_EQ(j["skippedFromHistory"], 4);
    EXPECT_EQ(j["deleted"], 1);
    EXPECT_EQ(j["kept"], 3);
    EXPECT_TRUE(Tree(moved).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path onPhone = phone / "C/Images" / c.name;
        EXPECT_EQ(!fs::exists(onPhone), c.deleted);
        if (c.deleted) {
            EXPECT_EQ(ReadFile(dest_ / "C/Images" / c.name), phoneBefore.at(std::string("C/Images/") + c.name));
        }
        for (const json& f : j["files"]) {
            if (f["phonePath"] != std::string("C:\\Images\\") + c.name) continue;
            EXPECT_EQ(f["status"], c.deleted ? "skipped" : "kept");
            EXPECT_EQ(f["deleted"], c.deleted);
            if (!c.deleted) {
                EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr(c.why));
                EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr("--again imports it anew"));
            }
        }
    }

    // As the lines say: --again imports them anew, and the move deletes them then.
    const fs::path again = root_ / "again";
    r = Run({"import", "--device", "PHONE-ONE", "--delete-after", "--again", again.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Tree(phone / "C").empty());
    for (const Case& c : cases) {
        if (c.deleted) continue;
        EXPECT_EQ(ReadFile(again / "C/Images" / c.name), phoneBefore.at(std::string("C/Images/") + c.name)) << c.name;
    }
}
