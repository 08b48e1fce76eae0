#include "fxhost/import/Importer.h"

#include <algorithm>
#include <chrono>

namespace fxhost::importing {

namespace fs = std::filesystem;

// --- report -----------------------------------------------------------------------

void Importer::FinishHistory() {
    std::vector<std::string> warnings;
    // No file failed: the history is named as what failed.
    if (!history_.Finish(warnings)) report_.historyFailed = true;
    for (const std::string& line : warnings) report_.Problem(line);
}

// Why the import stopped early, how many of the files it counted it never
// reached (they are on the phone as they were) and how to go on: one text
// for the line, the summary, the page and the JSON. Empty when it did not.
std::string Importer::Stopped() {
    if (stop_ == kExitOk) return {};
    const uint64_t done = report_.copied + report_.kept;
    std::string text;
    if (!uncounted_.empty()) {
        // Only the copy under way is known not to be reached; no number is
        // made up for the rest.
        report_.notReached = unfinished_;
        report_.walked = false;
        text = stopReason_ + "; " + std::to_string(done) + " files copied";
        if (unfinished_ > 0)
            text += ", at least " + std::to_string(unfinished_) + " not reached (left on the phone); the rest";
        else
            text += "; what was not reached";
        text += " could not be counted (" + uncounted_ + "); run the import again to import it";
    } else {
        const uint64_t toCopy = std::max(countedFiles_, copyFiles_);
        report_.notReached = toCopy - copyFiles_ + unfinished_;
        text = stopReason_ + "; " + std::to_string(done) + " of " + std::to_string(toCopy) + " files to copy copied, " +
               std::to_string(report_.notReached) + " not reached (left on the phone)";
        if (report_.notReached > 0) text += "; run the import again to import them";
    }
    report_.Problem("import stopped: " + text + "; nothing half-written left");
    return text;
}

int Importer::Finish() {
    FinishHistory();
    // The transfer log: kept on the PC, and handed to the phone while it is there.
    if (log_->Count() > 0) {
        std::string error;
        if (!log_->Close(error)) {
            report_.Problem("warning: " + error);
        } else {
            report_.log = PathToUtf8(log_->File());
            if (logger_ && stop_ != kExitPhoneGone) {
                const FxResult r = logger_->PutLogFile(PathToFx(log_->File()).c_str());
                report_.logSent = r == FX_OK;
                if (!report_.logSent)
                    report_.Problem("warning: could not send the transfer log to the phone: " + ResultWords(r));
            }
        }
    }
    const bool listed = walk_.complete && walk_.failedListings == 0;
    // A walk cut short by Ctrl-C left folders unread, not unreadable.
    if (walk_.failedListings > 0 || (!walk_.complete && stop_ != kExitCancelled)) {
        ++report_.failed;
        report_.Problem(UnlistedLine(walk_, Connected() ? unlisted_.Names(o_.filter | FX_TYPE_FOLDER)
                                                        : std::vector<std::string>()) +
                        "; their files were not imported");
    }
    if (walk_.complete && stop_ == kExitOk) ReportFolders();
    const std::string stopped = Stopped();
    report_.Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                   listed && stop_ == kExitOk, stopped, stop_ == kExitCancelled);
    if (stop_ != kExitOk) return stop_;
    return report_.failed || report_.kept || report_.historyFailed ? kExitPartial : kExitOk;
}

}  // namespace fxhost::importing
