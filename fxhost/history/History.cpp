/*
 * Remembers in an SQLite database which phone files were imported, grouped into runs, and answers
 * from memory whether a file was imported before. Open checks the file and brings its schema up to
 * date through Prepare and Migrate; Load then fills a Known table with one phone's files. For
 * writing, StartRun notes the run, Add gathers files in pending_, Flush commits them as a batch,
 * and FinishRun or the destructor writes the rest. The run's id in run_ and the pending files
 * carry over between these calls, so one run is open at a time. Without SQLite, stubs take the
 * place of the database part.
 */
#include "fxhost/history/History.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <system_error>

#if defined(FXHOST_HISTORY)
#include <sqlite3.h>
#endif

#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

std::string History::Key(std::string_view phonePath, uint32_t size, uint64_t modified) {
    // Made twice a file (the load and the look-up), and only ever compared in
    // memory: the numbers' bytes first, at a fixed length, then the path.
    char numbers[sizeof size + sizeof modified];
    // Bytes in the machine's own order, which is fine for a key that is not stored. The numbers
    // take 12 bytes (4 and 8), so the path needs no separator and different files cannot share a
    // key.
    std::memcpy(numbers, &size, sizeof size);
    std::memcpy(numbers + sizeof size, &modified, sizeof modified);
    std::string key;
    key.reserve(sizeof numbers + phonePath.size());
    key.append(numbers, sizeof numbers);
    key += phonePath;
    return key;
}

// Only picks where a search starts; equality is decided in Slot by comparing all three values.
size_t History::Known::Hash(std::string_view phonePath, uint32_t size, uint64_t modified) {
    size_t h = std::hash<std::string_view>()(phonePath);
    // The numbers folded in as boost's hash_combine does.
    for (const uint64_t v : {uint64_t{size}, modified})
        h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// The slot of the file's row, or the free slot where it would go.
size_t History::Known::Slot(std::string_view phonePath, uint32_t size, uint64_t modified) const {
    // The mask works because the slot count is a power of two: 64 at first, then doubled. With 64
    // slots a hash of 130 starts at slot 2 (130 & 63) and moves on to 3, 4 and so forth, wrapping
    // from 63 to 0. The loop has no end of its own: it relies on a free slot, which Add
    // guarantees, and must not run on an empty slots_.
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(phonePath, size, modified) & mask;; i = (i + 1) & mask) {
        // A slot holds the row's index plus one, so that 0 can mean free.
        if (slots_[i] == 0) return i;
        const Row& r = rows_[slots_[i] - 1];
        if (r.size == size && r.modified == modified && PathOf(r) == phonePath) return i;
    }
}

// Doubles the slots and enters every row anew, because a row's slot depends on the mask. The rows
// and their text stay where they are.
void History::Known::Grow() {
    std::vector<uint32_t> old(std::max<size_t>(64, slots_.size() * 2), 0);
    old.swap(slots_);
    for (size_t n = 0; n < rows_.size(); ++n) {
        const Row& r = rows_[n];
        slots_[Slot(PathOf(r), r.size, r.modified)] = static_cast<uint32_t>(n + 1);
    }
}

const History::Known::Row* History::Known::Find(std::string_view phonePath, uint32_t size, uint64_t modified) const {
    // Before the first Add there may be no slots at all, and Slot cannot search an empty table.
    if (rows_.empty()) return nullptr;
    const uint32_t n = slots_[Slot(phonePath, size, modified)];
    // The pointer goes into rows_, so a later Add may invalidate it.
    return n ? &rows_[n - 1] : nullptr;
}

// Copies the destination out of text_, so the result does not depend on this table living on.
History::Previous History::Known::Get(const Row& row) const {
    Previous p{row.imported, std::string(DestPath(row)), row.id, std::nullopt};
    if (row.hasDigest) p.digest = row.digest;
    return p;
}

