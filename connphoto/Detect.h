// The devices there now: libgphoto2's detection of cameras and phones on the
// ports it knows, and the folders of CONNGP_FOLDERS opened as cameras by the
// "Directory Browse" driver.
#pragma once

#include <string>
#include <vector>

#include "connphoto/Gphoto.h"

namespace conngp {

struct Found {
    // Stable, at most 259 units, and different in its first 50 (the plug-in
    // compares no more): a key first (the serial number, or a hash of model
    // and port), then the model and the port.
    std::u16string identifier;
    std::u16string name;
    std::string model;   // libgphoto2's model name
    std::string port;    // libgphoto2's port path ("usb:001,005", "disk:/media/card")
    std::string folder;  // for a folder device: the folder, to tell when it has gone
};

inline constexpr const char* kFolderModel = "Directory Browse";

// The folders of CONNGP_FOLDERS there now, in the order named (each once).
std::vector<Found> DetectFolders();
// The devices libgphoto2 detects on its ports (USB above all), in its order,
// less those of the folders' ports. Slower: it scans the buses.
std::vector<Found> DetectPorts(gp::Catalog& catalog, const std::vector<Found>& folders);

// The identifier of a device from its key, model and port.
std::u16string MakeIdentifier(const std::string& key, const std::string& model, const std::string& port);

// The folders of CONNGP_FOLDERS (DIR[:DIR...]) that exist, absolute.
std::vector<std::string> FolderDevices();

}  // namespace conngp
