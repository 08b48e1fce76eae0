// send: files of the PC to the phone, into the folder for their type or --to.
#include <map>

#include "fxhost/phone/PhoneFolders.h"
#include "fxhost/cli/Command.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder at `path` as the phone spells it; `path` itself when the
// folder is not found (a memory's own path, "\C:", is not a target).
FxString PhoneSpelling(Ref<IMediaItem>& found, const FxString& path) {
    if (!found) return path;
    Ref<IMediaItemProperties> props = found.Query<IMediaItemProperties>(FX_IF_MEDIA_ITEM_PROPERTIES);
    FxChar buffer[1024] = {};
    if (props && props->GetPath(buffer, 1024) == FX_OK && buffer[0] != '\\') return buffer;
    return path;
}

// --to names a folder that is on the phone; a file or a missing folder is
// refused before anything is sent. `folder` becomes the phone's spelling.
int FindToFolder(Session& s, const Device& device, PhoneFolders& folders, const std::string& to, FxString& folder) {
    folder = FromUtf8(to);
    for (FxChar& c : folder)
        if (c == '/') c = '\\';
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    std::string why;
    Ref<IMediaItem> found = folders.Find(folder, why);
    if (!found) {
        if (!s.module->IsConnected(device.rawIdentifier))
            return s.Fail(kExitPhoneGone, "cannot send to " + Shown(to) + ": the phone is no longer connected");
        return s.Fail(kExitFailure, "cannot send to " + Shown(to) + ": " + Shown(why) + "; nothing was sent");
    }
    folder = PhoneSpelling(found, folder);
    return kExitOk;
}

// A sink folder is a label path ("Memory Card (E)\music"); the user sees and
// types phone paths ("E:\Music"). The label is the memory's drive letter in
// brackets, as the module turns it back when it puts a file.
FxString PhonePathOfLabel(const FxString& label) {
    size_t start = 0;
    while (start < label.size() && label[start] == '\\') ++start;
    const size_t sep = label.find(static_cast<FxChar>('\\'), start);
    if (sep == FxString::npos || sep < 3 || label[sep - 1] != ')') return label;
    return FxString{label[sep - 2], static_cast<FxChar>(':')} + label.substr(sep);
}

// The phone's folder for the file's type; false with the reason when there is none.
bool FolderForType(ISinkCapabilitiesPassive* caps, uint32_t type, FxString& folder, std::string& reason) {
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
        reason = "its type is not image, audio or video; name a phone folder with --to";
        return false;
    }
    if (got != FX_OK) {
        reason = std::string("the phone names no folder for ") + what + " files; name one with --to";
        return false;
    }
    folder = FxString(buffer, std::char_traits<FxChar>::length(buffer));
    return true;
}

// One file onto the phone, with its progress shown.
FxResult PutOne(Console& console, ISink* sink, const fs::path& file, const FxString& destination, int32_t copyMode) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    TransferProgress progress(console, 1, fs::file_size(file, ec));
    progress.StartFile(PathToUtf8(file.filename()), fs::file_size(file, ec));
    FxResult put;
    {
        ScopedProgress scope(&progress);
        put = sink->PutFile(PathToFx(absolute).c_str(), destination.c_str(), ProgressCallbackFunction, copyMode);
    }
    progress.Finish();
    return put;
}

// Why a put failed, in the user's words; kExitDestination for a full phone.
std::string PutFailure(FxResult put, const std::string& where, int& stop) {
    switch (put) {
    case FX_E_ALREADY_EXISTS: return "a file of that name is already in " + where + " (use --replace or --keep-both)";
    case FX_E_PATH_NOT_FOUND: return "the phone has no folder " + where + " (" + ResultWords(put) + ")";
    case FX_E_DISK_FULL: stop = kExitDestination; return "the phone's memory is full (" + ResultWords(put) + ")";
    case FX_E_ACCESS_DENIED:
        return "the phone does not let it be written into " + where + " (" + ResultWords(put) + ")";
    default: return ResultWords(put);
    }
}

struct SendRun {
    Session& s;
    const Device& device;
    ISink* sink;
    ISinkCapabilitiesPassive* caps;
    PhoneFolders& folders;
    const FxString& toFolder;  // empty: each file into the folder for its type
    int32_t copyMode;
    uint64_t sent = 0, failed = 0;
    json results = json::array();
    int stop = kExitOk;
    std::map<FxString, std::string> shown;  // sink folder -> as the phone spells it