void History::Known::Add(std::string_view phonePath, uint32_t size, uint64_t modified, int64_t imported,
                         std::string_view destPath, int64_t id, std::string_view digestHex) {
    // At most half full, so that a miss ends soon.
    if (2 * (rows_.size() + 1) > slots_.size()) Grow();
    // Looked up after Grow, which changes the slots. With 64 slots the 32nd file still fits (64 >
    // 64 is false), while the 33rd (66 > 64) first doubles them to 128.
    const size_t slot = Slot(phonePath, size, modified);
    Row row;
    row.modified = modified;
    row.imported = imported;
    row.id = id;
    row.size = size;
    // Text that is no digest is not an error: the row is kept without one, and Get then returns an
    // empty digest.
    const std::optional<Digest128> digest = Digest128::FromHex(digestHex);
    row.hasDigest = digest.has_value();
    if (digest) row.digest = *digest;
    // The same file was recorded more than once. The row with the lowest id wins, whatever order
    // they come in: after id 9, id 4 replaces it and id 12 is ignored.
    if (slots_[slot] != 0) {
        Row& there = rows_[slots_[slot] - 1];
        if (id >= there.id) return;
        // The path is already in text_ and is shared; only the new destination is appended, and
        // the replaced one's bytes stay behind unused. Rows hold offsets rather than pointers
        // because text_ moves as it grows.
        row.pathAt = there.pathAt;
        row.pathSize = there.pathSize;
        row.destAt = text_.size();
        row.destSize = static_cast<uint32_t>(destPath.size());
        text_ += destPath;
        there = row;
        return;
    }
    row.pathAt = text_.size();
    row.pathSize = static_cast<uint32_t>(phonePath.size());
    text_ += phonePath;
    row.destAt = text_.size();
    row.destSize = static_cast<uint32_t>(destPath.size());
    text_ += destPath;
    rows_.push_back(row);
    // The size after push_back is the new row's index plus one, as the slots expect.
    slots_[slot] = static_cast<uint32_t>(rows_.size());
}

#if defined(FXHOST_HISTORY)

