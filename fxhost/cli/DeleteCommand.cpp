// delete: media on the phone, named exactly, after asking.
#include <cstdio>
#include <iostream>
#include <set>

#include "fxhost/cli/Command.h"
#include "fxhost/cli/FilterOptions.h"
#include "fxhost/cli/SharedOptions.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Brings a typed path to the phone's spelling: "C:/Data/Images/" becomes "C:\Data\Images". The
// last character is never removed, so a lone backslash stays.
std::string PhoneForm(const std::string& wanted) {
    std::string w = wanted;
    for (char& c : w)
        if (c == '/') c = '\\';
    while (w.size() > 1 && w.back() == '\\') w.pop_back();
    return w;
}

// The item itself or one below it, exactly, or ignoring the case of A to Z.
bool PathMatches(const std::string& itemPath, const std::string& w, bool ignoreCase) {
    // The character after the prefix must be a backslash. Thus "C:\Data\Images" takes
    // "C:\Data\Images\a.jpg" but not "C:\Data\Images2\a.jpg", which a bare prefix test would
    // delete as well.
    const std::string a = ignoreCase ? AsciiLower(itemPath) : itemPath, b = ignoreCase ? AsciiLower(w) : w;
    return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\');
}

// What a path given to delete names on the phone: the exact path when the
// phone has it; else the one path that differs only in case. Several that
// differ only in case are refused, since the phone's own file system would
// not tell them apart for certain.
struct Chosen {
    // Pointers into the vector given to ChooseForDelete, which must not grow or move while they
    // are in use.
    std::vector<Item*> items;
    // Set only when the name is ambiguous, and then `items` is empty. Both empty means that
    // nothing matched.
    std::string error;
};
Chosen ChooseForDelete(std::vector<Item>& found, const std::string& given) {
    const std::string w = PhoneForm(given);
    Chosen c;
    // Folders are passed over: naming one chooses the files below it, and the folder itself is not
    // deleted. One exact match is enough to leave the spellings that differ in case out of it.
    for (Item& i : found)
        if (i.type != FX_TYPE_FOLDER && PathMatches(i.phonePath, w, false)) c.items.push_back(&i);
    if (!c.items.empty()) return c;
    // The prefix the user meant, as the phone spells it: each spelling of it.
    std::set<std::string> spellings;
    // Only the part the user typed is compared. For "c:\dcim", the files "C:\DCIM\a.jpg" and
    // "C:\DCIM\b.jpg" give one spelling and are both taken, while "C:\DCIM\a.jpg" and
    // "C:\Dcim\b.jpg" give two and are refused.
    for (Item& i : found)
        if (i.type != FX_TYPE_FOLDER && PathMatches(i.phonePath, w, true))
            spellings.insert(i.phonePath.substr(0, w.size()));
    if (spellings.size() > 1) {
        std::string list;
        for (const std::string& sp : spellings) list += (list.empty() ? "" : ", ") + Shown(sp);
        c.error = Shown(given) + " matches several names that differ only in case (" + list + "); name one exactly";
        return c;
    }
    for (Item& i : found)
        if (i.type != FX_TYPE_FOLDER && PathMatches(i.phonePath, w, true)) c.items.push_back(&i);
    return c;
}

