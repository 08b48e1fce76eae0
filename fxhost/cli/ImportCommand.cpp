// import: the media of one phone into DEST.
#include "fxhost/cli/Command.h"
#include "fxhost/cli/SharedOptions.h"

namespace fxhost {

namespace {

class ImportCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* import =
            app.add_subcommand("import", "copy the media of a phone into DEST, keeping its folders (or as --layout says)");
        import->add_option("DEST", dest_, "an existing folder on this PC")->required();
        AddTypesOption(*import, types_);
        AddImportFlags(*import, o_);
        import->add_flag("-n,--dry-run", o_.dryRun, "show what would be copied; write nothing");
        AddHistoryFlags(*import, o_);
        AddReportFlags(*import, o_);
        auto* report = import->add_option("--report", page_,
                                          "write the import's page here (default DEST/.fxhost/reports/<stamp>.html)");
        import->add_flag("--no-report", noReport_, "write no import page")->excludes(report);
        AddGroupByOption(*import, groupBy_);
        return import;
    }
    int Run(Session& s) override {
        o_.report.enabled = !noReport_;
        o_.report.page = PathFromUtf8(page_);
        o_.report.grouping = GroupingNamed(groupBy_);
        ImportSetup setup;
        if (const int r = PrepareImportCommand(s, types_, o_, setup); r != kExitOk) return r;
        return RunImport(s, PathFromUtf8(dest_), o_);
    }

private:
    std::string dest_, types_ = "all", page_, groupBy_ = "folder";
    bool noReport_ = false;
    ImportOptions o_;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace fxhost
