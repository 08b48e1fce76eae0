// The transfer log: one line per file copied off the phone, written in DEST
// and handed to the phone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "fxhost/phone/Ref.h"

namespace fxhost {

// Writes one line per file copied off the phone. The module reports a copy
// before the host has moved the file to its final name, so a report waits
// until the host confirms it with Commit.
class TransferLog final : public HostObject<ITransferLog> {
public:
    // file empty: a log that records nothing (for listings).
    static Ref<TransferLog> Create(std::filesystem::path file);
    FxResult FXAPI OpenLog(const FxChar* deviceId, const FxChar* second) override;
    FxResult FXAPI RecordTransfer(const FxChar* phonePath, const FxChar* pcPath, uint32_t size,
                                  const FILETIME* modified) override;

    void Discard() { pending_.reset(); }
    // The module's report of one copy, held out of the log while the next
    // copy is made (whose report the module gives meanwhile), and put back
    // before that copy is committed or discarded.
    struct Pending {
        std::string phonePath;
        uint32_t size;
        FILETIME modified;
    };
    std::optional<Pending> Take() { return std::exchange(pending_, std::nullopt); }
    void PutBack(std::optional<Pending> pending) { pending_ = std::move(pending); }
    // For phones that take no log: the host records the copy itself.
    void Record(const std::string& deviceId, const std::string& phonePath, uint32_t size, const FILETIME& modified);
    // The pending report, with the file's final name.
    void Commit(const std::filesystem::path& finalPath);
    // A committed copy taken out again: the log, written as it goes, says so
    // on a comment line of its own.
    void Withdraw(const std::filesystem::path& finalPath);
    size_t Count() const { return count_; }
    const std::filesystem::path& File() const { return file_; }
    // Closes the file; false and a reason when it could not be written, and
    // then no half-written log is left.
    bool Close(std::string& error);

private:
    explicit TransferLog(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::string deviceId_;
    std::optional<Pending> pending_;
    std::ofstream out_;
    std::string line_;  // the line being written, kept for the next
    size_t count_ = 0;
    bool failed_ = false;
};

}  // namespace fxhost
