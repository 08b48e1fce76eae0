// The OBEX capability document generated for a phone without a file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connsim {

struct MemoryUsage {
    char drive;     // 'C'
    uint64_t used;  // bytes in its files
};

// 8-bit text, plain ASCII: other characters of the name become character
// references. The first memory is the phone's own (DEV), the others cards (MMC).
std::string GenerateCapability(std::u16string_view model, const std::vector<MemoryUsage>& memories,
                               std::optional<uint64_t> free);

}  // namespace connsim
