// What one run of fxhost holds, and what every command that talks to a phone
// shares: the exit codes, the global options, and the walk over its media.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fxhost/phone/Host.h"
#include "fxhost/phone/Progress.h"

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
    bool verbose = false;  // -v: a line for every file, also on a terminal
    std::string module;
    std::string fileTypes;
    std::string history;  // --history FILE; empty for the user's own
    std::string library;  // --library: simulator, gphoto2 or a path; empty for FXHOST_LIBRARY, else the simulator
};

// Everything one run of fxhost holds: the console, the file types and the
// loaded module.
struct Session {
    explicit Session(const Options& o) : options(o), console(o.quiet || o.json, o.verbose) {}
    Options options;
    Console console;
    std::vector<FileType> types;
    std::unique_ptr<Module> module;

    int Open();
    int PickDevice(Device& device);
    // The phone --device names among `devices`, or the only one; without a
    // word to the user. Exit code, and why when it is not kExitOk.
    int MatchDevice(const std::vector<Device>& devices, Device& device, std::string& why) const;
    int OpenSource(const Device& device, Ref<ISource>& source);
    // The module loaded, the phone picked and its source opened: what every
    // command on one phone does first. Exit code.
    int OpenPhone(Device& device, Ref<ISource>& source);
    void Print(const nlohmann::json& value);
    int Fail(int code, const std::string& message);
};

std::filesystem::path DefaultModulePath();
bool ParseTypes(const std::string& text, uint32_t& bits, std::string& error);

// The items of the phone under a filter, with the view import has (with a
// profile the transfer log is attached, which keeps the walk to the phone's
// own media folders). `complete` is false when a folder could not be listed.
int CollectMedia(Session& s, const Device& device, ISource* source, uint32_t filter, std::vector<Item>& items,
                 bool& complete);
// The same, handing each item on as it comes.
int WalkMedia(Session& s, const Device& device, ISource* source, uint32_t filter,
              const std::function<void(Item&&)>& each, bool& complete);

}  // namespace fxhost
