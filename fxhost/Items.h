// Media items of the phone, read once, and the walk that collects them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fxhost/Ref.h"
#include "fxhost/Text.h"

namespace fxhost {

// A media item with its properties, read once.
struct Item {
    Ref<IMediaItem> item;
    std::string phonePath;  // UTF-8 of GetPath, backslashes kept
    FxString phonePathRaw;
    std::string name;
    uint32_t size = 0;
    uint32_t type = 0;
    FILETIME modifiedUtc{};
    FILETIME modifiedLocal{};
    bool nameValid = true;  // the phone's texts were valid UTF-16
};

// Walks an enumerator to its end. Listing failures in the middle (a folder
// that cannot be listed) are counted and the walk goes on; false when the walk
// could not finish (the end check failed, or failures did not stop).
struct WalkResult {
    bool complete = true;
    int failedListings = 0;
    FxResult lastFailure = FX_OK;
};
// `connected` is asked after a failure: a phone that has gone ends the walk.
// The same walk handing each item on as it comes, so that no caller need
// hold them all; `each` answers false to end the walk there.
WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected);
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items,
                        const std::function<bool()>& connected);
bool ReadItem(const MediaItemRecord& record, Item& item);

}  // namespace fxhost
