// help: fxhost's help, of one command, or of its exit codes.
#include <cstdio>

#include "fxhost/cli/Command.h"

namespace fxhost {

// These numbers are written out by hand, so a change to an exit code or its meaning has to be made
// here as well.
const char* ExitCodesText() {
    return "Exit codes:\n"
           "  0    done\n"
           "  1    the command could not be done (module, phone or listing error)\n"
           "  2    bad command line, or delete without --yes and no terminal to ask\n"
           "  3    done, but some files failed or were kept on the phone, or a folder could not be\n"
           "       listed (each named on standard error)\n"
           "  4    no phone connected (also when CONNSIM_FARM names a folder that does not exist),\n"
           "       several without --device, or no such --device\n"
           "  5    the destination is missing, not writable or full, another import holds it (--no-wait),\n"
           "       or the phone is full (send)\n"
           "  6    the phone was disconnected during the command\n"
           "  130  cancelled with Ctrl-C\n";
}

// Lists all registered subcommands, as the empty filter leaves none out, in the form "import, ls,
// delete".
std::string CommandNames(const CLI::App& app) {
    std::string names;
    for (const CLI::App* c : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + c->get_name();
    return names;
}

namespace {

// Register keeps the root app, and Run looks the topic up in it only when help is asked for.
// Commands registered after this one are therefore found too.
class HelpCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        app_ = &app;
        CLI::App* help = app.add_subcommand("help",
                                            "this help, a command's (fxhost help import), or the exit codes "
                                            "(fxhost help exit-codes)");
        help->add_option("TOPIC", topic_, "a command, or exit-codes");
        return help;
    }
    bool TalksToPhones() const override { return false; }
    int Run(Session& s) override {
        // The formatter itself: App::help shows the command being run, help.
        if (topic_.empty()) {
            std::fputs(app_->get_formatter()->make_help(app_, "fxhost", CLI::AppFormatMode::Normal).c_str(), stdout);
            return kExitOk;
        }
        if (topic_ == "exit-codes") {
            std::fputs(ExitCodesText(), stdout);
            return kExitOk;
        }
        // The name must match exactly. The formatter is called directly for a command as well,
        // with "fxhost " put before its name so that the usage line shows what to type.
        for (const CLI::App* c : app_->get_subcommands({}))
            if (c->get_name() == topic_) {
                std::fputs(c->get_formatter()->make_help(c, "fxhost " + topic_, CLI::AppFormatMode::Normal).c_str(),
                           stdout);
                return kExitOk;
            }
        // An unknown topic is a usage error, and its message lists the names that would have
        // worked.
        return s.Fail(kExitUsage,
                      "no help on \"" + topic_ + "\" (commands: " + CommandNames(*app_) + "; or exit-codes)");
    }

private:
    // Not owned: the app has to live until Run is done.
    CLI::App* app_ = nullptr;
    std::string topic_;
};

}  // namespace

std::unique_ptr<Command> MakeHelpCommand() { return std::make_unique<HelpCommand>(); }

}  // namespace fxhost
