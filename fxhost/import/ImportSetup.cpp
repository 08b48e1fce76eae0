// The history and the layout an import asks for, made once for a run.
#include "fxhost/base/Text.h"
#include "fxhost/import/ExifDate.h"
#include "fxhost/import/ImportOptions.h"

namespace fxhost {

namespace fs = std::filesystem;

int OpenHistory(Session& s, bool create, std::unique_ptr<History>& history) {
    std::string why;
    fs::path file = s.options.history.empty() ? DefaultHistoryFile(why) : PathFromUtf8(s.options.history);
    if (file.empty())
        return s.Fail(kExitFailure,
                      "cannot find a place for the import history: " + why + "; give --history FILE, or --no-history");
    std::error_code ec;
    if (!create && !fs::exists(file, ec)) return kExitOk;
    std::string error;
    history = History::Open(file, create, error);
    if (!history) return s.Fail(kExitFailure, error);
    return kExitOk;
}

int PrepareImport(Session& s, ImportOptions& o, ImportSetup& setup) {
    if (!o.layout.empty()) {
        std::string error;
        setup.layout = Layout::Parse(o.layout, error);
        if (!setup.layout) return s.Fail(kExitUsage, error);
        if (setup.layout->UsesDate() && !CanReadDateTaken())
            s.console.Error("note: this fxhost was built without libexif; photos are filed by the phone's file times");
        o.pattern = &*setup.layout;
    }
    if (o.noHistory) return kExitOk;
    if (!HistoryAvailable()) {
        // Asked for by name: say it cannot be had. Otherwise import as before.
        if (!s.options.history.empty() || o.again)
            return s.Fail(kExitFailure,
                          "this fxhost was built without the import history (no SQLite); drop "
                          "--history and --again, or give --no-history");
        return kExitOk;
    }
    // A dry run writes nothing, not even a new history.
    if (const int r = OpenHistory(s, !o.dryRun, setup.history); r != kExitOk) return r;
    o.history = setup.history.get();
    return kExitOk;
}

}  // namespace fxhost
