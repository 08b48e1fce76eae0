#include "connsim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>

#include "connsim/Capability.h"
#include "connsim/Codes.h"
#include "connsim/FileIo.h"
#include "connsim/PhonePath.h"
#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

// Never destroyed: the library's threads and the caller's own teardown may
// still reach it while the process exits.
union Holder {
    Holder() : sim() {}
    ~Holder() {}
    Simulator sim;
};

fs::path FarmFromEnvironment() {
#if defined(_WIN32)
    if (const wchar_t* farm = ::_wgetenv(L"CONNSIM_FARM")) return fs::path(farm);
#else
    if (const char* farm = std::getenv("CONNSIM_FARM")) return PathFromUtf8(farm);
#endif
    return {};
}

bool TraceFromEnvironment() {
    const char* trace = std::getenv("CONNSIM_TRACE");
    return !(trace && std::string(trace) == "0");
}

FILETIME SplitTime(uint64_t value) {
    FILETIME t;
    t.dwLowDateTime = static_cast<uint32_t>(value);
    t.dwHighDateTime = static_cast<uint32_t>(value >> 32);
    return t;
}

uint64_t ModifiedOf(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    return ec ? 0 : ToFileTime(time);
}

// Read-only means no write permission for the owner (the read-only attribute
// on Windows). Checked by the simulator itself, so that it also holds for a
// superuser, whom the system lets write anyway.
bool IsReadOnly(const fs::path& path) {
#if defined(_WIN32)
    // The C library's status ignores the attribute on folders.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

// The same for an entry whose status (links followed) was just taken.
bool IsReadOnly([[maybe_unused]] const fs::path& path, [[maybe_unused]] const fs::file_status& st) {
#if defined(_WIN32)
    // The attribute, which the status does not carry.
    return fs::exists(st) && IsReadOnly(path);
#else
    return fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}

bool IsPcSeparator(char16_t c) {
#if defined(_WIN32)
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

uint32_t WriteError(IoStatus status) {
    switch (status) {
        case IoStatus::Ok: return kOk;
        case IoStatus::NotFound: return kNotFound;
        case IoStatus::AccessDenied: return kFolderReadOnly;
        case IoStatus::NoSpace: return kNoSpace;
        case IoStatus::Exists: return kTargetExists;
        case IoStatus::IsFolder: return kTargetIsFolder;
        case IoStatus::IsLink:
        case IoStatus::Failed: break;
    }
    return kIoError;
}

std::vector<MemoryUsage> WalkMemories(const fs::path& phoneFolder) {
    std::vector<MemoryUsage> memories;
    for (char letter : MemoryLetters(phoneFolder)) memories.push_back({letter, FileBytesBelow(MemoryRoot(phoneFolder, letter))});
    return memories;
}

fs::path KeepBothName(const fs::path& name, unsigned n) {
    fs::path candidate = name.stem();
    candidate += " (" + std::to_string(n) + ")";
    candidate += name.extension();
    return candidate;
}

}  // namespace

Simulator& Sim() {
    static Holder holder;
    return holder.sim;
}

Simulator::Simulator() : notifier_(deviceRoutines_), farm_(FarmFromEnvironment()) {
    trace_.SetEnabled(TraceFromEnvironment());
    LoadEnvironmentPlan();
}

// --- Fault plan ---------------------------------------------------------------

void Simulator::LoadEnvironmentPlan() {
    const char* text = std::getenv("CONNSIM_FAULTS");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        planError_.clear();
    }
    if (!text || !*text) return;
    if (SetFaultPlan(text, "CONNSIM_FAULTS")) return;
    std::lock_guard<std::mutex> lock(mutex_);
    planError_ = "malformed CONNSIM_FAULTS";
}

bool Simulator::SetFaultPlan(std::string_view text, std::string_view origin) {
    ParsedPlan plan = ParseFaultPlan(text);
    if (!plan.error.empty()) {
        // One line, whole, so that it is not mixed with the caller's output.
        const std::string line = "connsim: " + std::string(origin) + ": " + plan.error + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return false;
    }
    std::map<PlanPath, std::pair<std::vector<Entry>, std::vector<Entry>>> listings;
    std::set<PlanPath> unreadable;
    for (const PlanEntry& e : plan.entries) {
        if (e.kind == PlanEntry::Kind::Unreadable) unreadable.insert(e.path);
        if (e.kind != PlanEntry::Kind::Listing) continue;
        auto& listing = listings[e.path];  // a later entry for the same folder replaces an earlier one
        listing = {};
        for (const PlanListingEntry& item : e.entries)
            (item.folder ? listing.first : listing.second).push_back({item.name, 0, item.folder ? 0 : item.size});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.Replace(plan.entries);
    planListings_ = std::move(listings);
    unreadable_ = std::move(unreadable);
    planError_.clear();
    return true;
}

void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.Clear();
    planListings_.clear();
    unreadable_.clear();
}

