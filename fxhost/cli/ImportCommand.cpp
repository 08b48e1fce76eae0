// import: the media of one phone into DEST.
#include "fxhost/cli/Command.h"
#include "fxhost/cli/FilterOptions.h"
#include "fxhost/cli/SharedOptions.h"

namespace fxhost {

namespace {

// Declares the options of the import subcommand and, once they are parsed, turns them into one
// ImportOptions for the shared import code. Register binds each option to a member, so parsing
// fills the object and Run takes no arguments beyond the session. Run then converts the texts,
// builds the filter, checks the backup folders and prepares the import before RunImport starts,
// and the first step that fails ends it with its exit code.
class ImportCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* import =
            app.add_subcommand("import",
                               "copy the media of a phone into DEST, keeping its folders (or as --layout says)");
        import->add_option("DEST", dest_, "an existing folder on this PC")->required();
        AddTypesOption(*import, types_);
        filters_.Add(*import, true);
        AddImportFlags(*import, o_);
        import->add_flag("-n,--dry-run", o_.dryRun, "show what would be copied; write nothing");
        AddHistoryFlags(*import, o_);
        AddReportFlags(*import, o_);
        auto* report = import->add_option("--report", page_,
                                          "write the import's page here (default DEST/.fxhost/reports/<stamp>.html)");
        import->add_flag("--no-report", noReport_, "write no import page")->excludes(report);
        AddGroupByOption(*import, groupBy_);
        import
            ->add_option("--backup", backups_,
                         "also copy each file into this folder, in DEST's layout, verified (repeatable); "
                         "--delete-after then waits for every copy")
            ->type_name("DIR")
            ->allow_extra_args(false);
        return import;
    }
    int Run(Session& s) override {
        o_.report.enabled = !noReport_;
        o_.report.page = PathFromUtf8(page_);
        o_.report.grouping = GroupingNamed(groupBy_);
        if (const int r = filters_.Make(s, choice_); r != kExitOk) return r;
        // Only the address is stored, so choice_ is a member and must stay alive and unmoved while
        // o_ is in use.
        o_.choice = &choice_;
        for (const std::string& b : backups_) o_.backups.push_back(PathFromUtf8(b));
        if (const int r = CheckBackups(s, PathFromUtf8(dest_), o_.backups); r != kExitOk) return r;
        // setup stays in scope until RunImport has returned, so what the preparation puts in it
        // lasts through the import.
        ImportSetup setup;
        if (const int r = PrepareImportCommand(s, types_, o_, setup); r != kExitOk) return r;
        return RunImport(s, PathFromUtf8(dest_), o_);
    }

private:
    // The parser writes through references to these members, so they must outlive Register; a
    // value set here stands when its option is not given.
    std::string dest_, types_ = "all", page_, groupBy_ = "folder";
    std::vector<std::string> backups_;
    bool noReport_ = false;
    ImportOptions o_;
    FilterOptions filters_;
    MediaFilter choice_;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace fxhost
