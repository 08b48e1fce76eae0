// The bytes each memory of a phone holds, and the objects the phone serves:
// its capability object, read from its folder or made from those figures.
#include "connsim/Simulator.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "connsim/Capability.h"
#include "connsim/Codes.h"
#include "connsim/FileIo.h"
#include "connsim/PhonePath.h"

namespace connsim {

namespace fs = std::filesystem;

namespace {

std::vector<MemoryUsage> WalkMemories(const fs::path& phoneFolder) {
    std::vector<MemoryUsage> memories;
    for (char letter : MemoryLetters(phoneFolder))
        memories.push_back({letter, FileBytesBelow(MemoryRoot(phoneFolder, letter))});
    return memories;
}

}  // namespace

// --- Used bytes -----------------------------------------------------------------

std::vector<MemoryUsage> Simulator::UsedBytes(const Phone& phone) {
    std::lock_guard<std::mutex> lock(usedMutex_);
    const auto it = used_.find(phone.serial);
    if (it != used_.end()) return it->second;
    std::vector<MemoryUsage> memories = WalkMemories(phone.folder);
    {
        // Figures of phones that have gone are dropped.
        std::lock_guard<std::mutex> phones(mutex_);
        std::erase_if(used_, [&](const auto& kept) {
            return std::none_of(present_.begin(), present_.end(),
                                [&](const Phone& p) { return p.serial == kept.first; });
        });
    }
    used_[phone.serial] = memories;
    return memories;
}

uint64_t Simulator::TotalUsed(const Phone& phone) {
    uint64_t used = 0;
    for (const MemoryUsage& m : UsedBytes(phone)) used += m.used;
    return used;
}

void Simulator::AdjustUsed(const Phone& phone, char drive, int64_t delta) {
    std::lock_guard<std::mutex> lock(usedMutex_);
    const auto it = used_.find(phone.serial);
    if (it == used_.end()) return;  // walked when it is first needed
    for (MemoryUsage& m : it->second) {
        if (m.drive != drive) continue;
        m.used = delta < 0 ? m.used - std::min<uint64_t>(m.used, static_cast<uint64_t>(-delta))
                           : m.used + static_cast<uint64_t>(delta);
        return;
    }
    used_.erase(it);  // a memory the walk did not see: walk again
}

// --- Objects --------------------------------------------------------------------

std::optional<std::vector<uint8_t>> Simulator::Capability(const Phone& phone) {
    if (!phone.folder.empty()) {
        // Read without waiting on a FIFO or a device; one of those, or a
        // file beyond the limit, is no object the phone can serve.
        std::string bytes;
        switch (ReadWholeFile(phone.folder / kCapabilityFile, kMaxObjectBytes, bytes)) {
        case IoStatus::Ok: return std::vector<uint8_t>(bytes.begin(), bytes.end());
        case IoStatus::Failed: return std::nullopt;
        default: break;  // none there: the generated one
        }
    }
    const std::vector<MemoryUsage> memories = UsedBytes(phone);
    std::optional<uint64_t> free;
    if (phone.quota) {
        uint64_t used = 0;
        for (const MemoryUsage& m : memories) used += m.used;
        free = *phone.quota - std::min(*phone.quota, used);
    }
    const std::string text = GenerateCapability(phone.name, memories, free);
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t Simulator::GetObject(const CallContext& ctx, uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data) {
    if (!request || !data) return kInvalidArgument;
    if (request->type != kTypeCapability || request->name) return kNotFound;
    Phone phone;
    std::optional<std::vector<uint8_t>> fixed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const uint32_t r = PhoneOf(fileSystem, phone)) return r;
        if (ctx.vanish) {
            VanishLocked(phone.identifier);
            return kNoPhone;
        }
        fixed = capability_;
    }
    if (!fixed) fixed = Capability(phone);
    if (!fixed) return kIoError;
    const std::vector<uint8_t> bytes = std::move(*fixed);
    // Exactly the object's bytes, with no terminator after them.
    auto buffer = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t* p = buffer.get();
    data_.emplace(p, std::move(buffer));
    request->length = static_cast<uint32_t>(bytes.size());
    *data = p;
    return kOk;
}

uint32_t Simulator::ReleaseData(uint8_t* data) {
    if (!data) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.erase(data) ? kOk : kInvalidArgument;
}

}  // namespace connsim