bool Simulator::PlanUnreadable(const LibraryPath& path, const std::u16string* fileName) const {
    if (unreadable_.empty() || path.root) return false;
    PlanPath key;
    key.drive = path.drive;
    for (const auto& name : path.names) key.names.push_back(FoldName(name));
    if (fileName) key.names.push_back(FoldName(*fileName));
    return unreadable_.count(key) != 0;
}

bool Simulator::IsReady() const { return Ready(); }

bool Simulator::OwnsText(const FxChar* text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.Owns(text);
}

uint32_t Simulator::NewHandle() {
    while (nextHandle_ == 0 || handles_.count(nextHandle_)) ++nextHandle_;
    return nextHandle_++;
}

const FxChar* Simulator::NewText(const std::u16string& text) { return texts_.Add(text); }

// --- Phones -------------------------------------------------------------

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
        Phone p{d.identifier, d.name, d.connectionKind, d.listed, f.folder, d.quota, 0};
        for (const Attached& a : attached_) {
            if (a.identifier != d.identifier) continue;
            if (a.name) p.name = *a.name;
            if (a.connectionKind) p.connectionKind = a.connectionKind;
            p.listed = a.listed;
        }
        next.push_back(std::move(p));
    }
    for (const Attached& a : attached_) {
        if (inFarm(a.identifier)) continue;
        next.push_back({a.identifier, a.name.value_or(u""), a.connectionKind ? a.connectionKind : 2, a.listed, {},
                        std::nullopt, 0});
    }

    for (const Phone& old : present_) {
        const bool stays =
            std::any_of(next.begin(), next.end(), [&](const Phone& p) { return p.identifier == old.identifier; });
        if (!stays) notifier_.Post(DeviceStatus(kDeviceRemoved, old.connectionKind), old.identifier);
    }
    for (Phone& p : next) {
        const auto old = std::find_if(present_.begin(), present_.end(),
                                      [&](const Phone& o) { return o.identifier == p.identifier; });
        if (old != present_.end()) {
            p.serial = old->serial;
        } else {
            p.serial = nextSerial_++;
            notifier_.Post(DeviceStatus(kDeviceArrived, p.connectionKind), p.identifier);
        }
    }
    present_ = std::move(next);
    ++phonesChanged_;
}

const Simulator::Phone* Simulator::FindPhone(const std::u16string& identifier) const {
    for (const Phone& p : present_)
        if (p.identifier == identifier) return &p;
    for (const Phone& p : present_)
        if (AsciiEqualNoCase(p.identifier, identifier)) return &p;
    return nullptr;
}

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

uint32_t Simulator::PhoneOf(uint32_t fileSystem, Phone& phone) const {
    uint32_t code = kOk;
    if (const Phone* p = PhoneFor(fileSystem, code)) phone = *p;
    return code;
}

void Simulator::VanishLocked(const std::u16string& identifier) {
    std::erase_if(attached_, [&](const Attached& a) { return a.identifier == identifier; });
    if (std::any_of(farmPhones_.begin(), farmPhones_.end(),
                    [&](const FarmPhone& p) { return p.description.identifier == identifier; }))
        detached_.insert(identifier);
    Recompute();
}

void Simulator::Vanish(uint32_t fileSystem) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fileSystems_.find(fileSystem);
    if (it != fileSystems_.end()) VanishLocked(it->second.identifier);
}

void Simulator::Attach(std::u16string identifier, const FxChar* name, uint32_t connectionKind, bool listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_.erase(identifier);
    Attached a{identifier, name ? std::optional<std::u16string>(FromFx(name)) : std::nullopt, connectionKind, listed};
    const auto it = std::find_if(attached_.begin(), attached_.end(),
                                 [&](const Attached& x) { return x.identifier == identifier; });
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

void Simulator::FireDeviceNotification(uint32_t status, std::u16string identifier) {
    notifier_.Deliver(status, std::move(identifier));
}

bool Simulator::WaitIdle(uint32_t milliseconds) { return notifier_.WaitIdle(milliseconds); }

uint32_t Simulator::DeviceRoutineCount() const { return static_cast<uint32_t>(deviceRoutines_.Count()); }
uint32_t Simulator::FileRoutineCount() const { return static_cast<uint32_t>(fileRoutines_.Count()); }

// --- Library life --------------------------------------------------------

void Simulator::StartWatcher() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Ready() || farm_.empty() || watcher_) return;
    watcher_ = StartFarmWatcher(farm_, [this] { Refresh(); });
}

std::unique_ptr<FarmWatcher> Simulator::TakeWatcher() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(watcher_);
}

void Simulator::StopSessionThreads(std::unique_ptr<FarmWatcher> watcher) {
    watcher.reset();  // no new events
    deviceRoutines_.RemoveAll();
    fileRoutines_.RemoveAll();
    notifier_.Stop();
}

uint32_t Simulator::Init(uint32_t version) {
    if (version != 10) return kInvalidArgument;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A plan that was not understood leaves a broken library, not a phone without faults.
        if (!planError_.empty()) return kInternal;
        first = initCount_++ == 0;
    }
    if (first) {
        Refresh();
        StartWatcher();
    }
    return kOk;
}

