// devices: the connected phones.
#include <algorithm>
#include <cstdio>

#include "fxhost/cli/Command.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// No connected phone is no error here: the JSON is then an empty array, the text says so, and both
// exit with kExitOk. The JSON branch returns before the library line, which would spoil the output
// for a parser.
int RunDevices(Session& s) {
    if (const int r = s.Open(); r != kExitOk) return r;
    std::vector<Device> devices;
    std::string error;
    if (!s.module->Devices(devices, error)) return s.Fail(kExitFailure, error);
    if (s.options.json) {
        json list = json::array();
        for (const Device& d : devices)
            list.push_back({{"identifier", d.identifier},
                            {"name", d.name},
                            {"manufacturer", d.manufacturer},
                            {"description", d.description}});
        s.Print(list);
        return kExitOk;
    }
    if (devices.empty()) {
        std::printf("No phone is connected.\n");
    } else {
        // Starts at 10, the length of the heading IDENTIFIER, and grows to the longest identifier.
        // With identifiers of 8 and 36 characters the column is 36 wide and the names line up.
        size_t width = 10;
        for (const Device& d : devices) width = std::max(width, d.identifier.size());
        // The `*` in the format takes its width from an int argument, so the size_t has to be
        // cast.
        std::printf("%-*s  %s\n", static_cast<int>(width), "IDENTIFIER", "NAME");
        for (const Device& d : devices)
            std::printf("%-*s  %s (%s)\n", static_cast<int>(width), d.identifier.c_str(), d.name.c_str(),
                        d.manufacturer.c_str());
    }
    std::printf("Library: %s (%s)\n", s.module->LibraryName().c_str(), PathToUtf8(s.module->Library()).c_str());
    return kExitOk;
}

class DevicesCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override { return app.add_subcommand("devices", "list the connected phones"); }
    int Run(Session& s) override { return RunDevices(s); }
};

}  // namespace

std::unique_ptr<Command> MakeDevicesCommand() { return std::make_unique<DevicesCommand>(); }

}  // namespace fxhost
