/*
 * Carries out the host tool's commands: it lists file types and phones, and lists, deletes, sends,
 * describes or watches for media. Apart from the file type listing, a command first opens the
 * module through the Session; those that work on one phone then pick it and open its source, in
 * that order. Listing and deleting share Collect, whose items must stay in place while trees and
 * selections point into them. Results are exit codes: an incomplete listing or a failed file gives
 * kExitPartial, and after a phone operation fails IsConnected decides whether the phone has gone.
 */
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "fxhost/Digest.h"
#include "fxhost/PhoneFolders.h"

#include "fxhost/Commands.h"
#include "fxhost/Paths.h"
#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json ItemJson(const Item& item) {
    json j{{"path", item.phonePath}, {"name", item.name}, {"type", TypeName(item.type)}, {"typeBits", item.type},
           {"size", item.size}};
    const std::string modified = FormatUtcIso(item.modifiedUtc);
    // JSON null stands for a time that FormatUtcIso turns into empty text, so a reader can tell an
    // unknown time from a real one.
    j["modified"] = modified.empty() ? json(nullptr) : json(modified);
    return j;
}

// The items of the phone under a filter, with the view import has: with a
// profile the transfer log is attached, which keeps the walk to the phone's
// own media folders.
int Collect(Session& s, const Device& device, ISource* source, uint32_t filter, std::vector<Item>& items,
            bool& complete) {
    // The log has to be attached before EnumMediaItems is called, because it decides which folders
    // the walk covers. A source without the logger interface is walked without it.
    void* logger = nullptr;
    if (source->QueryInterface(FX_IF_LOGGER, &logger) && logger) {
        Ref<ILogger> held(static_cast<ILogger*>(logger));
        Ref<TransferLog> log = TransferLog::Create({});
        held->AttachLog(log.Get());
    }
    Ref<IEnumMediaItem> enumerator;
    // Asked after a failure, since a result code alone does not say whether the phone was pulled
    // out. CollectItems receives the same test for use during the walk.
    const auto connected = [&] { return s.module->IsConnected(device.rawIdentifier); };
    if (const FxResult r = source->EnumMediaItems(filter, enumerator.Put(), false); r != FX_OK || !enumerator) {
        if (!connected())
            return s.Fail(kExitPhoneGone, "cannot list the media of " + device.identifier + ": the phone is no longer connected");
        return s.Fail(kExitFailure, "cannot list the media of " + device.identifier + ": " + ResultWords(r));
    }
    const WalkResult walk = CollectItems(enumerator.Get(), items, connected);
    // Tested before the connection, so a walk cut short by the user counts as cancelled even if
    // the phone has gone as well.
    if (Interrupted()) return s.Fail(kExitCancelled, "cancelled");
    if (!walk.complete && !connected())
        return s.Fail(kExitPhoneGone, "the phone " + device.identifier + " was disconnected while its media were listed");
    // A walk that reached its end still counts as incomplete when a folder could not be listed.
    // The function returns kExitOk all the same, so the caller can use the items that were found
    // and must look at this flag for its own exit code.
    complete = walk.complete && walk.failedListings == 0;
    if (!complete)
        s.console.Error(std::to_string(walk.failedListings) + " folders of the phone could not be listed (" +
                        ResultWords(walk.lastFailure) + "); the listing is incomplete");
    return kExitOk;
}

// One component of a phone path. The children vector keeps the order in which names were first
// met, which is the order of printing, while index finds them by name. The nodes live behind
// unique_ptr, so the raw pointers in index stay valid when the vector grows. The item pointer
// refers to the caller's vector and is null for a folder known only from the paths below it.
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

// Depth first: a node's line is printed before its children. Each level adds four columns to the
// prefix, blank below a last child and with a bar below any other, so the bars run on only where
// siblings follow.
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

