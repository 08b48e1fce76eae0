// Media items of the phone, read once, and the walk that collects them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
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

// Which folders a walk could not list. The module gives no name with a
// failed Next, but it lists its folders in the order it hands out their
// folder items (a walk with FX_TYPE_FOLDER in its filter), one listing per
// folder: a failure falls between the last folder whose entries came and
// the next one whose entries come. Those folders are listed once more after
// the walk; the ones that fail again, or that have entries the walk never
// gave, are named.
class UnlistedFolders {
public:
    void Item(const fxhost::Item& item);
    void Failure();
    // The phone paths of the folders found, given the walk's type filter.
    std::vector<std::string> Names(uint32_t filter);

private:
    struct Folder {
        FxString path;
        Ref<IMediaItem> item;
    };
    std::vector<Folder> queue_;
    std::map<FxString, size_t, std::less<>> index_;
    FxString lastParent_;  // the last parent found, and its place
    size_t lastAt_ = 0;
    bool lastFound_ = false;
    size_t walked_ = 0;  // folders before this one have been listed, or failed
    std::vector<std::pair<size_t, size_t>> suspects_;  // [first, last) of each failure
    bool open_ = false;                                // a failure whose end is not known yet
};

// The same walk handing each item on as it comes, so that no caller need
// hold them all; `each` answers false to end the walk there. `unlisted`,
// when given, learns of every item and failure.
WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected, UnlistedFolders* unlisted = nullptr);
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items,
                        const std::function<bool()>& connected);
bool ReadItem(const MediaItemRecord& record, Item& item);

// "2 folders of the phone could not be listed (WHY): C:\a, C:\b".
std::string UnlistedLine(const WalkResult& walk, const std::vector<std::string>& names);

}  // namespace fxhost
