/*
 * Keeps the table of present devices current, hands out handles and texts, and tells registered
 * routines of arrivals and removals. Init fills present_ and starts the watcher, which calls
 * Refresh at intervals. Refresh compares a new detection with present_ and queues the differences
 * in events_, from which the watcher calls the routines with eventMutex_ released. Count refreshes
 * too, so events may also be queued from a caller's thread. The Terminate that matches the first
 * Init stops the watcher and then empties the tables.
 */
#include "connphoto/Library.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "connphoto/Codes.h"
#include "connphoto/Text.h"
#include "connphoto/UsbMonitor.h"

namespace conngp {

namespace {

// How often the watcher detects again (CONNGP_POLL_MS, default 500).
std::chrono::milliseconds PollInterval() {
    const char* value = std::getenv("CONNGP_POLL_MS");
    const long ms = value ? std::strtol(value, nullptr, 10) : 0;
    // Text that is not a number reads as 0 and so gives 500, as do 5 and 70000, which lie outside
    // the range.
    return std::chrono::milliseconds(ms >= 10 && ms <= 60000 ? ms : 500);
}

// Never destroyed: the watcher and a host's own teardown may still call in
// while the process exits.
union Keeper {
    // A union does not destroy its member by itself, so with the empty destructor below ~Library
    // never runs for this object.
    Keeper() : library() {}
    ~Keeper() {}
    Library library;
};

}  // namespace

Library& Lib() {
    static Keeper keeper;
    return keeper.library;
}

Library::~Library() { StopWatcher(); }

bool Library::Ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initCount_ > 0;
}

uint32_t Library::NewHandle(Kind kind) {
    uint32_t h = nextHandle_++;
    // 0 is never a handle: after 0xFFFFFFFF the counter wraps to 0 and starts again at 0x2001.
    if (nextHandle_ == 0) nextHandle_ = 0x2001;
    handles_[h] = kind;
    return h;
}

const FxChar* Library::NewText(const std::u16string& text) {
    // make_unique zeroes the array, so the extra element is the terminator, and an empty text
    // still gets an address of its own.
    auto copy = std::make_unique<FxChar[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size() * sizeof(FxChar));
    const FxChar* p = copy.get();
    texts_.emplace(p, std::move(copy));
    return p;
}

uint32_t Library::Init(uint32_t version) {
    if (version != 10) return kInvalidArgument;
    std::unique_lock<std::mutex> catalogLock(catalogMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A further Init only raises the count; the devices, the handles and the watcher stay as
        // they are.
        if (initCount_ > 0) {
            ++initCount_;
            return kOk;
        }
    }
    // Terminate leaves catalog_ in place, so a later Init does not load the drivers again.
    if (!catalog_) catalog_ = gp::Catalog::Load();
    if (!catalog_) return kInternal;
    // The devices there at the start are known without an arrival.
    std::vector<Found> found = DetectFolders();
    std::vector<Found> ports = DetectPorts(*catalog_, found);
    catalogLock.unlock();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++initCount_;
        present_.clear();
        // Kept apart from present_ as well, because a Refresh that skips the ports adds this list
        // to the folders it finds.
        portDevices_ = ports;
        found.insert(found.end(), ports.begin(), ports.end());
        for (Found& f : found) present_.push_back({std::move(f), nextConnection_++});
    }
    std::lock_guard<std::mutex> events(eventMutex_);
    // Still set from an earlier Terminate, perhaps; WatchLoop would leave at once if the thread
    // started before this is cleared.
    stopping_ = false;
    if (!watcher_.joinable()) watcher_ = std::thread([this] { WatchLoop(); });
    return kOk;
}

uint32_t Library::Terminate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (initCount_ == 0) return kNotInitialised;
        // After two Init calls the first Terminate brings the count to 1 and ends here; the second
        // goes on to the teardown.
        if (--initCount_ > 0) return kOk;
    }
    // Called with no lock held: the join waits for a watcher that may itself need mutex_ or
    // eventMutex_ to finish its round.
    StopWatcher();
    deviceRoutines_.RemoveOwner(0, true);
    fileRoutines_.RemoveOwner(0, true);
    // Declared outside the locked block, so the references to the devices are dropped on return,
    // when mutex_ is free again.
    std::map<uint32_t, OpenFs> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing.swap(fileSystems_);
        // texts_ and data_ are not emptied here: ReleaseText and ReleaseData can still find what a
        // caller holds.
        handles_.clear();
        searches_.clear();
        present_.clear();
    }
    return kOk;  // the devices close as the last holder lets go
}

