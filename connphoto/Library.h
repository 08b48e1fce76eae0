// The library over libgphoto2: the detected devices, the handles handed out,
// the texts and data the caller holds until it hands them back, and the
// thread that watches devices come and go. One instance per process (Lib()).
//
// Threads: entry points come from any thread; the watcher runs a thread of
// its own. mutex_ guards the tables; an opened device's own lock is taken
// for each libgphoto2 call on it, never while mutex_ is held; catalogMutex_
// guards the drivers and ports list and is taken before mutex_, never inside.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connapi/ConnApi.h"
#include "connphoto/Detect.h"
#include "connphoto/Device.h"
#include "connphoto/Routines.h"

namespace conngp {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Ready() const;
    uint32_t Init(uint32_t version);
    uint32_t Terminate();
    uint32_t OpenManager(uint32_t* handle);
    uint32_t CloseManager(uint32_t handle);
    uint32_t Count(uint32_t handle, uint32_t* count);
    uint32_t Entries(uint32_t handle, uint32_t* count, ConnDeviceEntry* entries);
    uint32_t ReleaseEntries(uint32_t count, ConnDeviceEntry* entries);
    uint32_t DeviceRoutine(uint32_t handle, uint32_t remove, ConnDeviceNotify routine);
    uint32_t OpenFileSystem(const FxChar* identifier, uint32_t* fileSystem);
    uint32_t CloseFileSystem(uint32_t fileSystem);
    uint32_t FileRoutine(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine);
    uint32_t FindBegin(uint32_t fileSystem, uint32_t* search, const FxChar* libraryPath);
    uint32_t FindFolder(uint32_t search, ConnFolderInfo* info);
    uint32_t FindFile(uint32_t search, ConnFileInfo* info);
    uint32_t FindEnd(uint32_t search);
    uint32_t Delete(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder);
    uint32_t Copy(uint32_t fileSystem, uint32_t options, const FxChar* fileName, const FxChar* sourceFolder,
                  const FxChar* target);
    uint32_t GetObject(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data);
    uint32_t ReleaseText(const FxChar* text);
    uint32_t ReleaseData(uint8_t* data);

private:
    enum class Kind { Manager, FileSystem, Search };
    struct OpenFs {
        std::shared_ptr<Device> device;
        std::u16string identifier;
        uint64_t connection;
    };
    struct Search {
        uint32_t fileSystem;
        Listing listing;
        size_t nextFolder = 0;
        size_t nextFile = 0;
    };
    struct Present {
        Found found;
        uint64_t connection;  // new for every arrival
    };
    struct Event {
        uint32_t status;
        std::u16string identifier;
        uint64_t upTo;  // the device routines registered when it was raised
    };

    // Callers hold mutex_.
    uint32_t NewHandle(Kind kind);
    bool Is(uint32_t handle, Kind kind) const {
        auto it = handles_.find(handle);
        return it != handles_.end() && it->second == kind;
    }
    const FxChar* NewText(const std::u16string& text);
    const Present* FindPresent(const std::u16string& identifier) const;
    bool Connected(const OpenFs& fs) const;

    // Without mutex_ held. The folders are looked at every time; the ports
    // are scanned only when asked (by the watcher, and at the start), their
    // last result kept in between.
    void Refresh(bool scanPorts);
    void WatchLoop();
    void StopWatcher();
    // The device of an open file system still connected, or the code why not.
    uint32_t DeviceOf(uint32_t fileSystem, std::shared_ptr<Device>& device);
    bool Notify(uint32_t fileSystem, uint32_t event, uint32_t value);
    uint32_t CopyToPc(uint32_t fileSystem, Device& device, const std::u16string& fileName,
                      const std::u16string& sourceFolder, const std::u16string& target);
    uint32_t CopyToDevice(uint32_t fileSystem, Device& device, uint32_t options, const std::u16string& fileName,
                          const std::u16string& sourceFolder, const std::u16string& target);
    uint32_t PutInto(uint32_t fileSystem, Device& device, const std::string& folder, const std::string& name, int fd,
                     uint64_t size);
    // The sink of a transfer's progress: the begin event and 0 first, then
    // every tenth; false once a routine cancels.
    ProgressSink Progress(uint32_t fileSystem, uint64_t size, bool& cancelled);

    mutable std::mutex mutex_;
    int initCount_ = 0;
    uint32_t nextHandle_ = 0x2001;
    std::map<uint32_t, Kind> handles_;
    std::map<uint32_t, OpenFs> fileSystems_;
    std::map<uint32_t, std::shared_ptr<Search>> searches_;
    std::map<const FxChar*, std::unique_ptr<FxChar[]>> texts_;
    std::map<const uint8_t*, std::unique_ptr<uint8_t[]>> data_;
    std::vector<Present> present_;
    std::vector<Found> portDevices_;  // the last scan of the ports
    uint64_t nextConnection_ = 1;

    std::mutex catalogMutex_;
    std::unique_ptr<gp::Catalog> catalog_;

    Routines<ConnDeviceNotify> deviceRoutines_;
    Routines<ConnFileNotify> fileRoutines_;

    // The watcher: detection again every poll interval, events delivered in
    // the order raised.
    std::mutex eventMutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
    bool stopping_ = false;
    std::thread watcher_;
};

Library& Lib();

}  // namespace conngp
