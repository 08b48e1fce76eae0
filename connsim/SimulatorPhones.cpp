// The phones present, the device list handed out and the file system handles:
// which phone a handle stands for, and what its going takes with it.
#include "connsim/Simulator.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connsim/Codes.h"
#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

// The farm is scanned on copies with mutex_ released, so other calls go on during the disk work,
// and the result is put in place under mutex_ again. refreshMutex_ is held throughout, so an older
// scan cannot overwrite a newer one. It is taken before mutex_, and a caller must not hold mutex_
// or the call deadlocks.
void Simulator::Refresh() {
    std::lock_guard<std::mutex> serial(refreshMutex_);
    fs::path farm;
    std::vector<FarmPhone> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        farm = farm_;
        previous = farmPhones_;
    }
    std::vector<FarmPhone> scan = ScanFarm(farm, previous);
    std::lock_guard<std::mutex> lock(mutex_);
    if (farm_ != farm) return;  // the farm was changed meanwhile; SetFarm scans it again
    farmPhones_ = std::move(scan);
    Recompute();
}

// Rebuilds present_ from farmPhones_, attached_ and detached_, then compares it with the old list
// by identifier and posts the differences. The caller holds mutex_. Phones that stay post nothing,
// even when their name or kind has changed.
void Simulator::Recompute() {
    const auto inFarm = [this](const std::u16string& id) {
        return std::any_of(farmPhones_.begin(), farmPhones_.end(),
                           [&](const FarmPhone& p) { return p.description.identifier == id; });
    };
    // A farm phone pulled out through the control interface stays out while
    // its folder is there; a new folder of that identifier is a new arrival.
    std::erase_if(detached_, [&](const std::u16string& id) { return !inFarm(id); });

    std::vector<Phone> next;
    for (const FarmPhone& f : farmPhones_) {
        const PhoneDescription& d = f.description;
        if (detached_.count(d.identifier)) continue;
        // The last 0 is the serial, filled in below once it is known whether the phone was there
        // before.
        Phone p{d.identifier, d.name, d.connectionKind, d.listed, f.folder, d.quota, 0};
        // An attachment under a farm phone's identifier overrides only what it gives: no name or a
        // kind of 0 keeps the farm's value, while listed is replaced each time.
        for (const Attached& a : attached_) {
            if (a.identifier != d.identifier) continue;
            if (a.name) p.name = *a.name;
            if (a.connectionKind) p.connectionKind = a.connectionKind;
            p.listed = a.listed;
        }
        next.push_back(std::move(p));
    }
    // Attachments without a farm phone have no folder and no quota, and a kind of 0 becomes 2.
    for (const Attached& a : attached_) {
        if (inFarm(a.identifier)) continue;
        next.push_back({a.identifier,
                        a.name.value_or(u""),
                        a.connectionKind ? a.connectionKind : 2,
                        a.listed,
                        {},
                        std::nullopt,
                        0});
    }

    // Removals are posted before arrivals, with the kind the phone had, since next no longer holds
    // it.
    for (const Phone& old : present_) {
        const bool stays =
            std::any_of(next.begin(), next.end(), [&](const Phone& p) { return p.identifier == old.identifier; });
        if (!stays) notifier_.Post(DeviceStatus(kDeviceRemoved, old.connectionKind), old.identifier);
    }
    for (Phone& p : next) {
        const auto old = std::find_if(present_.begin(), present_.end(),
                                      [&](const Phone& o) { return o.identifier == p.identifier; });
        if (old != present_.end()) {
            // Keeping the serial keeps open handles valid across a rebuild.
            p.serial = old->serial;
        } else {
            // A phone that left and came back is a new one to its handles: if it had serial 4 and
            // returns with 7, PhoneFor still looks for 4 and answers kNoPhone. The used-bytes
            // figures go by serial too, so they are walked afresh.
            p.serial = nextSerial_++;
            notifier_.Post(DeviceStatus(kDeviceArrived, p.connectionKind), p.identifier);
        }
    }
    present_ = std::move(next);
    ++phonesChanged_;
}

// An exact match wins over one that ignores case: with "AB" and "ab" present, "ab" finds the
// second and "Ab" the first. The pointer leads into present_, so it holds only under mutex_ and
// until the next Recompute.
const Simulator::Phone* Simulator::FindPhone(const std::u16string& identifier) const {
    for (const Phone& p : present_)
        if (p.identifier == identifier) return &p;
    for (const Phone& p : present_)
        if (AsciiEqualNoCase(p.identifier, identifier)) return &p;
    return nullptr;
}

