// types: the file type table in use.
#include <cstdio>

#include "fxhost/cli/Command.h"

namespace fxhost {

using nlohmann::json;

namespace {

// Starts from the built-in table; a --file-types file that fails to read ends the command with the
// usage code before anything is printed.
int RunTypes(Session& s) {
    s.types = DefaultFileTypes();
    if (!s.options.fileTypes.empty()) {
        std::string error;
        if (!ReadFileTypes(PathFromUtf8(s.options.fileTypes), s.types, error)) return s.Fail(kExitUsage, error);
    }
    // Returns before the plain listing, so standard output holds nothing but the JSON.
    if (s.options.json) {
        json list = json::array();
        for (const FileType& t : s.types)
            list.push_back({{"extension", t.extension}, {"type", TypeName(t.typeBits)}, {"typeBits", t.typeBits}});
        s.Print(list);
        return kExitOk;
    }
    // Pads the extension to eight columns; a longer one is printed whole and pushes its type
    // right.
    for (const FileType& t : s.types) std::printf("%-8s %s\n", t.extension.c_str(), TypeName(t.typeBits).c_str());
    return kExitOk;
}

class TypesCommand final : public Command {
public:
    // With false, main skips ChooseFarm, so the table can be shown even when the simulator's
    // folder does not exist.
    bool TalksToPhones() const override { return false; }
    CLI::App* Register(CLI::App& app) override {
        return app.add_subcommand("types", "show the file type table in use");
    }
    int Run(Session& s) override { return RunTypes(s); }
};

}  // namespace

std::unique_ptr<Command> MakeTypesCommand() { return std::make_unique<TypesCommand>(); }

}  // namespace fxhost
