// What an import is asked to do, and the history and layout made for it once
// for all the imports of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fxhost/history/History.h"
#include "fxhost/import/Filter.h"
#include "fxhost/import/Layout.h"
#include "fxhost/phone/FileTypes.h"
#include "fxhost/phone/Session.h"
#include "fxhost/report/ImportPage.h"

namespace fxhost {

struct ImportOptions {
    uint32_t filter = kTypeAnyKnown;
    bool deleteAfter = false;  // also --remove-source-files
    bool dryRun = false;
    bool trustSize = false;                      // delete without reading the phone file a second time
    bool sizeOnly = false;                       // a file of the same size in DEST counts as there
    bool checksum = false;                       // a file in DEST counts as there when its content is the same
    bool keepBoth = false;                       // a different file of that name: import as "name (1).ext"
    bool noWait = false;                         // another import into DEST: exit 5 at once instead of waiting
    bool noHistory = false;                      // --no-history: neither read nor write it
    bool again = false;                          // --again: import what the history knows, too
    std::string layout;                          // --layout PATTERN; empty for the phone's own folders
    std::vector<std::filesystem::path> backups;  // --backup DIR: a second copy of each file in each
    bool itemize = false;                        // --itemize: one code and path per file on stdout
    bool stats = false;                          // --stats: the totals at the end, also when quiet
    // Made from the above by PrepareImport; owned by the caller.
    History* history = nullptr;
    const Layout* pattern = nullptr;
    const MediaFilter* choice = nullptr;  // which phone files; null for all
    ReportOptions report;
};

// The history and the layout that an import's options ask for, made once
// for all the imports of a run.
struct ImportSetup {
    std::unique_ptr<History> history;
    std::optional<Layout> layout;
};
// Opens the history and parses the layout; points `o` at them. Exit code.
int PrepareImport(Session& s, ImportOptions& o, ImportSetup& setup);
// The history a command names, or the user's own. Without `create` a missing
// file is no error: `history` is null then.
int OpenHistory(Session& s, bool create, std::unique_ptr<History>& history);

// The --backup folders made absolute; a backup inside DEST, DEST inside a
// backup, or two backups one inside the other are refused (exit 2, one line).
int CheckBackups(Session& s, const std::filesystem::path& dest, std::vector<std::filesystem::path>& backups);

// Imports the one phone the session picks into `dest`.
int RunImport(Session& s, const std::filesystem::path& dest, const ImportOptions& o);
// One import of one phone; returns the exit code. With --json its report goes
// to stdout as it is made, on one line when `oneLine` (watch: one line per
// phone).
int ImportDevice(Session& s, const Device& device, const std::filesystem::path& dest, const ImportOptions& o,
                 bool oneLine);

}  // namespace fxhost
