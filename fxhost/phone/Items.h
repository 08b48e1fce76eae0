// Media items of the phone, read once, and the walk that collects them.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "fxhost/phone/Ref.h"
#include "fxhost/base/Text.h"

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
//
// Every folder is kept as its path in one shared buffer and the place of its
// parent, so that a walk of many folders costs a few bytes a folder; only
// the folders whose parent the walk did not hand out (the memories) keep
// their items. A folder listed again is reached from there, one listing of
// each folder on the way.
class UnlistedFolders {
public:
    void Item(const fxhost::Item& item);
    void Failure();
    // The phone paths of the folders found, given the walk's type filter.
    std::vector<std::string> Names(uint32_t filter);

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    FxStringView Path(uint32_t folder) const;
    uint32_t Find(FxStringView path) const;
    void Index(uint32_t folder);
    // The folder's item, listing its parents where they are not known yet.
    Ref<IMediaItem> ItemOf(uint32_t folder, std::map<uint32_t, Ref<IMediaItem>>& known);

    FxString paths_;                             // every folder's path, one after the other
    std::vector<uint32_t> ends_;                 // where each folder's path ends in paths_
    std::vector<uint32_t> parents_;              // each folder's parent, kNone for one the walk began with
    std::vector<uint32_t> slots_;                // open addressing over the paths: folder + 1, 0 for a free slot
    std::map<uint32_t, Ref<IMediaItem>> roots_;  // the items of the folders without a parent
    uint32_t lastParent_ = kNone;                // the folder of the last item, when known
    FxString lastPath_;                          // and its path
    bool lastKnown_ = false;
    size_t walked_ = 0;                                // folders before this one have been listed, or failed
    std::vector<std::pair<size_t, size_t>> suspects_;  // [first, last) of each failure
    bool open_ = false;                                // a failure whose end is not known yet
};

// Whether Ctrl-C ends a walk: it does, but for the one that counts what a
// stopped import left.
enum class OnCtrlC { Stop, GoOn };

// The same walk handing each item on as it comes, so that no caller need
// hold them all; `each` answers false to end the walk there. `unlisted`,
// when given, learns of every item and failure.
WalkResult WalkItems(IEnumMediaItem* enumerator, const std::function<bool(Item&&)>& each,
                     const std::function<bool()>& connected, UnlistedFolders* unlisted = nullptr,
                     OnCtrlC ctrlC = OnCtrlC::Stop);
WalkResult CollectItems(IEnumMediaItem* enumerator, std::vector<Item>& items, const std::function<bool()>& connected);
bool ReadItem(const MediaItemRecord& record, Item& item);

// "2 folders of the phone could not be listed (WHY): C:\a, C:\b".
std::string UnlistedLine(const WalkResult& walk, const std::vector<std::string>& names);

}  // namespace fxhost