namespace {

// A batch is written when it holds this many files or is this old, whichever
// comes first: few transactions on a fast import, little to redo after a kill.
constexpr size_t kBatchFiles = 256;
// The age is looked at only when Add is called, so the last files of a pause wait for the next
// file or for FinishRun.
constexpr auto kBatchAge = std::chrono::seconds(1);
// How long a writer waits for another process's transaction.
constexpr int kBusyMs = 30000;

// Has no IF NOT EXISTS: it is run only by Migrate, under the write lock, when these tables are not
// there yet.
const char* const kSchemaTables =
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, phone TEXT NOT NULL, phone_name TEXT NOT NULL DEFAULT '',"
    " dest TEXT NOT NULL DEFAULT '', started INTEGER NOT NULL, finished INTEGER);"
    "CREATE TABLE files(id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs(id),"
    " phone TEXT NOT NULL, phone_path TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL,"
    " digest TEXT NOT NULL, dest_path TEXT NOT NULL, imported INTEGER NOT NULL);";
// Kept apart from the tables so that a migration can copy its rows first and build the indexes
// once. The first serves Load, the second the listing and deletion by run.
const char* const kSchemaIndexes =
    "CREATE INDEX files_by_phone ON files(phone, phone_path, size, modified);"
    "CREATE INDEX files_by_run ON files(run);";

// Version 1 kept one table, imports(phone, phone_path, size, modified,
// digest, dest_path, imported), without runs. Its files become one run per
// phone, dated by their first and last import.
const char* const kFromVersion1 =
    "INSERT INTO runs(phone, started, finished) SELECT phone, MIN(imported), MAX(imported) FROM imports GROUP BY phone;"
    "INSERT INTO files(run, phone, phone_path, size, modified, digest, dest_path, imported)"
    " SELECT r.id, i.phone, i.phone_path, i.size, i.modified, i.digest, i.dest_path, i.imported"
    " FROM imports i JOIN runs r ON r.phone = i.phone ORDER BY i.rowid;"
    "DROP TABLE imports;";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Files are inserted this many to a statement: each statement's step costs
// SQLite about as much as the rows it inserts.
constexpr size_t kRowsPerInsert = 32;
// Must agree with the column list and the question marks in InsertFilesSql and with the binds in
// InsertFiles.
constexpr int kFileColumns = 8;

// Parameters are numbered across the rows: with two rows, the first takes 1 to 8 and the second 9
// to 16. `rows` must be at least 1.
std::string InsertFilesSql(size_t rows) {
    std::string sql = "INSERT INTO files(run, phone, phone_path, size, modified, digest, dest_path, imported) VALUES";
    for (size_t r = 0; r < rows; ++r) sql += r ? ",(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?)";
    return sql;
}

// Owns one prepared statement and finalizes it at the end of its scope; a copy would finalize it
// twice, hence no copying. Check Ok() before binding or stepping.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK && stmt_; }
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary may be passed.
    void Bind(int i, const std::string& text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // The text must stay as it is until the statement is stepped.
    void BindStatic(int i, std::string_view text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(stmt_); }
    // For the next step with every parameter bound again.
    void Rewind() { sqlite3_reset(stmt_); }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) const { return std::string(View(col)); }
    // Valid until the next step.
    std::string_view View(int col) const {
        // The text is asked for before its length, since that call may convert the value and so
        // change the byte count. NULL comes back as an empty view.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return t ? std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

}  // namespace

bool HistoryAvailable() { return true; }

// Reports the connection's most recent failure, so call it before any other statement, a ROLLBACK
// included, replaces that message.
std::string History::Error(const char* what) const {
    return std::string(what) + " the import history " + PathToUtf8(file_) + ": " + sqlite3_errmsg(db_);
}

bool History::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = "cannot use the import history " + PathToUtf8(file_) + ": " + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

// Runs `work` as a whole or not at all. IMMEDIATE takes the write lock at the start, so what
// `work` reads stays true until the commit. `work` must not begin a transaction of its own, and
// may return false without a message: SQLite's is then filled in.
bool History::InTransaction(const std::function<bool()>& work, std::string& error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    if (work() && Exec("COMMIT", error)) return true;
    if (error.empty()) error = Error("cannot write to");
    // Also after a failed commit, which leaves the transaction open.
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
}

// Returns null with `error` set on failure. Each early return destroys `h`, whose destructor
// closes the handle, which SQLite can give out even when opening failed.
std::unique_ptr<History> History::Open(const fs::path& file, bool create, std::string& error) {
    std::unique_ptr<History> h(new History());
    h->file_ = file;
    const std::string where = PathToUtf8(file);
    std::error_code ec;
    if (create && file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            error = "cannot open the import history " + where + ": cannot create its folder: " + ec.message();
            return nullptr;
        }
    }
    if (fs::is_directory(file, ec)) {
        error = "cannot open the import history " + where + ": it is a folder";
        return nullptr;
    }
    // Without `create` a missing file is an error and is not made. NOMUTEX leaves out SQLite's own
    // locking, so one connection must not be used by two threads at once.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(where.c_str(), &h->db_, flags, nullptr) != SQLITE_OK) {
        error = h->db_ ? h->Error("cannot open") : "cannot open the import history " + where + ": out of memory";
        return nullptr;
    }
    sqlite3_extended_result_codes(h->db_, 1);
    sqlite3_busy_timeout(h->db_, kBusyMs);
    // Two processes that open a new history at once can meet in a way SQLite
    // answers "busy" without waiting (a lock upgrade that would deadlock):
    // then try again, for as long as a write would wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
    for (;;) {
        error.clear();
        if (h->Prepare(error)) return h;
        // Extended codes were switched on above; the low byte is the basic code.
        // SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
        const int code = sqlite3_errcode(h->db_) & 0xFF;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Steps may be repeated after a busy answer, so Open can call this again on the same connection.
bool History::Prepare(std::string& error) {
    const std::string where = PathToUtf8(file_);
    // Whether this is a database at all, and one of ours, is found out by
    // reading alone: a file that is not ours is left as it was.
    {
        Statement v(db_, "PRAGMA user_version");
        if (!v.Ok() || v.Step() != SQLITE_ROW) {
            error = Error("cannot open");
            return false;
        }
        const int64_t version = v.Int(0);
        Statement t(db_, "SELECT COUNT(*) FROM sqlite_master");
        if (!t.Ok() || t.Step() != SQLITE_ROW) {
            error = Error("cannot open");
            return false;
        }
        // A new or empty file also has version 0, but no tables; version 0 with tables belongs to
        // another program.
        if (version == 0 && t.Int(0) != 0) {
            error = "cannot open the import history " + where + ": it is a database of something else";
            return false;
        }
        if (version > kSchemaVersion) {
            error = "cannot open the import history " + where + ": it was written by a newer fxhost (schema " +
                    std::to_string(version) + "; this one knows up to " + std::to_string(kSchemaVersion) + ")";
            return false;
        }
    }
    {
        // The statements above are finalized by the end of their block, because SQLite does not
        // change the journal mode while another one is still reading.
        Statement s(db_, "PRAGMA journal_mode=WAL");
        const int rc = s.Ok() ? s.Step() : SQLITE_ERROR;
        // When SQLite cannot switch, it may answer with the mode that stays in force instead of an
        // error, so the answer itself is compared.
        if (rc != SQLITE_ROW || AsciiLower(s.Text(0)) != "wal") {
            error = rc == SQLITE_ROW ? "cannot open the import history " + where + ": it cannot be put in WAL mode"
                                     : Error("cannot open");
            return false;
        }
    }
    // NORMAL: in WAL mode a committed batch survives the process being
    // killed at any point; a power cut may take the last batches, whose files
    // the next import then finds in DEST. Syncing every batch (FULL) would cost
    // a disk flush each.
    if (!Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", error)) return false;
    return Migrate(error);
}

// Closes a run still open, but drops its error; a caller that wants to know must call FinishRun
// first.
History::~History() {
    if (db_) {
        std::string ignored;
        if (runOpen_) FinishRun(ignored);
        sqlite3_close_v2(db_);
    }
}

bool History::Migrate(std::string& error) {
    const auto version = [&](int& v) {
        Statement s(db_, "PRAGMA user_version");
        if (!s.Ok() || s.Step() != SQLITE_ROW) {
            error = Error("cannot read");
            return false;
        }
        v = static_cast<int>(s.Int(0));
        return true;
    };
    int v = 0;
    if (!version(v)) return false;
    // An up-to-date history is recognized by reading alone and needs no write lock.
    if (v == kSchemaVersion) return true;
    // Another process may be making or migrating it right now: decide under the lock.
    return InTransaction(
        [&] {
            // Read again, as the first answer may be stale. If two processes both saw 0, the
            // second finds the finished schema here and creates nothing.
            if (!version(v)) return false;
            if (v == 0) {
                Statement s(db_, "SELECT COUNT(*) FROM sqlite_master");
                if (!s.Ok() || s.Step() != SQLITE_ROW) return false;
                if (s.Int(0) != 0) {
                    error =
                        "cannot open the import history " + PathToUtf8(file_) + ": it is a database of something else";
                    return false;
                }
                if (!Exec(kSchemaTables, error) || !Exec(kSchemaIndexes, error)) return false;
            } else if (v == 1) {
                // The old rows are copied after the new tables exist and before the indexes are
                // built.
                if (!Exec(kSchemaTables, error) || !Exec(kFromVersion1, error) || !Exec(kSchemaIndexes, error))
                    return false;
            } else if (v != kSchemaVersion) {
                error = "cannot open the import history " + PathToUtf8(file_) +
                        ": it was written by a newer fxhost (schema " + std::to_string(v) + "; this one knows up to " +
                        std::to_string(kSchemaVersion) + ")";
                return false;
            }
            // Set in the same transaction as the tables, so a kill leaves either the old schema
            // with its old number or the new one with its new number.
            return Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error);
        },
        error);
}

bool History::Load(const std::string& phone, Index& index, std::string& error) {
    Known known;
    if (!Load(phone, known, error)) return false;
    for (size_t n = 0; n < known.Size(); ++n) {
        const Known::Row& r = known.rows_[n];
        // An entry already in `index` is kept, not overwritten. Repeated imports of a file were
        // already reduced to the first one by Known.
        index.try_emplace(Key(known.PathOf(r), r.size, r.modified), known.Get(r));
    }
    return true;
}

bool History::Load(const std::string& phone, Known& known, std::string& error) {
    // In the index's order, not sorted by id: the first import of a file,
    // the one a skip names, is found by its id instead.
    Statement s(db_, "SELECT phone_path, size, modified, imported, dest_path, id, digest FROM files WHERE phone = ?1");
    if (!s.Ok()) {
        error = Error("cannot read");
        return false;
    }
    s.Bind(1, phone);
    int rc;
    // The views are valid only until the next step; Known::Add copies their text before that. On
    // an error the rows read so far remain in `known`.
    while ((rc = s.Step()) == SQLITE_ROW)
        known.Add(s.View(0), static_cast<uint32_t>(s.Int(1)), static_cast<uint64_t>(s.Int(2)), s.Int(3), s.View(4),
                  s.Int(5), s.View(6));
    if (rc != SQLITE_DONE) {
        error = Error("cannot read");
        return false;
    }
    return true;
}

// Writes nothing yet: the run's row is made by the first Flush that has files, so a run that
// imports nothing leaves no trace. Finish an earlier run first, since its pending files are
// dropped here.
void History::StartRun(const std::string& phone, const std::string& phoneName, const std::string& dest) {
    runPhone_ = phone;
    runPhoneName_ = phoneName;
    runDest_ = dest;
    runStarted_ = Now();
    run_ = 0;
    runOpen_ = true;
    pending_.clear();
    failed_ = false;
}

// Writes at the 256th waiting file, or when a file arrives a second or more after the first of its
// batch. After a failed write, files only gather and true is returned, so the error is reported
// once.
bool History::Add(HistoryFile file, std::string& error) {
    if (pending_.empty()) batchStart_ = std::chrono::steady_clock::now();
    pending_.push_back(std::move(file));
    if (failed_) return true;  // said once; FinishRun tries a last time
    if (pending_.size() < kBatchFiles && std::chrono::steady_clock::now() - batchStart_ < kBatchAge) return true;
    return Flush(error);
}

// Commits the pending files in one transaction, together with the run's row if it has none yet. On
// failure the files stay pending for another try.
bool History::Flush(std::string& error) {
    if (pending_.empty()) return true;
    const auto fail = [&](const char* what) {
        error = Error(what);
        std::string ignored;
        Exec("ROLLBACK", ignored);
        // The run's row was inserted in the transaction just rolled back, so its id is void and
        // the next Flush must insert it again.
        if (run_ != 0 && !runWritten_) run_ = 0;
        failed_ = true;
        return false;
    };
    if (!Exec("BEGIN IMMEDIATE", error)) {
        failed_ = true;
        return false;
    }
    runWritten_ = run_ != 0;
    if (run_ == 0) {
        Statement r(db_, "INSERT INTO runs(phone, phone_name, dest, started) VALUES(?1, ?2, ?3, ?4)");
        if (!r.Ok()) return fail("cannot write to");
        r.Bind(1, runPhone_);
        r.Bind(2, runPhoneName_);
        r.Bind(3, runDest_);
        r.Bind(4, runStarted_);
        if (r.Step() != SQLITE_DONE) return fail("cannot write to");
        // Read before the files go in, because each insert changes the last row id.
        run_ = sqlite3_last_insert_rowid(db_);
    }
    if (!InsertFiles()) return fail("cannot write to");
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot write to");
    runWritten_ = true;
    // Cleared only after the commit, so a failed batch loses nothing.
    pending_.clear();
    failed_ = false;
    return true;
}

// The pending files into the open transaction, in their order.
bool History::InsertFiles() {
    // Rounds down to full statements: 70 files give 64, sent as two steps of 32, and the other 6
    // go in a statement of their own.
    const size_t whole = pending_.size() / kRowsPerInsert * kRowsPerInsert;
    // Keeps the digest texts alive until the step, as BindStatic does not copy. It is sized
    // beforehand so that no string moves while bound.
    std::vector<std::string> hex(std::min(pending_.size(), kRowsPerInsert));
    // [from, to) in statements of `rows` files each.
    const auto insert = [&](size_t from, size_t to, size_t rows) {
        Statement s(db_, InsertFilesSql(rows).c_str());
        if (!s.Ok()) return false;
        for (size_t at = from; at < to; at += rows) {
            for (size_t r = 0; r < rows; ++r) {
                const HistoryFile& f = pending_[at + r];
                // The second row (r = 1) starts at 8, so its run is parameter 9.
                const int c = static_cast<int>(r) * kFileColumns;
                hex[r] = f.digest.Hex();
                s.Bind(c + 1, run_);
                s.BindStatic(c + 2, f.phone);
                s.BindStatic(c + 3, f.phonePath);
                s.Bind(c + 4, static_cast<int64_t>(f.size));
                s.Bind(c + 5, static_cast<int64_t>(f.modified));
                s.BindStatic(c + 6, hex[r]);
                s.BindStatic(c + 7, f.destPath);
                s.Bind(c + 8, f.imported);
            }
            if (s.Step() != SQLITE_DONE) return false;
            s.Rewind();
        }
        return true;
    };
    const size_t all = pending_.size();
    return (whole == 0 || insert(0, whole, kRowsPerInsert)) && (whole == all || insert(whole, all, all - whole));
}

// Tries the pending files a last time, even after a failed batch. Whatever the result, the run is
// then closed and its files dropped, so a second call does nothing and returns true.
bool History::FinishRun(std::string& error) {
    if (!runOpen_) return true;
    failed_ = false;
    bool ok = Flush(error);
    // run_ is still 0 when the run had no files, and there is no row to date. If the process dies
    // before this update, `finished` stays NULL and Runs reports 0.
    if (ok && run_ != 0) {
        Statement s(db_, "UPDATE runs SET finished = ?1 WHERE id = ?2");
        ok = s.Ok();
        if (ok) {
            s.Bind(1, Now());
            s.Bind(2, run_);
            ok = s.Step() == SQLITE_DONE;
        }
        if (!ok) error = Error("cannot write to");
    }
    runOpen_ = false;
    run_ = 0;
    pending_.clear();
    return ok;
}

// Appends the runs, newest first; an empty `phone` selects all. COUNT(f.run) skips NULLs, so a run
// without files shows 0 where COUNT(*) would show 1. A photo of 5 MB recorded at two destinations
// counts as one file and 5 MB.
bool History::Runs(const std::string& phone, std::vector<HistoryRun>& runs, std::string& error) {
    Statement s(db_,
                "SELECT r.id, r.phone, r.phone_name, r.dest, r.started, COALESCE(r.finished, 0),"
                // A file with copies in backups too counts once.
                " COUNT(f.run), COALESCE(SUM(f.size), 0) FROM runs r LEFT JOIN"
                " (SELECT run, size FROM files GROUP BY run, phone, phone_path, size, modified) f ON f.run = r.id"
                " WHERE ?1 = '' OR r.phone = ?1 GROUP BY r.id ORDER BY r.id DESC");
    if (!s.Ok()) {
        error = Error("cannot read");
        return false;
    }
    s.Bind(1, phone);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        runs.push_back(HistoryRun{s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), s.Int(5), s.Int(6), s.Int(7)});
    if (rc != SQLITE_DONE) {
        error = Error("cannot read");
        return false;
    }
    return true;
}

