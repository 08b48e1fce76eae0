// What a phone's NEFConfig.xml says about it: the folders that hold media taken
// on the phone, folders to leave alone, folders for media from outside, the
// sink folders offered to the host and the log folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/FileSystemEntry.h"
#include "media/FolderRules.h"
#include "source/Capability.h"

struct DeviceProfile {
    FolderList mediaFolders;         // normalised when accepted, else empty
    FolderList excludedFolders;      // normalised when accepted, else empty
    FolderList extStoreFolders;      // document order, duplicates kept
    std::u16string imageSinkFolder;  // label paths: "Phone Memory (C)\..." or "Memory Card (E)\..."
    std::u16string audioSinkFolder;
    std::u16string videoSinkFolder;
    std::u16string logFolder;  // full phone path, as written in the file
};

// Copies a file from a full phone path to a PC path; true on success.
using CopyFromPhoneFn = std::function<bool(const std::u16string& phonePath, const std::u16string& pcPath)>;
// Lists one phone folder (full phone path); true on success.
using ListPhoneFolderFn = std::function<bool(const std::u16string& phoneFolder, std::vector<FileSystemEntry>& entries)>;

// Fetches \Data\NEF\NEFConfig.xml from the first memory into a temporary file
// and reads it. `out` is reset first. Returns whether the profile was accepted:
// at least one element with a device-originated folder, and a log folder.
// Without memories nothing is fetched. The file's folder is listed first: a
// file that it does not list, or lists with more bytes than the XML reader
// takes, is not copied (a phone may carry gigabytes under that name); the
// latter writes a debugger line. The temporary file is created exclusively in
// the temporary folder (a name nobody else holds, never one taken over) and
// the copy lands in it; it is deleted on every path.
bool ReadDeviceProfile(const ListPhoneFolderFn& listFolder, const CopyFromPhoneFn& copyFromPhone,
                       const std::vector<MemoryInfo>& memories, DeviceProfile& out);

// The parsing half: reads the downloaded file at a PC path into `out` (which
// should be empty) and returns whether the profile was accepted. A walk that
// breaks off writes "Error parsing NEFConfig.xml...\n" to the debugger and
// keeps what was gathered before.
bool ParseDeviceProfileFile(const std::u16string& pcPath, const std::vector<MemoryInfo>& memories, DeviceProfile& out);
// The same from the file's bytes.
bool ParseDeviceProfileBytes(std::string_view bytes, const std::vector<MemoryInfo>& memories, DeviceProfile& out);

// A folder attribute's value as the profile keeps it: cut to 259 units, A-Z
// lower-cased, one trailing backslash removed unless the text is a root ("\"
// or "x:\").
std::u16string NormaliseFolderText(std::u16string_view value);