// Tells a handle that was never opened or is closed (kInvalidHandle) from one whose phone has gone
// (kNoPhone). The handle's entry outlives the phone, so it can still be closed. The caller holds
// mutex_ for as long as it uses the pointer.
const Simulator::Phone* Simulator::PhoneFor(uint32_t fileSystem, uint32_t& code) const {
    const auto it = fileSystems_.find(fileSystem);
    code = kInvalidHandle;
    if (it == fileSystems_.end()) return nullptr;
    for (const Phone& p : present_) {
        if (p.serial == it->second.serial && p.identifier == it->second.identifier) {
            code = kOk;
            return &p;
        }
    }
    code = kNoPhone;
    return nullptr;
}

// Copies the phone so that the caller can let go of mutex_ and work on the disk. The copy does not
// notice a later removal, and on an error phone is left as it was.
uint32_t Simulator::PhoneOf(uint32_t fileSystem, Phone& phone) const {
    uint32_t code = kOk;
    if (const Phone* p = PhoneFor(fileSystem, code)) phone = *p;
    return code;
}

// The caller holds mutex_. Dropping the attachment is enough for a phone without a folder; a farm
// phone must also be noted in detached_, or Recompute would bring it straight back from
// farmPhones_.
void Simulator::VanishLocked(const std::u16string& identifier) {
    std::erase_if(attached_, [&](const Attached& a) { return a.identifier == identifier; });
    if (std::any_of(farmPhones_.begin(), farmPhones_.end(),
                    [&](const FarmPhone& p) { return p.description.identifier == identifier; }))
        detached_.insert(identifier);
    Recompute();
}

// For callers that do not hold mutex_, such as Transfer in the middle of a copy. An unknown handle
// changes nothing.
void Simulator::Vanish(uint32_t fileSystem) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fileSystems_.find(fileSystem);
    if (it != fileSystems_.end()) VanishLocked(it->second.identifier);
}

void Simulator::Attach(std::u16string identifier, const FxChar* name, uint32_t connectionKind, bool listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ends an earlier Detach, which would otherwise still hide the farm phone from Recompute.
    detached_.erase(identifier);
    Attached a{identifier, name ? std::optional<std::u16string>(FromFx(name)) : std::nullopt, connectionKind, listed};
    const auto it =
        std::find_if(attached_.begin(), attached_.end(), [&](const Attached& x) { return x.identifier == identifier; });
    // One entry per identifier: a repeated attach replaces the earlier settings as a whole, so a
    // name given before is lost when none is given now.
    if (it != attached_.end())
        *it = std::move(a);
    else
        attached_.push_back(std::move(a));
    Recompute();
}

void Simulator::Detach(const std::u16string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    VanishLocked(identifier);
}

// Leaves present_ alone, so a notification can be given for a phone that is not there.
void Simulator::FireDeviceNotification(uint32_t status, std::u16string identifier) {
    notifier_.Deliver(status, std::move(identifier));
}

bool Simulator::WaitIdle(uint32_t milliseconds) { return notifier_.WaitIdle(milliseconds); }

uint32_t Simulator::DeviceRoutineCount() const { return static_cast<uint32_t>(deviceRoutines_.Count()); }
uint32_t Simulator::FileRoutineCount() const { return static_cast<uint32_t>(fileRoutines_.Count()); }

// --- Device list ------------------------------------------------------------

uint32_t Simulator::OpenDeviceManager(uint32_t* handle) {
    if (!handle) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t h = NewHandle();
    // Handles of different kinds share this map; the kind kept here lets the device calls refuse a
    // file system's handle.
    handles_[h] = HandleKind::DeviceManager;
    *handle = h;
    return kOk;
}

uint32_t Simulator::CloseDeviceManager(uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end() || it->second != HandleKind::DeviceManager) return kInvalidHandle;
        handles_.erase(it);
    }
    deviceRoutines_.RemoveOwner(handle);
    return kOk;
}

uint32_t Simulator::DeviceRoutine(uint32_t handle, uint32_t remove, ConnDeviceNotify routine) {
    if (!routine || remove > 1) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end() || it->second != HandleKind::DeviceManager) return kInvalidHandle;
    }
    if (remove == 0) {
        deviceRoutines_.Add(handle, routine);
        return kOk;
    }
    // A routine that was not registered is a bad argument, not a bad handle.
    return deviceRoutines_.Remove(handle, routine) ? kOk : kInvalidArgument;
}