uint32_t Simulator::Terminate() {
    std::unique_ptr<FarmWatcher> watcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Ready()) return kNotInitialised;
        if (--initCount_ > 0) return kOk;
        // Texts and data still held by the caller stay counted until it hands
        // them back or the simulator is reset, so that a leak can be seen.
        handles_.clear();
        fileSystems_.clear();
        searches_.clear();
        watcher = std::move(watcher_);
    }
    StopSessionThreads(std::move(watcher));
    return kOk;
}

void Simulator::Reset() {
    StopSessionThreads(TakeWatcher());
    {
        std::lock_guard<std::mutex> serial(refreshMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        initCount_ = 0;
        farm_ = FarmFromEnvironment();
        farmPhones_.clear();
        attached_.clear();
        detached_.clear();
        present_.clear();
        ++phonesChanged_;
        handles_.clear();
        fileSystems_.clear();
        searches_.clear();
        texts_.Clear();
        data_.clear();
        capability_.reset();
        listing_.reset();
        nextHandle_ = 0x1001;
    }
    // A second pass: a routine or a watcher may have raced the first one.
    StopSessionThreads(TakeWatcher());
    faults_.Reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        planListings_.clear();
        unreadable_.clear();
    }
    LoadEnvironmentPlan();
    trace_.Clear();
    trace_.SetEnabled(TraceFromEnvironment());
}

void Simulator::SetFarm(std::optional<fs::path> farm) {
    std::unique_ptr<FarmWatcher> watcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        farm_ = farm ? std::move(*farm) : FarmFromEnvironment();
        watcher = std::move(watcher_);
    }
    watcher.reset();
    Refresh();
    StartWatcher();
}

uint32_t Simulator::TypeValue(const FxChar* typeName) {
    return AsciiEqualNoCase(FromFx(typeName), std::u16string_view(u"x-obex/capability")) ? kTypeCapability : 0;
}

// --- Device list ------------------------------------------------------------

uint32_t Simulator::OpenDeviceManager(uint32_t* handle) {
    if (!handle) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t h = NewHandle();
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
    return deviceRoutines_.Remove(handle, routine) ? kOk : kInvalidArgument;
}

uint32_t Simulator::DeviceCount(uint32_t handle, uint32_t* count) {
    if (!count) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end() || it->second != HandleKind::DeviceManager) return kInvalidHandle;
    }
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
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(present_.size()));
    for (uint32_t i = 0; i < n; ++i) {
        const Phone& p = present_[i];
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
    bool unknown = false;
    for (uint32_t i = 0; i < count; ++i)
        for (const FxChar* text : {entries[i].identifier, entries[i].name})
            if (text && !texts_.Erase(text)) unknown = true;
    return unknown ? kInvalidArgument : kOk;
}

// --- File system handles ----------------------------------------------------

uint32_t Simulator::OpenFileSystem(const CallContext& ctx, const FxChar* identifier, uint32_t* fileSystem) {
    if (!identifier || !fileSystem) return kInvalidArgument;
    Refresh();
    std::lock_guard<std::mutex> lock(mutex_);
    const Phone* phone = FindPhone(FromFx(identifier));
    if (!phone) return kNoPhone;
    const std::u16string id = phone->identifier;
    const uint64_t serial = phone->serial;
    if (ctx.vanish) {
        VanishLocked(id);
        return kNoPhone;
    }
    const uint32_t h = NewHandle();
    handles_[h] = HandleKind::FileSystem;
    fileSystems_[h] = {id, serial};
    *fileSystem = h;
    return kOk;
}

uint32_t Simulator::CloseFileSystem(const CallContext& ctx, uint32_t fileSystem) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = fileSystems_.find(fileSystem);
        if (it == fileSystems_.end()) return kInvalidHandle;
        if (ctx.vanish) VanishLocked(it->second.identifier);
        fileSystems_.erase(it);
        handles_.erase(fileSystem);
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

// --- Folder searches ----------------------------------------------------------

namespace {

// The order of std::u16string's operator<, code unit by code unit, taken four
// units at a time: names in one folder often share a long prefix.
bool CodeUnitLess(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) break;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return a.size() < b.size();
}

}  // namespace

