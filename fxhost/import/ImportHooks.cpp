/*
 * Gives an import its memory of earlier runs, and settles the final names of copies filed by a
 * pattern. ImportHistory expects a fixed order: Load fills the known rows, Find asks them during
 * planning, Start opens a run, Remember queues a row per copy, and Finish drains the queue and
 * closes the run. Without a history, Load and Finish simply return true and the rest do nothing.
 * For a layout, LayoutTarget builds the wanted path and Landings picks the numbered variant the
 * copy gets, or guesses it in a dry run.
 */
#include "fxhost/import/ImportHooks.h"

#include <ctime>
#include <system_error>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"
#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// The fixed words take 23 characters, so reserving 32 plus both texts leaves room for the whole
// reason.
std::string BeforeReasonOn(std::string_view day, std::string_view destPath) {
    std::string reason;
    reason.reserve(32 + day.size() + destPath.size());
    reason.append("imported before on ").append(day).append(" to ").append(destPath);
    return reason;
}

}  // namespace

std::string ImportedBeforeReason(const History::Previous& previous) {
    return BeforeReasonOn(FormatLocalTime(previous.imported, "%Y-%m-%d"), previous.destPath);
}

// --- history ----------------------------------------------------------------------

bool ImportHistory::Load(const std::string& phone, std::string& error) {
    if (!history_) return true;
    return history_->Load(phone, known_, error);
}

std::optional<History::Previous> ImportHistory::Find(const Item& item) const {
    // With again_ the rows may be loaded but are not consulted, so the plan treats the file as
    // new.
    if (!history_ || again_) return std::nullopt;
    const History::Known::Row* row = known_.Find(item.phonePath, item.size, FileTimeValue(item.modifiedUtc));
    if (!row) return std::nullopt;
    return known_.Get(*row);
}

// An empty reasonDay_ marks the cache as unfilled, so an import time of 0 is not mistaken for a
// match with the initial reasonSecond_.
std::string ImportHistory::BeforeReason(const History::Previous& previous) const {
    // FormatLocalTime keeps its last texts too, but asks the zone each time.
    if (reasonDay_.empty() || reasonSecond_ != previous.imported) {
        reasonDay_ = FormatLocalTime(previous.imported, "%Y-%m-%d");
        reasonSecond_ = previous.imported;
        if (reasonDay_.empty()) return ImportedBeforeReason(previous);
    }
    return BeforeReasonOn(reasonDay_, previous.destPath);
}

void ImportHistory::Start(const std::string& phone, const std::string& phoneName, const fs::path& dest) {
    if (!history_) return;
    history_->StartRun(phone, phoneName, PathToUtf8(dest));
    // Remember and Finish act only while this is set, so an import that ends before Start writes
    // no rows and gives no warnings.
    open_ = true;
}

void ImportHistory::Remember(const std::string& phone, const Outcome& o, const std::filesystem::path* at) {
    // A file skipped because of the history carries `before`; it has its row already and must not
    // get another.
    if (!open_ || !o.digest || o.before || o.destPath.empty()) return;
    if (o.status != Status::Copied && o.status != Status::Skipped) return;
    HistoryFile f;
    f.phone = phone;
    f.phonePath = o.phonePath;
    f.size = static_cast<uint32_t>(o.size);  // the listed size is the low 32 bits of the copy's
    f.modified = FileTimeValue(o.modified);
    f.digest = *o.digest;
    f.destPath = PathToUtf8(at ? *at : o.destPath);
    f.imported = static_cast<int64_t>(std::time(nullptr));
    std::string error;
    // Later rows are still tried after a failure, but only the first error is kept, so a lasting
    // fault gives one message and not one per file.
    if (!writer_.Add(std::move(f), error) && !failed_) {
        failed_ = true;
        firstError_ = error;
    }
}

bool ImportHistory::Finish(std::vector<std::string>& warnings) {
    if (!open_) return true;
    // Cleared first, so a second call returns true without repeating the warnings.
    open_ = false;
    // The queue must be empty before FinishRun, because the writer still uses the History until
    // then. A failure that shows up only here counts like one from Add.
    if (std::string error; !writer_.Drain(error) && !failed_) {
        failed_ = true;
        firstError_ = error;
    }
    if (failed_) warnings.push_back("warning: " + firstError_);
    std::string error;
    // Tried even after failed rows, and its error gets a warning of its own.
    if (!history_->FinishRun(error)) {
        failed_ = true;
        warnings.push_back("warning: " + error);
    }
    if (!failed_) return true;
    warnings.push_back("the import history " + PathToUtf8(history_->File()) +
                       " lacks some of the files copied now; they will not be skipped as imported before");
    return false;
}

