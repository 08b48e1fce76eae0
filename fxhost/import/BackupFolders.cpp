// The --backup folders of an import, checked against DEST and each other
// before anything is written.
#include "fxhost/import/ImportOptions.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// The folder as the system finds it, links resolved as far as it exists.
fs::path Resolved(const fs::path& p) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec).lexically_normal();
    const fs::path real = fs::weakly_canonical(full, ec);
    if (!ec) full = real;
    if (full.has_relative_path() && !full.has_filename()) full = full.parent_path();  // no trailing separator
    return full;
}

// `inner` is `outer` or a folder below it.
bool Within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

}  // namespace

int CheckBackups(Session& s, const fs::path& dest, std::vector<fs::path>& backups) {
    const fs::path d = Resolved(dest);
    std::vector<fs::path> seen;
    for (fs::path& b : backups) {
        const fs::path r = Resolved(b);
        const std::string shown = PathToUtf8(b);
        if (r == d) return s.Fail(kExitUsage, "--backup " + shown + " is DEST itself; a backup must be another folder");
        if (Within(r, d))
            return s.Fail(kExitUsage, "--backup " + shown + " is inside DEST " + PathToUtf8(dest) +
                                          "; a backup must be a folder of its own");
        if (Within(d, r))
            return s.Fail(kExitUsage, "DEST " + PathToUtf8(dest) + " is inside --backup " + shown +
                                          "; a backup must be a folder of its own");
        for (size_t i = 0; i < seen.size(); ++i) {
            const std::string other = PathToUtf8(backups[i]);
            if (r == seen[i]) return s.Fail(kExitUsage, "--backup " + shown + " is given twice");
            if (Within(r, seen[i]) || Within(seen[i], r))
                return s.Fail(kExitUsage, "--backup " + shown + " and --backup " + other + " are one inside the other");
        }
        seen.push_back(r);
        std::error_code ec;
        b = fs::absolute(b, ec).lexically_normal();
        if (b.has_relative_path() && !b.has_filename()) b = b.parent_path();
    }
    return kExitOk;
}

}  // namespace fxhost
