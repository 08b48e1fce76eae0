// Capability text as the phone sends it: 8-bit text read as UTF-8, then parsed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Text.h"
#include "source/Capability.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = plat::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<MemoryInfo> memories;
    const bool found = ParseCapability(text, memories);
    for (const auto& m : memories) {
        // A listed memory always has a type and at most two units of location.
        if (m.memoryType.empty() || m.location.size() > 2) std::abort();
    }
    (void)found;
    return 0;
}
