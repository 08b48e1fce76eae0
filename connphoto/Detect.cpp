#include "connphoto/Detect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "connphoto/Text.h"

namespace conngp {

namespace fs = std::filesystem;

namespace {

constexpr size_t kIdentifierLimit = 259;

std::string Hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The serial number the USB device gives in its descriptor, read from sysfs
// for the port "usb:BBB,DDD"; empty when there is none.
std::string UsbSerial(const std::string& port) {
    unsigned bus = 0, dev = 0;
    if (std::sscanf(port.c_str(), "usb:%u,%u", &bus, &dev) != 2) return {};
    std::error_code ec;
    for (fs::directory_iterator it("/sys/bus/usb/devices", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path d = it->path();
        if (ReadLine(d / "busnum") != std::to_string(bus) || ReadLine(d / "devnum") != std::to_string(dev)) continue;
        return ReadLine(d / "serial");
    }
    return {};
}

void AddDetected(gp::Catalog& catalog, std::vector<Found>& out) {
    gp::List list = gp::NewList();
    gp::Context context = gp::NewContext();
    if (!list ||
        gp_abilities_list_detect(catalog.abilities.get(), catalog.ports.get(), list.get(), context.get()) < GP_OK)
        return;
    for (int i = 0; i < gp_list_count(list.get()); ++i) {
        const char* model = nullptr;
        const char* port = nullptr;
        if (gp_list_get_name(list.get(), i, &model) < GP_OK || gp_list_get_value(list.get(), i, &port) < GP_OK)
            continue;
        if (!model || !port) continue;
        bool known = false;
        for (const Found& f : out) known = known || f.port == port;
        if (known) continue;
        const std::string serial = UsbSerial(port);
        out.push_back({MakeIdentifier(serial, model, port), FromUtf8(model), model, port, {}});
    }
}

}  // namespace

std::u16string MakeIdentifier(const std::string& key, const std::string& model, const std::string& port) {
    const std::string first = key.empty() ? Hex64(Fnv1a(model + "\n" + port)) : key;
    std::u16string id = FromUtf8(first + " " + model + " " + port);
    if (id.size() > kIdentifierLimit) id.resize(kIdentifierLimit);
    // A surrogate pair cut in two would leave half a character.
    if (!id.empty() && id.back() >= 0xD800 && id.back() <= 0xDBFF) id.pop_back();
    return id;
}

std::vector<std::string> FolderDevices() {
    std::vector<std::string> folders;
    const char* value = std::getenv("CONNGP_FOLDERS");
    if (!value) return folders;
    std::set<std::string> seen;
    const std::string all = value;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        start = end + 1;
        std::error_code ec;
        if (item.empty() || !fs::is_directory(item, ec)) continue;
        std::string folder = fs::absolute(item, ec).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (seen.insert(folder).second) folders.push_back(folder);
    }
    return folders;
}

std::vector<Found> DetectFolders() {
    std::vector<Found> out;
    for (const std::string& folder : FolderDevices()) {
        const std::string port = "disk:" + folder;
        const std::string label = fs::path(folder).filename().string();
        out.push_back({MakeIdentifier({}, kFolderModel, port), FromUtf8(std::string(kFolderModel) + " (" + label + ")"),
                       kFolderModel, port, folder});
    }
    return out;
}

std::vector<Found> DetectPorts(gp::Catalog& catalog, const std::vector<Found>& folders) {
    std::vector<Found> out = folders;
    AddDetected(catalog, out);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(folders.size()));
    return out;
}

}  // namespace conngp
