#include "fxhost/import/Importer.h"

#include "fxhost/import/ExifDate.h"
#include "fxhost/import/TestHooks.h"
#include "fxhost/base/Time.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

namespace {

// The phones' file systems keep even seconds.
constexpr uint64_t kTimeSlack = 2 * 10000000ull;

bool CloseTimes(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= kTimeSlack; }

}  // namespace

// "name (1).ext", "name (2).ext", ...
fs::path Numbered(const fs::path& target, int n) {
    const fs::path stem = target.stem(), ext = target.extension();
    fs::path name = stem;
    name += " (" + std::to_string(n) + ")";
    name += ext;
    return target.parent_path() / name;
}

// --- plan: the one place that decides what is copied and what is skipped -------

// The target of a file: by the phone's folders, or by the pattern and the
// phone's file time (the copy may tell the photo's own date, and the final
// name is found when the copy lands). False, with the plan refused, when the
// module or the PC cannot take it.
bool Importer::Target(Planned& p, std::string_view relative) {
    p.plan = Plan::Refused;
    if (layout_ && !LayoutTarget(*layout_, device_.name, p.item, DateFromLocalFileTime(p.item.modifiedLocal), dest_,
                                 p.target, p.reason))
        return false;
    if (!layout_) p.target = JoinBelow(dest_, relative);
    // Phone names hold no separator: the last one in the text ends the folder.
    if (layout_ ? IsPartialName(p.target) : IsPartialFileName(relative.substr(relative.find_last_of("/\\") + 1))) {
        p.reason = "its name has the form fxhost gives to partial files";
        return false;
    }
    // The module writes the partial, in the staging folder.
    if (stagingFx_.size() + NextPartialFileNameSize() > kMaxModulePath) {
        p.reason = "the PC path " + PathToUtf8(staging_ / PartialFileName()) + " is longer than the module can take";
        return false;
    }
    p.plan = Plan::Copy;
    return true;
}

Planned Importer::Decide(Item&& walked) {
    Planned p{std::move(walked), {}, Plan::Copy, {}, {}};
    const Item& item = p.item;
    if (o_.choice && !o_.choice->Chooses(item)) {
        p.plan = Plan::LeftOut;
        return p;
    }
    std::string relative;  // made a path only for a file that may be copied
    if (!MapPhonePathText(item.phonePathRaw, relative, p.reason)) {
        p.plan = Plan::Refused;
        return p;
    }
    // Imported before: whatever DEST holds now, and before any transfer.
    if ((p.before = history_.Find(item))) {
        p.plan = Plan::Skip;
        p.reason = history_.BeforeReason(*p.before);
        return p;
    }
    if (!Target(p, relative)) return p;
    if (layout_ || !folders_.Has(p.target)) return p;

    uint64_t size = 0, modified = 0;
    const bool file = RegularFileInfo(p.target, size, modified);
    const bool sameSize = file && SameSize(size, item.size);
    if (sameSize && o_.checksum) {
        p.plan = Plan::Compare;  // decided once the phone file is read
        return p;
    }
    if (sameSize && (o_.sizeOnly || o_.checksum || CloseTimes(modified, FileTimeValue(item.modifiedUtc)))) {
        p.plan = Plan::Skip;
        p.reason = "already there";
        return p;
    }
    if (o_.keepBoth) {
        for (int n = 1; n < 10000; ++n) {
            const fs::path other = Numbered(p.target, n);
            if (!folders_.Has(other) && !planned_.count(other.native())) {
                p.target = other;
                return p;
            }
        }
    }
    p.plan = Plan::Conflict;
    p.reason = std::string("a different file of that name is already there (") +
               (sameSize ? "another time" : "another size") + "); it was left alone (--keep-both imports both)";
    return p;
}

