/*
 * Takes a command from its options to an opened phone: Open loads the module, PickDevice chooses
 * among the connected phones, and OpenSource gets the source through the module's manager.
 * OpenPhone runs the three in that order, which matters because the later two use `module`
 * unchecked. Each step returns an exit code and has already reported its error through Fail, so
 * callers need only pass the code on; MatchDevice alone stays silent and hands back the reason.
 */
#include <cstdio>
#include <cstdlib>

#include "fxhost/phone/Session.h"

#include "fxhost/base/Platform.h"
#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

fs::path DefaultModulePath() {
    // Beside fxhost in a build folder and on Windows; an installed POSIX tree
    // keeps it in a library folder of its own.
    const fs::path beside = ProgramFolder() / FX_PLUGIN_MODULE_NAME;
#if defined(FXHOST_MODULE_FROM_BIN)
    // With an error_code, exists reports trouble as false and does not throw. If neither place has
    // the module, the path beside the program is returned.
    std::error_code ec;
    if (!fs::exists(beside, ec)) {
        const fs::path installed =
            (ProgramFolder() / FXHOST_MODULE_FROM_BIN / FX_PLUGIN_MODULE_NAME).lexically_normal();
        if (fs::exists(installed, ec)) return installed;
    }
#endif
    return beside;
}

bool ParseTypes(const std::string& text, uint32_t& bits, std::string& error) {
    bits = 0;
    size_t start = 0;
    // "image,video" is read from 0 and then from 6. The <= lets an empty word through after a
    // trailing comma or for an empty text, and that word is rejected as unknown. On failure `bits`
    // keeps the types read so far.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string word =
            AsciiLower(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (word == "image" || word == "images")
            bits |= kTypeImage;
        else if (word == "audio")
            bits |= kTypeAudio;
        else if (word == "video" || word == "videos")
            bits |= kTypeVideo;
        else if (word == "all")
            bits |= kTypeAnyKnown;
        else {
            error = "unknown type \"" + word + "\" (use image, audio, video or all, separated by commas)";
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

int Session::Fail(int code, const std::string& message) {
    console.Error(message);
    return code;
}

void Session::Print(const nlohmann::json& value) {
    // Written directly, not through Line: the console is quiet when JSON is asked for, and Line
    // would print nothing.
    console.ClearBars();
    // The replace handler substitutes invalid UTF-8, for which dump would throw by default.
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

// The connectivity library asked for by --library or FXHOST_LIBRARY: empty
// for the simulator beside the module, the libgphoto2 one in the module's
// folder gphoto2/, or a file named by its path.
bool ChosenLibrary(const fs::path& modulePath, std::string choice, fs::path& library, std::string& error) {
    // The option wins; the environment is read only when it is empty.
    if (choice.empty()) {
        const char* value = std::getenv("FXHOST_LIBRARY");
        choice = value ? value : "";
    }
    library.clear();
    if (choice.empty() || choice == "simulator") return true;
    if (choice == "gphoto2") {
        library = modulePath.parent_path() / "gphoto2" / "libConnAPI.so";
        std::error_code ec;
        if (fs::exists(library, ec)) return true;
        error = "the libgphoto2 connectivity library is not installed (" + PathToUtf8(library) + ")";
        return false;
    }
    // A bare word is taken for a mistyped choice, so a library in the current folder has to be
    // given as "./name". Whether a path given here exists is not checked at this point.
    if (choice.find('/') == std::string::npos && choice.find('\\') == std::string::npos) {
        error = "--library: \"" + choice + "\" is none of simulator, gphoto2 or the path of a library";
        return false;
    }
    library = PathFromUtf8(choice);
    return true;
}

}  // namespace

int Session::Open() {
    // After a failed load `module` is still null, so another call tries again.
    if (module) return kExitOk;  // loaded once per run, also when the config looked for its phone first
    types = DefaultFileTypes();
    if (!options.fileTypes.empty()) {
        std::string error;
        if (!ReadFileTypes(PathFromUtf8(options.fileTypes), types, error)) return Fail(kExitUsage, error);
    }
    const fs::path path = options.module.empty() ? DefaultModulePath() : PathFromUtf8(options.module);
    std::string error;
    fs::path library;
    if (!ChosenLibrary(path, options.library, library, error)) return Fail(kExitUsage, error);
    module = Module::Open(path, library, types, error);
    if (!module) return Fail(kExitFailure, error);
    return kExitOk;
}

int Session::PickDevice(Device& device) {
    std::vector<Device> devices;
    std::string error;
    if (!module->Devices(devices, error)) return Fail(kExitFailure, error);
    const int code = MatchDevice(devices, device, error);
    return code == kExitOk ? kExitOk : Fail(code, error);
}

// Without a wanted device, exactly one phone must be connected. Otherwise the order is exact
// identifier, identifier in any case, then exact name, so an identifier beats another phone's
// equal name. Names need not be unique: two phones called "Work" are refused, and the message
// lists their identifiers. `device` is set only on success.
int Session::MatchDevice(const std::vector<Device>& devices, Device& device, std::string& why) const {
    const auto list = [&] {
        std::string text;
        for (const Device& d : devices) text += (text.empty() ? "" : ", ") + d.identifier + " \"" + d.name + "\"";
        return text;
    };
    const std::string& wanted = options.device;
    if (wanted.empty()) {
        if (devices.empty()) {
            why = "no phone is connected";
            return kExitNoDevice;
        }
        if (devices.size() > 1) {
            why = std::to_string(devices.size()) + " phones are connected (" + list() + "): choose one with --device";
            return kExitNoDevice;
        }
        device = devices.front();
        return kExitOk;
    }
    for (const Device& d : devices)
        if (d.identifier == wanted) {
            device = d;
            return kExitOk;
        }
    for (const Device& d : devices)
        if (AsciiLower(d.identifier) == AsciiLower(wanted)) {
            device = d;
            return kExitOk;
        }
    const Device* byName = nullptr;
    int named = 0;
    for (const Device& d : devices)
        if (d.name == wanted) {
            byName = &d;
            ++named;
        }
    if (named == 1) {
        device = *byName;
        return kExitOk;
    }
    if (named > 1)
        why = std::to_string(named) + " phones are named \"" + wanted + "\" (" + list() +
              "): choose one by its identifier";
    else
        why = "no phone \"" + wanted + "\" is connected" +
              (devices.empty() ? std::string(" (no phone is connected)") : " (connected: " + list() + ")");
    return kExitNoDevice;
}

int Session::OpenSource(const Device& device, Ref<ISource>& source) {
    const FxResult r = module->Manager()->CreateSource(device.rawIdentifier.c_str(), source.Put());
    if (r == FX_OK && source) return kExitOk;
    // Asked only after the failure, to tell a phone that was unplugged (kExitPhoneGone) from one
    // that is there but will not open (kExitFailure).
    if (!module->IsConnected(device.rawIdentifier))
        return Fail(kExitPhoneGone, "cannot open the phone " + device.identifier + ": it is no longer connected");
    return Fail(kExitFailure, "cannot open the phone " + device.identifier + ": " + ResultWords(r));
}

int Session::OpenPhone(Device& device, Ref<ISource>& source) {
    if (const int r = Open(); r != kExitOk) return r;
    if (const int r = PickDevice(device); r != kExitOk) return r;
    return OpenSource(device, source);
}

}  // namespace fxhost
