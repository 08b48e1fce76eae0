// send: files of the PC to the phone, into the folder for their type or --to.
#include "fxhost/phone/PhoneFolders.h"
#include "fxhost/cli/Command.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int RunSend(Session& s, const std::vector<std::string>& files, const std::string& to, int32_t copyMode) {
    Device device;
    Ref<ISource> source;
    if (const int r = s.OpenPhone(device, source); r != kExitOk) return r;
    Ref<ISink> sink = source.Query<ISink>(FX_IF_SINK);
    Ref<ISinkCapabilitiesPassive> caps = source.Query<ISinkCapabilitiesPassive>(FX_IF_SINK_CAPABILITIES_PASSIVE);
    if (!sink) return s.Fail(kExitFailure, "the phone " + device.identifier + " takes no files");

    // --to names a folder that is on the phone; a file or a missing folder is
    // refused before anything is sent.
    FxString toFolder;
    if (!to.empty()) {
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
        const auto fail = [&](const std::string& reason) {
            ++failed;
            r["status"] = "failed";
            r["reason"] = reason;
            results.push_back(r);
            s.console.Error("cannot send " + name + ": " + reason);
        };
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            fail(fs::exists(file, ec) ? "it is not a file" : "it does not exist");
            continue;
        }
        const FxString fileName = PathToFx(file.filename());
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
        if (folder.empty()) {
            fail("no phone folder to put it in");
            continue;
        }
        const FxString destination = folder + static_cast<FxChar>('\\') + fileName;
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

class SendCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        CLI::App* send = app.add_subcommand("send", "copy files to the phone, each into the folder for its type");
        send->add_option("FILE", files_, "files on this PC")->required();
        send->add_option("--to", to_, "a phone folder for all files, such as 'E:\\Music'");
        auto* replaceFlag = send->add_flag("--replace", replace_, "replace a file of the same name on the phone");
        send->add_flag("--keep-both", keepBoth_, "keep a file of the same name; the phone stores the new one under a new name")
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
