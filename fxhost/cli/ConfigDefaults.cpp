// The config file's values handed to the parsed command line: only to the
// options the user did not give, so that a flag always wins.
#include <set>

#include "fxhost/cli/Config.h"

namespace fxhost {

namespace {

// The commands on one phone, whose phone the file may have a section for.
// watch serves every phone that comes, so it takes the top level only.
bool OnOnePhone(const CLI::App& command) {
    static const std::set<std::string> names = {"import", "ls", "delete", kConfigCommand};
    return names.count(command.get_name()) > 0;
}

// Looks in the section of every phone, since this is asked before the parse, when the phone is not
// yet known. A yes therefore does not promise a value for the phone in use; ApplyConfig checks
// that afterwards.
bool AnywhereInFile(const ConfigFile& config, const ConfigKey& key) {
    if (config.top.count(key.key)) return true;
    for (const auto& [name, section] : config.phones)
        if (section.count(key.key)) return true;
    return false;
}

}  // namespace

std::vector<Setting> Settings(const CLI::App& command, const ConfigFile& config, const ConfigSection* phone) {
    std::vector<Setting> settings;
    for (const ConfigKey& key : ConfigKeys()) {
        const CLI::Option* option = command.get_option_no_throw(key.option);
        if (!option) continue;
        Setting s;
        s.key = &key;
        // The sources are not merged: the first that has the key gives all its values. With a list
        // of [a] at the top level and [b] in the phone's section, the result is [b].
        if (option->count() > 0) {
            s.source = Setting::Source::CommandLine;
            s.values = option->results();
        } else if (const ConfigSection* section = phone && phone->count(key.key) ? phone : &config.top;
                   section->count(key.key)) {
            s.source = Setting::Source::File;
            // Points into `config`, which must outlive the settings and stay unchanged while they
            // are used.
            s.from = &section->at(key.key);
            s.values = s.from->values;
        }
        settings.push_back(std::move(s));
    }
    return settings;
}

const ConfigSection* SectionOfPhoneInUse(Session& s, const ConfigFile& config, Device* found) {
    // Without any phone section the answer is null whatever is connected, so the module is not
    // opened for it.
    if (config.phones.empty()) return nullptr;
    if (s.Open() != kExitOk) return nullptr;
    std::vector<Device> devices;
    std::string why;
    Device device;
    if (!s.module->Devices(devices, why) || s.MatchDevice(devices, device, why) != kExitOk) return nullptr;
    // Filled in even when the file has no section for this phone and the result is null.
    if (found) *found = device;
    return PhoneSection(config, device);
}

std::vector<CLI::Option*> RelaxRequired(CLI::App& app, const ConfigFile& config) {
    std::vector<CLI::Option*> relaxed;
    // The empty filter asks CLI11 for all registered subcommands. The call without an argument
    // would give only the parsed ones, and nothing is parsed yet.
    for (CLI::App* command : app.get_subcommands({}))
        for (const ConfigKey& key : ConfigKeys()) {
            CLI::Option* option = command->get_option_no_throw(key.option);
            if (!option || !option->get_required() || !AnywhereInFile(config, key)) continue;
            // CLI11 would otherwise end the parse with an error before the file's value could be
            // handed over. The option is noted so that ApplyConfig can still insist on a value.
            option->required(false);
            relaxed.push_back(option);
        }
    return relaxed;
}

int ApplyConfig(Session& s, CLI::App& chosen, const ConfigFile& config, const std::vector<CLI::Option*>& relaxed) {
    if (chosen.get_name() == kConfigCommand) return kExitOk;  // it shows the sources; the values are not its
    // Opening the module is worth it only when a phone section could change something: it has a
    // key whose option this command has and the command line left out. Any section counts, as the
    // phone in use is not known yet.
    bool needPhone = false;
    for (const ConfigKey& key : ConfigKeys()) {
        const CLI::Option* option = chosen.get_option_no_throw(key.option);
        for (const auto& [name, section] : config.phones)
            needPhone = needPhone || (option && option->count() == 0 && section.count(key.key));
    }
    needPhone = needPhone && OnOnePhone(chosen);
    // The command would load the module next; a failure is said once, here.
    if (needPhone)
        if (const int r = s.Open(); r != kExitOk) return r;
    const ConfigSection* phone = needPhone ? SectionOfPhoneInUse(s, config) : nullptr;
    for (const Setting& setting : Settings(chosen, config, phone)) {
        if (setting.source != Setting::Source::File) continue;
        CLI::Option* option = chosen.get_option_no_throw(setting.key->option);
        try {
            // The parse is over, so adding results alone would leave the command's variables
            // untouched. run_callback converts the values and stores them, and a value that does
            // not convert is reported with its place in the file.
            for (const std::string& v : setting.values) option->add_result(v);
            option->run_callback();
        } catch (const CLI::Error& e) {
            return s.Fail(kExitUsage, ConfigPlace(config, *setting.from) + ": " + setting.key->key + ": " + e.what());
        }
    }
    for (const CLI::Option* option : relaxed) {
        // `relaxed` holds options of all commands, and two commands may have options of the same
        // name. Comparing the pointers keeps only those of `chosen`. One is still without a value
        // here when, say, only the section of another phone gives it.
        if (option->count() > 0 || chosen.get_option_no_throw(option->get_name()) != option) continue;
        std::string key;
        for (const ConfigKey& k : ConfigKeys())
            if (option->check_name(k.option)) key = k.key;
        return s.Fail(kExitUsage, chosen.get_name() + ": " + option->get_name() +
                                      " is required (on the command line, or as " + key + " in " +
                                      PathToUtf8(config.path) + ")");
    }
    return kExitOk;
}

}  // namespace fxhost
