// Folder searches: a listing read from the phone's folder (or from the fault
// plan or the control interface) in name order, then handed out a name a step.
#include "connsim/Simulator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "connsim/Codes.h"
#include "connsim/FileIo.h"
#include "connsim/PhonePath.h"
#include "connsim/Text.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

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

// The entries of one phone folder, and where they were read.
struct FolderRead {
    fs::path root;    // the memory's folder
    fs::path folder;  // the folder listed
    std::vector<FolderEntry> entries;
};

// Reads the folder a library path names below a phone's folder; kOk, or the
// code saying why it cannot be listed.
uint32_t ReadPhoneFolder(const fs::path& phoneFolder, const LibraryPath& path, FolderRead& read) {
    // The common case in one call: the memory folder and each folder spelt
    // exactly as asked, and no link on the way.
    if (!phoneFolder.empty()) {
        read.root = phoneFolder / std::string(1, path.drive);
        fs::path exact = read.root;
        for (const auto& name : path.names) exact /= PathFromUtf16(name);
        if (ListFolderWithoutLinks(exact, read.entries) == IoStatus::Ok) {
            read.folder = std::move(exact);
            return kOk;
        }
    }
    // Names in another case, links, a lower-case memory folder: each element in turn.
    read.entries.clear();
    read.root = MemoryRoot(phoneFolder, path.drive);
    const std::optional<fs::path> folder = ResolveInside(read.root, path.names);
    if (!folder) return kNotFound;
    read.folder = *folder;
    switch (ListFolder(read.folder, read.entries)) {
    case IoStatus::Ok: return kOk;
    case IoStatus::NotFound: return kNotFound;
    case IoStatus::AccessDenied: return kCannotRead;
    default: return kIoError;
    }
}

// The places in read.entries of the entries a listing shows, folders first and
// each kind in name order; folders counts the folders among them. The names of
// one folder often share a long prefix (IMG_0001.jpg, IMG_0002.jpg): each gets
// a key of the four code units after the prefix they all share, the keys are
// sorted with the entries' places, and only names of equal keys are compared
// whole.
std::vector<uint32_t> ListingOrder(const FolderRead& read, size_t& folders) {
    const std::vector<FolderEntry>& entries = read.entries;
    struct Place {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Place> order;
    order.reserve(entries.size());
    folders = 0;
    size_t shared = SIZE_MAX;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& e = entries[i];
        // A backslash is the phone's separator: such a name could not be asked for.
        if (e.name.find(u'\\') != std::u16string::npos) continue;
        if (e.link && !LinkStaysInside(read.root, read.folder / PathFromUtf16(e.name))) continue;
        if (shared == SIZE_MAX) {
            shared = e.name.size();
        } else {
            const std::u16string& first = entries[order.front().index].name;
            shared = std::min(shared, e.name.size());
            shared = static_cast<size_t>(
                std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared), e.name.begin())
                    .first -
                first.begin());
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
    std::vector<uint32_t> places;
    places.reserve(order.size());
    for (const Place& p : order) places.push_back(p.index);
    return places;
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
    FolderRead read;
    if (const uint32_t r = ReadPhoneFolder(phone.folder, path, read)) return r;
    size_t folders = 0;
    const std::vector<uint32_t> order = ListingOrder(read, folders);
    // Each entry is moved once into its place.
    search.folders.reserve(search.folders.size() + folders);
    search.files.reserve(search.files.size() + order.size() - folders);
    for (const uint32_t index : order) {
        FolderEntry& e = read.entries[index];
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

}  // namespace connsim
