// info: what the phone offers.
#include <cstdio>
#include <cstring>

#include "fxhost/cli/Command.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gathers what a connected phone and its module report about themselves and shows it as text or
// JSON. RunInfo opens the phone, then builds one json object from the module, the device, the
// top-level folders, the logger query and the sink capabilities. With --json that object is
// printed as it is; otherwise PrintInfo reads the same object, so both outputs rest on the same
// answers. A capability the phone does not offer becomes null, false or an empty list and does not
// fail the command.
std::string GuidText(const GUID& g) {
    char text[64];
    // The text takes 38 characters, two braces, 32 hex digits and four hyphens, so 64 leaves room
    // for the ending null.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The memories are the top-level folders of the phone.
json Memories(ISource* source) {
    json memories = json::array();
    Ref<IEnumMediaItem> top;
    // When the phone gives no enumerator the array stays empty, which PrintInfo shows as "(none
    // listed)".
    if (source->EnumMediaItems(FX_TYPE_FOLDER, top.Put(), true) == FX_OK && top) {
        MediaItemRecord record;
        for (;;) {
            // The one record is reused, so it is cleared before each Next to keep a longer name
            // from the last folder out of a shorter one; the size must be set again after the
            // clearing.
            std::memset(&record, 0, sizeof record);
            record.size = FX_MEDIA_ITEM_RECORD_SIZE;
            if (top->Next(&record) != FX_OK) break;
            Item item;
            const std::string label = ToUtf8(record.displayName, 260);
            // A record that ReadItem refuses is left out, and the loop goes on to the next one.
            if (!ReadItem(record, item)) continue;
            memories.push_back({{"label", label}, {"name", item.name}});
        }
    }
    return memories;
}

// The folders the phone takes each type into, and its advanced formats.
void SinkInfo(const Ref<ISource>& source, json& sinks, json& formats) {
    // Both results are set before the first return, so a caller finds all three sink keys and an
    // array even when the phone has no sink capabilities.
    sinks = json{{"image", nullptr}, {"audio", nullptr}, {"video", nullptr}};
    formats = json::array();
    Ref<ISinkCapabilitiesPassive> caps = source.Query<ISinkCapabilitiesPassive>(FX_IF_SINK_CAPABILITIES_PASSIVE);
    if (!caps) return;
    FxChar buffer[260];
    // Calls one of the three getters through a member pointer and stores its answer under key; a
    // getter that does not return FX_OK leaves the null in place.
    const auto folder = [&](FxResult (FXAPI ISinkCapabilitiesPassive::*get)(FxChar*, uint32_t), const char* key) {
        // The three calls share one buffer, so it is emptied to keep the end of an earlier path
        // out of the next.
        std::memset(buffer, 0, sizeof buffer);
        if ((caps.Get()->*get)(buffer, 260) == FX_OK) sinks[key] = ToUtf8(buffer, 260);
    };
    folder(&ISinkCapabilitiesPassive::GetImageFolder, "image");
    folder(&ISinkCapabilitiesPassive::GetAudioFolder, "audio");
    folder(&ISinkCapabilitiesPassive::GetVideoFolder, "video");
    Ref<IEnumAdvancedFileFormat> e;
    if (caps->EnumAdvancedFileFormats(e.Put()) != FX_OK || !e) return;
    AdvancedFileFormatRecord f;
    for (;;) {
        std::memset(&f, 0, sizeof f);
        f.size = FX_ADVANCED_FORMAT_RECORD_SIZE;
        // Any result other than FX_OK ends the list, an error as much as the real end, and the
        // formats read so far are kept.
        if (e->Next(&f) != FX_OK) break;
        formats.push_back({{"extension", ToUtf8(f.extension, 8)},
                           {"type", TypeName(f.formatType)},
                           {"typeBits", f.formatType},
                           {"flags", f.formatFlags}});
    }
}

// info must already hold module, memories, sinkFolders, logger and advancedFormats: operator[] on
// a const json does not add a missing key, and reading one is undefined.
void PrintInfo(const Session& s, const Device& device, const json& info) {
    // get<std::string> throws on null, so a sink folder the phone did not name has to be caught
    // here.
    const auto text = [](const json& v) { return v.is_null() ? std::string("(none)") : v.get<std::string>(); };
    const json& memories = info["memories"];
    const json& sinks = info["sinkFolders"];
    const bool logger = info["logger"].get<bool>();
    std::printf("Phone:         %s (%s), %s\n", device.name.c_str(), device.identifier.c_str(),
                device.manufacturer.c_str());
    std::printf("Module:        %s %s, %s\n", info["module"]["name"].get<std::string>().c_str(),
                info["module"]["id"].get<std::string>().c_str(), PathToUtf8(s.module->Path()).c_str());
    std::printf("Memories:     ");
    if (memories.empty()) std::printf(" (none listed)");
    // The first memory follows a space and later ones a comma, so two print as "A [x], B [y]".
    const char* separator = " ";
    for (const json& m : memories) {
        std::printf("%s%s [%s]", separator, m["label"].get<std::string>().c_str(),
                    m["name"].get<std::string>().c_str());
        separator = ", ";
    }
    std::printf("\nProfile:       %s\n",
                logger ? "yes (NEFConfig.xml read); only the phone's own media folders are imported"
                       : "no; the whole phone is imported");
    std::printf("Transfer log:  %s\n", logger ? "taken (sent to the phone's log folder after an import)" : "not taken");
    std::printf("Sink folders:  image %s\n               audio %s\n               video %s\n",
                text(sinks["image"]).c_str(), text(sinks["audio"]).c_str(), text(sinks["video"]).c_str());
    std::printf("Advanced formats:");
    for (const json& f : info["advancedFormats"])
        std::printf(" %s (%s)", f["extension"].get<std::string>().c_str(), f["type"].get<std::string>().c_str());
    std::printf("\n");
}

int RunInfo(Session& s) {
    Device device;
    Ref<ISource> source;
    if (const int r = s.OpenPhone(device, source); r != kExitOk) return r;

    IFxPlugin* plugin = s.module->Plugin();
    FxChar name[260] = {};
    plugin->GetName(name, 260);
    // Zeroed first because the result of GetId is not looked at; if the call writes nothing, the
    // id prints as zeros.
    GUID id{};
    plugin->GetId(&id);
    json info{{"module",
               {{"path", PathToUtf8(s.module->Path())},
                {"name", ToUtf8(name, 260)},
                {"id", GuidText(id)},
                {"flags", plugin->GetFlags()}}},
              {"device",
               {{"identifier", device.identifier},
                {"name", device.name},
                {"manufacturer", device.manufacturer},
                {"description", device.description}}}};
    info["memories"] = Memories(source.Get());
    Ref<ILogger> logger = source.Query<ILogger>(FX_IF_LOGGER);
    // profile and logger both come from whether the phone offers ILogger, so they are equal in the
    // JSON; PrintInfo reads only logger.
    info["profile"] = static_cast<bool>(logger);
    info["logger"] = static_cast<bool>(logger);
    json sinks, formats;
    SinkInfo(source, sinks, formats);
    info["sinkFolders"] = sinks;
    info["advancedFormats"] = formats;
    // JSON output returns before PrintInfo, so no text lines are mixed into it.
    if (s.options.json) {
        s.Print(info);
        return kExitOk;
    }
    PrintInfo(s, device, info);
    return kExitOk;
}

class InfoCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override {
        return app.add_subcommand("info",
                                  "what the phone offers: memories, profile, transfer log, sink folders, formats");
    }
    int Run(Session& s) override { return RunInfo(s); }
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace fxhost
