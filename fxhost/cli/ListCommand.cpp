// ls: the media of a phone as a tree, one line each (--flat) or JSON.
#include <cstdio>
#include <map>
#include <memory>

#include "fxhost/cli/Command.h"
#include "fxhost/phone/StreamedJson.h"
#include "fxhost/cli/FilterOptions.h"
#include "fxhost/cli/SharedOptions.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json ItemJson(const Item& item) {
    json j{{"path", item.phonePath},
           {"name", item.name},
           {"type", TypeName(item.type)},
           {"typeBits", item.type},
           {"size", item.size}};
    const std::string modified = FormatUtcIso(item.modifiedUtc);
    j["modified"] = modified.empty() ? json(nullptr) : json(modified);
    return j;
}

// The items of the phone under a filter, with the view import has: with a
// profile the transfer log is attached, which keeps the walk to the phone's
// own media folders.

struct TreeNode {
    std::string name;
    const Item* item = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children;
    std::map<std::string, TreeNode*> index;

    TreeNode* Child(const std::string& n) {
        if (auto it = index.find(n); it != index.end()) return it->second;
        children.push_back(std::make_unique<TreeNode>());
        children.back()->name = n;
        index[n] = children.back().get();
        return children.back().get();
    }
};

void PrintTree(const TreeNode& node, const std::string& prefix, bool bytes) {
    for (size_t i = 0; i < node.children.size(); ++i) {
        const TreeNode& c = *node.children[i];
        const bool last = i + 1 == node.children.size();
        std::string line = prefix + (last ? "└── " : "├── ") + Shown(c.name);
        if (c.item) {
            line += "  " + (bytes ? std::to_string(c.item->size) : HumanSize(c.item->size)) + "  " +
                    FormatLocalFileTime(c.item->modifiedLocal);
        }
        std::printf("%s\n", line.c_str());
        PrintTree(c, prefix + (last ? "    " : "│   "), bytes);
    }
}

// The totals line: with a profile the walk keeps to the phone's media
// folders, which is said once, here.
std::string Totals(uint64_t count, uint64_t total, bool bytes, bool mediaFoldersOnly) {
    std::string line =
        std::to_string(count) + " files, " + (bytes ? std::to_string(total) + " bytes" : HumanSize(total));
    if (mediaFoldersOnly)
        line +=
            " in the phone's media folders (its device profile names them; files it keeps elsewhere, such as those "
            "it received, are not listed)";
    return line;
}

// Whether the walk gives `item` to the listing; marks the phone folder asked
// for that holds it.
bool Listed(const MediaFilter& choice, const Item& item, std::vector<bool>& hit) {
    if (const size_t f = choice.FolderOf(item.phonePath); f != std::string::npos) hit[f] = true;
    return choice.Chooses(item);
}

// A phone folder asked for that holds no media is named (a mistyped one must
// not pass for an empty one); false when there is one.
bool FoldersFound(Session& s, const MediaFilter& choice, const std::vector<bool>& hit, const Device& device) {
    bool all = true;
    for (size_t i = 0; i < hit.size(); ++i) {
        if (hit[i]) continue;
        all = false;
        s.console.Error("no media in " + Shown(choice.Folders()[i]) + " on " + Shown(device.identifier));
    }
    return all;
}

// The local time of a file as a listing shows it, to the minute: the files
// of a folder mostly share theirs, whose text is then made once.
class MinuteText {
public:
    const std::string& Of(const FILETIME& local) {
        const int64_t seconds = FileTimeToUnix(local);
        const int64_t minute = seconds > 0 ? seconds / 60 : -1;
        if (minute < 0 || minute != minute_) {
            text_ = FormatLocalFileTime(local);
            minute_ = minute;
        }
        return text_;
    }

private:
    int64_t minute_ = -1;
    std::string text_;
};

// What one listing needs to know of its phone and its choice.
struct ListRun {
    Session& s;
    Device device;
    Ref<ISource> source;
    uint32_t filter;
    const MediaFilter& choice;
    bool bytes;
    bool mediaFoldersOnly = false;
    std::vector<bool> hit;
};