// Appends every row in the order it was added, so unlike in Runs a file with several copies comes
// several times.
bool History::Files(int64_t run, std::vector<HistoryFile>& files, std::string& error) {
    Statement s(db_,
                "SELECT run, phone, phone_path, size, modified, digest, dest_path, imported FROM files"
                " WHERE run = ?1 ORDER BY id");
    if (!s.Ok()) {
        error = Error("cannot read");
        return false;
    }
    s.Bind(1, run);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        HistoryFile f;
        f.run = s.Int(0);
        f.phone = s.Text(1);
        f.phonePath = s.Text(2);
        f.size = static_cast<uint32_t>(s.Int(3));
        f.modified = static_cast<uint64_t>(s.Int(4));
        // A digest that cannot be read becomes a default one instead of failing the listing.
        f.digest = Digest128::FromHex(s.Text(5)).value_or(Digest128{});
        f.destPath = s.Text(6);
        f.imported = s.Int(7);
        files.push_back(std::move(f));
    }
    if (rc != SQLITE_DONE) {
        error = Error("cannot read");
        return false;
    }
    return true;
}

namespace {

// Deletes the files before their runs, as the foreign key forbids removing a run that files still
// refer to. It belongs inside InTransaction, so that both deletions happen or neither.
bool Forget(sqlite3* db, const char* filesSql, const char* runsSql, const std::function<void(Statement&)>& bind,
            int64_t& removed, bool& found) {
    Statement f(db, filesSql);
    Statement r(db, runsSql);
    if (!f.Ok() || !r.Ok()) return false;
    bind(f);
    bind(r);
    if (f.Step() != SQLITE_DONE) return false;
    // sqlite3_changes tells of the latest statement only, so it is read before the second
    // deletion.
    removed = sqlite3_changes(db);
    if (r.Step() != SQLITE_DONE) return false;
    found = sqlite3_changes(db) > 0;
    return true;
}

}  // namespace

