/*
 * Declares the options that choose media and turns what was parsed into one MediaFilter. Add must
 * run before the parse and Make after it, on the same object, because CLI11 writes into its
 * members in between. The glob rules need the most care: the first match decides, so their order
 * across two separate options has to be rebuilt.
 */
#include "fxhost/cli/FilterOptions.h"

namespace fxhost {

void FilterOptions::Add(CLI::App& c, bool folders) {
    command_ = &c;
    // A vector option would go on taking the words that follow as further globs. With extra
    // arguments off, each --include takes one, and a phone path after it stays a positional
    // argument.
    include_ = c.add_option("--include", includes_,
                            "take phone paths that match GLOB, e.g. 'C:\\DCIM\\**\\*.mp4' (** crosses folders, * and ? "
                            "do not; case-insensitive; repeatable; the first --include or --exclude that matches "
                            "decides; with any --include, what none matches is left out)")
                   ->type_name("GLOB")
                   ->allow_extra_args(false);
    exclude_ = c.add_option("--exclude", excludes_, "leave out phone paths that match GLOB (as --include)")
                   ->type_name("GLOB")
                   ->allow_extra_args(false);
    c.add_option("--since", args_.since,
                 "only files from DATE on: 2026-12-01, 2026-12-01T18:30, today, yesterday, 7d, 12h, 2w (by the "
                 "phone's file time; an import then checks a photo's own EXIF date on its copy)")
        ->type_name("DATE");
    c.add_option("--until", args_.until, "only files up to DATE, that day included (as --since)")->type_name("DATE");
    c.add_option("--min-size", args_.minSize, "only files of at least SIZE: 500K, 10M, 2G (powers of 1024), 10MB")
        ->type_name("SIZE");
    c.add_option("--max-size", args_.maxSize, "only files of at most SIZE (as --min-size)")->type_name("SIZE");
    if (folders)
        c.add_option("FOLDER", args_.folders, "only the media in these phone folders, such as 'C:\\Data\\Images'");
}

int FilterOptions::Make(Session& s, MediaFilter& filter) {
    // The rules in the order given, across both options.
    args_.rules.clear();
    // `in` and `out` count the globs used so far. For "--include A --exclude B --include C" the
    // rules become A, B, C.
    size_t in = 0, out = 0;
    for (const CLI::Option* o : command_->parse_order()) {
        if (o == include_ && in < includes_.size()) args_.rules.push_back({true, includes_[in++]});
        if (o == exclude_ && out < excludes_.size()) args_.rules.push_back({false, excludes_[out++]});
    }
    // Rules from the config file are not in the parse order: its excludes
    // come first, then its includes, so that the file reads "these, but not
    // those".
    while (out < excludes_.size()) args_.rules.push_back({false, excludes_[out++]});
    while (in < includes_.size()) args_.rules.push_back({true, includes_[in++]});
    std::string error;
    if (!filter.Make(args_, LocalNow(), error)) return s.Fail(kExitUsage, error);
    return kExitOk;
}

}  // namespace fxhost