uint32_t Simulator::ListDisk(const Phone& phone, const LibraryPath& path, Search& search) const {
    if (path.root) {
        for (char letter : MemoryLetters(phone.folder)) {
            const std::u16string name{static_cast<char16_t>(letter), u':'};
            search.folders.push_back({name, ModifiedOf(MemoryRoot(phone.folder, letter)), 0});
        }
        return kOk;
    }
    std::vector<FolderEntry> entries;
    // The common case in one call: the memory folder and each folder spelt
    // exactly as asked, and no link on the way.
    fs::path root, exact;
    std::optional<fs::path> folder;
    if (!phone.folder.empty()) {
        root = phone.folder / std::string(1, path.drive);
        exact = root;
        for (const auto& name : path.names) exact /= PathFromUtf16(name);
        if (ListFolderWithoutLinks(exact, entries) == IoStatus::Ok) folder = std::move(exact);
    }
    if (!folder) {
        // Names in another case, links, a lower-case memory folder: each element in turn.
        entries.clear();
        root = MemoryRoot(phone.folder, path.drive);
        folder = ResolveInside(root, path.names);
        if (!folder) return kNotFound;
        switch (ListFolder(*folder, entries)) {
            case IoStatus::Ok: break;
            case IoStatus::NotFound: return kNotFound;
            case IoStatus::AccessDenied: return kCannotRead;
            default: return kIoError;
        }
    }
    // In name order. The names of one folder often share a long prefix
    // (IMG_0001.jpg, IMG_0002.jpg): each gets a key of the four code units
    // after the prefix they all share, the keys are sorted with the entries'
    // places, and only names of equal keys are compared whole. Each entry is
    // then moved once into its place.
    struct Place {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Place> order;
    order.reserve(entries.size());
    size_t folders = 0;
    size_t shared = SIZE_MAX;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& e = entries[i];
        // A backslash is the phone's separator: such a name could not be asked for.
        if (e.name.find(u'\\') != std::u16string::npos) continue;
        if (e.link && !LinkStaysInside(root, *folder / PathFromUtf16(e.name))) continue;
        if (shared == SIZE_MAX) {
            shared = e.name.size();
        } else {
            const std::u16string& first = entries[order.front().index].name;
            shared = std::min(shared, e.name.size());
            shared = static_cast<size_t>(std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared),
                                                       e.name.begin()).first - first.begin());
        }
        order.push_back({0, i});
        folders += e.folder ? 1 : 0;
    }
    for (Place& p : order) {
        // A name has no NUL: a name that ends within the key sorts first, as
        // the shorter of two names does.
        const std::u16string& name = entries[p.index].name;
        uint64_t key = 0;
        for (size_t k = shared; k < shared + 4; ++k) key = key << 16 | (k < name.size() ? name[k] : 0);
        p.key = key;
    }
    std::sort(order.begin(), order.end(), [&entries](const Place& a, const Place& b) {
        const FolderEntry& x = entries[a.index];
        const FolderEntry& y = entries[b.index];
        if (x.folder != y.folder) return x.folder;
        if (a.key != b.key) return a.key < b.key;
        return CodeUnitLess(x.name, y.name);
    });
    search.folders.reserve(search.folders.size() + folders);
    search.files.reserve(search.files.size() + order.size() - folders);
    for (const Place& p : order) {
        FolderEntry& e = entries[p.index];
        // The record's size word carries the low 32 bits of a size of 4 GiB or more.
        const uint32_t size = static_cast<uint32_t>(e.size);
        (e.folder ? search.folders : search.files).push_back({std::move(e.name), e.modified, e.folder ? 0 : size});
    }
    return kOk;
}

uint32_t Simulator::FindBegin(const CallContext& ctx, uint32_t fileSystem, uint32_t* search,
                              const FxChar* libraryPath) {
    if (!search || !libraryPath) return kInvalidArgument;
    Phone phone;
    auto s = std::make_shared<Search>();
    s->fileSystem = fileSystem;
    const auto path = ParseLibraryPath(FromFx(libraryPath));
    bool fromDisk = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
        if (ctx.vanish) {
            VanishLocked(phone.identifier);
            return kNoPhone;
        }
        if (listing_) {
            s->folders = listing_->first;
            s->files = listing_->second;
            fromDisk = false;
        } else if (!path) {
            return kNotFound;
        } else if (!path->root) {
            PlanPath key;
            key.drive = path->drive;
            for (const auto& name : path->names) key.names.push_back(FoldName(name));
            if (const auto it = planListings_.find(key); it != planListings_.end()) {
                s->folders = it->second.first;
                s->files = it->second.second;
                fromDisk = false;
            } else if (unreadable_.count(key)) {
                return kCannotRead;
            }
        }
    }
    if (fromDisk)
        if (const uint32_t r = ListDisk(phone, *path, *s)) return r;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
    const uint32_t h = NewHandle();
    handles_[h] = HandleKind::Search;
    searches_[h] = std::move(s);
    *search = h;
    return kOk;
}

Simulator::Search* Simulator::SearchForStep(const CallContext& ctx, uint32_t search, uint32_t& code) {
    const auto it = searches_.find(search);
    if (it == searches_.end()) {
        code = kInvalidHandle;
        return nullptr;
    }
    // The phone was there at the search's last step and no phone has come or
    // gone since: it is there still (a listing takes a step a name).
    Search& s = *it->second;
    if (!ctx.vanish && s.phonesSeen == phonesChanged_) {
        code = kOk;
        return &s;
    }
    const Phone* phone = PhoneFor(s.fileSystem, code);
    if (!phone) return nullptr;
    s.phonesSeen = phonesChanged_;
    if (ctx.vanish) {
        const std::u16string identifier = phone->identifier;
        VanishLocked(identifier);
        code = kNoPhone;
        return nullptr;
    }
    return it->second.get();
}