// The bar's totals before the first copy: a first walk of the phone,
// listings only, with the plan's own decisions (the history, the type
// filter, what DEST holds, read a folder at a time), keeping counts, not
// files. A skip that only the copy can tell (the same content at its name)
// counts as a copy, which it is; a file the walk meets beyond the count
// grows the totals.
int Importer::Count() {
    uint64_t seen = 0;
    const WalkResult walk = WalkItems(
        enumerator_.Get(),
        [&](Item&& item) {
            if (item.type == FX_TYPE_FOLDER) return true;
            const uint64_t size = item.size;
            const Planned p = Decide(std::move(item));
            if (p.plan == Plan::Copy || p.plan == Plan::Compare) {
                ++countedFiles_;
                countedBytes_ += size;
            }
            progress_->Counting(++seen);
            return true;
        },
        [&] { return Connected(); });
    enumerator_.Reset();
    if (Interrupted()) return s_.Fail(kExitCancelled, "import cancelled while counting the files; nothing was copied");
    if (!walk.complete && !Connected())
        return s_.Fail(kExitPhoneGone, "the phone " + Shown(device_.identifier) +
                                           " was disconnected while its media were listed; nothing was copied");
    progress_->AtLeast(countedFiles_, countedBytes_);
    counted_ = true;
    return OpenWalk();
}

// What a stopped import did not reach, when no count was made before the
// copies: the same walk goes on to its end, listings only, with the plan's
// own decisions and nothing reported, so that the numbers are those such a
// count gives. Where the rest cannot be listed, what it holds is not known.
void Importer::CountUnreached() {
    uint64_t files = 0;
    const auto tally = [&](Item&& item) {
        if (item.type == FX_TYPE_FOLDER) return true;
        const Plan plan = Decide(std::move(item)).plan;
        if (plan == Plan::Copy || plan == Plan::Compare) ++files;
        return true;
    };
    WalkResult rest{false, 0, FX_OK};
    if (Connected())
        rest = WalkItems(
            enumerator_.Get(), tally, [&] { return Connected(); }, nullptr, OnCtrlC::GoOn);
    if (rest.complete && rest.failedListings == 0) {
        countedFiles_ = copyFiles_ + files;
        return;
    }
    uncounted_ = Connected() ? "a folder of the phone could not be listed" : "the phone was disconnected";
}

// The walk and the plan in one pass: a file skipped or refused is reported
// at once and not held.
//
// Each file is copied as soon as it is planned, and a move verifies and
// deletes a batch at a time, so that nothing but a batch is held.
int Importer::PlanAll() {
    // What the history knows of this phone: one read for the whole plan.
    if (std::string error; !history_.Load(device_.identifier, error)) return s_.Fail(kExitFailure, error);
    if (!o_.dryRun) history_.Start(device_.identifier, device_.name, dest_);
    if (!o_.dryRun) progress_.emplace(console_, 0, 0);
    // The count is for the bar; a stop counts what it left when it comes.
    if (progress_ && (console_.Bars() || TestCountOnly())) {
        if (const int r = Count(); r != kExitOk) return r;
        if (TestCountOnly()) return kExitOk;
    }
    {
        std::optional<ScopedProgress> scope;
        if (progress_) scope.emplace(&*progress_);
        walk_ = WalkItems(
            enumerator_.Get(), [&](Item&& item) { return PlanItem(std::move(item)); }, [&] { return Connected(); },
            &unlisted_);
        FinishPending();
    }
    const int r = EndOfWalk();
    if (stop_ != kExitOk && !counted_) CountUnreached();
    enumerator_.Reset();
    return r;
}

// How the walk ended: a stop is said by Finish, with what it did not reach.
int Importer::EndOfWalk() {
    if (stop_ != kExitOk) return kExitOk;  // Finish says why
    const bool copied = copyFiles_ > 0 && !o_.dryRun;
    if (Interrupted()) {
        if (copied) {
            Stop(kExitCancelled, "cancelled");
            return kExitOk;
        }
        return s_.Fail(kExitCancelled, "import cancelled while listing; nothing was copied");
    }
    if (!walk_.complete && !Connected()) {
        if (copied) {
            Stop(kExitPhoneGone, "the phone " + Shown(device_.identifier) + " was disconnected");
            return kExitOk;
        }
        return s_.Fail(kExitPhoneGone, "the phone " + Shown(device_.identifier) +
                                           " was disconnected while its media were listed; nothing was copied");
    }
    return kExitOk;
}

