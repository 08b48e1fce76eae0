/*
 * Passes phone identifiers from the module's event callback to a waiting thread through a queue
 * guarded by a mutex. OnSourceEvent copies the identifier and wakes one waiter; Wait takes the
 * oldest first, or gives nothing when the time runs out.
 */
#include "fxhost/phone/SourceNotify.h"

#include <chrono>

#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

Ref<SourceNotify> SourceNotify::Create() { return Ref<SourceNotify>(new SourceNotify()); }

FxResult FXAPI SourceNotify::OnSourceEvent(int32_t, DeviceRecord* record) {
    if (!record) return FX_OK;
    std::string id = ToUtf8(record->identifier, 260);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_.push_back(std::move(id));
    }
    ready_.notify_one();
    return FX_OK;
}

std::optional<std::string> SourceNotify::Wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and identifiers queued before the wait began.
    if (!ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !arrived_.empty(); }))
        return std::nullopt;
    std::string id = std::move(arrived_.front());
    arrived_.pop_front();
    return id;
}

}  // namespace fxhost