uint32_t Simulator::FindFolder(const CallContext& ctx, uint32_t search, ConnFolderInfo* info) {
    if (!info) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t code = kOk;
    Search* found = SearchForStep(ctx, search, code);
    if (!found) return code;
    Search& s = *found;
    if (s.nextFolder >= s.folders.size()) return kFindNoMore;
    const Entry& e = s.folders[s.nextFolder++];
    info->name = NewText(e.name);
    info->modified = SplitTime(e.modified);
    info->reserved[0] = info->reserved[1] = 0;
    return kOk;
}

uint32_t Simulator::FindFile(const CallContext& ctx, uint32_t search, ConnFileInfo* info) {
    if (!info) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t code = kOk;
    Search* found = SearchForStep(ctx, search, code);
    if (!found) return code;
    Search& s = *found;
    if (s.nextFile >= s.files.size()) return kFindNoMore;
    const Entry& e = s.files[s.nextFile++];
    info->name = NewText(e.name);
    info->modified = SplitTime(e.modified);
    info->size = e.size;
    info->reserved = 0;
    return kOk;
}

uint32_t Simulator::FindEnd(const CallContext& ctx, uint32_t search) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = searches_.find(search);
    if (it == searches_.end()) return kInvalidHandle;
    if (ctx.vanish) {
        const auto f = fileSystems_.find(it->second->fileSystem);
        if (f != fileSystems_.end()) VanishLocked(f->second.identifier);
    }
    searches_.erase(search);
    handles_.erase(search);
    return kOk;
}

uint32_t Simulator::ReleaseFolderRecord(ConnFolderInfo* info) {
    if (!info || !info->name) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.Erase(info->name) ? kOk : kInvalidArgument;
}

uint32_t Simulator::ReleaseFileRecord(ConnFileInfo* info) {
    if (!info || !info->name) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.Erase(info->name) ? kOk : kInvalidArgument;
}

// --- Delete -----------------------------------------------------------------

uint32_t Simulator::Delete(const CallContext& ctx, uint32_t fileSystem, const FxChar* fileName,
                           const FxChar* folder) {
    if (!fileName || !folder) return kInvalidArgument;
    Phone phone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
        if (ctx.vanish) {
            VanishLocked(phone.identifier);
            return kNoPhone;
        }
    }
    const std::u16string name = FromFx(fileName);
    const auto path = ParseLibraryPath(FromFx(folder));
    if (!path || path->root || !IsPlainName(name)) return kNotFound;
    const fs::path root = MemoryRoot(phone.folder, path->drive);
    const auto dir = ResolveInside(root, path->names);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return kNotFound;
    const auto file = ResolveChild(root, *dir, name);
    if (!file || !fs::is_regular_file(*file, ec)) return kNotFound;
    if (IsReadOnly(*dir)) return kFolderReadOnly;
    if (IsReadOnly(*file)) return kFileReadOnly;
    // A link's target stays (and links are not counted); a file's own bytes go.
    const bool link = fs::is_symlink(fs::symlink_status(*file, ec));
    const uint64_t size = link ? 0 : fs::file_size(*file, ec);
    switch (RemoveFile(*file)) {
        case IoStatus::Ok:
            if (!ec && size) AdjustUsed(phone, path->drive, -static_cast<int64_t>(size));
            return kOk;
        case IoStatus::NotFound: return kNotFound;
        case IoStatus::AccessDenied: return kFolderReadOnly;
        default: return kIoError;
    }
}

// --- Copies -----------------------------------------------------------------

bool Simulator::Notify(uint32_t fileSystem, uint32_t event, uint32_t value) {
    bool go = true;
    fileRoutines_.ForEach(fileRoutines_.Latest(), fileSystem, [&](ConnFileNotify routine) {
        const uint32_t answer = routine(event, value, 0, 0);
        if (event == kFileEventProgress && answer == kCancelAnswer) go = false;
        return go;
    });
    return go;
}

uint32_t Simulator::Copy(const CallContext& ctx, uint32_t fileSystem, uint32_t options, const FxChar* fileName,
                         const FxChar* sourceFolder, const FxChar* target) {
    if (!fileName || !sourceFolder || !target) return kInvalidArgument;
    const bool toPhone = (options & kCopyToPhone) != 0;
    if (!toPhone && !(options & kCopyToPc)) return kInvalidArgument;
    Phone phone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
    }
    if (toPhone) return CopyToPhone(ctx, fileSystem, phone, options, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
    return CopyToPc(ctx, fileSystem, phone, FromFx(fileName), FromFx(sourceFolder), FromFx(target));
}

