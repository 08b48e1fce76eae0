#include "fxhost/Items.h"

#include <cstring>

#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

// Fails when the item has no properties interface or no path; `item` is partly filled then and
// should be dropped. A failed GetName is no error and leaves the name as it was. The record's item
// goes into a Ref here, and no caller releases it afterwards.
bool ReadItem(const MediaItemRecord& record, Item& item) {
    item.item = Ref<IMediaItem>(record.item);
    item.type = record.typeBits;
    item.modifiedLocal = record.modified;
    Ref<IMediaItemProperties> props = item.item.Query<IMediaItemProperties>(FX_IF_MEDIA_ITEM_PROPERTIES);
    if (!props) return false;
    FxChar buffer[1024];
    if (props->GetPath(buffer, 1024) != FX_OK) return false;
    item.phonePathRaw = FxString(buffer, std::char_traits<FxChar>::length(buffer));
    item.phonePath = ToUtf8(item.phonePathRaw, &item.nameValid);
    if (props->GetName(buffer, 1024) == FX_OK) item.name = ToUtf8(FxStringView(buffer), &item.nameValid);
    props->GetSize(&item.size);
    props->GetModifiedTime(&item.modifiedUtc);
    // Overrides the type taken from the record above, which remains only when this function fails
    // early.
    item.type = props->GetType();
    return true;
}

// Items gathered before a failure stay in the vector even if the walk is incomplete, so callers
// have to look at the result. Failed listings are counted, but their folders are not tracked.
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items,
                        const std::function<bool()>& connected) {
    return WalkItems(
        enumerator,
        [&](Item&& item) {
            items.push_back(std::move(item));
            return true;
        },
        connected);
}

namespace {
// "C:\Images\a.jpg" gives "C:\Images"; a path without a backslash, or with its only one in front,
// gives an empty view. The view points into `path` and must not outlive it.
FxStringView ParentPath(const FxString& path) {
    const size_t sep = path.rfind(static_cast<FxChar>('\\'));
    return sep == FxString::npos ? FxStringView() : FxStringView(path).substr(0, sep);
}
}  // namespace

void UnlistedFolders::Item(const fxhost::Item& item) {
    // A folder's own path as its children carry it: "C:" for the memory
    // whose item path is "\C:".
    const FxStringView parent = ParentPath(item.phonePathRaw);
    // The items of one folder come together: its place is looked up once.
    // A folder not yet known is asked again, as it may come in between.
    if (!lastFound_ || lastParent_ != parent) {
        const auto it = index_.find(parent);
        lastFound_ = it != index_.end();
        if (lastFound_) {
            lastParent_.assign(parent);
            lastAt_ = it->second;
        }
    }
    if (lastFound_) {
        const size_t at = lastAt_;
        if (open_) {
            suspects_.back().second = at;
            open_ = false;
        }
        walked_ = std::max(walked_, at + 1);
    }
    if (item.type == FX_TYPE_FOLDER) {
        FxString path = item.phonePathRaw;
        if (!path.empty() && path[0] == '\\') path.erase(0, 1);
        index_.emplace(path, queue_.size());
        queue_.push_back({std::move(path), item.item});
    }
}

void UnlistedFolders::Failure() {
    if (open_) return;  // the same stretch of folders
    // The end is unknown until entries of a later folder come. If none do, SIZE_MAX stays, and
    // Names cuts it down to the number of folders.
    suspects_.emplace_back(walked_, SIZE_MAX);
    open_ = true;
}

std::vector<std::string> UnlistedFolders::Names(uint32_t filter) {
    std::vector<std::string> names;
    std::vector<bool> done(queue_.size(), false);
    for (auto [first, last] : suspects_) {
        last = std::min(last, queue_.size());
        for (size_t i = first; i < last; ++i) {
            if (done[i]) continue;
            done[i] = true;
            Ref<IEnumMediaItem> e;
            bool failed = queue_[i].item->EnumChildren(filter, e.Put(), true) != FX_OK || !e;
            if (!failed) {
                MediaItemRecord record{};
                record.size = FX_MEDIA_ITEM_RECORD_SIZE;
                const FxResult r = e->Next(&record);
                if (record.item) record.item->Release();
                failed = r != FX_E_NO_MORE_ITEMS;  // entries the walk never gave, or a failure
            }
            if (failed) names.push_back(ToUtf8(queue_[i].path));
        }
    }
    return names;
}

WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected, UnlistedFolders* unlisted) {
    WalkResult result;
    int failuresInRow = 0;
    MediaItemRecord record;
    for (;;) {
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
            // The connection is asked about only while fewer than 16 failures have come in a row.
            // A successful Next sets that count back to 0, so scattered failures do not end the
            // walk.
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
        // Has to come before `each`, which gets the item as an rvalue and may empty its path.
        if (unlisted) unlisted->Item(item);
        // Ending the walk from the callback leaves `complete` true, unlike an interrupt: the
        // caller has what it wanted.
        if (!each(std::move(item))) break;
        if (Interrupted()) {
            result.complete = false;
            break;
        }
    }
    return result;
}

std::string UnlistedLine(const WalkResult& walk, const std::vector<std::string>& names) {
    std::string line = std::to_string(walk.failedListings) + (walk.failedListings == 1 ? " folder" : " folders") +
                       " of the phone could not be listed (" + ResultWords(walk.lastFailure) + ")";
    // The count comes from the walk and the names from the later listing, so the two can differ.
    // Without names the line ends after the reason, with no colon.
    for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : ": ") + Shown(names[i]);
    return line;
}

}  // namespace fxhost
