// The options that choose phone files (--include, --exclude, --since,
// --until, --min-size, --max-size and phone folders as arguments), for the
// commands that walk the media.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fxhost/import/Filter.h"
#include "fxhost/phone/Session.h"

namespace fxhost {

class FilterOptions {
public:
    // `folders`: the command takes phone folders as arguments.
    void Add(CLI::App& command, bool folders);
    // The parsed line as a filter; exit code (2, with one line, for bad input).
    int Make(Session& s, MediaFilter& filter);

private:
    CLI::App* command_ = nullptr;
    CLI::Option* include_ = nullptr;
    CLI::Option* exclude_ = nullptr;
    std::vector<std::string> includes_, excludes_;
    FilterArgs args_;
};

}  // namespace fxhost
