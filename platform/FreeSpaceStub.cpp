/*
 * Keeps a settable free-space figure behind a mutex; a lookup answers from it first and reads the
 * environment afresh only while none is set.
 */
#include "platform/FreeSpaceStub.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/Files.h"

namespace plat {
namespace {

std::mutex g_freeSpaceMutex;
std::optional<uint64_t> g_freeSpaceOverride;

}  // namespace

void SetFreeSpaceOverrideForTesting(std::optional<uint64_t> freeBytes) {
    std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    g_freeSpaceOverride = freeBytes;
}

namespace detail {

std::optional<uint64_t> FreeSpaceOverride() {
    {
        std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
        if (g_freeSpaceOverride) return g_freeSpaceOverride;
    }
    const char* value = std::getenv("FX_TEST_FREE_BYTES");
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an older error would reject a good number.
    errno = 0;
    const unsigned long long n = std::strtoull(value, &end, 10);
    // "500k" stops at the k and gives no override, not 500.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(n);
}

}  // namespace detail
}  // namespace plat