// Whether the user, asked on the terminal, agrees to the deletion.
bool AskToDelete(Session& s, const Device& device, size_t files, uint64_t bytes) {
    std::fprintf(stderr, "Delete %zu files (%s) from %s (%s)? This cannot be undone. [y/N] ", files,
                 HumanSize(bytes).c_str(), device.name.c_str(), device.identifier.c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input counts as a no, as does an empty line: only y or yes, in any case, goes ahead.
    if (!std::getline(std::cin, answer) || (AsciiLower(answer) != "y" && AsciiLower(answer) != "yes")) {
        s.console.Line("nothing deleted");
        return false;
    }
    return true;
}

// Works in three steps: walk the phone and collect the items the filter takes, choose among them
// by path, then ask and delete one by one. The check for a terminal comes first, so that a script
// without --yes fails before a phone is opened.
int RunDelete(Session& s, const std::vector<std::string>& paths, uint32_t filter, const MediaFilter& choice, bool yes) {
    if (!yes && !IsTerminal(Stream::In))
        return s.Fail(kExitUsage, "refusing to delete without asking: standard input is not a terminal (use --yes)");
    Device device;
    Ref<ISource> source;
    if (const int r = s.OpenPhone(device, source); r != kExitOk) return r;
    std::vector<Item> found;
    bool complete = true;
    const auto each = [&](Item&& i) {
        if (choice.Chooses(i)) found.push_back(std::move(i));
    };
    if (const int r = WalkMedia(s, device, source.Get(), filter, each, complete); r != kExitOk) return r;

    // From here on `found` must not change, since both collections hold pointers to its elements.
    // `chosen` keeps the order of deletion and `taken` weeds out repeats.
    std::vector<Item*> chosen;
    std::set<const Item*> taken;
    uint64_t failed = 0;
    uint64_t bytes = 0;
    // Paths may overlap. With "C:\DCIM" and "C:\DCIM\a.jpg" both given, a.jpg is taken once, so
    // the count and size in the question are right and it is not deleted twice.
    const auto take = [&](Item* i) {
        if (!taken.insert(i).second) return;
        chosen.push_back(i);
        bytes += i->size;
    };
    if (paths.empty()) {
        for (Item& i : found)
            if (i.type != FX_TYPE_FOLDER) take(&i);
    }
    // A path that matches nothing, or too much, counts as failed but does not stop the others. It
    // is reported before the question is asked.
    for (const std::string& p : paths) {
        const Chosen c = ChooseForDelete(found, p);
        if (!c.error.empty()) {
            ++failed;
            s.console.Error(c.error);
        } else if (c.items.empty()) {
            ++failed;
            s.console.Error("no media item at " + Shown(p) + " on " + Shown(device.identifier));
        }
        for (Item* i : c.items) take(i);
    }
    if (chosen.empty()) {
        if (s.options.json)
            s.Print(json{{"deleted", 0}, {"failed", failed}, {"files", json::array()}});
        else
            s.console.Line("Nothing to delete.");
        return failed ? kExitPartial : kExitOk;
    }
    if (!yes && !AskToDelete(s, device, chosen.size(), bytes)) return kExitOk;
    uint64_t deleted = 0;
    json files = json::array();
    int stop = kExitOk;
    for (Item* i : chosen) {
        // Looked at between files, so a deletion under way is finished and counted before the loop
        // ends.
        if (Interrupted()) {
            stop = kExitCancelled;
            break;
        }
        const FxResult r = i->item->Delete();
        if (r == FX_OK) {
            ++deleted;
            files.push_back({{"phonePath", i->phonePath}, {"status", "deleted"}});
            s.console.Line("deleted " + Shown(i->phonePath));
            continue;
        }
        // Tells a lost phone from a file that cannot be deleted. Without it each remaining file
        // would fail in turn. The file at hand is not counted as failed and gets no entry in the
        // list.
        if (!s.module->IsConnected(device.rawIdentifier)) {
            stop = kExitPhoneGone;
            s.console.Error("cannot delete " + Shown(i->phonePath) + ": the phone is no longer connected");
            break;
        }
        ++failed;
        files.push_back({{"phonePath", i->phonePath}, {"status", "failed"}, {"reason", ResultWords(r)}});
        s.console.Error("cannot delete " + Shown(i->phonePath) + ": " + ResultWords(r));
    }
    if (stop == kExitCancelled) s.console.Error("cancelled; " + std::to_string(deleted) + " files were deleted");
    // Printed after an early stop too, so the caller learns what is already gone. "failed" also
    // counts paths that matched nothing, which have no entry in "files".
    if (s.options.json)
        s.Print(json{{"deleted", deleted}, {"failed", failed}, {"files", std::move(files)}});
    else
        s.console.Line("Deleted " + std::to_string(deleted) + " files, " + std::to_string(failed) + " failed.");
    // The reason for stopping early outranks single failures. Otherwise a walk that left
    // `complete` false gives kExitPartial even when each chosen file was deleted.
    if (stop != kExitOk) return stop;
    return failed || !complete ? kExitPartial : kExitOk;
}

class DeleteCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* del = app.add_subcommand("delete", "delete media on a phone (asks first)");
        del->add_option("PHONEPATH", paths_,
                        "files or folders on the phone, such as 'C:\\Data\\Images' (default: all media)");
        AddTypesOption(*del, types_);
        filters_.Add(*del, false);
        del->add_flag("-y,--yes", yes_, "do not ask");
        return del;
    }
    // The types and filters are checked before RunDelete opens the phone, so a mistyped option is
    // reported without one.
    int Run(Session& s) override {
        uint32_t filter = kTypeAnyKnown;
        if (const int r = ParseTypesOption(s, types_, filter); r != kExitOk) return r;
        MediaFilter choice;
        if (const int r = filters_.Make(s, choice); r != kExitOk) return r;
        return RunDelete(s, paths_, filter, choice, yes_);
    }

private:
    std::vector<std::string> paths_;
    std::string types_ = "all";
    bool yes_ = false;
    FilterOptions filters_;
};

}  // namespace

std::unique_ptr<Command> MakeDeleteCommand() { return std::make_unique<DeleteCommand>(); }

}  // namespace fxhost
