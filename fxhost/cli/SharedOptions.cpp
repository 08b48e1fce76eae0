/*
 * Declares the options that several commands share and ties them to strings and ImportOptions
 * fields owned by the caller, which CLI11 fills in during the parse. Those variables must
 * therefore outlive the parse, and they hold nothing from the user before it. Once a command runs,
 * PrepareImportCommand turns the words into settings: it refuses clashing output options, parses
 * the media types into filter bits and hands over to PrepareImport.
 */
#include "fxhost/cli/SharedOptions.h"

namespace fxhost {

void AddTypesOption(CLI::App& command, std::string& types) {
    // The default shown in the help is whatever the string holds at this moment, so a caller sets
    // its default before registering.
    command.add_option("-t,--types", types, "media types, comma-separated: image, audio, video, all")
        ->capture_default_str();
}

int ParseTypesOption(Session& s, const std::string& types, uint32_t& filter) {
    std::string error;
    if (!ParseTypes(types, filter, error)) return s.Fail(kExitUsage, error);
    return kExitOk;
}

void AddImportFlags(CLI::App& c, ImportOptions& o) {
    c.add_flag("--delete-after,--remove-source-files", o.deleteAfter,
               "delete each phone file once its copy is on disk and proven equal to it");
    c.add_flag("--trust-size", o.trustSize,
               "with --delete-after: check size and time only, without reading the phone file a second time");
    // Kept so that --checksum can name it below; CLI11 then refuses the two together in either
    // order.
    auto* sizeOnly = c.add_flag("--size-only", o.sizeOnly, "a file in DEST of the same size counts as there");
    c.add_flag("--checksum", o.checksum, "a file in DEST counts as there only when its content is the same")
        ->excludes(sizeOnly);
    c.add_flag("--keep-both", o.keepBoth,
               "a different file of the same name in DEST: import the new one as \"name (1).ext\"");
    c.add_flag("--no-wait", o.noWait, "when another fxhost imports into DEST, exit 5 at once instead of waiting");
}

void AddHistoryFlags(CLI::App& c, ImportOptions& o) {
    auto* none = c.add_flag("--no-history", o.noHistory, "neither skip by the import history nor add to it");
    c.add_flag("--again", o.again, "import files the history says were imported before, too")->excludes(none);
    c.add_option("--layout", o.layout,
                 "where files go below DEST, e.g. '{year}/{year}-{month}-{day}/{name}' (fields: year month day "
                 "hour minute second name stem ext type phone memory folders; default "
                 "'{memory}/{folders}/{name}')");
}

void AddReportFlags(CLI::App& c, ImportOptions& o) {
    c.add_flag("--itemize,-i", o.itemize,
               "one line per file on standard output: a code and the phone path. '>' copied (or would be), "
               "'=' already in DEST, 'h' imported before, 'k' kept on the phone, '!' failed; then 'd' deleted "
               "on the phone, else '.'");
    c.add_flag("--stats", o.stats, "the totals at the end, one to a line, also with -q");
}

void AddGroupByOption(CLI::App& c, std::string& groupBy) {
    c.add_option("--group-by", groupBy,
                 "the report's tiles under their folder or their date: folder, date (by day; by month when more "
                 "than half of the days hold one or two files and a month gathers some)")
        ->check(CLI::IsMember({"folder", "date"}))
        ->capture_default_str();
}

// Any word but "date" gives Folder; the IsMember check on --group-by stops other words during the
// parse.
ReportGrouping GroupingNamed(const std::string& word) {
    return word == "date" ? ReportGrouping::Date : ReportGrouping::Folder;
}

// The checks run from cheap to costly, and the first failure decides the exit code. With both
// --itemize and --stats beside --json, the message names --itemize only.
int PrepareImportCommand(Session& s, const std::string& types, ImportOptions& o, ImportSetup& setup) {
    // Both write standard output, which --json owns (its totals are there).
    if (s.options.json && (o.itemize || o.stats))
        return s.Fail(kExitUsage, std::string(o.itemize ? "--itemize" : "--stats") +
                                      " and --json both write standard "
                                      "output: choose one");
    if (const int r = ParseTypesOption(s, types, o.filter); r != kExitOk) return r;
    return PrepareImport(s, o, setup);
}

}  // namespace fxhost