std::string GuidText(const GUID& g) {
    // The text takes 38 characters, 32 hex digits with four dashes and two braces, plus the
    // terminator, so it fits in the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Brings a typed path to the form of the phone's paths: E:/Images/ becomes E:\Images. The trailing
// backslashes must go because PathMatches expects the separator to follow the wanted path. A lone
// backslash is kept, so the loop never empties the text.
std::string PhoneForm(const std::string& wanted) {
    std::string w = wanted;
    for (char& c : w)
        if (c == '/') c = '\\';
    while (w.size() > 1 && w.back() == '\\') w.pop_back();
    return w;
}

// The item itself or one below it, exactly, or ignoring the case of A to Z.
bool PathMatches(const std::string& itemPath, const std::string& w, bool ignoreCase) {
    const std::string a = ignoreCase ? AsciiLower(itemPath) : itemPath, b = ignoreCase ? AsciiLower(w) : w;
    // Asking for a backslash right after the prefix keeps the match to whole components: E:\Images
    // covers E:\Images\a.jpg but not E:\Images2\a.jpg.
    return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\');
}

// What a path given to delete names on the phone: the exact path when the
// phone has it; else the one path that differs only in case. Several that
// differ only in case are refused, since the phone's own file system would
// not tell them apart for certain.
struct Chosen {
    // These point into the vector given to ChooseForDelete, which must not be resized while they
    // are in use. With no items and no error, nothing matched.
    std::vector<Item*> items;
    std::string error;
};
Chosen ChooseForDelete(std::vector<Item>& found, const std::string& given) {
    const std::string w = PhoneForm(given);
    Chosen c;
    for (Item& i : found)
        if (i.type != FX_TYPE_FOLDER && PathMatches(i.phonePath, w, false)) c.items.push_back(&i);
    // An exact match ends the search, so a name typed exactly is never refused because another one
    // differs from it in case.
    if (!c.items.empty()) return c;
    // The prefix the user meant, as the phone spells it: each spelling of it.
    std::set<std::string> spellings;
    // Cutting each match to the length of the wanted path leaves the part the user typed, in the
    // phone's spelling. For e:\images, the files E:\Images\a.jpg and E:\Images\b.jpg give one
    // spelling and both are chosen; a further E:\IMAGES\c.jpg gives a second spelling and the
    // request is refused.
    for (Item& i : found)
        if (i.type != FX_TYPE_FOLDER && PathMatches(i.phonePath, w, true)) spellings.insert(i.phonePath.substr(0, w.size()));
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

// A folder name for a phone: its identifier when that is a safe, short name;
// else the identifier's safe characters and a digest of the whole, so that
// "USB\VID_0421&PID_0500\7&2A3B" or an identifier of 300 characters maps to
// the same folder every time and two never share one.
std::string FolderForIdentifier(const FxString& id) {
    std::string why;
    const std::string text = ToUtf8(id);
    // An identifier containing a percent sign is not used as it is, because that sign marks the
    // digest form below. Without this test a phone could have an identifier equal to the folder
    // name built for another one.
    if (IsSafeComponent(id, why) && text.size() <= 64 && text.find('%') == std::string::npos) return text;
    std::string safe;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '&';
        // At most 40 characters are kept, so with the percent sign and 16 hex digits the name has
        // at most 57. The loop goes by UTF-8 bytes, so a letter outside ASCII turns into several
        // underscores.
        if (safe.size() < 40) safe += plain ? c : '_';
    }
    DigestStream digest;
    // The digest covers the original identifier, not the shortened text, so identifiers that look
    // alike after the replacement still get different digits. USB\VID_0421&PID_0500\7&2A3B becomes
    // USB_VID_0421&PID_0500_7&2A3B, a percent sign and the digits.
    digest.Update(id.data(), id.size() * sizeof(FxChar));
    return safe + "%" + digest.Final().Hex().substr(0, 16);
}

}  // namespace

// --- types ---------------------------------------------------------------------

