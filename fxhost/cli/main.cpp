// fxhost: the reference host of the DUZAZIduduzi module. It loads the module
// by path, as any host would, and drives it through the host interfaces only.
#include <CLI/CLI.hpp>

#include "fxhost/base/Platform.h"
#include "fxhost/cli/Command.h"
#include "fxhost/cli/Config.h"

using namespace fxhost;

namespace {

const char* const kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the command could not be done (module, phone or listing error)\n"
    "  2    bad command line, or delete without --yes and no terminal to ask\n"
    "  3    done, but some files failed or were kept on the phone, or a folder could not be\n"
    "       listed (each named on standard error)\n"
    "  4    no phone connected, several without --device, or no such --device\n"
    "  5    the destination is missing, not writable or full, another import holds it (--no-wait),\n"
    "       or the phone is full (send)\n"
    "  6    the phone was disconnected during the command\n"
    "  130  cancelled with Ctrl-C\n";

// The commands, in the order --help lists them.
std::vector<std::unique_ptr<Command>> CommandTable() {
    std::vector<std::unique_ptr<Command>> table;
    table.push_back(MakeDevicesCommand());
    table.push_back(MakeTypesCommand());
    table.push_back(MakeListCommand());
    table.push_back(MakeImportCommand());
    table.push_back(MakeReportCommand());
    table.push_back(MakeDeleteCommand());
    table.push_back(MakeSendCommand());
    table.push_back(MakeInfoCommand());
    table.push_back(MakeWatchCommand());
    table.push_back(MakeHistoryCommand());
    table.push_back(MakeConfigCommand());
    return table;
}

void AddGlobalOptions(CLI::App& app, Options& options) {
    app.add_option("--device", options.device, "the phone to use (identifier or name), when more than one is connected");
    app.add_flag("--json", options.json, "print the result as JSON on standard output");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet, "no progress and no per-file lines");
    app.add_flag("-v,--verbose", options.verbose, "a line for every file, skipped ones with the reason, also on a terminal")
        ->excludes(quiet);
    app.add_option("--module", options.module, "the plug-in module to load (default: " FX_PLUGIN_MODULE_NAME " beside fxhost)");
    app.add_option("--library", options.library,
                   "the connectivity library: simulator (default), gphoto2 (cameras and phones through libgphoto2, "
                   "and the folders of CONNGP_FOLDERS), or the path of a libConnAPI.so; also FXHOST_LIBRARY");
    app.add_option("--file-types", options.fileTypes, "a file of \"EXTENSION TYPE\" lines in place of the built-in table");
    app.add_option("--history", options.history, "the import history to use (default: the user's own, see `fxhost history`)");
}

// A command's --help names the options every command takes, too.
void AddGlobalFooters(CLI::App& app) {
    const std::string globals = std::string(
        "Global options (before or after the command):\n"
        "  --device ID         the phone to use (identifier or name)\n"
        "  --json              the result as JSON on standard output\n"
        "  -q,--quiet          no progress and no per-file lines\n"
        "  -v,--verbose        a line for every file, also on a terminal\n"
        "  --module PATH       the plug-in module to load\n"
        "  --library NAME      the connectivity library: simulator, gphoto2 or a path\n"
        "  --file-types FILE   \"EXTENSION TYPE\" lines in place of the built-in table\n\n") + kExitCodes;
    for (CLI::App* c : app.get_subcommands({})) c->footer(globals);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(FXHOST_DEMO_FARM)
    // Without a farm of its own the phone simulator shows the demo phones:
    // those of the installed tree fxhost runs from, else those of its build.
    {
        std::error_code ec;
        const std::filesystem::path installed =
            (ProgramFolder() / FXHOST_DATA_FROM_BIN / "demo" / "farm").lexically_normal();
        SetEnvironmentDefault("CONNSIM_FARM",
                              std::filesystem::is_directory(installed, ec) ? PathToUtf8(installed) : FXHOST_DEMO_FARM);
    }
#endif
    InstallInterruptHandler(kExitCancelled);
    UseUtf8Console();
    // CLI11 keeps pointers into these words while it parses.
    std::vector<std::string> words = Utf8Arguments(argc, argv);
    std::vector<char*> wordPointers;
    for (std::string& w : words) wordPointers.push_back(w.data());

    Options options;
    CLI::App app{"fxhost: lists the phones attached to this PC and imports their media through the "
                 "DUZAZIduduzi plug-in module."};
    app.footer(kExitCodes);
    app.set_version_flag("--version", "fxhost " FXHOST_VERSION, "print the version and exit");
    app.require_subcommand(1);
    app.fallthrough();
    AddGlobalOptions(app, options);
    const std::vector<std::unique_ptr<Command>> commands = CommandTable();
    std::vector<std::pair<CLI::App*, Command*>> registered;
    for (const auto& command : commands) registered.emplace_back(command->Register(app), command.get());
    AddGlobalFooters(app);
    // The user's defaults; a file that cannot be taken fails the command
    // after the parse, so that --help still works.
    ConfigFile config;
    std::string configError;
    const bool configRead = ReadConfig(DefaultConfigFile(), config, configError);
    const std::vector<CLI::Option*> relaxed = configRead ? RelaxRequired(app, config) : std::vector<CLI::Option*>{};

    try {
        app.parse(static_cast<int>(wordPointers.size()), wordPointers.data());
    } catch (const CLI::ParseError& e) {
        // A file that cannot be taken is the first thing to put right.
        if (!configRead && e.get_exit_code() != 0) return Session(options).Fail(kExitUsage, configError);
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    Session session(options);
    if (!configRead) return session.Fail(kExitUsage, configError);
    CLI::App* chosen = app.get_subcommands().front();
    if (const int r = ApplyConfig(session, *chosen, config, relaxed); r != kExitOk) return r;
    for (const auto& [subcommand, command] : registered)
        if (subcommand == chosen) return command->Run(session);
    return kExitUsage;
}
