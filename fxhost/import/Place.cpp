#include "fxhost/import/Importer.h"

#include "fxhost/import/ExifDate.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

// --- place: a whole copy to its name ---------------------------------------------

// A whole copy under its partial name: compared when the plan asked, moved to
// its name (never over a file), logged, and queued for its delete.
//
// The copy is read once for its digest, which the compare, the layout, the
// history, the page and a move's verification all share.
void Importer::Place(const Planned& p, Outcome& o, TempFile& partial, OpenedFile& copy) {
    if (NeedsDigest(p)) {
        std::string error;
        o.digest = copy.Digest(&error, &o.head);
        if (!o.digest) return Failed(o, "cannot read the copy back: " + error);
    }
    PlaceDigested(p, o, partial);
}

// A photo whose own date lies outside --since/--until, although its file time
// let the plan take it: its copy is dropped, as if the plan had left it out.
bool Importer::TakenOutside(const Planned& p, const TempFile& partial) {
    if (!o_.choice || !o_.choice->HasDates() || !IsJpegName(p.item.name)) return false;
    const std::optional<LocalDate> taken = ReadDateTaken(partial.Path());
    if (!taken || o_.choice->DateWithin(*taken)) return false;
    log_->Discard();
    ++report_.leftOut;
    return true;
}

void Importer::PlaceDigested(const Planned& p, Outcome& o, TempFile& partial) {
    if (TakenOutside(p, partial)) return;
    if (layout_) return PlaceByLayout(p, o, partial);
    const fs::path* target = &p.target;
    fs::path numbered;  // --keep-both's name for it
    if (p.plan == Plan::Compare) {
        const std::optional<Digest128> there = DigestFile(p.target);
        if (there && *there == *o.digest) {
            log_->Discard();
            o.status = Status::Skipped;
            o.reason = "already there (same content)";
            return Report(std::move(o));
        }
        if (!o_.keepBoth)
            return Failed(o,
                          "a different file of that name is already there (same size, other content); it was left "
                          "alone (--keep-both imports both)");
        numbered = p.target;
        for (int n = 1; n < 10000 && (folders_.Has(numbered) || planned_.count(numbered.native())); ++n)
            numbered = Numbered(p.target, n);
        planned_.insert(numbered.native());
        o.destPath = numbered;
        target = &numbered;
    }
    std::error_code ec;
    const CommitResult c = CommitNoReplace(partial.Path(), *target, ec);
    if (c != CommitResult::Ok)
        return Failed(o, c == CommitResult::Exists ? "a file of that name appeared meanwhile; it was left alone"
                                                   : "cannot move the copy to its name: " + ec.message());
    partial.Release();
    folders_.Add(*target);
    if (!logger_) log_->Record(device_.identifier, p.item.phonePath, p.item.size, p.item.modifiedUtc);
    log_->Commit(*target);
    o.status = Status::Copied;
    Placed(p.item, std::move(o));
}

// With a pattern: the photo's own date may move the copy to another folder,
// and a file of the same content at its name or a numbered one means the copy
// is there already (a skip, which a move verifies as any copy).
void Importer::PlaceByLayout(const Planned& p, Outcome& o, TempFile& partial) {
    std::string why;
    if (layout_->UsesDate() && IsJpegName(p.item.name)) {
        if (const auto taken = ReadDateTaken(partial.Path()))
            if (!LayoutTarget(*layout_, device_.name, p.item, taken, dest_, o.destPath, why)) return Failed(o, why);
    }
    fs::path where;
    const Landings::Result l = landings_.Land(partial.Path(), o.destPath, *o.digest, where, why);
    if (l == Landings::Result::Failed) return Failed(o, why);
    o.destPath = where;
    if (l == Landings::Result::Same) {
        log_->Discard();
        o.status = Status::Skipped;
        o.alreadyThere = true;
        o.reason = "the same file is already there as " + PathToUtf8(where.lexically_relative(dest_));
        return Placed(p.item, std::move(o));
    }
    partial.Release();
    if (!logger_) log_->Record(device_.identifier, p.item.phonePath, p.item.size, p.item.modifiedUtc);
    log_->Commit(where);
    o.status = Status::Copied;
    Placed(p.item, std::move(o));
}

// A copy in DEST: reported, or for a move queued for its verification.
void Importer::Placed(const Item& item, Outcome&& o) {
    if (!BackUp(o, o.digest) || !o_.deleteAfter) return Report(std::move(o));
    batchBytes_ += o.size;
    batch_.push_back({std::move(o), item});
    if (batch_.size() >= kBatchFiles || batchBytes_ >= kBatchBytes) VerifyAndDelete();
}

// The last batch of a move, once the walk has copied everything.
void Importer::LastBatch() {
    if (progress_) progress_->Finish();
    VerifyAndDelete();
}

}  // namespace fxhost::importing
