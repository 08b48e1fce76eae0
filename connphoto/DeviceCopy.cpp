// Copies from the PC to the device: where the file goes, what happens to a
// file of its name, and no partial file left behind on the device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "connphoto/Codes.h"
#include "connphoto/Library.h"
#include "connphoto/Text.h"

namespace conngp {

namespace {

// Closes its descriptor on leaving scope, so each early return of CopyToDevice() releases the PC
// file; -1 means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the source and takes its size. The descriptor lands in the caller's Fd even when the file
// is then refused, so it is closed there.
uint32_t OpenPcFile(const std::u16string& folder, const std::u16string& name, Fd& in, uint64_t& size) {
    if (!IsPlainName(name) || folder.empty()) return kSourceNotFound;
    const std::string path = ToUtf8(folder) + (folder.back() == u'/' ? "" : "/") + ToUtf8(name);
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return errno == EACCES || errno == EPERM ? kFolderReadOnly : kSourceNotFound;
    struct stat st {};
    // A directory can be opened for reading too, so the type is checked. Asking the open
    // descriptor, not the path, ties type and size to the very file that will be sent.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kSourceNotFound;
    size = static_cast<uint64_t>(st.st_size);
    return kOk;
}

// "name (n).ext" for n = 1, 2, ...: the first that neither list holds.
std::string FreeName(const std::string& name, const std::vector<std::string>& files,
                     const std::vector<std::string>& folders) {
    const size_t dot = name.rfind('.');
    // Only the last dot splits: "a.tar.gz" becomes "a.tar (1).gz". A name without a dot, or with
    // its only dot in front, is all stem: ".cfg" becomes ".cfg (1)".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
    const auto taken = [&](const std::string& n) {
        return std::find(files.begin(), files.end(), n) != files.end() ||
               std::find(folders.begin(), folders.end(), n) != folders.end();
    };
    for (int n = 1;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate)) return candidate;
    }
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Runs with the device already locked by Copy(). The PC file is opened first, so a missing source
// leaves the device untouched; then the folder and the stored name are settled, clashes resolved,
// and PutInto() writes.
uint32_t Library::CopyToDevice(uint32_t fileSystem, Device& device, uint32_t options, const std::u16string& fileName,
                               const std::u16string& sourceFolder, const std::u16string& target) {
    Fd in;
    uint64_t size = 0;
    if (const uint32_t r = OpenPcFile(sourceFolder, fileName, in, size)) return r;
    auto path = ParseDevicePath(target);
    if (!path || path->top) return kNotFound;
    std::string folder;
    std::vector<std::string> files, folders;
    std::u16string stored = fileName;
    // A last element with a dot names the file, unless the device has a
    // folder of that name there.
    if (!path->names.empty() && target.back() != u'\\' && path->names.back().find(u'.') != std::u16string::npos) {
        // For "\\C:\Data\a.jpg", C:\Data is searched for a folder a.jpg. If there is one, the file
        // goes into it under its PC name; otherwise it goes into Data as a.jpg.
        DevicePath parent = *path;
        parent.names.pop_back();
        if (!device.FolderOf(parent, folder)) return kNotFound;
        if (const uint32_t r = device.ListNames(folder, true, folders)) return r;
        if (Holds(folders, ToUtf8(path->names.back()))) {
            // An empty folder marks the place as still undecided, so the block below looks up and
            // lists the full path instead.
            folder.clear();
            folders.clear();
        } else {
            // Must come before path is overwritten, since the new name is the last element of the
            // full path.
            stored = path->names.back();
            path = parent;
        }
    }
    if (folder.empty()) {
        if (!device.FolderOf(*path, folder)) return kNotFound;
        if (const uint32_t r = device.ListNames(folder, true, folders)) return r;
    }
    if (const uint32_t r = device.ListNames(folder, false, files)) return r;
    if (!IsPlainName(stored)) return kNotFound;
    std::string name = ToUtf8(stored);
    const bool keepBoth = options & kKeepBoth;
    // A folder is not removed even under kReplace. kKeepBoth is tested first in both branches, so
    // it wins when both options are set.
    if (Holds(folders, name)) {
        if (!keepBoth) return kTargetIsFolder;
        name = FreeName(name, files, folders);
    } else if (Holds(files, name)) {
        if (keepBoth) {
            name = FreeName(name, files, folders);
        } else if (options & kReplace) {
            // libgphoto2 has no replacing write: the old file goes first.
            if (const uint32_t r = device.Remove(folder, name)) return r;
        } else {
            return kTargetExists;
        }
    }
    const auto& storages = device.Storages();
    if (path->storage < storages.size() && storages[path->storage].knowsSpace && storages[path->storage].free < size)
        return kNoSpace;
    return PutInto(fileSystem, device, folder, name, in.fd, size);
}

// The caller must pass a name that is free in folder, because the clean-up removes whatever file
// bears it.
uint32_t Library::PutInto(uint32_t fileSystem, Device& device, const std::string& folder, const std::string& name,
                          int fd, uint64_t size) {
    bool cancelled = false;
    const ProgressSink sink = Progress(fileSystem, size, cancelled);
    if (cancelled) return kCancelled;
    uint32_t r = device.Put(folder, name, fd, sink);
    // A routine may have answered cancel although Put() still finished; the file is then removed
    // like a failed one.
    if (r == kOk && cancelled) r = kCancelled;
    if (r == kOk) {
        FileFacts facts;
        r = device.Facts(folder, name, facts);
        if (r == kOk && facts.knowsSize && facts.size != size) r = kIoError;
    }
    // 100 is told only after the size check, and a cancel answer to it still removes the finished
    // file.
    if (r == kOk && !Notify(fileSystem, kFileEventProgress, 100)) r = kCancelled;
    if (r != kOk) {
        // What a failed or stopped write left on the device is not a copy.
        std::vector<std::string> files;
        // The write may have failed before the file existed, hence the look first. The result of
        // Remove() is dropped so that r keeps the first cause.
        if (device.StillThere() && device.ListNames(folder, false, files) == kOk && Holds(files, name))
            (void)device.Remove(folder, name);
        // A cancel stays a cancel even when the device has gone; other failures then become
        // kNoPhone.
        if (r != kCancelled && !device.StillThere()) r = kNoPhone;
    }
    device.RefreshStorages();
    return r;
}

}  // namespace conngp
