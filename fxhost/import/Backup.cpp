/*
 * Puts a second copy of an imported file under the backup root, never overwriting what is there.
 * Check tests the root before work starts, and PrepareStaging makes and clears the staging folder,
 * which has to exist before Put can write into it. Put then copies the file from DEST into staging
 * under a partial name, reads it back to compare digests, and only then moves it to its final
 * name. A half-written file therefore never carries a final name.
 */
#include "fxhost/import/Backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fxhost/import/Importer.h"
#include "fxhost/import/TestHooks.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A failed open gives an empty File; unique_ptr does not call its deleter on null, so fclose never
// sees one.
File OpenFile(const fs::path& p, bool write) {
#if defined(_WIN32)
    return File(::_wfopen(p.c_str(), write ? L"wb" : L"rb"));
#else
    return File(std::fopen(p.c_str(), write ? "wb" : "rb"));
#endif
}

// errno values belong to the generic category; on Windows the system category would read them as
// Win32 codes.
std::string ErrnoWords(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

int Backup::Check(Session& s) {
    const auto fail = [&](const std::string& why) {
        return s.Fail(kExitDestination, "cannot back up into " + PathToUtf8(root_) + ": " + why);
    };
    std::error_code ec;
    std::string why;
    const fs::path parent = root_.parent_path();
    // Only the last folder of the root is ever made. If its parent is missing too, this block is
    // skipped and the test of the root itself decides.
    if (!fs::exists(root_, ec) && fs::is_directory(parent, ec)) {
        if (!FolderWritable(parent, why))
            return fail("it does not exist and cannot be made in " + PathToUtf8(parent) + " (" + why + ")");
        // A dry run ends here, having created no root; the tests below are about a root that
        // exists.
        if (dryRun_) return kExitOk;
        if (fs::create_directory(root_, ec); ec)
            return fail("it does not exist and cannot be made in " + PathToUtf8(parent) + " (" + ec.message() + ")");
    }
    if (!FolderWritable(root_, why)) return fail(why);
    // A missing folder is fine at this point, but a plain file under either name would stop the
    // staging folder from being made later.
    for (const fs::path& own : {root_ / ".fxhost", staging_}) {
        if (fs::exists(own, ec) && !fs::is_directory(own, ec))
            return fail(PathToUtf8(own) + " is in the way (it is not a folder)");
    }
    return kExitOk;
}

// Only the import that holds the backup's lock writes its partial folder.
int Backup::PrepareStaging(Session& s) {
    std::error_code ec;
    fs::create_directories(staging_, ec);
    if (ec)
        return s.Fail(kExitDestination, "cannot back up into " + PathToUtf8(root_) + ": cannot create " +
                                            PathToUtf8(staging_) + ": " + ec.message());
    // Clears files left by an earlier run. Links are tested first because is_directory follows
    // them; a link is removed itself, not its target, and real folders stay. Errors on one entry
    // go to `rec`, so they do not end the loop, which watches `ec`.
    for (fs::directory_iterator d(staging_, ec), end; !ec && d != end; d.increment(ec)) {
        std::error_code rec;
        if (d->is_symlink(rec) || !d->is_directory(rec)) fs::remove(d->path(), rec);
    }
    return kExitOk;
}

// A plain byte copy, flushed to the file before it is closed; the test hooks
// can make the backup's disk full or hold the copy halfway.
bool Backup::Write(const fs::path& from, const fs::path& to, std::string& why) {
    const File in = OpenFile(from, false);
    if (!in) return why = "cannot read its copy in DEST: " + ErrnoWords(errno), false;
    File out = OpenFile(to, true);
    if (!out) return why = "cannot write into " + PathToUtf8(staging_) + ": " + ErrnoWords(errno), false;
    const bool hold = TestBackupHolds();
    // Copies 64 KiB at a time: 150,000 bytes take reads of 65,536, 65,536 and 18,928, then one of
    // 0 that ends the loop.
    std::vector<char> buffer(1 << 16);
    bool first = true;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n == 0) {
            // fread answers 0 both at the end and on an error; without this test a failed read
            // would pass for a complete, shorter file.
            if (std::ferror(in.get())) return why = "cannot read its copy in DEST: " + ErrnoWords(EIO), false;
            break;
        }
        if (!TestBackupRoom(n)) return why = ErrnoWords(ENOSPC), false;
        if (std::fwrite(buffer.data(), 1, n, out.get()) != n) return why = ErrnoWords(errno), false;
        if (first && hold) {
            // Pushes the first block out of the stdio buffer, so the partial file really holds it
            // while the hook waits.
            std::fflush(out.get());
            TestBackupHold();
        }
        first = false;
    }
    if (std::fflush(out.get()) != 0) return why = ErrnoWords(errno), false;
    // Released first so that the deleter does not close it a second time; closed by hand because
    // the deleter would discard fclose's result, and closing can still report a failed write.
    std::FILE* f = out.release();
    if (std::fclose(f) != 0) return why = ErrnoWords(errno), false;
    return true;
}

// `where` is set before anything can fail, so the caller can name the target whatever the result.
Backup::Result Backup::Put(const fs::path& copy, const fs::path& relative, const Digest128& digest, fs::path& where,
                           std::string& why) {
    where = root_ / relative;
    std::error_code ec;
    // An existing file that cannot be digested counts as different, and the result is Failed, not
    // There.
    if (folders_.Has(where)) {
        // Never replaced: the same bytes count as the backup, others are left alone.
        if (const std::optional<Digest128> there = DigestFile(where); there && *there == digest) return Result::There;
        return why = "a different file of that name is there; it was left alone", Result::Failed;
    }
    TempFile partial(staging_ / PartialFileName());
    if (!Write(copy, partial.Path(), why)) return Result::Failed;
    // Done while the file is still in staging, so it appears under its final name with its time
    // already set. Failing to carry the time over does not fail the backup.
    if (const auto t = fs::last_write_time(copy, ec); !ec) fs::last_write_time(partial.Path(), t, ec);
    std::string error;
    const std::optional<Digest128> back = DigestFile(partial.Path(), &error);
    if (!back) return why = "cannot read the copy back: " + error, Result::Failed;
    // Compared with the caller's digest and not a fresh one of the source, so a copy in DEST that
    // changed since it was digested is caught as well.
    if (*back != digest) return why = "the copy reads back with other content", Result::Failed;
    // Made only now, so that a backup's disk that is gone gets no folders.
    folders_.Create(where.parent_path(), ec);
    if (ec)
        return why = "cannot create the folder " + PathToUtf8(where.parent_path()) + ": " + ec.message(),
               Result::Failed;
    // The name was free when looked up above, but copying takes time and another program may have
    // taken it since, so the move itself must refuse to replace.
    const CommitResult c = CommitNoReplace(partial.Path(), where, ec);
    if (c != CommitResult::Ok)
        return why = c == CommitResult::Exists ? "a file of that name appeared meanwhile; it was left alone"
                                               : "cannot move the copy to its name: " + ec.message(),
               Result::Failed;
    partial.Release();
    // Recorded only after the move succeeded, so that a failed Put does not make its name look
    // taken.
    folders_.Add(where);
    return Result::Copied;
}

}  // namespace fxhost::importing
