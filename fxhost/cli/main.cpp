// fxhost: the reference host of the DUZAZIduduzi module. It loads the module
// by path, as any host would, and drives it through the host interfaces only.
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "fxhost/base/Platform.h"
#include "fxhost/cli/Command.h"
#include "fxhost/cli/DemoFarm.h"
#include "fxhost/cli/Config.h"

using namespace fxhost;

namespace {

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
    table.push_back(MakeHelpCommand());
    table.push_back(MakeConfigCommand());
    return table;
}

void AddGlobalOptions(CLI::App& app, Options& options) {
    app.add_option("--device", options.device,
                   "the phone to use (identifier or name), when more than one is connected");
    app.add_flag("--json", options.json, "print the result as JSON on standard output");
    auto* quiet = app.add_flag("-q,--quiet", options.quiet, "no progress and no per-file lines");
    app.add_flag("-v,--verbose", options.verbose,
                 "a line for every file, skipped ones with the reason, also on a terminal")
        ->excludes(quiet);
    app.add_option("--module", options.module,
                   "the plug-in module to load (default: " FX_PLUGIN_MODULE_NAME " beside fxhost)");
    app.add_option("--library", options.library,
                   "the connectivity library: simulator (default), gphoto2 (cameras and phones through libgphoto2, "
                   "and the folders of CONNGP_FOLDERS), or the path of a libConnAPI.so; also FXHOST_LIBRARY");
    app.add_option("--file-types", options.fileTypes,
                   "a file of \"EXTENSION TYPE\" lines in place of the built-in table");
    app.add_option("--history", options.history,
                   "the import history to use (default: the user's own, see `fxhost history`)");
}

// A command's --help names the options every command takes, once, and where
// the exit codes are told.
void AddGlobalFooters(CLI::App& app) {
    const std::string globals =
        "Global options (before or after the command):\n"
        "  --device ID         the phone to use (identifier or name)\n"
        "  --json              the result as JSON on standard output\n"
        "  -q,--quiet          no progress and no per-file lines\n"
        "  -v,--verbose        a line for every file, also on a terminal\n"
        "  --module PATH       the plug-in module to load\n"
        "  --library NAME      the connectivity library: simulator, gphoto2 or a path\n"
        "  --file-types FILE   \"EXTENSION TYPE\" lines in place of the built-in table\n"
        "  --history FILE      the import history to use\n\n"
        "Exit codes: fxhost help exit-codes\n";
    for (CLI::App* c : app.get_subcommands({})) c->footer(globals);
}

// CLI11's parse errors as one line, with where to read on: the command
// being parsed, or the list of commands when none was named.
int ParseFailure(CLI::App& app, const CLI::ParseError& e) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    std::string message = e.what();
    // In fxhost's own voice: "the following argument ...".
    if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' && message[1] <= 'z')
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    std::string more = "fxhost help";
    if (parsed.empty()) {
        const std::vector<std::string> rest = app.remaining();
        if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-')
            message = "no command \"" + rest.front() + "\" (commands: " + CommandNames(app) + ")";
        else if (e.get_name() == "RequiredError" && rest.empty())
            message = "name a command (" + CommandNames(app) + ")";
    } else {
        more += " " + parsed.back()->get_name();
    }
    std::fprintf(stderr, "fxhost: %s; see %s\n", message.c_str(), more.c_str());
    return kExitUsage;
}

// Without a farm of its own the phone simulator shows the demo phones: those
// of the installed tree fxhost runs from, copied for the user, else those of
// its build. A farm that is not there shows no phone: said, not hidden.
int ChooseFarm(Console& console) {
#if defined(FXHOST_DEMO_FARM)
    if (!HasEnvironment("CONNSIM_FARM")) {
        std::error_code ec;
        const std::filesystem::path installed =
            (ProgramFolder() / FXHOST_DATA_FROM_BIN / "demo" / "farm").lexically_normal();
        if (!std::filesystem::is_directory(installed, ec)) {
            SetEnvironmentDefault("CONNSIM_FARM", FXHOST_DEMO_FARM);
            return kExitOk;
        }
        std::string error;
        const std::filesystem::path farm = UserDemoFarm(installed, error);
        if (farm.empty()) {
            console.Error(error);
            return kExitFailure;
        }
        SetEnvironmentDefault("CONNSIM_FARM", PathToUtf8(farm));
    }
#endif
    const char* farm = std::getenv("CONNSIM_FARM");
    std::error_code ec;
    if (farm && *farm && !std::filesystem::is_directory(PathFromUtf8(farm), ec)) {
        console.Error(std::string("no phone is connected: CONNSIM_FARM names the folder ") + farm +
                      ", which does not exist");
        return kExitNoDevice;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptHandler(kExitCancelled);
    UseUtf8Console();
    // CLI11 keeps pointers into these words while it parses.
    std::vector<std::string> words = Utf8Arguments(argc, argv);
    std::vector<char*> wordPointers;
    for (std::string& w : words) wordPointers.push_back(w.data());

    Options options;
    CLI::App
        app{"fxhost: lists the phones attached to this PC and imports their media through the "
            "DUZAZIduduzi plug-in module.",
            "fxhost"};
    app.footer(std::string(ExitCodesText()) + "\nfxhost help COMMAND tells more of one command.\n");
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
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return ParseFailure(app, e);
    }

    Session session(options);
    if (!configRead) return session.Fail(kExitUsage, configError);
    CLI::App* chosen = app.get_subcommands().front();
    if (const int r = ApplyConfig(session, *chosen, config, relaxed); r != kExitOk) return r;
    for (const auto& [subcommand, command] : registered) {
        if (subcommand != chosen) continue;
        if (command->TalksToPhones())
            if (const int r = ChooseFarm(session.console); r != kExitOk) return r;
        return command->Run(session);
    }
    return kExitUsage;
}
