// The import history as a unit: where it lives, what it keeps, its batches,
// and the files it must refuse.
#include <sqlite3.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "fxhost/history/History.h"
#include "fxhost/import/HistoryWriter.h"

using namespace fxhost;
namespace fs = std::filesystem;

// These tests drive the import history through its public calls and check what it leaves on disk
// with separate SQLite connections. One test works on a table of invented environments, while the
// rest share a fixture that gives each test its own temporary folder. The usual path is to open a
// history, start a run, add files and finish the run, then close it, reopen it and read the rows
// back by run or by file key. Some rows wait in memory until a batch is full or the run finishes,
// so what another connection can see depends on that order. The last tests start from files made
// with plain SQL or plain text, to check migration and refusal.
TEST(HistoryLocation, FollowsEachSystemsConventions) {
    using Env = std::map<std::string, std::string>;
    // Each case holds its whole environment, so a variable left out counts as unset. A base that
    // already ends in a separator gets no second one: "/home/ann/.data/" gives
    // "/home/ann/.data/fxhost/history.sqlite". A relative base is passed over for the next choice,
    // and "C:relative" counts as relative because it names a drive but no root.
    struct Case {
        bool windows;
        Env env;
        const char* expected;  // "" when there is no place
    } const cases[] = {
        {false, {{"XDG_DATA_HOME", "/home/ann/.data"}, {"HOME", "/home/ann"}}, "/home/ann/.data/fxhost/history.sqlite"},
        {false, {{"XDG_DATA_HOME", "/home/ann/.data/"}}, "/home/ann/.data/fxhost/history.sqlite"},
        {false, {{"HOME", "/home/ann"}}, "/home/ann/.local/share/fxhost/history.sqlite"},
        // A relative XDG_DATA_HOME is ignored.
        {false, {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/fxhost/history.sqlite"},
        {false, {{"HOME", "relative"}}, ""},
        {false, {}, ""},
        {false, {{"LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local"}}, ""},
        {true,
         {{"LOCALAPPDATA", "C:\\Users\\Zoë\\AppData\\Local"}},
         "C:\\Users\\Zoë\\AppData\\Local\\fxhost\\history.sqlite"},
        {true, {{"LOCALAPPDATA", "D:/Profiles/ann/Local\\"}}, "D:/Profiles/ann/Local\\fxhost\\history.sqlite"},
        {true, {{"LOCALAPPDATA", "\\\\server\\profiles\\ann"}}, "\\\\server\\profiles\\ann\\fxhost\\history.sqlite"},
        {true,
         {{"LOCALAPPDATA", "AppData"}, {"USERPROFILE", "C:\\Users\\Ann"}},
         "C:\\Users\\Ann\\AppData\\Local\\fxhost\\history.sqlite"},
        {true, {{"USERPROFILE", "C:\\Users\\Ann"}}, "C:\\Users\\Ann\\AppData\\Local\\fxhost\\history.sqlite"},
        {true, {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/x"}}, ""},
        {true, {{"LOCALAPPDATA", "C:relative"}}, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        // The system is passed as a flag and the variables through a callback, so both sets of
        // rules run on any machine and the real environment has no influence.
        const std::string got = HistoryLocation(
            c.windows,
            [&](const char* name) -> std::optional<std::string> {
                auto it = c.env.find(name);
                if (it == c.env.end()) return std::nullopt;
                return it->second;
            },
            why);
        EXPECT_EQ(got, c.expected);
        // When no place is found, the caller must also get a reason it can show.
        if (got.empty()) {
            EXPECT_FALSE(why.empty());
        }
    }
}

namespace {

// Gives each test a private folder and ways to look at the database without going through History.
// Its helpers are public so that the plain lambdas in the refusal test can call them on a fixture
// passed to them.
class HistoryFileTest : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fxhost-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The "sub" folder is deliberately not created here, so a test that opens a new history
        // also checks that Open makes the missing folder.
        file_ = dir_ / "sub" / "history.sqlite";
    }
    void TearDown() override {
        // With an error code, remove_all reports trouble without throwing, so a failed cleanup
        // can't fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A failed open is recorded here with its message, but the null pointer is still returned.
    // Callers therefore need their own ASSERT_TRUE before using it.
    std::unique_ptr<History> Open(bool create = true) {
        std::string error;
        auto h = History::Open(file_, create, error);
        EXPECT_TRUE(h) << error;
        return h;
    }
    static HistoryFile File(const std::string& phone, const std::string& path, uint32_t size = 100) {
        HistoryFile f;
        f.phone = phone;
        f.phonePath = path;
        f.size = size;
        f.modified = 133574688600000000ULL;
        // The low half of the digest is the size, so files of different sizes get different
        // digests and a mixed-up row shows. A size of 1007 gives a low half of 1007.
        f.digest = Digest128{0x0123456789abcdefULL, static_cast<uint64_t>(size)};
        f.destPath = "/photos/" + path;
        f.imported = 1766000000;
        return f;
    }
    // Runs SQL on the file through a connection of its own.
    std::string Text(const char* sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        std::string text;
        // The text belongs to the statement, so it is copied into the string before the statement
        // is finalized. A query that fails or has no row leaves the result empty.
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        // The statement must be finalized before this, since sqlite3_close refuses to close a
        // connection that still has one.
        sqlite3_close(db);
        return text;
    }
    // Being a second connection, it counts only what has been committed, even while a History is
    // open on the same file. A failed query gives -1, which no count can equal.
    int64_t Count(const char* sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        // SQLite creates a missing file but not a missing folder, so the folder has to come first.
        fs::create_directories(file_.parent_path());
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        // The message is allocated by SQLite and stays null on success, so it is checked before
        // printing and freed only afterwards.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }
    fs::path dir_, file_;
};

}  // namespace

// A file imported in several runs (--again, or into several folders) is
// named by its first import, whatever order the rows are read in.
TEST_F(HistoryFileTest, AFileImportedMoreThanOnceIsKnownByItsFirstImport) {
    std::string error;
    {
        auto h = Open();
        ASSERT_TRUE(h);
        const char* dests[] = {"/first", "/second", "/third"};
        // All three runs add the same two paths with the same size and time, so six rows share two
        // keys. Import times are a day apart: 1766000000, 1766086400 and 1766172800.
        for (size_t run = 0; run < 3; ++run) {
            h->StartRun("P1", "Phone One", dests[run]);
            for (const char* p : {"C:\\a.jpg", "C:\\b.jpg"}) {
                HistoryFile f = File("P1", p);
                f.destPath = std::string(dests[run]) + "/" + p;
                f.imported = 1766000000 + static_cast<int64_t>(run) * 86400;
                ASSERT_TRUE(h->Add(f, error)) << error;
            }
            ASSERT_TRUE(h->FinishRun(error)) << error;
        }
    }
    auto h = Open(false);
    ASSERT_TRUE(h);
    History::Index index;
    ASSERT_TRUE(h->Load("P1", index, error)) << error;
    // Load folds the six rows into one entry per key, and the checks below want the values from
    // the first run.
    ASSERT_EQ(index.size(), 2u);
    for (const char* p : {"C:\\a.jpg", "C:\\b.jpg"}) {
        const auto it = index.find(History::Key(p, 100, 133574688600000000ULL));
        ASSERT_NE(it, index.end()) << p;
        EXPECT_EQ(it->second.destPath, std::string("/first/") + p);
        EXPECT_EQ(it->second.imported, 1766000000);
    }
}

TEST_F(HistoryFileTest, KeepsRunsAndFilesAndFindsThemByPathSizeAndTime) {
    {
        auto h = Open();
        ASSERT_TRUE(h);
        // The schema version is already visible to another connection before any run has started,
        // so Open itself commits it.
        EXPECT_EQ(Count("PRAGMA user_version"), History::kSchemaVersion);
        h->StartRun("P1", "Phone One", "/photos");
        std::string error;
        for (const char* p : {"C:\\a.jpg", "C:\\b.jpg", "E:\\c.jpg"})
            ASSERT_TRUE(h->Add(File("P1", p), error)) << error;
        ASSERT_TRUE(h->FinishRun(error)) << error;
        // A run that copied nothing leaves no trace.
        h->StartRun("P1", "Phone One", "/photos");
        ASSERT_TRUE(h->FinishRun(error)) << error;
    }
    auto h = Open(false);
    ASSERT_TRUE(h);
    std::string error;
    History::Index index;
    ASSERT_TRUE(h->Load("P1", index, error)) << error;
    EXPECT_EQ(index.size(), 3u);
    const auto it = index.find(History::Key("C:\\b.jpg", 100, 133574688600000000ULL));
    ASSERT_NE(it, index.end());
    EXPECT_EQ(it->second.destPath, "/photos/C:\\b.jpg");
    EXPECT_EQ(index.count(History::Key("C:\\b.jpg", 101, 133574688600000000ULL)), 0u);  // another size
    EXPECT_EQ(index.count(History::Key("C:\\b.jpg", 100, 133574688620000000ULL)), 0u);  // another time
    History::Index other;
    // A phone with no history is a successful load with an empty result, not an error.
    ASSERT_TRUE(h->Load("P2", other, error));
    EXPECT_TRUE(other.empty());

    std::vector<HistoryRun> runs;
    ASSERT_TRUE(h->Runs("", runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].files, 3);
    // Totals come from the run's files: three of 100 bytes each. A single run in the list also
    // shows that the empty run was not stored.
    EXPECT_EQ(runs[0].bytes, 300);
    EXPECT_EQ(runs[0].phoneName, "Phone One");
    EXPECT_NE(runs[0].finished, 0);
    std::vector<HistoryFile> files;
    ASSERT_TRUE(h->Files(runs[0].id, files, error));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].phonePath, "E:\\c.jpg");
    EXPECT_EQ(files[2].digest, (Digest128{0x0123456789abcdefULL, 100}));
}

// Batches of files that fill several statements and end in a part of one,
// read back whole, in their order, each row with its own values, and each
// file found in the plan's table, which grows as it is read, by its path,
// size and time alone.
// Written straight, or by an import's writer that hands a batch at a time to
// a thread of its own: every row, in its order, each found again.
TEST_F(HistoryFileTest, ManyFilesAreKeptInTheirOrderAndEachIsFound) {
    constexpr int kFiles = 1000;
    const auto path = [](int i) { return "C:\\DCIM\\IMG_" + std::to_string(i) + ".jpg"; };
    // Both passes write to the same database. The phone differs, so each pass can ask for its own
    // runs and find exactly one.
    for (const bool viaWriter : {false, true}) {
        SCOPED_TRACE(viaWriter ? "through the writer" : "straight");
        const std::string phone = viaWriter ? "P2" : "P1";
        {
            auto h = Open();
            ASSERT_TRUE(h);
            h->StartRun(phone, "Phone", "/photos");
            std::string error;
            // Declared after the history it points to, so it is destroyed first. In the straight
            // pass nothing is added to it and Drain has nothing to hand over.
            fxhost::HistoryWriter writer(h.get());
            for (int i = 0; i < kFiles; ++i) {
                HistoryFile f = File(phone, path(i), 1000 + i);
                ASSERT_TRUE(viaWriter ? writer.Add(std::move(f), error) : h->Add(std::move(f), error)) << error;
            }
            // Drain has to come before FinishRun, because files the writer still holds would
            // otherwise not be in the run when it is closed.
            ASSERT_TRUE(writer.Drain(error)) << error;
            ASSERT_TRUE(h->FinishRun(error)) << error;
        }
        auto h = Open(false);
        ASSERT_TRUE(h);
        std::string error;
        std::vector<HistoryRun> runs;
        ASSERT_TRUE(h->Runs(phone, runs, error)) << error;
        ASSERT_EQ(runs.size(), 1u);
        std::vector<HistoryFile> files;
        ASSERT_TRUE(h->Files(runs[0].id, files, error)) << error;
        ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i) {
            // The added file was moved away, so the expected one is built again from the same
            // arguments.
            const HistoryFile expected = File(phone, path(i), 1000 + i);
            EXPECT_EQ(files[i].phonePath, expected.phonePath);
            EXPECT_EQ(files[i].size, expected.size);
            EXPECT_EQ(files[i].digest, expected.digest);
            EXPECT_EQ(files[i].destPath, expected.destPath);
        }
        History::Known known;
        ASSERT_TRUE(h->Load(phone, known, error)) << error;
        EXPECT_EQ(known.Size(), static_cast<size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i) {
            const History::Known::Row* row = known.Find(path(i), 1000 + i, 133574688600000000ULL);
            ASSERT_NE(row, nullptr) << path(i);
            const History::Previous p = known.Get(*row);
            EXPECT_EQ(p.destPath, "/photos/" + path(i));
            EXPECT_EQ(p.digest, File(phone, path(i), 1000 + i).digest);
            // Except for the last file, this is the size of the next one: for file 5 it asks for
            // 1006, which file 6 has. A match on size and time without the path would be caught
            // here.
            EXPECT_EQ(known.Find(path(i), 1001 + i, 133574688600000000ULL), nullptr);  // another size
        }
        // One past the end: the files run from IMG_0 with size 1000 to IMG_999 with size 1999.
        EXPECT_EQ(known.Find("C:\\DCIM\\IMG_1000.jpg", 2000, 133574688600000000ULL), nullptr);
    }
}

TEST_F(HistoryFileTest, ABatchIsCommittedWholeAndOthersSeeOnlyCommittedBatches) {
    auto h = Open();
    ASSERT_TRUE(h);
    h->StartRun("P1", "Phone One", "/photos");
    std::string error;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(h->Add(File("P1", "C:\\" + std::to_string(i) + ".jpg"), error)) << error;
    // A full batch was written by Add itself; the rest waits. Whatever the
    // batches were, together they are every file, each batch whole.
    const int64_t committed = Count("SELECT COUNT(*) FROM files");
    EXPECT_GE(committed, 256 - 1);
    // Pending counts the files added but not yet written. If 256 are committed, 44 must be
    // waiting; a file lost or counted twice breaks the sum.
    EXPECT_EQ(committed + static_cast<int64_t>(h->Pending()), 300);
    ASSERT_TRUE(h->FinishRun(error)) << error;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM files"), 300);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM runs WHERE finished IS NOT NULL"), 1);
}

