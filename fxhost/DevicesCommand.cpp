// types and devices: the file type table and the connected phones.
#include <algorithm>
#include <cstdio>

#include "fxhost/Commands.h"
#include "fxhost/Paths.h"
#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

// --- types ---------------------------------------------------------------------

int RunTypes(Session& s) {
    // The command does not call Session::Open, so it works without a module or a phone. The
    // built-in table is loaded first and is what gets printed unless --file-types style options
    // name another file.
    s.types = DefaultFileTypes();
    if (!s.options.fileTypes.empty()) {
        std::string error;
        // A table that cannot be read ends the command with exit code 2 before anything is
        // printed.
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
    // Open has to succeed before s.module is used below; its own exit code is passed on.
    if (const int r = s.Open(); r != kExitOk) return r;
    std::vector<Device> devices;
    std::string error;
    if (!s.module->Devices(devices, error)) return s.Fail(kExitFailure, error);
    // JSON output also covers the empty list, so a script gets an array either way and not the
    // sentence about no phone.
    if (s.options.json) {
        json list = json::array();
        for (const Device& d : devices)
            list.push_back({{"identifier", d.identifier}, {"name", d.name}, {"manufacturer", d.manufacturer},
                            {"description", d.description}});
        s.Print(list);
        return kExitOk;
    }
    if (devices.empty()) {
        std::printf("No phone is connected.\n");
    } else {
        // 10 is the length of the heading IDENTIFIER, so the column is never narrower than its
        // title; an identifier of 15 bytes widens it to 15.
        size_t width = 10;
        for (const Device& d : devices) width = std::max(width, d.identifier.size());
        std::printf("%-*s  %s\n", static_cast<int>(width), "IDENTIFIER", "NAME");
        for (const Device& d : devices)
            std::printf("%-*s  %s (%s)\n", static_cast<int>(width), d.identifier.c_str(), d.name.c_str(),
                        d.manufacturer.c_str());
    }
    std::printf("Library: %s (%s)\n", s.module->LibraryName().c_str(), PathToUtf8(s.module->Library()).c_str());
    return kExitOk;
}

}  // namespace fxhost