int RunTypes(Session& s) {
    // This command does not open the module, so it needs no phone. A types file that cannot be
    // read is reported as a usage error.
    s.types = DefaultFileTypes();
    if (!s.options.fileTypes.empty()) {
        std::string error;
        if (!ReadFileTypes(PathFromUtf8(s.options.fileTypes), s.types, error)) return s.Fail(kExitUsage, error);
    }
    if (s.options.json) {
        json list = json::array();
        for (const FileType& t : s.types) list.push_back({{"extension", t.extension}, {"type", TypeName(t.typeBits)}, {"typeBits", t.typeBits}});
        s.Print(list);
        return kExitOk;
    }
    for (const FileType& t : s.types) std::printf("%-8s %s\n", t.extension.c_str(), TypeName(t.typeBits).c_str());
    return kExitOk;
}

// --- devices -------------------------------------------------------------------

int RunDevices(Session& s) {
    if (const int r = s.Open(); r != kExitOk) return r;
    std::vector<Device> devices;
    std::string error;
    if (!s.module->Devices(devices, error)) return s.Fail(kExitFailure, error);
    if (s.options.json) {
        json list = json::array();
        for (const Device& d : devices)
            list.push_back({{"identifier", d.identifier}, {"name", d.name}, {"manufacturer", d.manufacturer},
                            {"description", d.description}});
        s.Print(list);
        return kExitOk;
    }
    // Having no phone is a normal answer: the text form says so, the JSON form prints an empty
    // array, and both end with kExitOk.
    if (devices.empty()) {
        std::printf("No phone is connected.\n");
        return kExitOk;
    }
    // Starts at the length of the heading IDENTIFIER, so the column is never narrower than its
    // title. Widths are counted in bytes.
    size_t width = 10;
    for (const Device& d : devices) width = std::max(width, d.identifier.size());
    std::printf("%-*s  %s\n", static_cast<int>(width), "IDENTIFIER", "NAME");
    for (const Device& d : devices)
        std::printf("%-*s  %s (%s)\n", static_cast<int>(width), d.identifier.c_str(), d.name.c_str(), d.manufacturer.c_str());
    return kExitOk;
}

// --- ls -------------------------------------------------------------------------

