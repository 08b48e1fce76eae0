// The demo phones of an installed tree, copied for the user: the simulator
// writes into its farm (files sent, deleted, transfer logs), and the
// installed tree is the package's, often not the user's to write.
#include <system_error>

#include "fxhost/cli/DemoFarm.h"

#include "fxhost/base/Platform.h"
#include "fxhost/base/Text.h"
#include "fxhost/history/History.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// A plain copy keeps the installed folders' read-only bits, and then cannot
// even fill them: folders are made as the user's own, files made writable.
bool CopyTree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!fs::create_directory(to, ec) && ec) return false;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        if (it->is_symlink(ec)) {
            fs::copy_symlink(it->path(), target, ec);
        } else if (it->is_directory(ec)) {
            fs::create_directory(target, ec);
        } else if (fs::copy_file(it->path(), target, ec)) {
            fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
        }
        if (ec) return false;
    }
    return !ec;
}

}  // namespace

fs::path UserDemoFarm(const fs::path& installed, std::string& error) {
    std::string why;
    const fs::path history = DefaultHistoryFile(why);
    if (history.empty()) {
        error = "no folder of the user's own for the demo phones: " + why;
        return {};
    }
    // Beside the user's history, in fxhost's own data folder.
    const fs::path farm = history.parent_path() / "demo-farm";
    std::error_code ec;
    if (fs::is_directory(farm, ec)) return farm;
    // Copied whole under a name of this process first, so that a process that
    // starts meanwhile never takes a half-copied farm for the demo phones.
    const fs::path partial = history.parent_path() / ("demo-farm.part-" + std::to_string(ProcessId()));
    fs::remove_all(partial, ec);
    fs::create_directories(partial.parent_path(), ec);
    if (!ec) CopyTree(installed, partial, ec);
    if (!ec) fs::rename(partial, farm, ec);
    std::error_code there;
    if (!ec || fs::is_directory(farm, there)) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);  // another fxhost made it first
        return farm;
    }
    error = "cannot copy the demo phones to " + PathToUtf8(farm) + ": " + ec.message();
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return {};
}

}  // namespace fxhost
