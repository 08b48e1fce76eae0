// The simulated library: phones from the farm and from the control interface,
// the handles handed out, and the texts and data the caller holds until it
// hands them back. One instance per process (Sim()).
//
// Threads: entry points and control calls come from any thread; the farm
// watcher and the notifier run threads of their own. mutex_ guards the
// phones, handles, searches, texts and the fault plan's paths; usedMutex_ the
// kept used bytes and is taken before mutex_, never inside it; faults_,
// trace_ and the routine sets lock themselves. Disk work (listings, copies,
// walks) runs with neither lock held, on copies of what it needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connsim/FaultPlan.h"
#include "connsim/Capability.h"
#include "connsim/Farm.h"
#include "connsim/Notifier.h"
#include "connsim/PhonePath.h"
#include "connsim/Routines.h"
#include "connsim/Text.h"
#include "connsim/Trace.h"
#include "connsim/Watcher.h"
#include "connapi/ConnApi.h"

namespace connsim {

class InputFile;
class OutputFile;

// What the fault plan asks of the call in progress.
struct CallContext {
    bool vanish = false;
    int64_t resize = 0;              // a copy from the phone: bytes its file gains (or loses) after the first report
    uint32_t stallMilliseconds = 0;  // a copy from the phone: its pause after that, reporting nothing
};

class Simulator {
public:
    Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    Trace& TraceLog() { return trace_; }
    Faults& FaultPlan() { return faults_; }

    // Entry points (ordinal in the name).
    uint32_t Init(uint32_t version);
    uint32_t Terminate();
    uint32_t TypeValue(const FxChar* typeName);
    uint32_t OpenDeviceManager(uint32_t* handle);
    uint32_t CloseDeviceManager(uint32_t handle);
    uint32_t DeviceCount(uint32_t handle, uint32_t* count);
    uint32_t DeviceEntries(uint32_t handle, uint32_t* count, ConnDeviceEntry* entries);
    uint32_t ReleaseEntries(uint32_t count, ConnDeviceEntry* entries);
    uint32_t DeviceRoutine(uint32_t handle, uint32_t remove, ConnDeviceNotify routine);
    uint32_t OpenFileSystem(const CallContext& ctx, const FxChar* identifier, uint32_t* fileSystem);
    uint32_t CloseFileSystem(const CallContext& ctx, uint32_t fileSystem);
    uint32_t FileRoutine(const CallContext& ctx, uint32_t fileSystem, uint32_t remove, ConnFileNotify routine);
    uint32_t FindBegin(const CallContext& ctx, uint32_t fileSystem, uint32_t* search, const FxChar* libraryPath);
    uint32_t FindFolder(const CallContext& ctx, uint32_t search, ConnFolderInfo* info);
    uint32_t FindFile(const CallContext& ctx, uint32_t search, ConnFileInfo* info);
    uint32_t FindEnd(const CallContext& ctx, uint32_t search);
    uint32_t Delete(const CallContext& ctx, uint32_t fileSystem, const FxChar* fileName, const FxChar* folder);
    uint32_t Copy(const CallContext& ctx, uint32_t fileSystem, uint32_t options, const FxChar* fileName,
                  const FxChar* sourceFolder, const FxChar* target);
    uint32_t GetObject(const CallContext& ctx, uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data);
    uint32_t ReleaseFileRecord(ConnFileInfo* info);
    uint32_t ReleaseFolderRecord(ConnFolderInfo* info);
    uint32_t ReleaseData(uint8_t* data);

    // False before ordinal 10 and after the last ordinal 11.
    bool IsReady() const;
    // The text was handed out by the library and not handed back yet.
    bool OwnsText(const FxChar* text) const;

    // Control interface.
    void Reset();
    void SetFarm(std::optional<std::filesystem::path> farm);  // nothing: from CONNSIM_FARM
    void Attach(std::u16string identifier, const FxChar* name, uint32_t connectionKind, bool listed);
    void Detach(const std::u16string& identifier);
    void FireDeviceNotification(uint32_t status, std::u16string identifier);
    bool WaitIdle(uint32_t milliseconds);
    void Refresh();
    uint32_t DeviceRoutineCount() const;
    uint32_t FileRoutineCount() const;
    void SetCapability(const uint8_t* data, size_t length);
    void SetListing(const char* entries);
    size_t OpenHandleCount() const;
    size_t OutstandingCount() const;
    // Replaces the fault plan with the entries of text; false, with one line
    // on stderr naming the bad entry and nothing changed, when one is not
    // understood. origin names the text's source in that line.
    bool SetFaultPlan(std::string_view text, std::string_view origin);
    void ClearFaults();

private:
    struct Phone {
        std::u16string identifier;
        std::u16string name;
        uint32_t connectionKind = 2;
        bool listed = true;
        std::filesystem::path folder;  // empty: a phone without files
        std::optional<uint64_t> quota;
        uint64_t serial = 0;  // new for every arrival
    };
    struct Attached {
        std::u16string identifier;
        std::optional<std::u16string> name;
        uint32_t connectionKind;  // 0: the farm's
        bool listed;
    };
    struct FileSystem {
        std::u16string identifier;
        uint64_t serial;
    };
    struct Entry {
        std::u16string name;
        uint64_t modified;
        uint32_t size;
    };
    struct Search {
        uint32_t fileSystem;
        std::vector<Entry> folders;
        std::vector<Entry> files;
        size_t nextFolder = 0;
        size_t nextFile = 0;
        uint64_t phonesSeen = 0;  // phonesChanged_ when its phone was last found there
    };
    enum class HandleKind { DeviceManager, FileSystem, Search };

