// Import: every media item of the phone to DEST/<memory>/<folders>/<name>, in
// five steps, each keeping one promise:
//   plan    decides per file: copy, skip (already there, or imported before
//           as the history knows), or refuse; nothing else decides that a file
//           is skipped before its transfer (with --layout a copy whose content
//           is found there is skipped when it lands);
//   copy    writes under a partial name of this process, in a folder of its
//           own (DEST/.fxhost/partial, where the module's probe and the
//           library's temporary files land too, so that a placed file is
//           never taken for one of them), and moves it to its name only when
//           whole (size checked), never over a file that is there; so a file
//           of the final name is always complete (a large
//           copy is read back for its digest while the next one is made, and
//           moved to its name only once that is known);
//   verify  (--delete-after) before a phone file goes: its copy is on stable
//           storage, a second read of the phone file has the copy's digest
//           (unless --trust-size), and then the phone's folder listed again
//           shows the size and time the plan saw;
//   commit  deletes on the phone only what verify passed;
//   report  one record per file, lines for the user, JSON for --json, the
//           import page, and the history's row of each copy in DEST.
// The walk drives them: each file is planned and copied as it comes, and a
// move verifies and commits a batch at a time. One import at a time holds
// DEST/.fxhost/lock for its whole run.
#include "fxhost/import/Import.h"

#include "fxhost/import/Importer.h"

namespace fxhost {

namespace fs = std::filesystem;
using importing::Importer;

const char* StatusWord(Status status) {
    switch (status) {
    case Status::WouldCopy: return "would copy";
    case Status::Copied: return "copied";
    case Status::Skipped: return "skipped";
    case Status::Failed: return "failed";
    case Status::Kept: return "kept";
    }
    return "";
}

int ImportDevice(Session& s, const Device& device, const fs::path& destIn, const ImportOptions& o, bool oneLine) {
    std::error_code ec;
    const fs::path dest = fs::absolute(destIn, ec).lexically_normal();
    Importer run(s, device, dest, o, oneLine);
    return run.Run();
}

int RunImport(Session& s, const fs::path& dest, const ImportOptions& o) {
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    return ImportDevice(s, device, dest, o, false);
}

}  // namespace fxhost