// One line (or JSON item) a file as the walk gives it: nothing but the
// totals is held. The JSON keeps its totals after the items, which only the
// end of the walk knows.
int ListStreaming(ListRun& l) {
    Session& s = l.s;
    const bool json = s.options.json;
    bool complete = true;
    uint64_t total = 0, count = 0;
    std::string line;
    MinuteText minutes;
    StreamedJson out("items", false);
    const int r = WalkMedia(
        s, l.device, l.source.Get(), l.filter,
        [&](Item&& i) {
            if (!Listed(l.choice, i, l.hit)) return;
            total += i.size;
            if (json) {
                out.Item(ItemJson(i));
            } else {
                // One line a file, built in one buffer kept for the walk.
                line.clear();
                AppendShown(line, i.phonePath);
                line += '\t';
                line += l.bytes ? std::to_string(i.size) : HumanSize(i.size);
                line += '\t';
                line += minutes.Of(i.modifiedLocal);
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
            ++count;
        },
        complete);
    if (r != kExitOk) complete = false;
    const bool found = !complete || FoldersFound(s, l.choice, l.hit, l.device);
    if (json) {
        const nlohmann::json tail{{"device", {{"identifier", l.device.identifier}, {"name", l.device.name}}},
                                  {"complete", complete},
                                  {"files", count},
                                  {"bytes", total},
                                  {"mediaFoldersOnly", l.mediaFoldersOnly}};
        out.Close(tail);
    } else if (r == kExitOk) {
        std::printf("%s\n", Totals(count, total, l.bytes, l.mediaFoldersOnly).c_str());
    }
    std::fflush(stdout);
    if (r != kExitOk) return r;
    return complete && found ? kExitOk : kExitPartial;
}

// The phone's media as a tree under the phone's name.
void PrintAsTree(const std::vector<Item>& items, const Device& device, bool bytes) {
    TreeNode root;
    for (const Item& i : items) {
        TreeNode* node = &root;
        size_t start = 0;
        for (;;) {
            const size_t sep = i.phonePath.find('\\', start);
            node = node->Child(i.phonePath.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos) break;
            start = sep + 1;
        }
        node->item = &i;
    }
    std::printf("%s (%s)\n", Shown(device.name).c_str(), Shown(device.identifier).c_str());
    PrintTree(root, "", bytes);
}

int ListTree(ListRun& l) {
    bool complete = true;
    std::vector<Item> items;
    const auto each = [&](Item&& i) {
        if (Listed(l.choice, i, l.hit)) items.push_back(std::move(i));
    };
    if (const int r = WalkMedia(l.s, l.device, l.source.Get(), l.filter, each, complete); r != kExitOk) return r;
    const bool found = !complete || FoldersFound(l.s, l.choice, l.hit, l.device);
    uint64_t total = 0;
    for (const Item& i : items) total += i.size;
    PrintAsTree(items, l.device, l.bytes);
    std::printf("%s\n", Totals(items.size(), total, l.bytes, l.mediaFoldersOnly).c_str());
    return complete && found ? kExitOk : kExitPartial;
}

int RunList(Session& s, uint32_t filter, const MediaFilter& choice, bool flat, bool bytes) {
    ListRun l{s, {}, {}, filter, choice, bytes};
    if (const int r = s.OpenPhone(l.device, l.source); r != kExitOk) return r;
    l.hit.assign(choice.Folders().size(), false);
    // The walk attaches a transfer log where the phone takes one: it has a profile.
    l.mediaFoldersOnly = static_cast<bool>(l.source.Query<ILogger>(FX_IF_LOGGER));
    return s.options.json || flat ? ListStreaming(l) : ListTree(l);
}

class ListCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* ls = app.add_subcommand("ls", "list the media of a phone as a tree (or --flat)");
        AddTypesOption(*ls, types_);
        filters_.Add(*ls, true);
        ls->add_flag("--flat", flat_, "one line per file with its phone path");
        ls->add_flag("--bytes", bytes_, "sizes in bytes");
        return ls;
    }
    int Run(Session& s) override {
        uint32_t filter = kTypeAnyKnown;
        if (const int r = ParseTypesOption(s, types_, filter); r != kExitOk) return r;
        MediaFilter choice;
        if (const int r = filters_.Make(s, choice); r != kExitOk) return r;
        return RunList(s, filter, choice, flat_, bytes_);
    }

private:
    std::string types_ = "all";
    bool flat_ = false, bytes_ = false;
    FilterOptions filters_;
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace fxhost