uint32_t Simulator::CopyToPhone(const CallContext& ctx, uint32_t fileSystem, const Phone& phone, uint32_t options,
                                const std::u16string& fileName, const std::u16string& sourceFolder,
                                const std::u16string& target) {
    if (!IsPlainName(fileName)) return kSourceNotFound;
    auto path = ParseLibraryPath(target);
    if (!path || path->root) return kNotFound;
    const fs::path root = MemoryRoot(phone.folder, path->drive);
    if (root.empty()) return kNotFound;

    // The target names a folder (the file keeps its name) or, when its last
    // element holds a dot and is no folder, the file itself.
    std::u16string name = fileName;
    std::error_code ec;
    // The folder is resolved once; a last element that may name the file is
    // looked up in it.
    std::optional<fs::path> folder;
    if (!path->trailingSeparator && !path->names.empty() && path->names.back().find(u'.') != std::u16string::npos) {
        const std::u16string last = path->names.back();
        path->names.pop_back();
        folder = ResolveInside(root, path->names);
        if (!folder) return kNotFound;
        const auto existing = ResolveChild(root, *folder, last);
        if (existing && fs::is_directory(*existing, ec))
            folder = existing;
        else
            name = last;
    } else {
        folder = ResolveInside(root, path->names);
    }
    if (!folder || !fs::is_directory(*folder, ec)) return kNotFound;
    // Names the phone's file system cannot hold are refused like every path it cannot take.
    if (IsRefusedName(name)) return kNotFound;

    std::unique_ptr<InputFile> in;
    switch (OpenInput(PathFromUtf16(sourceFolder) / PathFromUtf16(fileName), in)) {
        case IoStatus::Ok: break;
        case IoStatus::NotFound:
        case IoStatus::IsFolder: return kSourceNotFound;
        case IoStatus::AccessDenied: return kFolderReadOnly;
        default: return kIoError;
    }
    if (IsReadOnly(*folder)) return kFolderReadOnly;

    const Collision collision =
        (options & kKeepBoth) ? Collision::KeepBoth : (options & kReplace) ? Collision::Replace : Collision::Fail;
    // A name differing only in case is the same name on the phone: a
    // replacement keeps the existing file's spelling.
    fs::file_status existing;
    const auto found = FindEntry(*folder, name, &existing);
    uint64_t replaced = 0;
    if (found && collision != Collision::KeepBoth) {
        if (fs::is_directory(existing)) return kTargetIsFolder;
        if (collision == Collision::Fail) return kTargetExists;
        if (IsReadOnly(*found)) return kFileReadOnly;
        if (fs::is_regular_file(existing)) replaced = fs::file_size(*found, ec);
        name = PathToUtf16(found->filename());
    }
    if (phone.quota) {
        uint64_t used = TotalUsed(phone);
        used -= std::min(used, replaced);
        if (used + in->Size() > *phone.quota) return kNoSpace;
    }
    const uint32_t r = Transfer(ctx, fileSystem, *in, *folder, PathFromUtf16(name), collision);
    if (r == kOk) AdjustUsed(phone, path->drive, static_cast<int64_t>(in->Size()) - static_cast<int64_t>(replaced));
    return r;
}

uint32_t Simulator::CopyToPc(const CallContext& ctx, uint32_t fileSystem, const Phone& phone,
                             const std::u16string& fileName, const std::u16string& sourceFolder,
                             const std::u16string& target) {
    const auto path = ParseLibraryPath(sourceFolder);
    if (!path || path->root || !IsPlainName(fileName)) return kNotFound;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (PlanUnreadable(*path, &fileName)) return kCannotRead;
    }
    std::unique_ptr<InputFile> in;
    fs::path source;
    IoStatus opened = IoStatus::Failed;
    if (!phone.folder.empty()) {
        // The common case in one call: the memory folder, each folder and the
        // file spelt exactly as asked, and no link on the way.
        source = phone.folder / std::string(1, path->drive);
        for (const auto& name : path->names) source /= PathFromUtf16(name);
        source /= PathFromUtf16(fileName);
        opened = OpenInputWithoutLinks(source, in);
    }
    if (opened != IoStatus::Ok && opened != IoStatus::AccessDenied) {
        // Names in another case, links, a lower-case memory folder: each element in turn.
        const fs::path root = MemoryRoot(phone.folder, path->drive);
        const auto sourceFolderPath = ResolveInside(root, path->names);
        if (!sourceFolderPath) return kNotFound;
        // The file itself is looked at by opening it; a link is opened only when it stays inside.
        const auto found = FindEntry(*sourceFolderPath, fileName);
        if (!found) return kNotFound;
        source = *found;
        opened = OpenInput(source, in, false);
        if (opened == IoStatus::IsLink) opened = LinkStaysInside(root, source) ? OpenInput(source, in) : IoStatus::NotFound;
    }
    switch (opened) {
        case IoStatus::Ok: break;
        case IoStatus::NotFound:
        case IoStatus::IsFolder: return kNotFound;
        case IoStatus::AccessDenied: return kCannotRead;
        default: return kIoError;
    }

    if (target.empty()) return kNotFound;
    const fs::path targetPath = PathFromUtf16(target);
    // Each entry is looked at once; a target that names the file is also the final path.
    std::error_code ec;
    const fs::file_status targetStatus = fs::status(targetPath, ec);
    const bool toFolder = fs::is_directory(targetStatus) || IsPcSeparator(target.back()) ||
                          PathToUtf16(targetPath.filename()).find(u'.') == std::u16string::npos;
    fs::path folder = toFolder ? targetPath : targetPath.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path name = toFolder ? PathFromUtf16(fileName) : targetPath.filename();
    const fs::file_status folderStatus = toFolder ? targetStatus : fs::status(folder, ec);
    if (!fs::is_directory(folderStatus)) return kNotFound;
    if (IsReadOnly(folder, folderStatus)) return kFolderReadOnly;
    const fs::path finalPath = folder / name;
    const fs::file_status finalStatus = toFolder ? fs::status(finalPath, ec) : targetStatus;
    if (fs::is_directory(finalStatus)) return kTargetIsFolder;
    if (IsReadOnly(finalPath, finalStatus)) return kFileReadOnly;
    const uint64_t sizeAtOpen = in->Size();
    const uint32_t r = Transfer(ctx, fileSystem, *in, folder, name, Collision::Replace, &source);
    if (ctx.resize != 0) {
        // The fault plan's resize is a change of the phone's files too.
        const uint64_t now = fs::file_size(source, ec);
        if (!ec) AdjustUsed(phone, path->drive, static_cast<int64_t>(now) - static_cast<int64_t>(sizeAtOpen));
    }
    return r;
}

