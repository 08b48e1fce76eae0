// Device events: the module tells of arriving phones.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "fxhost/phone/Ref.h"

namespace fxhost {

// Called by the module on a thread of its own, under its listener lock: it
// only queues the identifier for the waiting host thread.
class SourceNotify final : public HostObject<ISourceNotify> {
public:
    static Ref<SourceNotify> Create();
    FxResult FXAPI OnSourceEvent(int32_t zero, DeviceRecord* record) override;
    // The next arriving identifier, or nothing after `milliseconds`.
    std::optional<std::string> Wait(int milliseconds);

private:
    SourceNotify() = default;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> arrived_;
};

}  // namespace fxhost
