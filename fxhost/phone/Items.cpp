/*
 * Reads the phone's media items into Item values and walks an enumerator to its end even when some
 * folders fail to list. WalkItems drives the loop: a record goes through ReadItem, then to
 * UnlistedFolders, then to the caller's function, while a failed Next goes to UnlistedFolders as a
 * failure. That sequence has to be kept, since the failed folders are inferred from where a
 * failure falls between the items. After the walk, Names lists the suspected folders again and
 * UnlistedLine puts the outcome into words.
 */
#include "fxhost/phone/Items.h"
#include "fxhost/base/Paths.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

bool ReadItem(const MediaItemRecord& record, Item& item) {
    item.item = Ref<IMediaItem>(record.item);
    item.type = record.typeBits;
    item.modifiedLocal = record.modified;
    Ref<IMediaItemProperties> props = item.item.Query<IMediaItemProperties>(FX_IF_MEDIA_ITEM_PROPERTIES);
    // The properties interface and the path are required; an item whose name cannot be read is
    // still accepted, with an empty name.
    if (!props) return false;
    FxChar buffer[1024];
    if (props->GetPath(buffer, 1024) != FX_OK) return false;
    item.phonePathRaw = FxString(buffer, std::char_traits<FxChar>::length(buffer));
    item.phonePath = ToUtf8(item.phonePathRaw, &item.nameValid);
    if (props->GetName(buffer, 1024) == FX_OK) item.name = ToUtf8(FxStringView(buffer), &item.nameValid);
    props->GetSize(&item.size);
    props->GetModifiedTime(&item.modifiedUtc);
    item.type = props->GetType();
    return true;
}

WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items, const std::function<bool()>& connected) {
    // No UnlistedFolders is passed, so failed listings are counted but not named. Items are
    // appended to what the vector already holds.
    return WalkItems(
        enumerator,
        [&](Item&& item) {
            items.push_back(std::move(item));
            return true;
        },
        connected);
}

FxStringView UnlistedFolders::Path(uint32_t folder) const {
    // Only ends are stored, so a path begins where the one before it ends: with ends_ {2, 7},
    // folder 1 is the 5 characters from position 2.
    const uint32_t begin = folder == 0 ? 0 : ends_[folder - 1];
    return FxStringView(paths_).substr(begin, ends_[folder] - begin);
}

uint32_t UnlistedFolders::Find(FxStringView path) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    // Linear probing that wraps by the mask, which needs a table size that is a power of two. The
    // search ends because Index keeps free slots in the table.
    for (size_t at = std::hash<FxStringView>{}(path)&mask;; at = (at + 1) & mask) {
        const uint32_t slot = slots_[at];
        if (slot == 0) return kNone;
        if (Path(slot - 1) == path) return slot - 1;
    }
}