uint32_t Simulator::Transfer(const CallContext& ctx, uint32_t fileSystem, InputFile& in, const fs::path& folder,
                             const fs::path& name, Collision collision, const fs::path* phoneFile) {
    // Whatever ends the copy early takes the unfinished file with it.
    std::unique_ptr<OutputFile> out;
    if (const IoStatus s = CreateTemporary(folder, out); s != IoStatus::Ok) return WriteError(s);

    const uint64_t total = in.Size();
    const auto connected = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t code = kOk;
        return PhoneFor(fileSystem, code) != nullptr;
    };
    Notify(fileSystem, kFileEventBegin, static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    if (!Notify(fileSystem, kFileEventProgress, 0)) return kCancelled;
    if (ctx.vanish) {
        Vanish(fileSystem);
        return kNoPhone;
    }
    if (ctx.resize != 0 && phoneFile) {
        // The fault plan's file that changes while it is copied.
        std::error_code ec;
        const uint64_t size = fs::file_size(*phoneFile, ec);
        if (!ec) {
            const uint64_t by = static_cast<uint64_t>(ctx.resize < 0 ? -ctx.resize : ctx.resize);
            fs::resize_file(*phoneFile, ctx.resize > 0 ? size + by : size - std::min(size, by), ec);
        }
    }
    // The fault plan's phone that stops answering in the middle of a copy.
    if (ctx.stallMilliseconds && phoneFile) std::this_thread::sleep_for(std::chrono::milliseconds(ctx.stallMilliseconds));
    // Chunks of a tenth of the file, between 64 KiB and 64 MiB: progress
    // several times per file, and large enough for the kernel's fast paths.
    const uint64_t chunk = std::clamp<uint64_t>(total / 10, uint64_t{64} << 10, uint64_t{64} << 20);
    uint64_t done = 0;
    while (done < total) {
        uint64_t copied = 0;
        if (const IoStatus s = out->CopyFrom(in, std::min(chunk, total - done), copied); s != IoStatus::Ok)
            return WriteError(s);
        if (copied == 0) break;  // the file shrank meanwhile: what is there is the file
        done += copied;
        if (!connected()) return kNoPhone;
        if (done < total && !Notify(fileSystem, kFileEventProgress, static_cast<uint32_t>(done * 100 / total)))
            return kCancelled;
    }
    if (const IoStatus s = out->Finish(in.Modified()); s != IoStatus::Ok) return WriteError(s);
    if (!Notify(fileSystem, kFileEventProgress, 100)) return kCancelled;
    if (!connected()) return kNoPhone;

    const fs::path finalPath = folder / name;
    IoStatus s = IoStatus::Failed;
    switch (collision) {
        case Collision::Replace:
            s = out->CommitReplacing(finalPath);
            break;
        case Collision::Fail: {
            if (FindEntry(folder, PathToUtf16(name))) return kTargetExists;  // one in another case appeared meanwhile
            s = out->CommitNew(finalPath);
            std::error_code ec;
            if (s == IoStatus::Exists && fs::is_directory(finalPath, ec)) return kTargetIsFolder;
            break;
        }
        case Collision::KeepBoth:
            // The first name that is free also when case is ignored.
            s = IoStatus::Exists;
            for (unsigned n = 0; s == IoStatus::Exists && n < 10000; ++n) {
                const fs::path candidate = n == 0 ? name : KeepBothName(name, n);
                if (FindEntry(folder, PathToUtf16(candidate))) continue;
                s = out->CommitNew(folder / candidate);
            }
            break;
    }
    return WriteError(s);
}

