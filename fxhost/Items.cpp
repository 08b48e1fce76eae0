#include "fxhost/Items.h"

#include <cstring>

#include "fxhost/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;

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
    item.type = props->GetType();
    return true;
}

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

WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected) {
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
            if (++failuresInRow >= 16 || !connected()) {
                result.complete = false;
                break;
            }
            continue;
        }
        failuresInRow = 0;
        if (!record.item) continue;
        Item item;
        if (ReadItem(record, item) && !each(std::move(item))) break;
        if (Interrupted()) {
            result.complete = false;
            break;
        }
    }
    return result;
}

}  // namespace fxhost
