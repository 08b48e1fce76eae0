// The walk that ls and delete share.
#include "fxhost/phone/Session.h"

#include "fxhost/base/Platform.h"

namespace fxhost {

namespace fs = std::filesystem;
using nlohmann::json;

int CollectMedia(Session& s, const Device& device, ISource* source, uint32_t filter, std::vector<Item>& items,
                 bool& complete) {
    // Items are appended as they come, so after a failing exit code the vector can hold part of
    // the listing.
    return WalkMedia(
        s, device, source, filter, [&](Item&& item) { items.push_back(std::move(item)); }, complete);
}

int WalkMedia(Session& s, const Device& device, ISource* source, uint32_t filter,
              const std::function<void(Item&&)>& each, bool& complete) {
    void* logger = nullptr;
    // The logger is optional: a source without it is walked in the same way.
    if (source->QueryInterface(FX_IF_LOGGER, &logger) && logger) {
        Ref<ILogger> held(static_cast<ILogger*>(logger));
        Ref<TransferLog> log = TransferLog::Create({});
        held->AttachLog(log.Get());
    }
    Ref<IEnumMediaItem> enumerator;
    const auto connected = [&] { return s.module->IsConnected(device.rawIdentifier); };
    // Folders come too, so that a folder that cannot be listed can be named.
    if (const FxResult r = source->EnumMediaItems(filter | FX_TYPE_FOLDER, enumerator.Put(), false);
        r != FX_OK || !enumerator) {
        if (!connected())
            return s.Fail(kExitPhoneGone,
                          "cannot list the media of " + device.identifier + ": the phone is no longer connected");
        return s.Fail(kExitFailure, "cannot list the media of " + device.identifier + ": " + ResultWords(r));
    }
    UnlistedFolders unlisted;
    const WalkResult walk = WalkItems(
        enumerator.Get(),
        [&](Item&& item) {
            // Folders were added to the filter for UnlistedFolders alone, so they are held back
            // from the caller.
            if (item.type != FX_TYPE_FOLDER) each(std::move(item));
            return true;
        },
        connected, &unlisted);
    // Ctrl-C is checked first because it also leaves the walk incomplete and would otherwise be
    // reported as a disconnection or an incomplete listing.
    if (Interrupted()) return s.Fail(kExitCancelled, "cancelled");
    if (!walk.complete && !connected())
        return s.Fail(kExitPhoneGone,
                      "the phone " + device.identifier + " was disconnected while its media were listed");
    // `complete` is set only on the way to kExitOk. With the phone still connected, one failed
    // folder gives kExitOk with `complete` false, so callers have to check both.
    complete = walk.complete && walk.failedListings == 0;
    if (!complete)
        s.console.Error(UnlistedLine(walk, unlisted.Names(filter | FX_TYPE_FOLDER)) + "; the listing is incomplete");
    return kExitOk;
}

}  // namespace fxhost