void Library::StopWatcher() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        stopping_ = true;
        events_.clear();
        // Swapped out under the lock, so that of two concurrent stops only one gets the thread to
        // join and the other returns below.
        watcher.swap(watcher_);
    }
    wake_.notify_all();
    if (!watcher.joinable()) return;
    // A routine ending the library from the watcher's own call cannot wait
    // for itself.
    if (watcher.get_id() == std::this_thread::get_id())
        watcher.detach();
    else
        watcher.join();
}

void Library::WatchLoop() {
    const auto interval = PollInterval();
    UsbMonitor usb;
    // The ports again at least every 20 rounds, for a system whose udev
    // tells nothing.
    int roundsSinceScan = 0;
    // Held while stopping_ and events_ are read, but released around Refresh, which locks
    // eventMutex_ itself, and around the routines, which may call back into the library.
    std::unique_lock<std::mutex> lock(eventMutex_);
    while (!stopping_) {
        if (events_.empty()) {
            wake_.wait_for(lock, interval, [this] { return stopping_ || !events_.empty(); });
            if (stopping_) break;
            if (events_.empty()) {
                lock.unlock();
                // The count rises only in rounds where usb reports no change. At 500 ms a round,
                // 20 of them mean a port scan after about 10 seconds of waiting.
                const bool scan = usb.Changed() || ++roundsSinceScan >= 20;
                if (scan) roundsSinceScan = 0;
                Refresh(scan);
                lock.lock();
                continue;
            }
        }
        // Taken out of the queue before unlocking, since StopWatcher may clear events_ while the
        // routines run.
        const Event event = std::move(events_.front());
        events_.pop_front();
        lock.unlock();
        // upTo leaves out routines registered after Refresh read Latest(). The owner 0 has no
        // effect because the next argument admits every owner.
        deviceRoutines_.ForEach(event.upTo, 0, true, [&](ConnDeviceNotify routine) {
            routine(event.status, reinterpret_cast<const FxChar*>(event.identifier.c_str()));
            return true;
        });
        lock.lock();
    }
}

// The exact match gets a pass of its own, so it wins even over an earlier entry that differs only
// in case. The pointer leads into present_ and holds only while mutex_ is held.
const Library::Present* Library::FindPresent(const std::u16string& identifier) const {
    for (const Present& p : present_)
        if (p.found.identifier == identifier) return &p;
    // Else one that differs only in the case of A to Z.
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (const Present& p : present_) {
        const std::u16string& id = p.found.identifier;
        if (id.size() == identifier.size() && std::equal(id.begin(), id.end(), identifier.begin(),
                                                         [&](char16_t a, char16_t b) { return upper(a) == upper(b); }))
            return &p;
    }
    return nullptr;
}

// The identifier alone is not enough: a device seen to leave and return has a new connection
// number, so a file system opened under 3 is no longer connected when the entry now says 5.
bool Library::Connected(const OpenFs& fs) const {
    for (const Present& p : present_)
        if (p.found.identifier == fs.identifier) return p.connection == fs.connection;
    return false;
}