uint32_t Simulator::DeviceCount(uint32_t handle, uint32_t* count) {
    if (!count) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end() || it->second != HandleKind::DeviceManager) return kInvalidHandle;
    }
    // Called between the two locks because Refresh takes mutex_ itself. DeviceEntries does not
    // scan, so it serves the list as this call or a later change left it.
    Refresh();
    std::lock_guard<std::mutex> lock(mutex_);
    *count = static_cast<uint32_t>(present_.size());
    return kOk;
}

uint32_t Simulator::DeviceEntries(uint32_t handle, uint32_t* count, ConnDeviceEntry* entries) {
    if (!count || (*count > 0 && !entries)) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second != HandleKind::DeviceManager) return kInvalidHandle;
    // On entry count is the room in entries, on return the number filled: room for 5 with 3 phones
    // gives 3, room for 2 gives 2 and still kOk.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(present_.size()));
    for (uint32_t i = 0; i < n; ++i) {
        const Phone& p = present_[i];
        // These texts are the caller's to give back through ReleaseEntries, which looks them up by
        // pointer.
        entries[i].identifier = NewText(p.identifier);
        entries[i].name = NewText(p.name);
        entries[i].word2 = p.connectionKind;
        entries[i].word3 = 0;
        entries[i].listed = p.listed ? 1 : 0;
        entries[i].word5 = 0;
    }
    *count = n;
    return kOk;
}

uint32_t Simulator::ReleaseEntries(uint32_t count, ConnDeviceEntry* entries) {
    if (count > 0 && !entries) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown text does not stop the loop: the others are still released, and the error is
    // reported at the end. Null texts are skipped.
    bool unknown = false;
    for (uint32_t i = 0; i < count; ++i)
        for (const FxChar* text : {entries[i].identifier, entries[i].name})
            if (text && !texts_.Erase(text)) unknown = true;
    return unknown ? kInvalidArgument : kOk;
}

// --- File system handles ----------------------------------------------------

uint32_t Simulator::OpenFileSystem(const CallContext& ctx, const FxChar* identifier, uint32_t* fileSystem) {
    if (!identifier || !fileSystem) return kInvalidArgument;
    // Scans first, so a phone just added to the farm can be opened without asking for the device
    // count. It must come before the lock below.
    Refresh();
    std::lock_guard<std::mutex> lock(mutex_);
    const Phone* phone = FindPhone(FromFx(identifier));
    if (!phone) return kNoPhone;
    // Copied because phone points into present_, which VanishLocked replaces.
    const std::u16string id = phone->identifier;
    const uint64_t serial = phone->serial;
    if (ctx.vanish) {
        VanishLocked(id);
        return kNoPhone;
    }
    const uint32_t h = NewHandle();
    handles_[h] = HandleKind::FileSystem;
    // Holds the phone's own spelling, not the caller's, since PhoneFor compares identifiers
    // exactly.
    fileSystems_[h] = {id, serial};
    *fileSystem = h;
    return kOk;
}

uint32_t Simulator::CloseFileSystem(const CallContext& ctx, uint32_t fileSystem) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = fileSystems_.find(fileSystem);
        if (it == fileSystems_.end()) return kInvalidHandle;
        // Must come before the erase, which destroys the identifier. The close itself still
        // succeeds.
        if (ctx.vanish) VanishLocked(it->second.identifier);
        fileSystems_.erase(it);
        handles_.erase(fileSystem);
        // Searches opened on this file system end with it, and their handles too. The erase
        // returns the next position, as the old iterator is no longer valid.
        for (auto s = searches_.begin(); s != searches_.end();) {
            if (s->second->fileSystem == fileSystem) {
                handles_.erase(s->first);
                s = searches_.erase(s);
            } else {
                ++s;
            }
        }
    }
    fileRoutines_.RemoveOwner(fileSystem);
    return kOk;
}

uint32_t Simulator::FileRoutine(const CallContext& ctx, uint32_t fileSystem, uint32_t remove, ConnFileNotify routine) {
    if (!routine || remove > 1) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Phone phone;
        uint32_t r = PhoneOf(fileSystem, phone);
        // Only an unknown handle stops both uses. With the phone gone a routine can still be
        // removed, but none added.
        if (r == kInvalidHandle) return r;
        if (ctx.vanish && r == kOk) {
            VanishLocked(phone.identifier);
            r = kNoPhone;
        }
        if (remove == 0 && r != kOk) return r;
    }
    if (remove == 0) {
        fileRoutines_.Add(fileSystem, routine);
        return kOk;
    }
    return fileRoutines_.Remove(fileSystem, routine) ? kOk : kInvalidArgument;
}

}  // namespace connsim