TEST_F(HistoryFileTest, ForgetsARunOrAPhone) {
    auto h = Open();
    ASSERT_TRUE(h);
    std::string error;
    // P1 gets two runs with the same two files, so forgetting one of them must leave the other's
    // rows alone. That makes three runs and six files.
    for (const char* phone : {"P1", "P2", "P1"}) {
        h->StartRun(phone, phone, "/photos");
        ASSERT_TRUE(h->Add(File(phone, std::string("C:\\") + phone + ".jpg"), error));
        ASSERT_TRUE(h->Add(File(phone, std::string("C:\\") + phone + "b.jpg"), error));
        ASSERT_TRUE(h->FinishRun(error));
    }
    std::vector<HistoryRun> runs;
    ASSERT_TRUE(h->Runs("P1", runs, error));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_GT(runs[0].id, runs[1].id);  // newest first
    int64_t removed = 0;
    ASSERT_TRUE(h->ForgetRun(runs[0].id, removed, error)) << error;
    EXPECT_EQ(removed, 2);
    // The run is already gone, so forgetting it again is an error rather than a success that
    // removed nothing.
    EXPECT_FALSE(h->ForgetRun(runs[0].id, removed, error));
    EXPECT_NE(error.find("no run"), std::string::npos) << error;
    ASSERT_TRUE(h->ForgetPhone("P2", removed, error)) << error;
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(h->ForgetPhone("P3", removed, error));
    // Six files less two for the run and two for P2 leave the two of P1's older run.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM files"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM runs"), 1);
}

