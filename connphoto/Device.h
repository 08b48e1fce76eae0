// One opened device: a libgphoto2 camera with its storages. The library runs
// one operation on it at a time (Lock()); libgphoto2's camera is not for
// several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connphoto/Detect.h"
#include "connphoto/DevicePath.h"
#include "connphoto/Gphoto.h"

namespace conngp {

struct Storage {
    std::string baseFolder;  // "/" when the device has one storage
    std::string description;
    bool removable = false;
    uint64_t capacity = 0;  // bytes
    uint64_t free = 0;      // bytes
    bool knowsSpace = false;
};

struct Listed {
    std::u16string name;
    uint64_t modified = 0;  // FILETIME
    uint64_t size = 0;
};

struct Listing {
    std::vector<Listed> folders;
    std::vector<Listed> files;
};

struct FileFacts {
    uint64_t size = 0;
    bool knowsSize = false;
    int64_t mtime = 0;     // seconds since 1970, 0 when unknown
    bool readable = true;  // false when the device says the file may not be read
};

// Progress of a transfer as the fraction done; returns false to stop it.
using ProgressSink = std::function<bool(double fraction)>;

class Device {
public:
    static uint32_t Open(gp::Catalog& catalog, const Found& found, std::unique_ptr<Device>& out);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    const Found& Identity() const { return found_; }
    const std::vector<Storage>& Storages() const { return storages_; }
    // The folder device's folder is still there (other devices: true; their
    // departure is the detection's to see).
    bool StillThere() const;

    // The libgphoto2 folder of a path; false for a memory the device lacks.
    bool FolderOf(const DevicePath& path, std::string& folder) const;
    uint32_t List(const DevicePath& path, Listing& out);
    // The names of a folder's sub-folders, or of its files, as the device gives them.
    uint32_t ListNames(const std::string& folder, bool folders, std::vector<std::string>& names);
    uint32_t Facts(const std::string& folder, const std::string& name, FileFacts& out);
    // Streams the file into fd.
    uint32_t Get(const std::string& folder, const std::string& name, int fd, const ProgressSink& progress);
    // Streams fd (at its start) into a new file of the folder.
    uint32_t Put(const std::string& folder, const std::string& name, int fd, const ProgressSink& progress);
    uint32_t Remove(const std::string& folder, const std::string& name);
    // The storages refreshed (free bytes change with every write).
    void RefreshStorages();

private:
    Device() = default;
    // The device is looked for only after a failure.
    uint32_t Map(int result, gp::Op op) const { return result >= GP_OK ? 0 : gp::MapResult(result, op, !StillThere()); }
    uint32_t Transfer(const std::function<int(GPContext*)>& call, const ProgressSink& progress, gp::Op op);

    static unsigned int OnStart(GPContext*, float target, const char*, void* data);
    static void OnUpdate(GPContext*, unsigned int id, float current, void* data);
    static void OnStop(GPContext*, unsigned int id, void* data);
    static GPContextFeedback OnCancel(GPContext*, void* data);

    std::mutex mutex_;
    Found found_;
    gp::Context context_;
    Camera* camera_ = nullptr;
    std::vector<Storage> storages_;
    // The transfer running: its sink, the target of the progress started
    // last, and whether the sink asked to stop.
    const ProgressSink* sink_ = nullptr;
    float target_ = 0;
    std::atomic<bool> stop_{false};
    static constexpr int kPutsPerSession = 128;
    int puts_ = 0;
};

}  // namespace conngp
