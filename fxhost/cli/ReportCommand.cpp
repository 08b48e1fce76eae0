// report: the page of an earlier import made again from its JSON.
#include "fxhost/cli/Command.h"
#include "fxhost/cli/SharedOptions.h"
#include "fxhost/report/ImportPage.h"

namespace fxhost {

using nlohmann::json;

namespace {

// Makes an import page again from saved JSON, without opening a phone. Register binds the options
// and keeps the subcommand pointer, which Run needs later to see what was typed. Run hands the
// folder, the run name and the page options to RemakePage, then prints the paths it gives back, or
// fails with the error it left in made.
class ReportCommand final : public Command {
public:
    bool TalksToPhones() const override { return false; }
    CLI::App* Register(CLI::App& app) override {
        command_ = app.add_subcommand("report", "make the page of an earlier import again from its JSON");
        command_->add_option("RUN", run_,
                             "a report's JSON file, or its name in DEST/.fxhost/reports (default: the newest)");
        command_->add_option("--dest", dest_, "the folder the import went into")->capture_default_str();
        command_->add_option("--report", page_, "write the page here (default: beside the JSON)");
        AddGroupByOption(*command_, groupBy_);
        return command_;
    }
    int Run(Session& s) override {
        ReportOptions o;
        o.page = PathFromUtf8(page_);
        o.grouping = GroupingNamed(groupBy_);
        RemadePage made;
        // groupBy_ holds "folder" even when the option was not given, so the count is what tells
        // RemakePage whether the user chose a grouping.
        if (!RemakePage(PathFromUtf8(dest_), run_, o, command_->count("--group-by") > 0, made))
            return s.Fail(made.writeFailed ? kExitDestination : kExitFailure, made.error);
        if (s.options.json) {
            s.Print(json{{"report", PathToUtf8(made.page)}, {"from", PathToUtf8(made.json)}});
        } else {
            s.console.Line("Report: " + PathToUtf8(made.page));
        }
        return kExitOk;
    }

private:
    CLI::App* command_ = nullptr;
    std::string run_, dest_ = ".", page_, groupBy_ = "folder";
};

}  // namespace

std::unique_ptr<Command> MakeReportCommand() { return std::make_unique<ReportCommand>(); }

}  // namespace fxhost