void Library::Refresh(bool scanPorts) {
    std::vector<Found> found = DetectFolders();
    std::vector<Found> ports;
    if (scanPorts) {
        std::lock_guard<std::mutex> catalogLock(catalogMutex_);
        if (!catalog_) return;
        ports = DetectPorts(*catalog_, found);
    }
    std::vector<Event> raised;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The last Terminate may have come during the detection; present_ must then stay empty.
        if (initCount_ == 0) return;
        if (scanPorts) portDevices_ = ports;
        found.insert(found.end(), portDevices_.begin(), portDevices_.end());
        // With A and B present and B and C found, this raises the arrival of C and then the
        // removal of A, while B keeps its connection number.
        std::vector<Present> next;
        for (Found& f : found) {
            const Present* was = nullptr;
            for (const Present& p : present_) was = p.found.identifier == f.identifier ? &p : was;
            // Copies the identifier before f is moved from below; upTo stays 0 until mutex_ is
            // released.
            if (!was) raised.push_back({DeviceStatus(kDeviceArrived), f.identifier, 0});
            next.push_back({std::move(f), was ? was->connection : nextConnection_++});
        }
        for (const Present& p : present_) {
            bool kept = false;
            for (const Present& n : next) kept = kept || n.found.identifier == p.found.identifier;
            if (!kept) raised.push_back({DeviceStatus(kDeviceRemoved), p.found.identifier, 0});
        }
        // Replaced only now, because was and the search for removals read the old entries.
        present_ = std::move(next);
    }
    if (raised.empty()) return;
    const uint64_t upTo = deviceRoutines_.Latest();
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // StopWatcher has emptied the queue; events added now would wait there for the watcher of
        // a later Init.
        if (stopping_) return;
        for (Event& e : raised) {
            e.upTo = upTo;
            events_.push_back(std::move(e));
        }
    }
    wake_.notify_all();
}

uint32_t Library::OpenManager(uint32_t* handle) {
    if (!handle) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    *handle = NewHandle(Kind::Manager);
    return kOk;
}

uint32_t Library::CloseManager(uint32_t handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Is(handle, Kind::Manager)) return kInvalidHandle;
        handles_.erase(handle);
    }
    // Outside mutex_, because this waits for calls running on other threads, and such a routine
    // may itself be waiting for mutex_.
    deviceRoutines_.RemoveOwner(handle);
    return kOk;
}

uint32_t Library::Count(uint32_t handle, uint32_t* count) {
    if (!count) return kInvalidArgument;
    // Before mutex_ is taken, as Refresh locks it itself. Folders are counted as they are now,
    // ports as of the last scan.
    Refresh(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Is(handle, Kind::Manager)) return kInvalidHandle;
    *count = static_cast<uint32_t>(present_.size());
    return kOk;
}

uint32_t Library::Entries(uint32_t handle, uint32_t* count, ConnDeviceEntry* entries) {
    if (!count || (*count && !entries)) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Is(handle, Kind::Manager)) return kInvalidHandle;
    // The table may have changed since Count: with room for 3 and 5 present, 3 are filled; with
    // room for 5 and 3 present, count comes back as 3.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(present_.size()));
    for (uint32_t i = 0; i < n; ++i) {
        entries[i] = ConnDeviceEntry{};
        entries[i].identifier = NewText(present_[i].found.identifier);
        entries[i].name = NewText(present_[i].found.name);
        entries[i].listed = 1;
    }
    *count = n;
    return kOk;
}

uint32_t Library::ReleaseEntries(uint32_t count, ConnDeviceEntry* entries) {
    if (count && !entries) return kInvalidArgument;
    uint32_t result = kOk;
    // A text that is refused does not end the loop; the others are still released and the failure
    // is reported at the end.
    for (uint32_t i = 0; i < count; ++i) {
        for (const FxChar* text : {entries[i].identifier, entries[i].name})
            if (text && ReleaseText(text) != kOk) result = kInvalidArgument;
    }
    return result;
}

uint32_t Library::ReleaseText(const FxChar* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer serves only as a key, so one that is not in texts_ is refused without being
    // read.
    return texts_.erase(text) ? kOk : kInvalidArgument;
}

uint32_t Library::ReleaseData(uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.erase(data) ? kOk : kInvalidArgument;
}

uint32_t Library::DeviceRoutine(uint32_t handle, uint32_t remove, ConnDeviceNotify routine) {
    if (!routine || remove > 1) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Is(handle, Kind::Manager)) return kInvalidHandle;
    }
    if (remove == 0) {
        deviceRoutines_.Add(handle, routine);
        return kOk;
    }
    // May wait for a call of the routine on another thread, which is why mutex_ was released after
    // the handle check.
    return deviceRoutines_.Remove(handle, routine) ? kOk : kInvalidArgument;
}

}  // namespace conngp
