// One command of fxhost: it adds itself and its own options to the command
// line, and runs once the line is parsed. main holds the table of them.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "fxhost/phone/Session.h"

namespace fxhost {

class Command {
public:
    virtual ~Command() = default;
    // Adds the command to `app`; returns its subcommand.
    virtual CLI::App* Register(CLI::App& app) = 0;
    // Runs the parsed command; returns the exit code.
    virtual int Run(Session& s) = 0;
    // False for a command that needs no phone (help, history, ...).
    virtual bool TalksToPhones() const { return true; }
};

// The table of exit codes, which `fxhost help exit-codes` prints.
const char* ExitCodesText();
// "devices, types, ...": the commands of `app`, in its order.
std::string CommandNames(const CLI::App& app);

std::unique_ptr<Command> MakeDevicesCommand();
std::unique_ptr<Command> MakeTypesCommand();
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakeReportCommand();
std::unique_ptr<Command> MakeDeleteCommand();
std::unique_ptr<Command> MakeSendCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeWatchCommand();
std::unique_ptr<Command> MakeHistoryCommand();
std::unique_ptr<Command> MakeHelpCommand();
std::unique_ptr<Command> MakeConfigCommand();

}  // namespace fxhost