// False ends the walk (the import stopped).
bool Importer::PlanItem(Item&& item) {
    if (item.type == FX_TYPE_FOLDER) {
        phoneFolders_->Remember(item);
        return true;
    }
    if (o_.choice && !o_.choice->Folders().empty()) {
        folderHit_.resize(o_.choice->Folders().size());
        if (const size_t f = o_.choice->FolderOf(item.phonePath); f != std::string::npos) folderHit_[f] = true;
    }
    Planned p = Decide(std::move(item));
    if (p.plan == Plan::LeftOut) {
        ++report_.leftOut;
        return true;
    }
    if (p.plan != Plan::Copy && p.plan != Plan::Compare) FinishPending();
    if (p.plan == Plan::Copy || p.plan == Plan::Compare) {
        // Only a numbered name must not take one planned before; the rest are in DEST once placed.
        if (o_.keepBoth) planned_.insert(p.target.native());
        ++copyFiles_;
        copyBytes_ += p.item.size;
        if (o_.dryRun) {
            Outcome o = Start(p);
            o.status = Status::WouldCopy;
            if (layout_) o.destPath = landings_.Guess(p.target, p.item.size, dest_, o.note);
            report_.Add(std::move(o));
        } else {
            progress_->AtLeast(copyFiles_, copyBytes_);
            if (!CopyOne(p, *progress_)) {
                ++unfinished_;
                return false;
            }
            return stop_ == kExitOk;  // a batch's deletes may find the phone gone
        }
        return true;
    }
    Outcome o = Start(p);
    o.status = p.plan == Plan::Skip ? Status::Skipped : Status::Failed;
    o.reason = std::move(p.reason);
    o.before = std::move(p.before);
    if (p.plan == Plan::Skip && o_.deleteAfter && !o_.dryRun) {
        // A copy from an earlier run (maybe killed before it flushed), or the
        // one the history recorded, goes through the same checks as a new one
        // before the phone's file may go. Its name, size and time are no proof
        // of its bytes: --trust-size spares only the reread of a copy this run
        // made.
        if (o.before && !RecordedCopy(o)) {
            Report(std::move(o));
            return true;
        }
        o.alreadyThere = true;
        if (!o.before) o.digest = DigestFile(o.destPath);
        if (!BackUp(o, o.digest)) {
            Report(std::move(o));
            return true;
        }
        batchBytes_ += o.size;
        batch_.push_back({std::move(o), std::move(p.item)});
        if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) VerifyAndDelete();
        return stop_ == kExitOk;
    }
    // A copy found in DEST goes to the backups that lack it (a run killed
    // between the two, or a backup added since). Neither it nor its backups
    // reach the history: without a digest of its own the record has none,
    // its name and size being no proof that it is the phone's file.
    if (p.plan == Plan::Skip && !o.before && !o_.dryRun && !backups_.empty()) BackUp(o, DigestFile(o.destPath));
    Report(std::move(o));
    return true;
}

// A phone folder asked for that holds no media is named: a mistyped folder
// must not pass for an empty one.
void Importer::ReportFolders() {
    if (!o_.choice) return;
    const std::vector<std::string>& folders = o_.choice->Folders();
    folderHit_.resize(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        if (folderHit_[i]) continue;
        ++report_.failed;
        report_.Problem("no media in " + Shown(folders[i]) + " on " + Shown(device_.identifier));
    }
}

int Importer::DryRun() {
    const bool complete = walk_.complete && walk_.failedListings == 0;
    if (!complete) report_.Problem(UnlistedLine(walk_, unlisted_.Names(o_.filter | FX_TYPE_FOLDER)));
    if (complete) ReportFolders();
    if (o_.choice && o_.choice->HasDates() && CanReadDateTaken())
        console_.Line(
            "Chosen by the phone's file times; a photo whose own date, read from its copy, lies outside "
            "--since/--until is then not imported.");
    if (layout_ && layout_->UsesDate())
        console_.Line(
            "Dates from the phone's file times; a photo's own date, read from its copy, may file it elsewhere.");
    report_.Finish(0, complete, {});
    return report_.failed || !complete ? kExitPartial : kExitOk;
}

}  // namespace fxhost::importing
