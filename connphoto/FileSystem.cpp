// The file-system entry points: open devices, searches, copies both ways,
// deletes and the capability object.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "connphoto/Capability.h"
#include "connphoto/Codes.h"
#include "connphoto/Library.h"
#include "connphoto/PcFile.h"
#include "connphoto/Text.h"

namespace conngp {

// Refreshes the list of devices, copies out the wanted entry, opens the device and only then makes
// the handle, so a failure leaves no handle behind and *fileSystem unwritten.
uint32_t Library::OpenFileSystem(const FxChar* identifier, uint32_t* fileSystem) {
    if (!identifier || !fileSystem) return kInvalidArgument;
    Refresh(false);
    Found found;
    uint64_t connection = 0;
    {
        // The entry is used only while mutex_ is held, so what opening needs is copied out before
        // the lock is dropped.
        std::lock_guard<std::mutex> lock(mutex_);
        const Present* p = FindPresent(FromFx(identifier));
        if (!p) return kNoPhone;
        found = p->found;
        connection = p->connection;
    }
    std::unique_ptr<Device> device;
    {
        // Opening runs under catalogMutex_ without mutex_, so calls that need only the tables are
        // not held up by a slow device.
        std::lock_guard<std::mutex> catalogLock(catalogMutex_);
        if (!catalog_) return kNotInitialised;
        if (const uint32_t r = Device::Open(*catalog_, found, device)) return r;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t h = NewHandle(Kind::FileSystem);
    // The connection kept is the one read together with found, before the device was opened.
    fileSystems_[h] = OpenFs{std::shared_ptr<Device>(std::move(device)), found.identifier, connection};
    *fileSystem = h;
    return kOk;
}

uint32_t Library::CloseFileSystem(uint32_t fileSystem) {
    // Declared outside the locked block so that, if this is the last reference, the device is
    // destroyed after mutex_ is released. A call still working on the device holds its own
    // reference and delays that.
    std::shared_ptr<Device> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = fileSystems_.find(fileSystem);
        if (it == fileSystems_.end()) return kInvalidHandle;
        closing = std::move(it->second.device);
        fileSystems_.erase(it);
        handles_.erase(fileSystem);
        // Searches belong to their file system, so they go with it, each together with its entry
        // in handles_.
        std::erase_if(searches_, [&](const auto& s) {
            if (s.second->fileSystem != fileSystem) return false;
            handles_.erase(s.first);
            return true;
        });
    }
    fileRoutines_.RemoveOwner(fileSystem);
    return kOk;
}

uint32_t Library::FileRoutine(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine) {
    if (!routine || remove > 1) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = fileSystems_.find(fileSystem);
        if (it == fileSystems_.end()) return kInvalidHandle;
        // Only adding needs a connected device; a routine can still be removed after the device
        // has left.
        if (remove == 0 && !Connected(it->second)) return kNoPhone;
    }
    if (remove == 0) {
        fileRoutines_.Add(fileSystem, routine);
        return kOk;
    }
    return fileRoutines_.Remove(fileSystem, routine) ? kOk : kInvalidArgument;
}

// Gives the caller its own reference, so a CloseFileSystem() on another thread cannot destroy the
// device during the operation. Presence is checked only at this moment; later steps must still
// expect the device to go.
uint32_t Library::DeviceOf(uint32_t fileSystem, std::shared_ptr<Device>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fileSystems_.find(fileSystem);
    if (it == fileSystems_.end()) return kInvalidHandle;
    if (!Connected(it->second) || !it->second.device->StillThere()) return kNoPhone;
    device = it->second.device;
    return kOk;
}

