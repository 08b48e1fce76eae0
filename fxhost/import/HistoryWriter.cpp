#include "fxhost/import/HistoryWriter.h"

#include <system_error>

namespace fxhost {

namespace {

// The history's own batch, so that each hand-over is one transaction.
constexpr size_t kBatchFiles = 256;
constexpr auto kBatchAge = std::chrono::seconds(1);

}  // namespace

HistoryWriter::~HistoryWriter() {
    if (worker_.joinable()) worker_.join();
}

void HistoryWriter::Write(History* history, std::vector<HistoryFile> batch, std::string& error) {
    std::string e;
    for (HistoryFile& f : batch)
        if (!history->Add(std::move(f), e) && error.empty()) error = e;
    if (!history->Flush(e) && error.empty()) error = e;
}

bool HistoryWriter::Add(HistoryFile file, std::string& error) {
    if (batch_.empty()) batchStart_ = std::chrono::steady_clock::now();
    batch_.push_back(std::move(file));
    if (batch_.size() < kBatchFiles && std::chrono::steady_clock::now() - batchStart_ < kBatchAge) return true;
    const bool ok = Join(error);
    HandOver();
    return ok;
}

bool HistoryWriter::Drain(std::string& error) {
    const bool ok = Join(error);
    std::string e;
    bool added = true;
    for (HistoryFile& f : batch_) added = history_->Add(std::move(f), e) && added;
    batch_.clear();
    if (!added && ok) error = e;
    return ok && added;
}

void HistoryWriter::HandOver() {
    job_ = std::move(batch_);
    batch_.clear();
    workerError_.clear();
    try {
        // The batch stays a member until the worker runs: a thread that
        // cannot be made leaves it here for the owner to write.
        worker_ = std::thread([this] { Write(history_, std::move(job_), workerError_); });
    } catch (const std::system_error&) {
        Write(history_, std::move(job_), workerError_);
    }
}

bool HistoryWriter::Join(std::string& error) {
    if (worker_.joinable()) worker_.join();
    if (workerError_.empty()) return true;
    error = std::move(workerError_);
    workerError_.clear();
    return false;
}

}  // namespace fxhost
