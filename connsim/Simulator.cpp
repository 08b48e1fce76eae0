// The simulator's one instance, its life as a library (the start and end of a
// session, the farm and its watcher), the fault plan it takes, and the control
// interface's settings. Phones and handles, searches, copies and objects each
// have a file of their own (Simulator*.cpp).
#include "connsim/Simulator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "connsim/Codes.h"
#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

// Never destroyed: the library's threads and the caller's own teardown may
// still reach it while the process exits.
union Holder {
    Holder() : sim() {}
    // A union does not destroy its member by itself, so this empty body leaves sim alive at exit;
    // in a struct its destructor would run.
    ~Holder() {}
    Simulator sim;
};

fs::path FarmFromEnvironment() {
#if defined(_WIN32)
    // Read as wide text, so that a path outside the ANSI code page survives.
    if (const wchar_t* farm = ::_wgetenv(L"CONNSIM_FARM")) return fs::path(farm);
#else
    if (const char* farm = std::getenv("CONNSIM_FARM")) return PathFromUtf8(farm);
#endif
    // An empty path stands for no farm: StartWatcher then starts nothing.
    return {};
}

bool TraceFromEnvironment() {
    const char* trace = std::getenv("CONNSIM_TRACE");
    // Tracing is on unless the value is exactly "0"; unset, empty or "00" leaves it on.
    return !(trace && std::string(trace) == "0");
}

}  // namespace

Simulator& Sim() {
    // Built on the first call, once even when threads race for it. The constructor must not call
    // Sim() itself, as the static would still be under construction.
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
        // The lock has a scope of its own because SetFaultPlan takes mutex_ again, and std::mutex
        // is not recursive. Clearing first lets a Reset with the variable now unset forget an old
        // error.
        std::lock_guard<std::mutex> lock(mutex_);
        planError_.clear();
    }
    if (!text || !*text) return;
    if (SetFaultPlan(text, "CONNSIM_FAULTS")) return;
    std::lock_guard<std::mutex> lock(mutex_);
    planError_ = "malformed CONNSIM_FAULTS";
}

// Everything is parsed and sorted into local containers before the lock is taken, so a malformed
// text leaves the plan in force as it was.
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
    // An accepted plan also lifts the block a malformed CONNSIM_FAULTS put on Init; ClearFaults
    // does not.
    planError_.clear();
    return true;
}

void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.Clear();
    planListings_.clear();
    unreadable_.clear();
}

// The set is searched for the whole path, so an unreadable folder does not by itself match the
// files below it. Names are folded first, which makes the lookup ignore case: drive C, folder Data
// and file a.jpg become one key of two folded names. The caller holds mutex_.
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

// Zero is never handed out, and after the 32-bit counter wraps, numbers still in handles_ are
// skipped. The caller holds mutex_ and enters the handle in handles_ itself.
uint32_t Simulator::NewHandle() {
    while (nextHandle_ == 0 || handles_.count(nextHandle_)) ++nextHandle_;
    return nextHandle_++;
}

const FxChar* Simulator::NewText(const std::u16string& text) { return texts_.Add(text); }

// --- Library life --------------------------------------------------------

void Simulator::StartWatcher() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing before Init, without a farm, or while a watcher exists, so a caller that wants
    // a new one must take the old one out first.
    if (!Ready() || farm_.empty() || watcher_) return;
    watcher_ = StartFarmWatcher(farm_, [this] { Refresh(); });
}

std::unique_ptr<FarmWatcher> Simulator::TakeWatcher() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only moved out here, so that the caller can destroy it without mutex_; its callback runs
    // Refresh, which works on the phones that mutex_ guards.
    return std::move(watcher_);
}

// The watcher goes first, as it is a source of events. RemoveAll then waits for routines running
// on other threads, and such a routine may itself call the library, so holding mutex_ here could
// deadlock.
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
        // Only the call that finds the count at 0 scans the farm and starts the watcher; later
        // ones just add to the count.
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
        // After two Inits the first Terminate takes the count from 2 to 1 and leaves every handle
        // open; the second reaches 0 and ends the session.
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
        // Taken before mutex_, so that a farm scan in progress finishes first and cannot apply its
        // phones after they are cleared here. nextSerial_ is not put back, so figures kept in
        // used_ under an old serial cannot match a later phone.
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
    // Must follow the clearing above, which would otherwise wipe the plan just loaded.
    LoadEnvironmentPlan();
    trace_.Clear();
    trace_.SetEnabled(TraceFromEnvironment());
}

void Simulator::SetFarm(std::optional<fs::path> farm) {
    std::unique_ptr<FarmWatcher> watcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No value falls back to CONNSIM_FARM, while an empty path given explicitly means no farm.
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

// --- Control --------------------------------------------------------------------

void Simulator::SetCapability(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Data of length 0 is kept as an empty capability, which differs from null, which removes it.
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
    // An empty text gives a listing that is present but has no entries, unlike null. Lines read
    // "D:name" or "F:name:size"; others are skipped.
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
            // The last colon splits off the size, and only if digits fill the rest: "a.jpg:120"
            // gives a.jpg with 120 bytes, while "a.jpg:x" stays whole as the name, with size 0.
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
            // Sizes are capped to fit 32 bits: 5000000000 is stored as 4294967295.
            listing_->second.push_back(
                {FromUtf8(name), 0, static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu))});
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
