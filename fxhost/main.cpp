// fxhost: the reference host of the DUZAZIduduzi module. It loads the module
// by path, as any host would, and drives it through the host interfaces only.
#include <CLI/CLI.hpp>

#include "fxhost/Commands.h"
#include "fxhost/Platform.h"

using namespace fxhost;

namespace {

// Printed in two places: as the footer of the main help, and after the global options in the
// footer of each subcommand. The numbers are plain text, so a change to one of the kExit constants
// has to be made here by hand too.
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

}  // namespace

// Parses the whole command line first, into locals that the options are bound to by reference,
// then builds the Session and hands over to exactly one Run function, whose result becomes the
// exit code. An option given for one command leaves the variables of the others at their defaults.
int main(int argc, char** argv) {
#if defined(FXHOST_DEMO_FARM)
    // Without a farm of its own the phone simulator shows the demo phones:
    // those of the installed tree fxhost runs from, else those of its build.
    {
        std::error_code ec;
        // lexically_normal works on the text alone, so the folder need not exist yet. The
        // is_directory call below decides, and with an error code it answers false rather than
        // throwing, which leads to the build's farm.
        const std::filesystem::path installed =
            (ProgramFolder() / FXHOST_DATA_FROM_BIN / "demo" / "farm").lexically_normal();
        SetEnvironmentDefault("CONNSIM_FARM",
                              std::filesystem::is_directory(installed, ec) ? PathToUtf8(installed) : FXHOST_DEMO_FARM);
    }
#endif
    InstallInterruptHandler();
    UseUtf8Console();
    // CLI11 keeps pointers into these words while it parses.
    std::vector<std::string> words = Utf8Arguments(argc, argv);
    // Filled only once words is complete: these pointers go into its strings, so adding, removing
    // or changing a word after this would leave them dangling. CLI11 takes the first word as the
    // program's name and parses from the second on.
    std::vector<char*> wordPointers;
    for (std::string& w : words) wordPointers.push_back(w.data());

    Options options;
    CLI::App app{"fxhost: lists the phones attached to this PC and imports their media through the "
                 "DUZAZIduduzi plug-in module."};
    app.footer(kExitCodes);
    app.set_version_flag("--version", "fxhost " FXHOST_VERSION, "print the version and exit");
    // Exactly one subcommand: none, or two, is a parse error. The lookup of the command's name
    // after the parse relies on this.
    app.require_subcommand(1);
    // An option a subcommand does not know is handed up to the main app, so "fxhost ls --json"
    // works like "fxhost --json ls". Subcommands take this setting over when they are created, so
    // it has to come before the first add_subcommand.
    app.fallthrough();
    app.add_option("--device", options.device, "the phone to use (identifier or name), when more than one is connected");
    app.add_flag("--json", options.json, "print the result as JSON on standard output");
    app.add_flag("-q,--quiet", options.quiet, "no progress and no per-file lines");
    app.add_option("--module", options.module, "the plug-in module to load (default: " FX_PLUGIN_MODULE_NAME " beside fxhost)");
    app.add_option("--file-types", options.fileTypes, "a file of \"EXTENSION TYPE\" lines in place of the built-in table");
    app.add_option("--history", options.history, "the import history to use (default: the user's own, see `fxhost history`)");

    // One variable serves every command with -t, since only one command runs. Commands without the
    // option keep "all".
    std::string types = "all";
    const auto addTypes = [&](CLI::App* c) {
        c->add_option("-t,--types", types, "media types, comma-separated: image, audio, video, all")->capture_default_str();
    };

    app.add_subcommand("devices", "list the connected phones");
    app.add_subcommand("types", "show the file type table in use");

    CLI::App* ls = app.add_subcommand("ls", "list the media of a phone as a tree (or --flat)");
    bool flat = false, bytes = false;
    addTypes(ls);
    ls->add_flag("--flat", flat, "one line per file with its phone path");
    ls->add_flag("--bytes", bytes, "sizes in bytes");

    CLI::App* import = app.add_subcommand("import", "copy the media of a phone into DEST, keeping its folders (or as --layout says)");
    std::string dest;
    // Shared by import and watch: the same lambdas bind both commands' flags to these fields, and
    // only the command given on the line fills them.
    ImportOptions io;
    import->add_option("DEST", dest, "an existing folder on this PC")->required();
    addTypes(import);
    const auto addImportFlags = [&](CLI::App* c) {
        c->add_flag("--delete-after,--remove-source-files", io.deleteAfter,
                    "delete each phone file once its copy is on disk and proven equal to it");
        c->add_flag("--trust-size", io.trustSize,
                    "with --delete-after: check size and time only, without reading the phone file a second time");
        // Kept in a variable so that --checksum can exclude it. Giving both is a parse error,
        // whichever comes first.
        auto* sizeOnly = c->add_flag("--size-only", io.sizeOnly, "a file in DEST of the same size counts as there");
        c->add_flag("--checksum", io.checksum, "a file in DEST counts as there only when its content is the same")
            ->excludes(sizeOnly);
        c->add_flag("--keep-both", io.keepBoth,
                    "a different file of the same name in DEST: import the new one as \"name (1).ext\"");
        c->add_flag("--no-wait", io.noWait, "when another fxhost imports into DEST, exit 5 at once instead of waiting");
    };
    addImportFlags(import);
    import->add_flag("-n,--dry-run", io.dryRun, "show what would be copied; write nothing");
    const auto addHistory = [&](CLI::App* c) {
        auto* none = c->add_flag("--no-history", io.noHistory, "neither skip by the import history nor add to it");
        c->add_flag("--again", io.again, "import files the history says were imported before, too")->excludes(none);
        c->add_option("--layout", io.layout,
                      "where files go below DEST, e.g. '{year}/{year}-{month}-{day}/{name}' (fields: year month day "
                      "hour minute second name stem ext type phone memory folders; default "
                      "'{memory}/{folders}/{name}')");
    };
    addHistory(import);
    std::string reportPage, groupBy = "folder";
    bool noReport = false;
    // IsMember rejects any other word during the parse, so the code after it can treat whatever is
    // not "date" as "folder".
    const auto addGroupBy = [&](CLI::App* c) {
        c->add_option("--group-by", groupBy,
                      "the report's tiles under their folder or their date: folder, date (by day; by month when "
                      "more than half of the days hold one or two files and a month gathers some)")
            ->check(CLI::IsMember({"folder", "date"}))
            ->capture_default_str();
    };
    auto* reportOption =
        import->add_option("--report", reportPage, "write the import's page here (default DEST/.fxhost/reports/<stamp>.html)");
    import->add_flag("--no-report", noReport, "write no import page")->excludes(reportOption);
    addGroupBy(import);

    CLI::App* reportCommand = app.add_subcommand("report", "make the page of an earlier import again from its JSON");
    std::string reportRun, reportDest = ".";
    reportCommand->add_option("RUN", reportRun, "a report's JSON file, or its name in DEST/.fxhost/reports (default: the newest)");
    reportCommand->add_option("--dest", reportDest, "the folder the import went into")->capture_default_str();
    reportCommand->add_option("--report", reportPage, "write the page here (default: beside the JSON)");
    addGroupBy(reportCommand);

    CLI::App* del = app.add_subcommand("delete", "delete media on a phone (asks first)");
    std::vector<std::string> deletePaths;
    bool yes = false;
    // Not required: with no path the list stays empty and the command covers all media of the
    // chosen types, so only -t and the question narrow it.
    del->add_option("PHONEPATH", deletePaths, "files or folders on the phone, such as 'C:\\Data\\Images' (default: all media)");
    addTypes(del);
    del->add_flag("-y,--yes", yes, "do not ask");

    CLI::App* send = app.add_subcommand("send", "copy files to the phone, each into the folder for its type");
    std::vector<std::string> sendFiles;
    std::string to;
    bool replace = false, keepBoth = false;
    send->add_option("FILE", sendFiles, "files on this PC")->required();
    send->add_option("--to", to, "a phone folder for all files, such as 'E:\\Music'");
    // Exclusive with --keep-both, so at most one of the two booleans is true when the send mode is
    // chosen below.
    auto* replaceFlag = send->add_flag("--replace", replace, "replace a file of the same name on the phone");
    send->add_flag("--keep-both", keepBoth, "keep a file of the same name; the phone stores the new one under a new name")
        ->excludes(replaceFlag);

    app.add_subcommand("info", "what the phone offers: memories, profile, transfer log, sink folders, formats");

    CLI::App* watch = app.add_subcommand("watch", "import every phone that is or becomes connected, until Ctrl-C");
    std::string watchDest;
    bool newOnly = false;
    watch->add_option("DEST", watchDest, "an existing folder; each phone goes into DEST/<identifier>")->required();
    addTypes(watch);
    addImportFlags(watch);
    watch->add_flag("--new-only", newOnly, "only phones connected after the start");
    addHistory(watch);

    CLI::App* hist = app.add_subcommand("history", "the imports fxhost remembers: per phone, or the files of one run");
    std::string which;
    bool forget = false;
    hist->add_option("PHONE|RUN", which, "a phone identifier (its runs) or a run number (its files)");
    hist->add_flag("--forget", forget, "remove the run, or every run of the phone, from the history");

    // A command's --help names the options every command takes, too.
    const std::string globals = std::string(
        "Global options (before or after the command):\n"
        "  --device ID         the phone to use (identifier or name)\n"
        "  --json              the result as JSON on standard output\n"
        "  -q,--quiet          no progress and no per-file lines\n"
        "  --module PATH       the plug-in module to load\n"
        "  --file-types FILE   \"EXTENSION TYPE\" lines in place of the built-in table\n\n") + kExitCodes;
    // With an empty filter get_subcommands returns every subcommand defined, not just the parsed
    // ones, so this has to stay after the last add_subcommand. It replaces the footer each took
    // over from the main app.
    for (CLI::App* c : app.get_subcommands({})) c->footer(globals);

    try {
        app.parse(static_cast<int>(wordPointers.size()), wordPointers.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too; exit prints the text and returns 0
        // for them. Its other codes are its own, such as 106 for "fxhost import" without DEST, and
        // are folded into kExitUsage to match the table above.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    Session session(options);
    uint32_t filter = 8;
    std::string error;
    // The type list is checked here and not by CLI11, for every command, before any of them
    // starts. A bad word ends in the same exit code as a parse error.
    if (!ParseTypes(types, filter, error)) return session.Fail(kExitUsage, error);
    io.filter = filter;
    // watch has no --no-report, so for it this is always true.
    io.report.enabled = !noReport;
    io.report.page = PathFromUtf8(reportPage);
    io.report.grouping = groupBy == "date" ? ReportGrouping::Date : ReportGrouping::Folder;

    // Without an argument get_subcommands returns those parsed, here exactly one, so front is
    // valid.
    const std::string command = app.get_subcommands().front()->get_name();
    // Declared outside the if so that it lives until main returns, and so for as long as the
    // import or watch runs.
    ImportSetup setup;
    if (command == "import" || command == "watch") {
        if (const int r = PrepareImport(session, io, setup); r != kExitOk) return r;
    }
    if (command == "history") return RunHistory(session, which, forget);
    if (command == "devices") return RunDevices(session);
    if (command == "types") return RunTypes(session);
    if (command == "ls") return RunList(session, filter, flat, bytes);
    if (command == "import") return RunImport(session, PathFromUtf8(dest), io);
    if (command == "delete") return RunDelete(session, deletePaths, filter, yes);
    // The mode is 1 to replace, 2 to keep both and 0 when neither flag was given.
    if (command == "send") return RunSend(session, sendFiles, to, replace ? 1 : keepBoth ? 2 : 0);
    // groupBy reads "folder" both when typed and by default, so the count tells RunReport whether
    // the user asked for a grouping.
    if (command == "report")
        return RunReport(session, reportRun, PathFromUtf8(reportDest), io.report, reportCommand->count("--group-by") > 0);
    if (command == "info") return RunInfo(session);
    if (command == "watch") return RunWatch(session, PathFromUtf8(watchDest), io, newOnly);
    // Each subcommand defined above has its branch, so this is reached only if one is added
    // without a branch here.
    return kExitUsage;
}