    // Callers hold mutex_.
    bool Ready() const { return initCount_ > 0; }
    uint32_t NewHandle();
    void Recompute();
    const Phone* FindPhone(const std::u16string& identifier) const;
    // The phone of an open file system, or null with the code saying why;
    // valid while mutex_ is held.
    const Phone* PhoneFor(uint32_t fileSystem, uint32_t& code) const;
    uint32_t PhoneOf(uint32_t fileSystem, Phone& phone) const;
    // The search of a find step whose phone is still there, or null with the
    // code saying why (the phone made to vanish by a fault included).
    Search* SearchForStep(const CallContext& ctx, uint32_t search, uint32_t& code);
    void VanishLocked(const std::u16string& identifier);
    const FxChar* NewText(const std::u16string& text);
    void FreeAll();
    // The plan answers for this phone path as for one that cannot be read.
    bool PlanUnreadable(const LibraryPath& path, const std::u16string* fileName = nullptr) const;

    // Takes the plan of CONNSIM_FAULTS; a malformed one leaves the library
    // unable to start (planError_).
    void LoadEnvironmentPlan();

    // Without mutex_ held.
    void Vanish(uint32_t fileSystem);
    std::unique_ptr<FarmWatcher> TakeWatcher();
    void StartWatcher();
    void StopSessionThreads(std::unique_ptr<FarmWatcher> watcher);
    uint32_t CopyToPhone(const CallContext& ctx, uint32_t fileSystem, const Phone& phone, uint32_t options,
                         const std::u16string& fileName, const std::u16string& sourceFolder,
                         const std::u16string& target);
    uint32_t CopyToPc(const CallContext& ctx, uint32_t fileSystem, const Phone& phone, const std::u16string& fileName,
                      const std::u16string& sourceFolder, const std::u16string& target);
    // Replace: the checks were made before; ReplaceFile: a copy to the PC,
    // which replaces a file but neither a folder nor a read-only file.
    enum class Collision { Fail, Replace, ReplaceFile, KeepBoth };
    uint32_t ListDisk(const Phone& phone, const LibraryPath& path, Search& search) const;
    uint32_t OpenPhoneFile(const Phone& phone, const LibraryPath& path, const std::u16string& fileName,
                           std::unique_ptr<InputFile>& in, std::filesystem::path& source) const;
    uint32_t TransferToPc(const CallContext& ctx, uint32_t fileSystem, InputFile& in,
                          const std::filesystem::path& folder, const std::filesystem::path& file,
                          const std::filesystem::path* phoneFile);
    uint32_t Transfer(const CallContext& ctx, uint32_t fileSystem, InputFile& in, const std::filesystem::path& folder,
                      const std::filesystem::path& finalPath, Collision collision,
                      const std::filesystem::path* phoneFile = nullptr);
    static uint32_t Commit(OutputFile& out, const std::filesystem::path& folder, const std::filesystem::path& finalPath,
                           Collision collision);
    // Calls the file routines of fileSystem; false when one of them cancels.
    bool Notify(uint32_t fileSystem, uint32_t event, uint32_t value);
    // Nothing when the phone folder's capability.xml is larger than
    // kMaxObjectBytes or endless (a link to /dev/zero): read no further.
    std::optional<std::vector<uint8_t>> Capability(const Phone& phone);

    // Bytes of the files of each memory of a phone: one walk at the first
    // need after the phone arrived, then kept up to date by the simulator's
    // own writes, deletes and resizes. Without mutex_ held.
    std::vector<MemoryUsage> UsedBytes(const Phone& phone);
    uint64_t TotalUsed(const Phone& phone);
    // A change of the files of one memory by delta bytes (kept figures only).
    void AdjustUsed(const Phone& phone, char drive, int64_t delta);

    Trace trace_;
    Faults faults_;
    RoutineSet<ConnDeviceNotify> deviceRoutines_;
    RoutineSet<ConnFileNotify> fileRoutines_;
    Notifier notifier_;

    std::mutex refreshMutex_;  // one scan of the farm at a time, applied in order
    mutable std::mutex mutex_;
    std::atomic<int> initCount_{0};  // changed under mutex_; read without it by every call
    std::filesystem::path farm_;
    std::vector<FarmPhone> farmPhones_;
    std::vector<Attached> attached_;
    std::set<std::u16string> detached_;
    std::vector<Phone> present_;
    uint64_t phonesChanged_ = 1;  // counts every change of present_
    uint64_t nextSerial_ = 1;
    uint32_t nextHandle_ = 0x1001;
    std::map<uint32_t, HandleKind> handles_;
    std::map<uint32_t, FileSystem> fileSystems_;
    std::map<uint32_t, std::shared_ptr<Search>> searches_;
    TextStore texts_;
    std::unordered_map<const uint8_t*, std::unique_ptr<uint8_t[]>> data_;
    std::optional<std::vector<uint8_t>> capability_;
    std::optional<std::pair<std::vector<Entry>, std::vector<Entry>>> listing_;  // folders, files
    // The fault plan's listings and unreadable paths (the ordinal faults are in faults_).
    std::map<PlanPath, std::pair<std::vector<Entry>, std::vector<Entry>>> planListings_;
    std::set<PlanPath> unreadable_;
    std::string planError_;  // a malformed CONNSIM_FAULTS: ordinal 10 fails
    std::unique_ptr<FarmWatcher> watcher_;

    // Kept figures of UsedBytes, by the serial of the phone's arrival. A walk
    // and every update of the figures hold usedMutex_ (taken before mutex_,
    // never inside it).
    std::mutex usedMutex_;
    std::map<uint64_t, std::vector<MemoryUsage>> used_;
};

Simulator& Sim();

}  // namespace connsim