    // How a folder is shown: a sink folder as the phone path that --to takes.
    const std::string& Where(const FxString& folder) {
        auto [it, fresh] = shown.try_emplace(folder);
        if (fresh) {
            const FxString path = PhonePathOfLabel(folder);
            std::string why;
            Ref<IMediaItem> found = path == folder ? Ref<IMediaItem>() : folders.Find(path, why);
            it->second = ToUtf8(PhoneSpelling(found, path));
        }
        return it->second;
    }

    // Sends one file; false when the run stops here.
    bool Send(const std::string& name) {
        const fs::path file = PathFromUtf8(name);
        json r{{"file", name}};
        const auto fail = [&](const std::string& reason) {
            ++failed;
            r["status"] = "failed";
            r["reason"] = reason;
            results.push_back(r);
            s.console.Error("cannot send " + name + ": " + reason);
            return true;
        };
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            return fail(fs::exists(file, ec) ? "it is not a file" : "it does not exist");
        const FxString fileName = PathToFx(file.filename());
        if (fileName.find(static_cast<FxChar>('\\')) != FxString::npos)
            return fail("the phone cannot take a name with a backslash");
        FxString folder = toFolder;
        std::string reason;
        if (folder.empty() && !FolderForType(caps, TypeOfFile(s.types, file), folder, reason)) return fail(reason);
        if (folder.empty()) return fail("no phone folder to put it in");
        const FxResult put = PutOne(s.console, sink, file, folder + static_cast<FxChar>('\\') + fileName, copyMode);
        const std::string where = Where(folder);
        r["folder"] = where;
        if (put == FX_OK) {
            ++sent;
            r["status"] = "sent";
            results.push_back(r);
            s.console.Line("sent " + name + " -> " + where);
            return true;
        }
        if (Interrupted()) {
            stop = kExitCancelled;
            return !fail("cancelled");
        }
        if (!s.module->IsConnected(device.rawIdentifier)) {
            stop = kExitPhoneGone;
            return !fail("the phone is no longer connected");
        }
        return fail(PutFailure(put, where, stop));
    }
};

int RunSend(Session& s, const std::vector<std::string>& files, const std::string& to, int32_t copyMode) {
    Device device;
    Ref<ISource> source;
    if (const int r = s.OpenPhone(device, source); r != kExitOk) return r;
    Ref<ISink> sink = source.Query<ISink>(FX_IF_SINK);
    Ref<ISinkCapabilitiesPassive> caps = source.Query<ISinkCapabilitiesPassive>(FX_IF_SINK_CAPABILITIES_PASSIVE);
    if (!sink) return s.Fail(kExitFailure, "the phone " + device.identifier + " takes no files");
    // Until a sink folder is asked for, the module hides the folders that
    // receive media (E:\Music, ...\Received) from every listing, as media that
    // did not come from the phone; they are where files are sent, so ask first.
    if (caps) {
        FxChar unused[260] = {};
        caps->GetImageFolder(unused, 260);
    }
    PhoneFolders folders(source.Get());
    FxString toFolder;
    if (!to.empty()) {
        if (const int r = FindToFolder(s, device, folders, to, toFolder); r != kExitOk) return r;
    }
    SendRun run{s, device, sink.Get(), caps.Get(), folders, toFolder, copyMode};
    for (const std::string& name : files) {
        if (Interrupted()) {
            run.stop = kExitCancelled;
            break;
        }
        if (!run.Send(name)) break;
    }
    if (s.options.json) s.Print(json{{"sent", run.sent}, {"failed", run.failed}, {"files", std::move(run.results)}});
    if (run.stop != kExitOk) return run.stop;
    return run.failed ? kExitPartial : kExitOk;
}

class SendCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* send = app.add_subcommand("send", "copy files to the phone, each into the folder for its type");
        send->add_option("FILE", files_, "files on this PC")->required();
        send->add_option("--to", to_, "a phone folder for all files, such as 'E:\\Music'");
        auto* replaceFlag = send->add_flag("--replace", replace_, "replace a file of the same name on the phone");
        send->add_flag("--keep-both", keepBoth_,
                       "keep a file of the same name; the phone stores the new one under a new name")
            ->excludes(replaceFlag);
        return send;
    }
    int Run(Session& s) override {
        return RunSend(s, files_, to_, replace_ ? FX_COPY_REPLACE : keepBoth_ ? FX_COPY_KEEP_BOTH : FX_COPY_PLAIN);
    }

private:
    std::vector<std::string> files_;
    std::string to_;
    bool replace_ = false, keepBoth_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeSendCommand() { return std::make_unique<SendCommand>(); }

}  // namespace fxhost