// An unknown run is no database error: the transaction commits without deleting anything, and
// false is returned with a message saying so.
bool History::ForgetRun(int64_t run, int64_t& removed, std::string& error) {
    bool found = false;
    if (!InTransaction(
            [&] {
                return Forget(
                    db_, "DELETE FROM files WHERE run = ?1", "DELETE FROM runs WHERE id = ?1",
                    [&](Statement& s) { s.Bind(1, run); }, removed, found);
            },
            error))
        return false;
    if (!found) error = "the import history " + PathToUtf8(file_) + " has no run " + std::to_string(run);
    return found;
}

bool History::ForgetPhone(const std::string& phone, int64_t& removed, std::string& error) {
    bool found = false;
    if (!InTransaction(
            [&] {
                return Forget(
                    db_, "DELETE FROM files WHERE phone = ?1", "DELETE FROM runs WHERE phone = ?1",
                    [&](Statement& s) { s.Bind(1, phone); }, removed, found);
            },
            error))
        return false;
    // Either a run or a file is enough for success, so forgetting a phone whose runs hold no files
    // works too, with `removed` at 0.
    if (!found && removed == 0)
        error = "the import history " + PathToUtf8(file_) + " has nothing of the phone " + phone;
    return found || removed > 0;
}

#else  // built without SQLite

bool HistoryAvailable() { return false; }

// Hands out no object, so the methods below are there only to let callers build unchanged.
std::unique_ptr<History> History::Open(const fs::path&, bool, std::string& error) {
    error = "this fxhost was built without the import history (no SQLite); use --no-history";
    return nullptr;
}
History::~History() = default;
bool History::Load(const std::string&, Index&, std::string&) { return false; }
bool History::Load(const std::string&, Known&, std::string&) { return false; }
void History::StartRun(const std::string&, const std::string&, const std::string&) {}
bool History::Add(HistoryFile, std::string&) { return false; }
bool History::Flush(std::string&) { return false; }
bool History::FinishRun(std::string&) { return false; }
bool History::Runs(const std::string&, std::vector<HistoryRun>&, std::string&) { return false; }
bool History::Files(int64_t, std::vector<HistoryFile>&, std::string&) { return false; }
bool History::ForgetRun(int64_t, int64_t&, std::string&) { return false; }
bool History::ForgetPhone(const std::string&, int64_t&, std::string&) { return false; }

#endif

}  // namespace fxhost
