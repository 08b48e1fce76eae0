// The free-space stub shared by both backends: tests set it directly, and a
// program under test through FX_TEST_FREE_BYTES (a decimal byte count).
#pragma once

#include <cstdint>
#include <optional>

namespace plat::detail {

// The stubbed free bytes, or nothing when the real figure applies.
std::optional<uint64_t> FreeSpaceOverride();

}  // namespace plat::detail
