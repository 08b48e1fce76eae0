// Defaults a user keeps in a file (config.toml): values for the options of
// the commands, at the top level or in a section of one phone
// ([phone."Zuvud N8"] or by identifier), each with the line it came from.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fxhost/phone/Session.h"

namespace fxhost {

// One key of the file and the option it stands for. A key gives a default to
// every command that has that option.
struct ConfigKey {
    const char* key;     // in the file
    const char* option;  // on the command line: "--layout", or a positional's name ("DEST")
    bool list;           // repeatable: a string or an array of strings in the file
    const char* shown;   // the default when none is given, as `fxhost config` shows it
    bool (*check)(const std::string& value, std::string& why);
};
const std::vector<ConfigKey>& ConfigKeys();

struct ConfigValue {
    std::vector<std::string> values;
    int line = 0;
};
using ConfigSection = std::map<std::string, ConfigValue>;  // by key

struct ConfigFile {
    std::filesystem::path path;  // the file read, or the one that would be; empty when none can be named
    bool found = false;
    ConfigSection top;
    std::map<std::string, ConfigSection> phones;  // by the name or identifier the file gives
};

// $XDG_CONFIG_HOME/fxhost/config.toml (else ~/.config/...), %APPDATA%\fxhost\config.toml on Windows.
std::filesystem::path DefaultConfigFile();
// Reads and checks the file at `path`; a missing file is an empty config.
// False with "FILE:LINE: why" in `error` for anything it cannot take.
bool ReadConfig(const std::filesystem::path& path, ConfigFile& config, std::string& error);
// The section of this phone: by its identifier, else by its name; null for none.
const ConfigSection* PhoneSection(const ConfigFile& config, const Device& device);
std::string ConfigPlace(const ConfigFile& config, const ConfigValue& value);  // "FILE:LINE"

// One option as it stands for a command, with where its value came from.
struct Setting {
    const ConfigKey* key = nullptr;
    std::vector<std::string> values;  // empty: the default
    enum class Source { Default, File, CommandLine } source = Source::Default;
    const ConfigValue* from = nullptr;  // Source::File
};
// The settings of the options `command` has: the command line first, then the
// phone's section, then the file's top level.
std::vector<Setting> Settings(const CLI::App& command, const ConfigFile& config, const ConfigSection* phone);
// The phone's section for a command on one phone, when the file has any and
// the phone can be told now (null otherwise: the command says why itself).
const ConfigSection* SectionOfPhoneInUse(Session& s, const ConfigFile& config, Device* found = nullptr);

inline constexpr const char* kConfigCommand = "config";

// Before the parse: the options the file gives a value for need not be on
// the command line. Returns those made optional.
std::vector<CLI::Option*> RelaxRequired(CLI::App& app, const ConfigFile& config);
// After it: the file's values for the options of `chosen` that the command
// line did not give. Exit code; bad values and still missing options are 2.
int ApplyConfig(Session& s, CLI::App& chosen, const ConfigFile& config, const std::vector<CLI::Option*>& relaxed);

}  // namespace fxhost