void UnlistedFolders::Index(uint32_t folder) {
    // At most half full, so that a search ends soon at a free slot.
    if (2 * ends_.size() > slots_.size()) {
        // Item has already added the new folder to ends_, so the 33rd folder makes 66 > 64 and the
        // table grows to bit_ceil(132) = 256. The loop below puts back the earlier folders only;
        // the new one is entered after it.
        slots_.assign(std::bit_ceil(std::max<size_t>(64, 4 * ends_.size())), 0);
        for (uint32_t f = 0; f < folder; ++f) {
            if (Find(Path(f)) != kNone) continue;  // a second of one path: never indexed
            size_t at = std::hash<FxStringView>{}(Path(f)) & (slots_.size() - 1);
            while (slots_[at]) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = f + 1;
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t at = std::hash<FxStringView>{}(Path(folder)) & mask;
    while (slots_[at]) at = (at + 1) & mask;
    slots_[at] = folder + 1;
}

void UnlistedFolders::Item(const fxhost::Item& item) {
    // A folder's own path as its children carry it: "C:" for the memory
    // whose item path is "\C:".
    const FxStringView parent = PhoneFolderOf(FxStringView(item.phonePathRaw));
    // The items of one folder come together: its place is looked up once.
    // A folder not yet known is asked again, as it may come in between.
    if (!lastKnown_ || FxStringView(lastPath_) != parent) {
        lastParent_ = Find(parent);
        lastKnown_ = lastParent_ != kNone;
        if (lastKnown_) lastPath_.assign(parent);
    }
    if (lastKnown_) {
        const size_t at = lastParent_;
        if (open_) {
            // The first item from a known folder closes the open failure. If folder 4 gave the
            // last items, walked_ is 5; when items of folder 7 come next, the range is [5, 7) and
            // folders 5 and 6 are suspects.
            suspects_.back().second = at;
            open_ = false;
        }
        walked_ = std::max(walked_, at + 1);
    }
    if (item.type == FX_TYPE_FOLDER) {
        FxStringView path = item.phonePathRaw;
        if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
        // Each folder item has its place, as the module queues each; a path
        // that comes twice is found at its first place.
        const bool seen = Find(path) != kNone;
        const auto folder = static_cast<uint32_t>(ends_.size());
        paths_.append(path);
        ends_.push_back(static_cast<uint32_t>(paths_.size()));
        // The parent was looked up before this folder was added, so its number is smaller than the
        // folder's own. ItemOf relies on this for its recursion to end.
        parents_.push_back(lastKnown_ ? lastParent_ : kNone);
        if (!lastKnown_) roots_.emplace(folder, item.item);
        if (!seen) Index(folder);
    }
}

void UnlistedFolders::Failure() {
    if (open_) return;  // the same stretch of folders
    // The end stays open until Item sees a known folder; if none follows, Names cuts SIZE_MAX down
    // to the number of folders.
    suspects_.emplace_back(walked_, SIZE_MAX);
    open_ = true;
}

Ref<IMediaItem> UnlistedFolders::ItemOf(uint32_t folder, std::map<uint32_t, Ref<IMediaItem>>& known) {
    if (const auto it = roots_.find(folder); it != roots_.end()) return it->second;
    if (const auto it = known.find(folder); it != known.end()) return it->second;
    Ref<IMediaItem> found;
    if (parents_[folder] == kNone) return found;
    const Ref<IMediaItem> parent = ItemOf(parents_[folder], known);
    Ref<IEnumMediaItem> children;
    if (!parent || parent->EnumChildren(FX_TYPE_FOLDER, children.Put(), true) != FX_OK || !children) {
        // A failure is remembered as an empty reference too, so a parent that cannot be listed is
        // not tried again for each of its children.
        known.emplace(folder, found);
        return found;
    }
    const FxStringView wanted = Path(folder);
    for (;;) {
        MediaItemRecord record{};
        record.size = FX_MEDIA_ITEM_RECORD_SIZE;
        if (children->Next(&record) != FX_OK) break;
        if (!record.item) continue;
        fxhost::Item child;
        if (!ReadItem(record, child) || child.type != FX_TYPE_FOLDER) continue;
        FxStringView path = child.phonePathRaw;
        if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
        if (path == wanted) {
            found = std::move(child.item);
            break;
        }
    }
    known.emplace(folder, found);
    return found;
}

std::vector<std::string> UnlistedFolders::Names(uint32_t filter) {
    std::vector<std::string> names;
    std::vector<bool> done(ends_.size(), false);
    std::map<uint32_t, Ref<IMediaItem>> known;  // the items reached so far
    for (auto [first, last] : suspects_) {
        last = std::min(last, ends_.size());
        for (size_t i = first; i < last; ++i) {
            // Ranges of different failures can overlap; a folder is tested and named once.
            if (done[i]) continue;
            done[i] = true;
            const Ref<IMediaItem> item = ItemOf(static_cast<uint32_t>(i), known);
            Ref<IEnumMediaItem> e;
            bool failed = !item || item->EnumChildren(filter, e.Put(), true) != FX_OK || !e;
            if (!failed) {
                MediaItemRecord record{};
                record.size = FX_MEDIA_ITEM_RECORD_SIZE;
                // One call is enough. An empty folder gives the walk no items either, so it can be
                // a suspect although its listing worked; an immediate end of items clears it.
                const FxResult r = e->Next(&record);
                if (record.item) record.item->Release();
                failed = r != FX_E_NO_MORE_ITEMS;  // entries the walk never gave, or a failure
            }
            if (failed) names.push_back(ToUtf8(Path(static_cast<uint32_t>(i))));
        }
    }
    return names;
}

WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected, UnlistedFolders* unlisted, OnCtrlC ctrlC) {
    WalkResult result;
    int failuresInRow = 0;
    MediaItemRecord record;
    for (;;) {
        // Cleared on each round so that no item pointer from the previous record is taken for a
        // new one; the size has to be set again afterwards.
        std::memset(&record, 0, sizeof record);
        record.size = FX_MEDIA_ITEM_RECORD_SIZE;
        const FxResult r = enumerator->Next(&record);
        if (r == FX_E_NO_MORE_ITEMS) break;
        if (r != FX_OK) {
            // A folder that cannot be listed is skipped by the module and the
            // walk goes on; at the end the same code means the phone could
            // not be reached again, which a run of failures or a check shows.
            ++result.failedListings;
            result.lastFailure = r;
            if (unlisted) unlisted->Failure();
            // The 16th failure in a row ends the walk without asking `connected`; before that each
            // failure asks it. A successful Next starts the count again.
            if (++failuresInRow >= 16 || !connected()) {
                result.complete = false;
                break;
            }
            continue;
        }
        failuresInRow = 0;
        if (!record.item) continue;
        Item item;
        if (!ReadItem(record, item)) continue;
        // This comes before `each`, which is handed the item by move.
        if (unlisted) unlisted->Item(item);
        // An end asked for by `each` leaves `complete` true, unlike Ctrl-C below.
        if (!each(std::move(item))) break;
        if (ctrlC == OnCtrlC::Stop && Interrupted()) {
            result.complete = false;
            break;
        }
    }
    return result;
}

std::string UnlistedLine(const WalkResult& walk, const std::vector<std::string>& names) {
    // The number counts failed calls while the names come from the second listing, so they can
    // differ: two failures with one folder that lists by now give "2 folders" and one name.
    std::string line = std::to_string(walk.failedListings) + (walk.failedListings == 1 ? " folder" : " folders") +
                       " of the phone could not be listed (" + ResultWords(walk.lastFailure) + ")";
    for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : ": ") + Shown(names[i]);
    return line;
}

}  // namespace fxhost
