// What an import says is what happened: a dry run is the import writing
// nothing, the bar and the summary of a cancelled import count what was and
// was not copied.
#include <functional>

#include "FxhostFixture.h"

using namespace fxtest;

namespace {

// Every path below a folder (folders too) with the size of each file: what a
// run that writes nothing leaves as it was.
std::map<std::string, uintmax_t> Everything(const fs::path& root, const std::set<std::string>& except) {
    std::map<std::string, uintmax_t> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (except.count(rel)) continue;
        all[rel] = it->is_regular_file() ? it->file_size() : 0;
    }
    return all;
}

// A dry run makes every check the import makes, with the same exit code and
// the same words, and writes nothing: not DEST's last folder, not its own
// folder, not the history.
TEST_F(Fxhost, ADryRunChecksWhatTheImportChecksAndWritesNothing) {
    const fs::path base = root_ / "ro";
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // DEST, made in `base`
        int exit;
        const char* words;
    } const cases[] = {
        {"a new last folder", [&] { return base / "new"; }, 0, ""},
        {"an existing DEST", [&] { return base; }, 0, ""},
        {"a new last folder in a read-only parent",
         [&] {
             fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
             return base / "new";
         },
         5, "cannot be made in"},
        {"a read-only DEST",
         [&] {
             fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
             return base;
         },
         5, "not writable"},
        {"a missing parent", [&] { return base / "no/new"; }, 5, "does not exist"},
        {"a file as DEST",
         [&] {
             WriteFile(base / "file", "x");
             return base / "file";
         },
         5, "not a folder"},
        {"a file where fxhost keeps its own",
         [&] {
             WriteFile(base / ".fxhost", "x");
             return base;
         },
         5, "is in the way"},
        {"a file where the copies are made",
         [&] {
             WriteFile(base / ".fxhost/partial", "x");
             return base;
         },
         5, "is in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result said[2];
        for (const bool dry : {true, false}) {
            std::error_code ec;
            fs::permissions(base, fs::perms::owner_all, ec);
            fs::remove_all(base);
            fs::create_directories(base);
            ForgetHistory();
            const fs::path dest = c.make();
            const auto before = Everything(root_, {"out", "err"});
            std::vector<std::string> args = {"import", "--device", kN8, dest.string()};
            if (dry) args.insert(args.begin() + 1, "-n");
            said[dry] = Run(args);
            EXPECT_EQ(said[dry].exit, c.exit) << (dry ? "dry run: " : "import: ") << said[dry].err;
            if (dry) {
                EXPECT_EQ(Everything(root_, {"out", "err"}), before);
                if (c.exit == 0) {
                    EXPECT_EQ(Lines(said[dry].out).size(), kN8Import.size() + 1) << said[dry].out;
                }
            } else if (c.exit == 0) {
                EXPECT_EQ(Tree(dest).size(), kN8Import.size());
            }
        }
        const Result& dryRun = said[1];
        const Result& import = said[0];
        EXPECT_THAT(import.err, HasSubstr(c.words));
        EXPECT_EQ(dryRun.err, import.err);
        fs::permissions(base, fs::perms::owner_all);
    }
}

}  // namespace
