// The import history: one SQLite file per user that remembers every file
// fxhost imported (phone, phone path, listed size and time, the copy's digest,
// where it went and when), so that a file imported once is not imported again
// even after its copy was moved or renamed on the PC.
//
// Threads: a History belongs to the thread that opened it (fxhost's main
// thread). Several processes may share one file: it is in WAL mode, writes
// take the lock up front and wait up to a busy timeout, and each batch of
// files is one transaction, so a process killed at any point leaves every
// batch it committed and nothing of the one it was writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fxhost/base/Digest.h"

struct sqlite3;

namespace fxhost {

// Where the history lives unless --history names a file: on Windows
// %LOCALAPPDATA%\fxhost\history.sqlite, elsewhere
// $XDG_DATA_HOME/fxhost/history.sqlite with ~/.local/share in place of an
// unset or relative XDG_DATA_HOME. `env` reads a variable (nullopt when
// unset). Empty and the reason when no such place can be named.
std::string HistoryLocation(bool windows, const std::function<std::optional<std::string>(const char*)>& env,
                            std::string& why);
// The same for this system and its environment.
std::filesystem::path DefaultHistoryFile(std::string& why);

// False when fxhost was built without SQLite.
bool HistoryAvailable();

struct HistoryFile {
    int64_t run = 0;
    std::string phone;      // the phone's identifier
    std::string phonePath;  // "C:\Data\Images\IMG_0001.jpg"
    uint32_t size = 0;      // as listed
    uint64_t modified = 0;  // as listed: 100 ns since 1601, UTC
    Digest128 digest;       // of the copy
    std::string destPath;   // where the copy went (UTF-8)
    int64_t imported = 0;   // seconds since 1970
};

struct HistoryRun {
    int64_t id = 0;
    std::string phone, phoneName, dest;
    int64_t started = 0, finished = 0;  // seconds since 1970; finished 0 while running or killed
    int64_t files = 0;
    int64_t bytes = 0;
};

class History {
public:
    // The version this fxhost writes. Version 1 kept the files without runs.
    static constexpr int kSchemaVersion = 2;

    // Opens (with `create`, creates) the history and brings its schema up to
    // date; null and one line when it cannot.
    static std::unique_ptr<History> Open(const std::filesystem::path& file, bool create, std::string& error);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    const std::filesystem::path& File() const { return file_; }

    // What the history knows of one phone, keyed by Key(): for the plan's
    // look-ups, read in one query.
    struct Previous {
        int64_t imported = 0;
        std::string destPath;
        int64_t id = 0;                   // its row: the lowest is the first import
        std::optional<Digest128> digest;  // of the copy; none when the row's is unreadable
    };
    using Index = std::unordered_map<std::string, Previous>;
    static std::string Key(std::string_view phonePath, uint32_t size, uint64_t modified);
    bool Load(const std::string& phone, Index& index, std::string& error);

    // The same rows, kept compact for an import's plan: every text in one
    // block, a fixed row per file and an open-addressed table of row numbers,
    // so that a phone of many files costs a few allocations to read and none
    // to look up.
    class Known {
    public:
        struct Row {
            uint64_t modified = 0;
            int64_t imported = 0;
            int64_t id = 0;
            size_t pathAt = 0, destAt = 0;  // in the block
            uint32_t pathSize = 0, destSize = 0;
            uint32_t size = 0;
            bool hasDigest = false;
            Digest128 digest;
        };
        // The first import of the file, or null; valid while this lives.
        const Row* Find(std::string_view phonePath, uint32_t size, uint64_t modified) const;
        Previous Get(const Row& row) const;
        std::string_view DestPath(const Row& row) const {
            return std::string_view(text_).substr(row.destAt, row.destSize);
        }
        size_t Size() const { return rows_.size(); }
        // Keeps the row of the lowest id for each file.
        void Add(std::string_view phonePath, uint32_t size, uint64_t modified, int64_t imported,
                 std::string_view destPath, int64_t id, std::string_view digestHex);

    private:
        friend class History;
        std::string_view PathOf(const Row& row) const {
            return std::string_view(text_).substr(row.pathAt, row.pathSize);
        }
        static size_t Hash(std::string_view phonePath, uint32_t size, uint64_t modified);
        size_t Slot(std::string_view phonePath, uint32_t size, uint64_t modified) const;
        void Grow();
        std::string text_;
        std::vector<Row> rows_;
        std::vector<uint32_t> slots_;  // a row's number + 1; 0 is free
    };
    bool Load(const std::string& phone, Known& known, std::string& error);

    // Files of a run are kept until Flush writes them in one transaction,
    // which Add does by itself once a batch is full or old enough. The run
    // itself is written with its first batch, so a run that copies nothing
    // leaves no trace.
    void StartRun(const std::string& phone, const std::string& phoneName, const std::string& dest);
    bool Add(HistoryFile file, std::string& error);
    bool Flush(std::string& error);
    // Flushes and marks the run finished.
    bool FinishRun(std::string& error);
    size_t Pending() const { return pending_.size(); }

    // Runs, newest first; of one phone when `phone` is not empty.
    bool Runs(const std::string& phone, std::vector<HistoryRun>& runs, std::string& error);
    bool Files(int64_t run, std::vector<HistoryFile>& files, std::string& error);
    // Removes a run, or every run of a phone, with their files; `removed`
    // counts the files.
    bool ForgetRun(int64_t run, int64_t& removed, std::string& error);
    bool ForgetPhone(const std::string& phone, int64_t& removed, std::string& error);

private:
    History() = default;
    bool Prepare(std::string& error);
    bool Migrate(std::string& error);
    bool Exec(const char* sql, std::string& error);
    bool InsertFiles();
    // Runs `work` in one write transaction: committed when it answers true,
    // rolled back otherwise, `error` then saying why.
    bool InTransaction(const std::function<bool()>& work, std::string& error);
    std::string Error(const char* what) const;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::string runPhone_, runPhoneName_, runDest_;
    int64_t runStarted_ = 0;
    int64_t run_ = 0;  // 0 until the first batch wrote the run
    bool runOpen_ = false;
    bool runWritten_ = false;  // the run's row is committed
    bool failed_ = false;      // a batch failed; the rest waits for FinishRun
    std::vector<HistoryFile> pending_;
    std::chrono::steady_clock::time_point batchStart_{};
};

}  // namespace fxhost