// --- layout -----------------------------------------------------------------------

bool IsJpegName(const std::string& name) {
    // Only the last dot counts: "a.b.JPG" passes as "jpg", while a name without a dot is no JPEG.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = AsciiLower(name.substr(dot + 1));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe";
}

bool LayoutTarget(const Layout& layout, const std::string& phoneName, const Item& item, std::optional<LocalDate> date,
                  const fs::path& dest, fs::path& target, std::string& why) {
    fs::path relative;
    if (!layout.Expand(FieldsOfPhoneFile(item.phonePath, item.type, phoneName, date), relative, why)) return false;
    // Reached only when the pattern could be expanded; otherwise target keeps its old value and
    // why tells the reason.
    target = dest / relative;
    return true;
}

// Tries the wanted name and then its numbered variants until one holds the same bytes or takes the
// partial. On Same the partial stays where it is, for the caller to remove.
Landings::Result Landings::Land(const fs::path& partial, const fs::path& wanted, const Digest128& digest,
                                fs::path& where, std::string& why) {
    std::error_code ec;
    int retries = 0;
    for (int n = 0; n < 10000; ++n) {
        const fs::path candidate = NumberedName(wanted, n);
        // Names filled by this run are judged by the digest in memory, which spares reading those
        // copies again.
        if (auto it = landed_.find(candidate.native()); it != landed_.end()) {
            if (it->second == digest) {
                where = candidate;
                return Result::Same;
            }
            continue;
        }
        // Links are not followed, so even a dangling one counts as a taken name. Whatever is not a
        // regular file is passed over unread.
        const fs::file_status st = fs::symlink_status(candidate, ec);
        if (fs::exists(st)) {
            if (fs::is_regular_file(st)) {
                const auto there = DigestFile(candidate);
                if (there && *there == digest) {
                    where = candidate;
                    return Result::Same;
                }
            }
            continue;
        }
        fs::create_directories(candidate.parent_path(), ec);
        if (ec) {
            why = "cannot create the folder " + PathToUtf8(candidate.parent_path()) + ": " + ec.message();
            return Result::Failed;
        }
        std::error_code cec;
        const CommitResult c = CommitNoReplace(partial, candidate, cec);
        if (c == CommitResult::Ok) {
            landed_[candidate.native()] = digest;
            where = candidate;
            return Result::Moved;
        }
        if (c == CommitResult::Failed) {
            why = "cannot move the copy to " + PathToUtf8(candidate) + ": " + cec.message();
            return Result::Failed;
        }
        // The count covers the whole call. If "a.jpg" is taken between the check and the move, the
        // first two such losses look at the same number again, where the newcomer may prove to be
        // the same file; from the third on, the next number is tried.
        if (++retries < 3) --n;  // one appeared meanwhile: look at it again
    }
    why = "no free name for " + PathToUtf8(wanted);
    return Result::Failed;
}

fs::path Landings::Guess(const fs::path& wanted, uint32_t size, const fs::path& dest, std::string& note) {
    std::error_code ec;
    fs::path found = wanted;
    for (int n = 0; n < 10000; ++n) {
        const fs::path candidate = NumberedName(wanted, n);
        if (guessed_.count(candidate.native())) continue;
        const fs::file_status st = fs::symlink_status(candidate, ec);
        if (!fs::exists(st)) {
            found = candidate;
            break;
        }
        // Only the low 32 bits are compared, as the phone lists no more: 4294967396 bytes on disk
        // match a listed 100. The search goes on after a match, since equal size does not prove
        // equal content.
        if (note.empty() && fs::is_regular_file(st) && static_cast<uint32_t>(fs::file_size(candidate, ec)) == size)
            note = "skipped instead if " + PathToUtf8(candidate.lexically_relative(dest)) + " holds the same bytes";
    }
    // Recorded so that the next planned file of this name gets another number. If no name was
    // free, this is the wanted path itself.
    guessed_.insert(found.native());
    return found;
}

}  // namespace fxhost