TEST_F(HistoryFileTest, AFirstVersionFileIsMigratedWithEveryFileKept) {
    // Version 1: one table of files, no runs.
    Exec(
        "CREATE TABLE imports(phone TEXT NOT NULL, phone_path TEXT NOT NULL, size INTEGER NOT NULL,"
        " modified INTEGER NOT NULL, digest TEXT NOT NULL, dest_path TEXT NOT NULL, imported INTEGER NOT NULL);"
        "INSERT INTO imports VALUES('P1', 'C:\\a.jpg', 10, 133574688600000000, '0123456789abcdef0000000000000001',"
        " '/photos/a.jpg', 1700000000);"
        "INSERT INTO imports VALUES('P1', 'C:\\b.jpg', 20, 133574688600000000, '0123456789abcdef0000000000000002',"
        " '/photos/b.jpg', 1700000500);"
        "INSERT INTO imports VALUES('P2', 'E:\\c.jpg', 30, 133574688600000000, '0123456789abcdef0000000000000003',"
        " '/photos/c.jpg', 1700001000);"
        "PRAGMA user_version=1;");
    // Opening is enough to migrate, even when creating a file isn't allowed, because the file is
    // already there.
    auto h = Open(false);
    ASSERT_TRUE(h);
    EXPECT_EQ(Count("PRAGMA user_version"), History::kSchemaVersion);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'imports'"), 0);
    std::string error;
    History::Index index;
    ASSERT_TRUE(h->Load("P1", index, error)) << error;
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at(History::Key("C:\\b.jpg", 20, 133574688600000000ULL)).destPath, "/photos/b.jpg");
    std::vector<HistoryRun> runs;
    ASSERT_TRUE(h->Runs("", runs, error));
    ASSERT_EQ(runs.size(), 2u);  // one per phone
    for (const HistoryRun& r : runs) {
        if (r.phone == "P1") {
            EXPECT_EQ(r.files, 2);
            // The old rows had no runs, so the made-up run spans their import times: P1's earliest
            // is its start and its latest is its finish.
            EXPECT_EQ(r.started, 1700000000);
            EXPECT_EQ(r.finished, 1700000500);
        }
    }
    std::vector<HistoryFile> files;
    // The first run listed is P2's, with its single file. The digest must come through the move
    // from text unchanged.
    ASSERT_TRUE(h->Files(runs[0].id, files, error));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].digest.Hex(), "0123456789abcdef0000000000000003");
    // New runs go on from there.
    h->StartRun("P2", "Phone Two", "/photos");
    ASSERT_TRUE(h->Add(File("P2", "E:\\d.jpg"), error));
    ASSERT_TRUE(h->FinishRun(error)) << error;
    // Three migrated files and the new one, so adding a run to a migrated database keeps the old
    // rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM files"), 4);
    // Closes the history before the integrity check reads the file.
    h.reset();
    EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");
}

