// config: the settings a command would take, and where each came from.
#include <cstdio>

#include "fxhost/cli/Command.h"
#include "fxhost/cli/Config.h"

namespace fxhost {

using nlohmann::json;

namespace {

// `from` is dereferenced only for Source::File, the one case in which Settings fills it in. A
// setting of any other source has it null, so a new case here must not read it.
std::string SourceWords(const ConfigFile& config, const Setting& s) {
    switch (s.source) {
    case Setting::Source::CommandLine: return "command line";
    case Setting::Source::File: return ConfigPlace(config, *s.from);
    case Setting::Source::Default: break;
    }
    return "default";
}

// An empty `values` means nobody gave one, and the key's own text for its default is shown
// instead. A list is joined with commas, so the values a and b read "a, b".
std::string ValueWords(const Setting& s) {
    if (s.values.empty()) return s.key->shown;
    std::string text;
    for (const std::string& v : s.values) text += (text.empty() ? "" : ", ") + v;
    return text;
}

// A list key gives an array and any other key a single string, its last value. With no values the
// default's text stands in as a string, even for a list key, and the "(none)" text becomes null,
// so a script need not know that word.
json SettingJson(const ConfigFile& config, const Setting& s) {
    json value = s.values.empty() ? json(nullptr) : s.key->list ? json(s.values) : json(s.values.back());
    if (s.values.empty() && std::string(s.key->shown) != "(none)") value = s.key->shown;
    json j{{"key", s.key->key}, {"option", s.key->option}, {"value", value}};
    j["source"] = s.source == Setting::Source::File          ? "file"
                  : s.source == Setting::Source::CommandLine ? "command line"
                                                             : "default";
    // `from` is set for values of the file alone, so "file" and "line" are absent for the other
    // two sources.
    if (s.from) {
        j["file"] = PathToUtf8(config.path);
        j["line"] = s.from->line;
    }
    return j;
}

class ConfigCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        command_ = app.add_subcommand(kConfigCommand,
                                      "show the settings in effect and where each came from: the "
                                      "default, the config file and its line, or the command line");
        // Each key becomes an option here, whichever command really owns it, because Settings
        // skips a key whose option the command lacks. That is how this command gets to show them
        // all.
        for (const ConfigKey& key : ConfigKeys()) {
            CLI::Option* o =
                command_->add_option(key.option, given_[key.key], std::string("as ") + key.key + " would be");
            // An option bound to a vector takes any number of values by default, so a key that is
            // no list is held to one.
            if (!key.list) o->expected(1);
        }
        command_->footer(
            "The file: $XDG_CONFIG_HOME/fxhost/config.toml (~/.config/fxhost/config.toml), on Windows "
            "%APPDATA%\\fxhost\\config.toml. Keys at its top level, and in a section [phone.\"NAME\"] "
            "(a name or an identifier) for that phone.");
        return command_;
    }
    int Run(Session& s) override {
        ConfigFile config;
        std::string error;
        if (!ReadConfig(DefaultConfigFile(), config, error)) return s.Fail(kExitUsage, error);
        Device device;
        // Null does not end the command: with no phone to be told, or no section for it, the
        // settings of the top level are still shown. `device` is read below only when `phone` is
        // set, as it is filled in before a section is returned.
        const ConfigSection* phone = SectionOfPhoneInUse(s, config, &device);
        const std::vector<Setting> settings = Settings(*command_, config, phone);
        if (s.options.json) {
            json out{{"file", config.path.empty() ? json(nullptr) : json(PathToUtf8(config.path))},
                     {"found", config.found},
                     {"phone", phone ? json(device.identifier) : json(nullptr)},
                     {"settings", json::array()}};
            for (const Setting& setting : settings) out["settings"].push_back(SettingJson(config, setting));
            s.Print(out);
            return kExitOk;
        }
        std::string head =
            "Config file: " + (config.path.empty() ? std::string("(none can be named)") : PathToUtf8(config.path));
        if (!config.found && !config.path.empty()) head += " (not there)";
        if (phone) head += "; the section of " + device.name + " (" + device.identifier + ")";
        std::puts(head.c_str());
        for (const Setting& setting : settings) {
            const std::string line = std::string(setting.key->key) + " = " + ValueWords(setting) + "  (" +
                                     SourceWords(config, setting) + ")";
            std::puts(line.c_str());
        }
        return kExitOk;
    }

private:
    CLI::App* command_ = nullptr;
    // CLI11 keeps references to these vectors until the parse. A std::map never moves its
    // elements, so adding the next key leaves the earlier references good.
    std::map<std::string, std::vector<std::string>> given_;
};

}  // namespace

std::unique_ptr<Command> MakeConfigCommand() { return std::make_unique<ConfigCommand>(); }

}  // namespace fxhost
