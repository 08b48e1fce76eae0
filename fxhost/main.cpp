// fxhost: the reference host of the DUZAZIduduzi module. It loads the module
// by path, as any host would, and drives it through the host interfaces only.
#include <CLI/CLI.hpp>

#include "fxhost/Commands.h"
#include "fxhost/Platform.h"

using namespace fxhost;

namespace {

const char* const kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the command could not be done (module, phone or listing error)\n"
    "  2    bad command line, or delete without --yes and no terminal to ask\n"
    "  3    done, but some files failed or were kept on the phone, or a folder could not be\n"
    "       listed (each named on standard error)\n"
    "  4    no phone connected, several without --device, or no such --device\n"
    "  5    the destination is missing, not writable or full, another import holds it (--no-wait),\n"
    "       or the phone is full (send)\n"
    "  6    the phone was disconnected during the command\n"
    "  130  cancelled with Ctrl-C\n";

}  // namespace

int main(int argc, char** argv) {
#if defined(FXHOST_DEMO_FARM)
    // Without a farm of its own the phone simulator shows the demo phones.
    SetEnvironmentDefault("CONNSIM_FARM", FXHOST_DEMO_FARM);
#endif
    InstallInterruptHandler();

    Options options;
    CLI::App app{"fxhost: lists the phones attached to this PC and imports their media through the "
                 "DUZAZIduduzi plug-in module."};
    app.footer(kExitCodes);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--device", options.device, "the phone to use (identifier or name), when more than one is connected");
    app.add_flag("--json", options.json, "print the result as JSON on standard output");
    app.add_flag("-q,--quiet", options.quiet, "no progress and no per-file lines");
    app.add_option("--module", options.module, "the plug-in module to load (default: " FX_PLUGIN_MODULE_NAME " beside fxhost)");
    app.add_option("--file-types", options.fileTypes, "a file of \"EXTENSION TYPE\" lines in place of the built-in table");

    std::string types = "all";
    const auto addTypes = [&](CLI::App* c) {
        c->add_option("-t,--types", types, "media types, comma-separated: image, audio, video, all")->capture_default_str();
    };

    app.add_subcommand("devices", "list the connected phones");
    app.add_subcommand("types", "show the file type table in use");

    CLI::App* ls = app.add_subcommand("ls", "list the media of a phone as a tree (or --flat)");
    bool flat = false, bytes = false;
    addTypes(ls);
    ls->add_flag("--flat", flat, "one line per file with its phone path");
    ls->add_flag("--bytes", bytes, "sizes in bytes");

    CLI::App* import = app.add_subcommand("import", "copy the media of a phone into DEST, keeping its folders");
    std::string dest;
    ImportOptions io;
    import->add_option("DEST", dest, "an existing folder on this PC")->required();
    addTypes(import);
    const auto addImportFlags = [&](CLI::App* c) {
        c->add_flag("--delete-after,--remove-source-files", io.deleteAfter,
                    "delete each phone file once its copy is on disk and proven equal to it");
        c->add_flag("--trust-size", io.trustSize,
                    "with --delete-after: check size and time only, without reading the phone file a second time");
        auto* sizeOnly = c->add_flag("--size-only", io.sizeOnly, "a file in DEST of the same size counts as there");
        c->add_flag("--checksum", io.checksum, "a file in DEST counts as there only when its content is the same")
            ->excludes(sizeOnly);
        c->add_flag("--keep-both", io.keepBoth,
                    "a different file of the same name in DEST: import the new one as \"name (1).ext\"");
        c->add_flag("--no-wait", io.noWait, "when another fxhost imports into DEST, exit 5 at once instead of waiting");
    };
    addImportFlags(import);
    import->add_flag("-n,--dry-run", io.dryRun, "show what would be copied; write nothing");

    CLI::App* del = app.add_subcommand("delete", "delete media on a phone (asks first)");
    std::vector<std::string> deletePaths;
    bool yes = false;
    del->add_option("PHONEPATH", deletePaths, "files or folders on the phone, such as 'C:\\Data\\Images' (default: all media)");
    addTypes(del);
    del->add_flag("-y,--yes", yes, "do not ask");

    CLI::App* send = app.add_subcommand("send", "copy files to the phone, each into the folder for its type");
    std::vector<std::string> sendFiles;
    std::string to;
    bool replace = false, keepBoth = false;
    send->add_option("FILE", sendFiles, "files on this PC")->required();
    send->add_option("--to", to, "a phone folder for all files, such as 'E:\\Music'");
    auto* replaceFlag = send->add_flag("--replace", replace, "replace a file of the same name on the phone");
    send->add_flag("--keep-both", keepBoth, "keep a file of the same name; the phone stores the new one under a new name")
        ->excludes(replaceFlag);

    app.add_subcommand("info", "what the phone offers: memories, profile, transfer log, sink folders, formats");

    CLI::App* watch = app.add_subcommand("watch", "import every phone that is or becomes connected, until Ctrl-C");
    std::string watchDest;
    bool newOnly = false;
    watch->add_option("DEST", watchDest, "an existing folder; each phone goes into DEST/<identifier>")->required();
    addTypes(watch);
    addImportFlags(watch);
    watch->add_flag("--new-only", newOnly, "only phones connected after the start");

    // A command's --help names the options every command takes, too.
    const std::string globals = std::string(
        "Global options (before or after the command):\n"
        "  --device ID         the phone to use (identifier or name)\n"
        "  --json              the result as JSON on standard output\n"
        "  -q,--quiet          no progress and no per-file lines\n"
        "  --module PATH       the plug-in module to load\n"
        "  --file-types FILE   \"EXTENSION TYPE\" lines in place of the built-in table\n\n") + kExitCodes;
    for (CLI::App* c : app.get_subcommands({})) c->footer(globals);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    Session session(options);
    uint32_t filter = 8;
    std::string error;
    if (!ParseTypes(types, filter, error)) return session.Fail(kExitUsage, error);
    io.filter = filter;

    const std::string command = app.get_subcommands().front()->get_name();
    if (command == "devices") return RunDevices(session);
    if (command == "types") return RunTypes(session);
    if (command == "ls") return RunList(session, filter, flat, bytes);
    if (command == "import") return RunImport(session, PathFromUtf8(dest), io);
    if (command == "delete") return RunDelete(session, deletePaths, filter, yes);
    if (command == "send") return RunSend(session, sendFiles, to, replace ? 1 : keepBoth ? 2 : 0);
    if (command == "info") return RunInfo(session);
    if (command == "watch") return RunWatch(session, PathFromUtf8(watchDest), io, newOnly);
    return kExitUsage;
}