TEST_F(HistoryFileTest, RefusesWhatIsNoHistoryOfOursWithOneLine) {
    struct Case {
        const char* name;
        // Sets up the obstacle at the history's path. It gets the fixture as an argument because
        // the table's lambdas capture nothing.
        std::function<void(HistoryFileTest&)> make;
        const char* says;
    } const cases[] = {
        {"not a database",
         [](HistoryFileTest& t) {
             fs::create_directories(t.file_.parent_path());
             std::ofstream(t.file_) << "these are my holiday notes, not a database at all\n";
         },
         "not a database"},
        {"a newer schema", [](HistoryFileTest& t) { t.Exec("CREATE TABLE future(x); PRAGMA user_version=7;"); },
         "newer fxhost"},
        {"another program's database", [](HistoryFileTest& t) { t.Exec("CREATE TABLE contacts(name TEXT);"); },
         "something else"},
        {"a folder", [](HistoryFileTest& t) { fs::create_directories(t.file_); }, "folder"},
        {"under a file", [](HistoryFileTest& t) { std::ofstream(t.dir_ / "sub") << "x"; }, "cannot"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Each case needs an empty place, or SQL would run on what the previous case left. "sub"
        // may be a folder or, after the last case, a plain file, and remove_all handles both.
        fs::remove_all(file_.parent_path(), ec);
        c.make(*this);
        // Stays empty when there is no regular file at the path, as in the last two cases, so the
        // comparison at the end also catches a file that Open put there.
        const std::string before = fs::is_regular_file(file_) ? std::to_string(fs::file_size(file_)) : "";
        std::string error;
        // Creating is allowed here, so the refusal must come from what is found at the path and
        // not from a missing file.
        EXPECT_FALSE(History::Open(file_, true, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The message has to name the full path as well as the reason, so the user can tell which
        // file was refused.
        EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
        // Nothing of theirs was changed.
        EXPECT_EQ(fs::is_regular_file(file_) ? std::to_string(fs::file_size(file_)) : "", before) << c.name;
    }
}