uint32_t Library::FindBegin(uint32_t fileSystem, uint32_t* search, const FxChar* libraryPath) {
    if (!search || !libraryPath) return kInvalidArgument;
    std::shared_ptr<Device> device;
    if (const uint32_t r = DeviceOf(fileSystem, device)) return r;
    // Unlike Delete(), this lets the top path through, since its folders are the memories.
    const auto path = ParseDevicePath(FromFx(libraryPath));
    if (!path) return kNotFound;
    auto s = std::make_shared<Search>();
    s->fileSystem = fileSystem;
    {
        auto lock = device->Lock();
        if (const uint32_t r = device->List(*path, s->listing)) return r;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // mutex_ was not held while the device was listed, so the handle may have been closed
    // meanwhile. Without this second look a search would be left with no owner to end it.
    if (!fileSystems_.count(fileSystem)) return kInvalidHandle;
    const uint32_t h = NewHandle(Kind::Search);
    searches_[h] = std::move(s);
    *search = h;
    return kOk;
}

uint32_t Library::FindFolder(uint32_t search, ConnFolderInfo* info) {
    if (!info) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = searches_.find(search);
    if (it == searches_.end()) return kInvalidHandle;
    Search& s = *it->second;
    if (s.nextFolder >= s.listing.folders.size()) return kFindNoMore;
    // Steps to the next folder of the stored listing. Once the end is reached, each further call
    // gives kFindNoMore and leaves *info untouched.
    const Listed& e = s.listing.folders[s.nextFolder++];
    *info = ConnFolderInfo{};
    info->name = NewText(e.name);
    // Splits the 64-bit time into low and high halves: 0x01DA000012345678 gives 0x12345678 and
    // 0x01DA0000.
    info->modified = FILETIME{static_cast<uint32_t>(e.modified), static_cast<uint32_t>(e.modified >> 32)};
    return kOk;
}

uint32_t Library::FindFile(uint32_t search, ConnFileInfo* info) {
    if (!info) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = searches_.find(search);
    if (it == searches_.end()) return kInvalidHandle;
    Search& s = *it->second;
    if (s.nextFile >= s.listing.files.size()) return kFindNoMore;
    const Listed& e = s.listing.files[s.nextFile++];
    *info = ConnFileInfo{};
    info->name = NewText(e.name);
    info->modified = FILETIME{static_cast<uint32_t>(e.modified), static_cast<uint32_t>(e.modified >> 32)};
    // A file of 5 GiB (5368709120 bytes) is thus reported as 1073741824.
    info->size = static_cast<uint32_t>(e.size);  // the low 32 bits, as the devices' own libraries give
    return kOk;
}

uint32_t Library::FindEnd(uint32_t search) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A search may be ended before it was read to its end; ending it twice gives kInvalidHandle.
    if (!searches_.erase(search)) return kInvalidHandle;
    handles_.erase(search);
    return kOk;
}

uint32_t Library::Delete(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder) {
    if (!fileName || !folder) return kInvalidArgument;
    std::shared_ptr<Device> device;
    if (const uint32_t r = DeviceOf(fileSystem, device)) return r;
    const auto path = ParseDevicePath(FromFx(folder));
    const std::u16string name = FromFx(fileName);
    // The top level holds memories, not files, and a plain name cannot point outside the folder
    // given.
    if (!path || path->top || !IsPlainName(name)) return kNotFound;
    auto lock = device->Lock();
    std::string where;
    if (!device->FolderOf(*path, where)) return kNotFound;
    return device->Remove(where, ToUtf8(name));
}

// Tells the routines of one file system about an event. Only a cancel answer to a progress event
// makes the result false; answers to other events are ignored, and with no routine the result is
// true.
bool Library::Notify(uint32_t fileSystem, uint32_t event, uint32_t value) {
    bool go = true;
    fileRoutines_.ForEach(fileRoutines_.Latest(), fileSystem, false, [&](ConnFileNotify routine) {
        const uint32_t answer = routine(event, value, 0, 0);
        if (event == kFileEventProgress && answer == kCancelAnswer) go = false;
        return go;
    });
    return go;
}

// Announces the transfer, then returns the sink that reports it. The sink keeps a reference to
// cancelled, so that variable must outlive it. Callers must test cancelled before starting, as the
// answer to the 0 report may already have set it.
ProgressSink Library::Progress(uint32_t fileSystem, uint64_t size, bool& cancelled) {
    cancelled =
        !Notify(fileSystem, kFileEventBegin, static_cast<uint32_t>(size)) || !Notify(fileSystem, kFileEventProgress, 0);
    // Shared, so that copies of the sink continue from the same last tenth.
    auto tenth = std::make_shared<int>(0);
    return [this, fileSystem, tenth, &cancelled](double fraction) {
        // 0.37 gives 3 and reports 30; 0.39 then reports nothing; 0.52 gives 5 and reports 50,
        // passing over 40. After a cancel no more is reported and the sink keeps returning false.
        const int now = static_cast<int>(fraction * 10);
        // Every tenth but the last: 100 is told once the data are all written.
        if (cancelled || now <= *tenth || now >= 10) return !cancelled;
        *tenth = now;
        cancelled = !Notify(fileSystem, kFileEventProgress, static_cast<uint32_t>(now * 10));
        return !cancelled;
    };
}

