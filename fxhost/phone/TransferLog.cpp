/*
 * Holds at most one reported copy and turns it into a tab-separated line once Commit brings the
 * final path. Reports come through RecordTransfer or Record, each replacing the one before. The
 * file is opened, and its header written, by the first Commit that has a report to log. A failure
 * sticks: nothing more is written after it, and Close tells of it.
 */
#include "fxhost/phone/TransferLog.h"

#include <chrono>

#include "fxhost/base/Text.h"
#include "fxhost/base/Time.h"

namespace fxhost {

namespace fs = std::filesystem;

Ref<TransferLog> TransferLog::Create(fs::path file) { return Ref<TransferLog>(new TransferLog(std::move(file))); }

FxResult FXAPI TransferLog::OpenLog(const FxChar* deviceId, const FxChar* /*second*/) {
    if (deviceId) deviceId_ = ToUtf8(FxStringView(deviceId));
    return FX_OK;
}

FxResult FXAPI TransferLog::RecordTransfer(const FxChar* phonePath, const FxChar* /*pcPath*/, uint32_t size,
                                           const FILETIME* modified) {
    Pending p{phonePath ? ToUtf8(FxStringView(phonePath)) : std::string(), size, modified ? *modified : FILETIME{}};
    pending_ = std::move(p);
    return FX_OK;
}

void TransferLog::Record(const std::string& deviceId, const std::string& phonePath, uint32_t size,
                         const FILETIME& modified) {
    // An identifier that OpenLog gave stands. It goes into the header, which is written once, so
    // it has to be known before the first Commit.
    if (deviceId_.empty()) deviceId_ = deviceId;
    pending_ = Pending{phonePath, size, modified};
}

void TransferLog::Commit(const fs::path& finalPath) {
    if (!pending_ || file_.empty()) {
        pending_.reset();
        return;
    }
    // failed_ keeps a log that could not be opened from being tried again at every commit.
    if (!out_.is_open() && !failed_) {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        out_.open(file_, std::ios::out | std::ios::trunc);
        if (!out_) {
            failed_ = true;
        } else {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            FILETIME t{};
            // Whole seconds since 1970 become FILETIME ticks, are moved to FILETIME's own epoch
            // and then split into its two 32-bit halves.
            const uint64_t ticks =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) *
                    kFileTimeTicksPerSecond +
                kFileTimeEpochTicks;
            t.dwLowDateTime = static_cast<uint32_t>(ticks);
            t.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
            out_ << "# fxhost transfer log\n# device: " << deviceId_ << "\n# written: " << FormatUtcIso(t)
                 << "\n# phone file modified (UTC)\tsize\tphone path\tPC path\n";
        }
    }
    if (out_.is_open() && !failed_) {
        // One line made in a kept buffer and written at once: the stream's
        // operators cost more than the text.
        line_.clear();
        line_ += FormatUtcIso(pending_->modified);
        line_ += '\t';
        line_ += std::to_string(pending_->size);
        line_ += '\t';
        line_ += pending_->phonePath;
        line_ += '\t';
        line_ += PathToUtf8(finalPath);
        line_ += '\n';
        out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
        if (!out_) failed_ = true;
        ++count_;
    }
    pending_.reset();
}

void TransferLog::Withdraw(const fs::path& finalPath) {
    if (!out_.is_open() || failed_) return;
    out_ << "# withdrawn, the phone file changed during its copy: " << PathToUtf8(finalPath) << '\n';
    if (!out_) failed_ = true;
}

bool TransferLog::Close(std::string& error) {
    // A log that was never opened counts as written, unless opening it was tried and failed.
    if (!out_.is_open()) {
        if (failed_) error = "cannot write the transfer log " + PathToUtf8(file_);
        return !failed_;
    }
    out_.flush();
    // The flush comes first so that an error in the buffered text shows here. Closing can fail
    // too, hence the second look at the stream below.
    const bool written = !failed_ && static_cast<bool>(out_);
    out_.close();
    if (!written || !out_) {
        error = "cannot write the transfer log " + PathToUtf8(file_);
        std::error_code ec;
        fs::remove(file_, ec);
        return false;
    }
    return true;
}

}  // namespace fxhost