// --- Used bytes -----------------------------------------------------------------

std::vector<MemoryUsage> Simulator::UsedBytes(const Phone& phone) {
    std::lock_guard<std::mutex> lock(usedMutex_);
    const auto it = used_.find(phone.serial);
    if (it != used_.end()) return it->second;
    std::vector<MemoryUsage> memories = WalkMemories(phone.folder);
    {
        // Figures of phones that have gone are dropped.
        std::lock_guard<std::mutex> phones(mutex_);
        std::erase_if(used_, [&](const auto& kept) {
            return std::none_of(present_.begin(), present_.end(),
                                [&](const Phone& p) { return p.serial == kept.first; });
        });
    }
    used_[phone.serial] = memories;
    return memories;
}

uint64_t Simulator::TotalUsed(const Phone& phone) {
    uint64_t used = 0;
    for (const MemoryUsage& m : UsedBytes(phone)) used += m.used;
    return used;
}

void Simulator::AdjustUsed(const Phone& phone, char drive, int64_t delta) {
    std::lock_guard<std::mutex> lock(usedMutex_);
    const auto it = used_.find(phone.serial);
    if (it == used_.end()) return;  // walked when it is first needed
    for (MemoryUsage& m : it->second) {
        if (m.drive != drive) continue;
        m.used = delta < 0 ? m.used - std::min<uint64_t>(m.used, static_cast<uint64_t>(-delta))
                           : m.used + static_cast<uint64_t>(delta);
        return;
    }
    used_.erase(it);  // a memory the walk did not see: walk again
}

// --- Objects --------------------------------------------------------------------

std::optional<std::vector<uint8_t>> Simulator::Capability(const Phone& phone) {
    if (!phone.folder.empty()) {
        // Read without waiting on a FIFO or a device; one of those, or a
        // file beyond the limit, is no object the phone can serve.
        std::string bytes;
        switch (ReadWholeFile(phone.folder / kCapabilityFile, kMaxObjectBytes, bytes)) {
            case IoStatus::Ok: return std::vector<uint8_t>(bytes.begin(), bytes.end());
            case IoStatus::Failed: return std::nullopt;
            default: break;  // none there: the generated one
        }
    }
    const std::vector<MemoryUsage> memories = UsedBytes(phone);
    std::optional<uint64_t> free;
    if (phone.quota) {
        uint64_t used = 0;
        for (const MemoryUsage& m : memories) used += m.used;
        free = *phone.quota - std::min(*phone.quota, used);
    }
    const std::string text = GenerateCapability(phone.name, memories, free);
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t Simulator::GetObject(const CallContext& ctx, uint32_t fileSystem, ConnObjectRequest* request,
                              uint8_t** data) {
    if (!request || !data) return kInvalidArgument;
    if (request->type != kTypeCapability || request->name) return kNotFound;
    Phone phone;
    std::optional<std::vector<uint8_t>> fixed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
        if (ctx.vanish) {
            VanishLocked(phone.identifier);
            return kNoPhone;
        }
        fixed = capability_;
    }
    if (!fixed) fixed = Capability(phone);
    if (!fixed) return kIoError;
    const std::vector<uint8_t> bytes = std::move(*fixed);
    // Exactly the object's bytes, with no terminator after them.
    auto buffer = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t* p = buffer.get();
    data_.emplace(p, std::move(buffer));
    request->length = static_cast<uint32_t>(bytes.size());
    *data = p;
    return kOk;
}

uint32_t Simulator::ReleaseData(uint8_t* data) {
    if (!data) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.erase(data) ? kOk : kInvalidArgument;
}

// --- Control --------------------------------------------------------------------

void Simulator::SetCapability(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data)
        capability_.emplace(data, data + length);
    else
        capability_.reset();
}

void Simulator::SetListing(const char* entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!entries) {
        listing_.reset();
        return;
    }
    listing_.emplace();
    std::string_view text(entries);
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2 || line[1] != ':') continue;
        const std::string_view rest = line.substr(2);
        if (line[0] == 'D') {
            listing_->first.push_back({FromUtf8(rest), 0, 0});
        } else if (line[0] == 'F') {
            const size_t colon = rest.rfind(':');
            uint64_t size = 0;
            std::string_view name = rest;
            if (colon != std::string_view::npos) {
                const std::string number(rest.substr(colon + 1));
                char* end = nullptr;
                const unsigned long long value = std::strtoull(number.c_str(), &end, 10);
                if (!number.empty() && end && *end == '\0') {
                    size = value;
                    name = rest.substr(0, colon);
                }
            }
            listing_->second.push_back({FromUtf8(name), 0, static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu))});
        }
    }
}

size_t Simulator::OpenHandleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

size_t Simulator::OutstandingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.Size() + data_.size();
}

}  // namespace connsim