uint32_t Library::Copy(uint32_t fileSystem, uint32_t options, const FxChar* fileName, const FxChar* sourceFolder,
                       const FxChar* target) {
    if (!fileName || !sourceFolder || !target) return kInvalidArgument;
    if (!(options & (kCopyToPc | kCopyToPhone))) return kInvalidArgument;
    std::shared_ptr<Device> device;
    if (const uint32_t r = DeviceOf(fileSystem, device)) return r;
    // Held for the whole copy, notifications included. CopyToDevice(), PutInto() and CopyToPc()
    // rely on it and must not lock again, as std::mutex is not recursive.
    auto lock = device->Lock();
    // With both directions set, the copy to the device wins.
    if (options & kCopyToPhone)
        return CopyToDevice(fileSystem, *device, options, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
    return CopyToPc(fileSystem, *device, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
}

// Checks the source, the target and the space before creating any output. The output is created in
// the target folder, and only Commit() is given the final name, so every failure returns before
// that step.
uint32_t Library::CopyToPc(uint32_t fileSystem, Device& device, const std::u16string& fileName,
                           const std::u16string& sourceFolder, const std::u16string& target) {
    const auto path = ParseDevicePath(sourceFolder);
    std::string folder;
    if (!path || path->top || !IsPlainName(fileName) || !device.FolderOf(*path, folder)) return kNotFound;
    const std::string name = ToUtf8(fileName);
    FileFacts facts;
    if (const uint32_t r = device.Facts(folder, name, facts)) return r;
    if (!facts.readable) return kCannotRead;
    PcTarget to;
    if (const uint32_t r = ResolvePcTarget(target, fileName, to)) return r;
    if (facts.knowsSize && LacksSpace(to.folder, facts.size)) return kNoSpace;
    PcOutput out;
    if (const uint32_t r = out.Create(to.folder)) return r;
    bool cancelled = false;
    const ProgressSink sink = Progress(fileSystem, facts.size, cancelled);
    if (cancelled) return kCancelled;
    uint32_t r = device.Get(folder, name, out.Fd(), sink);
    // Get() may finish although a routine answered cancel on the way.
    if (r == kOk && cancelled) r = kCancelled;
    if (r != kOk) {
        // Asks whether the rest would have fitted: with 100 MB expected and 60 MB written, 40 MB.
        // The min keeps the unsigned difference at 0 when more was written than announced or the
        // size is unknown.
        if (r != kCancelled && r != kNoPhone && LacksSpace(to.folder, facts.size - std::min(facts.size, out.Written())))
            return kNoSpace;
        return r;
    }
    // Fewer bytes than the device said: the file was cut short on the way.
    if (facts.knowsSize && out.Written() != facts.size) return device.StillThere() ? kCannotRead : kNoPhone;
    // Told before the file gets its name, so a cancel answer can still stop the copy here.
    if (!Notify(fileSystem, kFileEventProgress, 100)) return kCancelled;
    return out.Commit(to.name, facts.mtime);
}

uint32_t Library::GetObject(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data) {
    if (!request || !data) return kInvalidArgument;
    std::shared_ptr<Device> device;
    if (const uint32_t r = DeviceOf(fileSystem, device)) return r;
    // The capability object is the only one served, and it is asked for by type alone; a request
    // with a name is refused.
    if (request->type != kTypeCapability || request->name) return kNotFound;
    std::string xml;
    {
        auto lock = device->Lock();
        // Free bytes change with every write, so they are read anew, under the device lock, before
        // the text is built.
        device->RefreshStorages();
        xml = CapabilityXml(device->Identity().model, device->Storages());
    }
    // make_unique zeroes the array, so the extra byte ends the text with a NUL; request->length
    // does not count it.
    auto bytes = std::make_unique<uint8_t[]>(xml.size() + 1);
    std::memcpy(bytes.get(), xml.data(), xml.size());
    std::lock_guard<std::mutex> lock(mutex_);
    *data = bytes.get();
    request->length = static_cast<uint32_t>(xml.size());
    // The library keeps ownership, under the address handed to the caller, until ReleaseData().
    data_.emplace(bytes.get(), std::move(bytes));
    return kOk;
}

}  // namespace conngp
