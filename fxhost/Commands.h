// The commands of fxhost and what they share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fxhost/History.h"
#include "fxhost/Host.h"
#include "fxhost/Layout.h"
#include "fxhost/ImportPage.h"
#include "fxhost/Progress.h"

namespace fxhost {

// Exit codes, also listed in README.md and by --help.
enum Exit : int {
    kExitOk = 0,
    kExitFailure = 1,      // the command could not be done (module, phone or listing error)
    kExitUsage = 2,        // bad command line, or a question that could not be asked
    kExitPartial = 3,      // done, but some files failed
    kExitNoDevice = 4,     // no phone, several phones without --device, or an unknown --device
    kExitDestination = 5,  // the destination is missing, not writable, or full
    kExitPhoneGone = 6,    // the phone was disconnected during the command
    kExitCancelled = 130,  // Ctrl-C
};

struct Options {
    std::string device;
    bool json = false;
    bool quiet = false;
    std::string module;
    std::string fileTypes;
    std::string history;  // --history FILE; empty for the user's own
    std::string library;  // --library: simulator, gphoto2 or a path; empty for FXHOST_LIBRARY, else the simulator
};

// Everything one run of fxhost holds: the console, the file types and the
// loaded module.
struct Session {
    explicit Session(const Options& o) : options(o), console(o.quiet || o.json) {}
    Options options;
    Console console;
    std::vector<FileType> types;
    std::unique_ptr<Module> module;

    int Open();
    int PickDevice(Device& device);
    int OpenSource(const Device& device, Ref<ISource>& source);
    void Print(const nlohmann::json& value);
    int Fail(int code, const std::string& message);
};

struct ImportOptions {
    uint32_t filter = 8;
    bool deleteAfter = false;  // also --remove-source-files
    bool dryRun = false;
    bool trustSize = false;  // delete without reading the phone file a second time
    bool sizeOnly = false;   // a file of the same size in DEST counts as there
    bool checksum = false;   // a file in DEST counts as there when its content is the same
    bool keepBoth = false;   // a different file of that name: import as "name (1).ext"
    bool noWait = false;     // another import into DEST: exit 5 at once instead of waiting
    bool noHistory = false;  // --no-history: neither read nor write it
    bool again = false;      // --again: import what the history knows, too
    std::string layout;      // --layout PATTERN; empty for the phone's own folders
    // Made from the above by PrepareImport; owned by the caller.
    History* history = nullptr;
    const Layout* pattern = nullptr;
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

std::filesystem::path DefaultModulePath();
bool ParseTypes(const std::string& text, uint32_t& bits, std::string& error);

int RunTypes(Session& s);
int RunDevices(Session& s);
int RunList(Session& s, uint32_t filter, bool flat, bool bytes);
int RunImport(Session& s, const std::filesystem::path& dest, const ImportOptions& o);
int RunDelete(Session& s, const std::vector<std::string>& paths, uint32_t filter, bool yes);
int RunSend(Session& s, const std::vector<std::string>& files, const std::string& to, int copyMode);
int RunInfo(Session& s);
// Makes the page of an import again from its JSON (see FindRunJson).
int RunReport(Session& s, const std::string& run, const std::filesystem::path& dest, const ReportOptions& o,
              bool groupGiven);
int RunWatch(Session& s, const std::filesystem::path& dest, const ImportOptions& o, bool newOnly);
int RunHistory(Session& s, const std::string& which, bool forget);

// The items of the phone under a filter, with the view import has (with a
// profile the transfer log is attached, which keeps the walk to the phone's
// own media folders). `complete` is false when a folder could not be listed.
int CollectMedia(Session& s, const Device& device, ISource* source, uint32_t filter, std::vector<Item>& items,
                 bool& complete);
// The same, handing each item on as it comes.
int WalkMedia(Session& s, const Device& device, ISource* source, uint32_t filter,
              const std::function<void(Item&&)>& each, bool& complete);

// One import of one phone; returns the exit code. With --json its report goes
// to stdout as it is made, on one line when `oneLine` (watch: one line per
// phone).
int ImportDevice(Session& s, const Device& device, const std::filesystem::path& dest, const ImportOptions& o,
                 bool oneLine);

}  // namespace fxhost