int RunList(Session& s, uint32_t filter, bool flat, bool bytes) {
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    Ref<ISource> source;
    if (const int r = s.OpenSource(device, source); r != kExitOk) return r;
    std::vector<Item> items;
    bool complete = true;
    if (const int r = Collect(s, device, source.Get(), filter, items, complete); r != kExitOk) return r;

    uint64_t total = 0;
    for (const Item& i : items) total += i.size;
    if (s.options.json) {
        json list = json::array();
        for (const Item& i : items) list.push_back(ItemJson(i));
        // An incomplete listing is printed too, with complete set to false and kExitPartial as the
        // exit code. Sizes here are plain byte counts whatever the bytes option says.
        s.Print(json{{"device", {{"identifier", device.identifier}, {"name", device.name}}},
                     {"complete", complete},
                     {"files", items.size()},
                     {"bytes", total},
                     {"items", std::move(list)}});
        return complete ? kExitOk : kExitPartial;
    }
    if (flat) {
        for (const Item& i : items)
            std::printf("%s\t%s\t%s\n", Shown(i.phonePath).c_str(), (bytes ? std::to_string(i.size) : HumanSize(i.size)).c_str(),
                        FormatLocalFileTime(i.modifiedLocal).c_str());
    } else {
        TreeNode root;
        for (const Item& i : items) {
            TreeNode* node = &root;
            size_t start = 0;
            // Walks down one component at a time, creating nodes as needed: E:\Images\a.jpg passes
            // through E: and Images and ends at a.jpg. The last component has no separator after
            // it, which ends the loop with node at the item's own place.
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
    std::printf("%zu files, %s\n", items.size(), (bytes ? std::to_string(total) + " bytes" : HumanSize(total)).c_str());
    return complete ? kExitOk : kExitPartial;
}

// --- delete -----------------------------------------------------------------------

int RunDelete(Session& s, const std::vector<std::string>& paths, uint32_t filter, bool yes) {
    // Checked before the module is opened, so a script that forgot --yes is turned away without
    // the phone being touched and never hangs on the question.
    if (!yes && !IsTerminal(Stream::In))
        return s.Fail(kExitUsage, "refusing to delete without asking: standard input is not a terminal (use --yes)");
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    Ref<ISource> source;
    if (const int r = s.OpenSource(device, source); r != kExitOk) return r;
    std::vector<Item> found;
    bool complete = true;
    if (const int r = Collect(s, device, source.Get(), filter, found, complete); r != kExitOk) return r;

    std::vector<Item*> chosen;
    // Arguments can overlap: E:\Images and E:\Images\a.jpg both select a.jpg. The set lets it
    // through once, so it is deleted once and its size is counted once in the question. The vector
    // beside it keeps the order of selection.
    std::set<const Item*> taken;
    uint64_t failed = 0;
    uint64_t bytes = 0;
    const auto take = [&](Item* i) {
        if (!taken.insert(i).second) return;
        chosen.push_back(i);
        bytes += i->size;
    };
    // Without paths, everything the filter let through is selected, except folders, which are not
    // deleted by this command.
    if (paths.empty()) {
        for (Item& i : found)
            if (i.type != FX_TYPE_FOLDER) take(&i);
    }
    for (const std::string& p : paths) {
        const Chosen c = ChooseForDelete(found, p);
        if (!c.error.empty()) {
            // An argument that names nothing, or is ambiguous, counts as a failure but does not
            // stop the others. The count carries over into the deletion loop, so the final figure
            // covers bad arguments and files that could not be deleted.
            ++failed;
            s.console.Error(c.error);
        } else if (c.items.empty()) {
            ++failed;
            s.console.Error("no media item at " + Shown(p) + " on " + Shown(device.identifier));
        }
        for (Item* i : c.items) take(i);
    }
    if (chosen.empty()) {
        if (s.options.json) s.Print(json{{"deleted", 0}, {"failed", failed}, {"files", json::array()}});
        else s.console.Line("Nothing to delete.");
        return failed ? kExitPartial : kExitOk;
    }
    if (!yes) {
        // The question goes to standard error, which leaves standard output to the JSON result.
        std::fprintf(stderr, "Delete %zu files (%s) from %s (%s)? This cannot be undone. [y/N] ", chosen.size(),
                     HumanSize(bytes).c_str(), device.name.c_str(), device.identifier.c_str());
        std::fflush(stderr);
        std::string answer;
        // Anything but y or yes, in either case, means no, and so do an empty line and the end of
        // input. Declining is not an error and ends with kExitOk.
        if (!std::getline(std::cin, answer) || (AsciiLower(answer) != "y" && AsciiLower(answer) != "yes")) {
            s.console.Line("nothing deleted");
            return kExitOk;
        }
    }
    uint64_t deleted = 0;
    json files = json::array();
    int stop = kExitOk;
    for (Item* i : chosen) {
        // Looked at between files, so a deletion already under way is finished and reported before
        // the command stops.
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
        // Without the phone every further deletion would fail too, so the loop ends here instead
        // of reporting each remaining file.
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
    // Also printed after an early stop, so the result still names the files already deleted.
    if (s.options.json) s.Print(json{{"deleted", deleted}, {"failed", failed}, {"files", std::move(files)}});
    else s.console.Line("Deleted " + std::to_string(deleted) + " files, " + std::to_string(failed) + " failed.");
    if (stop != kExitOk) return stop;
    // A listing with gaps may have missed files the user meant, so even a run without failures is
    // then reported as partial. An early stop has its own code and takes precedence.
    return failed || !complete ? kExitPartial : kExitOk;
}

// --- send -----------------------------------------------------------------------

int RunSend(Session& s, const std::vector<std::string>& files, const std::string& to, int copyMode) {
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    Ref<ISource> source;
    if (const int r = s.OpenSource(device, source); r != kExitOk) return r;
    // The sink is required, while the capabilities are optional: they are needed only to find a
    // folder for a file when --to is not given.
    Ref<ISink> sink = source.Query<ISink>(FX_IF_SINK);
    Ref<ISinkCapabilitiesPassive> caps = source.Query<ISinkCapabilitiesPassive>(FX_IF_SINK_CAPABILITIES_PASSIVE);
    if (!sink) return s.Fail(kExitFailure, "the phone " + device.identifier + " takes no files");

    // --to names a folder that is on the phone; a file or a missing folder is
    // refused before anything is sent.
    FxString toFolder;
    if (!to.empty()) {
        // Normalised as PhoneForm does it, but on the phone's own character type: E:/Images/
        // becomes E:\Images. The destination is later made by adding a backslash and the file
        // name, so no trailing one may remain.
        toFolder = FromUtf8(to);
        for (FxChar& c : toFolder)
            if (c == '/') c = '\\';
        while (toFolder.size() > 1 && toFolder.back() == '\\') toFolder.pop_back();
        PhoneFolders folders(source.Get());
        std::string why;
        Ref<IMediaItem> found = folders.Find(toFolder, why);
        if (!found) {
            if (!s.module->IsConnected(device.rawIdentifier))
                return s.Fail(kExitPhoneGone, "cannot send to " + Shown(to) + ": the phone is no longer connected");
            return s.Fail(kExitFailure, "cannot send to " + Shown(to) + ": " + Shown(why) + "; nothing was sent");
        }
        Ref<IMediaItemProperties> props = found.Query<IMediaItemProperties>(FX_IF_MEDIA_ITEM_PROPERTIES);
        FxChar buffer[1024] = {};
        // As the phone spells it (a memory's own path, "\C:", is not a target).
        if (props && props->GetPath(buffer, 1024) == FX_OK && buffer[0] != '\\') toFolder = buffer;
    }

    uint64_t sent = 0, failed = 0;
    json results = json::array();
    int stop = kExitOk;
    for (const std::string& name : files) {
        if (Interrupted()) {
            stop = kExitCancelled;
            break;
        }
        const fs::path file = PathFromUtf8(name);
        json r{{"file", name}};
        // Completes the file's record, counts it and prints the reason. It does not leave the
        // loop; the caller follows it with continue, or with a stop code and break.
        const auto fail = [&](const std::string& reason) {
            ++failed;
            r["status"] = "failed";
            r["reason"] = reason;
            results.push_back(r);
            s.console.Error("cannot send " + name + ": " + reason);
        };
        std::error_code ec;
        // The error_code overloads keep an unreadable path from throwing. A directory is reported
        // as not a file, a missing path as not existing.
        if (!fs::is_regular_file(file, ec)) {
            fail(fs::exists(file, ec) ? "it is not a file" : "it does not exist");
            continue;
        }
        const FxString fileName = PathToFx(file.filename());
        // Some hosts allow a backslash in a file name, but the phone takes it as a separator:
        // a\b.jpg would be aimed at a folder named a.
        if (fileName.find(static_cast<FxChar>('\\')) != FxString::npos) {
            fail("the phone cannot take a name with a backslash");
            continue;
        }
        FxString folder;
        if (!to.empty()) {
            folder = toFolder;
        } else {
            const uint32_t type = TypeOfFile(s.types, file);
            FxChar buffer[260] = {};
            FxResult got = FX_E_NOTSUPPORTED;
            const char* what = nullptr;
            if (!caps) {
                got = FX_E_NOTSUPPORTED;
            } else if (type & kTypeImage) {
                got = caps->GetImageFolder(buffer, 260);
                what = "image";
            } else if (type & kTypeAudio) {
                got = caps->GetAudioFolder(buffer, 260);
                what = "audio";
            } else if (type & kTypeVideo) {
                got = caps->GetVideoFolder(buffer, 260);
                what = "video";
            }
            if (!what) {
                fail("its type is not image, audio or video; name a phone folder with --to");
                continue;
            }
            if (got != FX_OK) {
                fail(std::string("the phone names no folder for ") + what + " files; name one with --to");
                continue;
            }
            folder = FxString(buffer, std::char_traits<FxChar>::length(buffer));
        }
        // Catches a phone that reports success but hands back an empty folder name, which would
        // otherwise give a destination starting with a backslash.
        if (folder.empty()) {
            fail("no phone folder to put it in");
            continue;
        }
        const FxString destination = folder + static_cast<FxChar>('\\') + fileName;
        // The module receives a full path, so the result does not depend on how it treats a
        // relative one.
        const fs::path absolute = fs::absolute(file, ec);
        Console& console = s.console;
        TransferProgress progress(console, 1, fs::file_size(file, ec));
        progress.StartFile(PathToUtf8(file.filename()), fs::file_size(file, ec));
        FxResult put;
        {
            ScopedProgress scope(&progress);
            put = sink->PutFile(PathToFx(absolute).c_str(), destination.c_str(), ProgressCallbackFunction, copyMode);
        }
        progress.Finish();
        const std::string where = ToUtf8(folder);
        r["folder"] = where;
        if (put == FX_OK) {
            ++sent;
            r["status"] = "sent";
            results.push_back(r);
            console.Line("sent " + name + " -> " + where);
            continue;
        }
        // Asked only after PutFile has failed: a file that arrived despite Ctrl-C is counted as
        // sent, and the test at the top of the loop then stops the run.
        if (Interrupted()) {
            stop = kExitCancelled;
            fail("cancelled");
            break;
        }
        if (!s.module->IsConnected(device.rawIdentifier)) {
            stop = kExitPhoneGone;
            fail("the phone is no longer connected");
            break;
        }
        switch (put) {
        case FX_E_ALREADY_EXISTS: fail("a file of that name is already in " + where + " (use --replace or --keep-both)"); break;
        case FX_E_PATH_NOT_FOUND: fail("the phone has no folder " + where + " (" + ResultWords(put) + ")"); break;
        case FX_E_DISK_FULL:
            fail("the phone's memory is full (" + ResultWords(put) + ")");
            stop = kExitDestination;
            break;
        case FX_E_ACCESS_DENIED: fail("the phone does not let it be written into " + where + " (" + ResultWords(put) + ")"); break;
        default: fail(ResultWords(put)); break;
        }
    }
    if (s.options.json) s.Print(json{{"sent", sent}, {"failed", failed}, {"files", std::move(results)}});
    if (stop != kExitOk) return stop;
    return failed ? kExitPartial : kExitOk;
}

// --- info ---------------------------------------------------------------------------

int RunInfo(Session& s) {
    if (const int r = s.Open(); r != kExitOk) return r;
    Device device;
    if (const int r = s.PickDevice(device); r != kExitOk) return r;
    Ref<ISource> source;
    if (const int r = s.OpenSource(device, source); r != kExitOk) return r;

    IFxPlugin* plugin = s.module->Plugin();
    FxChar name[260] = {};
    plugin->GetName(name, 260);
    GUID id{};
    plugin->GetId(&id);
    json info{{"module", {{"path", PathToUtf8(s.module->Path())}, {"name", ToUtf8(name, 260)}, {"id", GuidText(id)},
                          {"flags", plugin->GetFlags()}}},
              {"device", {{"identifier", device.identifier}, {"name", device.name}, {"manufacturer", device.manufacturer},
                          {"description", device.description}}}};

    // The memories are the top-level folders of the phone.
    json memories = json::array();
    Ref<IEnumMediaItem> top;
    if (source->EnumMediaItems(FX_TYPE_FOLDER, top.Put(), true) == FX_OK && top) {
        MediaItemRecord record;
        // The record is reused, so it is cleared and its size set again before each call;
        // otherwise fields of the previous folder could remain. Any result other than FX_OK ends
        // the list, and an entry that ReadItem rejects is left out.
        for (;;) {
            std::memset(&record, 0, sizeof record);
            record.size = FX_MEDIA_ITEM_RECORD_SIZE;
            if (top->Next(&record) != FX_OK) break;
            Item item;
            const std::string label = ToUtf8(record.displayName, 260);
            if (!ReadItem(record, item)) continue;
            memories.push_back({{"label", label}, {"name", item.name}});
        }
    }
    info["memories"] = memories;

    // Both fields rest on this one query: a source that offers the logger interface is taken to
    // have read the phone's profile.
    Ref<ILogger> logger = source.Query<ILogger>(FX_IF_LOGGER);
    info["profile"] = static_cast<bool>(logger);
    info["logger"] = static_cast<bool>(logger);

    // The three keys exist from the start, so a folder the phone does not name appears as null in
    // JSON and as (none) in the text.
    json sinks{{"image", nullptr}, {"audio", nullptr}, {"video", nullptr}};
    json formats = json::array();
    if (Ref<ISinkCapabilitiesPassive> caps = source.Query<ISinkCapabilitiesPassive>(FX_IF_SINK_CAPABILITIES_PASSIVE)) {
        FxChar buffer[260];
        // Takes the getter as a member pointer so that the three kinds share the code. The buffer
        // is cleared each time, so a short answer is not followed by the rest of a longer one
        // before it.
        const auto folder = [&](FxResult (FXAPI ISinkCapabilitiesPassive::*get)(FxChar*, uint32_t), const char* key) {
            std::memset(buffer, 0, sizeof buffer);
            if ((caps.Get()->*get)(buffer, 260) == FX_OK) sinks[key] = ToUtf8(buffer, 260);
        };
        folder(&ISinkCapabilitiesPassive::GetImageFolder, "image");
        folder(&ISinkCapabilitiesPassive::GetAudioFolder, "audio");
        folder(&ISinkCapabilitiesPassive::GetVideoFolder, "video");
        Ref<IEnumAdvancedFileFormat> e;
        if (caps->EnumAdvancedFileFormats(e.Put()) == FX_OK && e) {
            AdvancedFileFormatRecord f;
            // Follows the same rule as the folder loop: clear the record, set its size, and stop
            // at the first result that is not FX_OK.
            for (;;) {
                std::memset(&f, 0, sizeof f);
                f.size = FX_ADVANCED_FORMAT_RECORD_SIZE;
                if (e->Next(&f) != FX_OK) break;
                formats.push_back({{"extension", ToUtf8(f.extension, 8)}, {"type", TypeName(f.formatType)},
                                   {"typeBits", f.formatType}, {"flags", f.formatFlags}});
            }
        }
    }
    info["sinkFolders"] = sinks;
    info["advancedFormats"] = formats;

    if (s.options.json) {
        s.Print(info);
        return kExitOk;
    }
    // Needed because reading a JSON null as a string throws, and sink folders may be null.
    const auto text = [](const json& v) { return v.is_null() ? std::string("(none)") : v.get<std::string>(); };
    std::printf("Phone:         %s (%s), %s\n", device.name.c_str(), device.identifier.c_str(), device.manufacturer.c_str());
    std::printf("Module:        %s %s, %s\n", info["module"]["name"].get<std::string>().c_str(),
                info["module"]["id"].get<std::string>().c_str(), PathToUtf8(s.module->Path()).c_str());
    std::printf("Memories:     ");
    if (memories.empty()) std::printf(" (none listed)");
    const char* separator = " ";
    for (const json& m : memories) {
        std::printf("%s%s [%s]", separator, m["label"].get<std::string>().c_str(), m["name"].get<std::string>().c_str());
        separator = ", ";
    }
    std::printf("\nProfile:       %s\n", logger ? "yes (NEFConfig.xml read); only the phone's own media folders are imported"
                                                : "no; the whole phone is imported");
    std::printf("Transfer log:  %s\n", logger ? "taken (sent to the phone's log folder after an import)" : "not taken");
    std::printf("Sink folders:  image %s\n               audio %s\n               video %s\n", text(sinks["image"]).c_str(),
                text(sinks["audio"]).c_str(), text(sinks["video"]).c_str());
    std::printf("Advanced formats:");
    for (const json& f : formats)
        std::printf(" %s (%s)", f["extension"].get<std::string>().c_str(), f["type"].get<std::string>().c_str());
    std::printf("\n");
    return kExitOk;
}

// --- watch ------------------------------------------------------------------------

int RunWatch(Session& s, const fs::path& dest, const ImportOptions& o, bool newOnly) {
    std::string why;
    std::error_code ec;
    const fs::path root = fs::absolute(dest, ec).lexically_normal();
    // An unusable destination is reported before the module is opened, not when the first phone
    // arrives.
    if (!FolderWritable(root, why)) return s.Fail(kExitDestination, "cannot import into " + PathToUtf8(root) + ": " + why);
    if (const int r = s.Open(); r != kExitOk) return r;
    Ref<SourceNotify> listener = SourceNotify::Create();
    // Registered before the connected phones are listed, so one that arrives in between is not
    // missed. If it turns up in both places, the queue clean-up and the seen set keep it to one
    // import. The listener is removed after the loop, so the code in between leaves by break and
    // not by return.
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
        if (queue.empty()) {
            // The limited wait brings the loop back regularly to test for Ctrl-C and to look for
            // phones that have left.
            if (auto id = listener->Wait(200)) {
                queue.push_back(*id);
            } else if (!seen.empty()) {
                // The module tells of arrivals only: a phone that left is
                // found missing from the list.
                std::vector<Device> now;
                std::string error;
                // If the list cannot be read, seen stays as it is, so a failed query is not
                // mistaken for phones leaving.
                if (s.module->Devices(now, error))
                    for (auto it = seen.begin(); it != seen.end();) {
                        bool there = false;
                        for (const Device& d : now) there = there || d.identifier == *it;
                        if (there) {
                            ++it;
                            continue;
                        }
                        s.console.Line("Phone disconnected: " + Shown(*it));
                        // Forgetting the phone is what allows it to be imported again when it
                        // comes back. The iterator returned by erase is already the next one, so
                        // only the branch that keeps an entry steps forward.
                        it = seen.erase(it);
                    }
            }
            continue;
        }
        const std::string id = queue.front();
        queue.erase(queue.begin());
        std::erase(queue, id);  // several events for one arrival
        // Read afresh for each queued identifier, since a phone can leave while an earlier one is
        // being imported. The device pointer below refers into this vector, which lives until the
        // end of the pass.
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
            if (seen.erase(id)) s.console.Line("Phone disconnected: " + Shown(id));
            continue;
        }
        // Recorded before the import starts, so a phone whose import fails is not tried again
        // until it has been seen to leave.
        if (!seen.insert(id).second) continue;  // imported while it stays connected
        const fs::path target = root / PathFromUtf8(FolderForIdentifier(device->rawIdentifier));
        fs::create_directories(target, ec);
        s.console.Line("Phone connected: " + Shown(device->name) + " (" + Shown(device->identifier) + ")");
        json report;
        const int code = ImportDevice(s, *device, target, o, report);
        if (s.options.json && report.contains("files")) {
            report["exit"] = code;
            // One JSON object on one line for each phone, flushed at once so that a program
            // reading the output sees it while the watch goes on. The replace handler substitutes
            // invalid UTF-8, which would otherwise make dump throw.
            std::printf("%s\n", report.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
            std::fflush(stdout);
        }
        if (code == kExitCancelled) {
            cancelled = true;
            break;
        }
        // A destination error can concern just one phone's folder, and watching then goes on. It
        // ends only when the root itself can no longer be written, since every later import would
        // fail as well.
        if (code == kExitDestination && !FolderWritable(root, why)) {
            worst = code;  // DEST itself, not this phone's folder
            break;
        }
        // A phone unplugged during its import does not affect the final code. Other failures are
        // all reduced to kExitPartial, and later successes do not clear it.
        if (code != kExitOk && code != kExitPhoneGone) worst = std::max(worst, static_cast<int>(kExitPartial));
    }
    s.module->Manager()->RemoveListener(listener.Get());
    // Ctrl-C while waiting is the normal way to end and returns the worst result so far; only an
    // import that was cut short gives kExitCancelled.
    if (cancelled) return kExitCancelled;
    return worst;
}

}  // namespace fxhost
