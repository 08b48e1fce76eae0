// watch: every phone that is or becomes connected, each into a folder of its own.
#include <set>

#include "fxhost/base/Digest.h"
#include "fxhost/cli/Command.h"
#include "fxhost/cli/FilterOptions.h"
#include "fxhost/cli/SharedOptions.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives each identifier a folder name. One that is a safe component, at most 64 bytes and without
// '%' is used as it is; any other is flattened and gets '%' and 16 hex digits. So "a%b" becomes
// "a_b%" plus the digits, and the two forms cannot collide, since only the second contains '%'.
std::string FolderForIdentifier(const FxString& id) {
    std::string why;
    const std::string text = ToUtf8(id);
    if (IsSafeComponent(id, why) && text.size() <= 64 && text.find('%') == std::string::npos) return text;
    std::string safe;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '&';
        // Works on UTF-8 bytes, so a two-byte letter becomes two underscores. At most 40 bytes are
        // kept.
        if (safe.size() < 40) safe += plain ? c : '_';
    }
    // Taken over the whole raw identifier, so that identifiers which look alike after the
    // flattening and the cut still get different folders.
    DigestStream digest;
    digest.Update(id.data(), id.size() * sizeof(FxChar));
    return safe + "%" + digest.Final().Hex().substr(0, 16);
}

// The module tells of arrivals only: a phone that left is found missing from
// the list, said and forgotten.
void ForgetGone(Session& s, std::set<std::string>& seen) {
    std::vector<Device> now;
    std::string error;
    // When the list cannot be read, `seen` stays as it is; an empty `now` would otherwise make
    // every phone look gone.
    if (s.module->Devices(now, error))
        for (auto it = seen.begin(); it != seen.end();) {
            bool there = false;
            for (const Device& d : now) there = there || d.identifier == *it;
            if (there) {
                ++it;
                continue;
            }
            s.console.Line("Phone disconnected: " + Shown(*it));
            it = seen.erase(it);
        }
}

int RunWatch(Session& s, const fs::path& dest, const ImportOptions& o, bool newOnly) {
    std::string why;
    std::error_code ec;
    const fs::path root = fs::absolute(dest, ec).lexically_normal();
    // DEST's last folder is made when its parent is there, as an import does.
    if (!fs::exists(root, ec) && fs::is_directory(root.parent_path(), ec)) fs::create_directory(root, ec);
    if (!FolderWritable(root, why))
        return s.Fail(kExitDestination, "cannot import into " + PathToUtf8(root) + ": " + why);
    if (const int r = s.Open(); r != kExitOk) return r;
    Ref<SourceNotify> listener = SourceNotify::Create();
    // Added before the first listing, so a phone that arrives in between is not missed. One
    // reported both ways is imported once, thanks to `seen`. From here on the function leaves
    // through RemoveListener below.
    s.module->Manager()->AddListener(listener.Get(), 0);

    std::vector<std::string> queue;
    if (!newOnly) {
        std::vector<Device> devices;
        std::string error;
        if (s.module->Devices(devices, error))
            for (const Device& d : devices) queue.push_back(d.identifier);
    }
    s.console.Line("Watching for phones; each one is imported into " + PathToUtf8(root) +
                   "/<phone identifier>. Press Ctrl-C to stop.");
    int worst = kExitOk;
    bool cancelled = false;
    std::set<std::string> seen;  // connected and imported
    while (!Interrupted()) {
        // The wait is bounded so that Ctrl-C is noticed and departures are looked for while
        // nothing arrives.
        if (queue.empty()) {
            if (auto id = listener->Wait(200)) {
                queue.push_back(*id);
            } else if (!seen.empty()) {
                ForgetGone(s, seen);
            }
            continue;
        }
        const std::string id = queue.front();
        queue.erase(queue.begin());
        // With A, A, B queued, A is taken, its second entry dropped and B left.
        std::erase(queue, id);  // several events for one arrival
        std::vector<Device> devices;
        std::string error;
        if (!s.module->Devices(devices, error)) {
            s.console.Error(error);
            continue;
        }
        const Device* device = nullptr;
        for (const Device& d : devices)
            if (d.identifier == id) device = &d;
        if (!device) {
            // erase returns 0 for a phone that was never taken up, so its departure is not
            // announced.
            if (seen.erase(id)) s.console.Line("Phone disconnected: " + Shown(id));
            continue;
        }
        // Marked before the import, so a phone whose import fails is not tried again until it has
        // been found gone and comes back.
        if (!seen.insert(id).second) continue;  // imported while it stays connected
        const fs::path target = root / PathFromUtf8(FolderForIdentifier(device->rawIdentifier));
        fs::create_directories(target, ec);
        s.console.Line("Phone connected: " + Shown(device->name) + " (" + Shown(device->identifier) + ")");
        const int code = ImportDevice(s, *device, target, o, true);
        if (code == kExitCancelled) {
            cancelled = true;
            break;
        }
        // A destination failure ends the watch only when DEST itself can no longer be written;
        // trouble in one phone's folder counts as partial below, and the next phone still gets its
        // turn.
        if (code == kExitDestination && !FolderWritable(root, why)) {
            worst = code;  // DEST itself, not this phone's folder
            break;
        }
        // A phone unplugged during its import does not count against the final exit code.
        if (code != kExitOk && code != kExitPhoneGone) worst = std::max(worst, static_cast<int>(kExitPartial));
    }
    s.module->Manager()->RemoveListener(listener.Get());
    if (cancelled) return kExitCancelled;
    return worst;
}

// The parse writes into the members, and Run reads them afterwards, so the object must live from
// Register until Run returns.
class WatchCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* watch = app.add_subcommand("watch", "import every phone that is or becomes connected, until Ctrl-C");
        watch->add_option("DEST", dest_, "an existing folder; each phone goes into DEST/<identifier>")->required();
        AddTypesOption(*watch, types_);
        filters_.Add(*watch, true);
        AddImportFlags(*watch, o_);
        watch->add_flag("--new-only", newOnly_, "only phones connected after the start");
        AddHistoryFlags(*watch, o_);
        AddReportFlags(*watch, o_);
        return watch;
    }
    int Run(Session& s) override {
        if (const int r = filters_.Make(s, choice_); r != kExitOk) return r;
        // Points into this same object, which outlives the watch.
        o_.choice = &choice_;
        ImportSetup setup;
        if (const int r = PrepareImportCommand(s, types_, o_, setup); r != kExitOk) return r;
        return RunWatch(s, PathFromUtf8(dest_), o_, newOnly_);
    }

private:
    std::string dest_, types_ = "all";
    bool newOnly_ = false;
    ImportOptions o_;
    FilterOptions filters_;
    MediaFilter choice_;
};

}  // namespace

std::unique_ptr<Command> MakeWatchCommand() { return std::make_unique<WatchCommand>(); }

}  // namespace fxhost
