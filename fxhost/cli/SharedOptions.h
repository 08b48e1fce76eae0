// Options that several commands take, each added and read in one place.
#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "fxhost/import/ImportOptions.h"
#include "fxhost/phone/Session.h"

namespace fxhost {

// `-t,--types`, which the commands that walk the media share, and its bits.
void AddTypesOption(CLI::App& command, std::string& types);
int ParseTypesOption(Session& s, const std::string& types, uint32_t& filter);

// What import and watch both take: how files are compared, copied, deleted
// and waited for, and the history and layout.
void AddImportFlags(CLI::App& command, ImportOptions& o);
void AddHistoryFlags(CLI::App& command, ImportOptions& o);
// `--itemize` and `--stats`: what import and watch say of each file and at the end.
void AddReportFlags(CLI::App& command, ImportOptions& o);
// `--group-by` of the report page (import and report).
void AddGroupByOption(CLI::App& command, std::string& groupBy);
ReportGrouping GroupingNamed(const std::string& word);

// The types parsed into `o` and the history and layout prepared: what import
// and watch do before their first phone. Exit code.
int PrepareImportCommand(Session& s, const std::string& types, ImportOptions& o, ImportSetup& setup);

}  // namespace fxhost
