/*
 * Computes XXH3 128-bit digests of data in pieces or of whole files, and converts them to and from
 * hex text. DigestFile reads a file block by block into a DigestStream and returns its Final
 * value. Hex and FromHex are inverses, so a digest kept as text can be compared again later.
 */
#include "fxhost/Digest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Inlined, so that every build (the Windows one too) needs the header only.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace fxhost {

struct DigestStream::State {
    XXH3_state_t xxh;
};

// The reset puts the state into its starting condition; updating without it would hash from an
// undefined start.
DigestStream::DigestStream() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }
// Defined here because unique_ptr can only destroy State where the type is complete.
DigestStream::~DigestStream() = default;

void DigestStream::Update(const void* data, size_t size) { XXH3_128bits_update(&state_->xxh, data, size); }

Digest128 DigestStream::Final() const {
    const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
    return Digest128{h.high64, h.low64};
}

std::string Digest128::Hex() const {
    char text[33];
    // Zero padding keeps both words at 16 digits, which FromHex relies on to split the text.
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return text;
}

std::optional<Digest128> Digest128::FromHex(const std::string& text) {
    if (text.size() != 32) return std::nullopt;
    uint64_t words[2] = {0, 0};
    for (size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // Digits 0 to 15 fill the high word and 16 to 31 the low one, four bits each.
        words[i / 16] = (words[i / 16] << 4) | static_cast<uint64_t>(v);
    }
    return Digest128{words[0], words[1]};
}

std::optional<Digest128> DigestFile(const std::filesystem::path& path, std::string* error) {
#if defined(_WIN32)
    FILE* f = _wfopen(path.c_str(), L"rb");
#else
    FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
    DigestStream stream;
    // One block per thread, kept: making and clearing 1 MiB for each of
    // thousands of small files costs more than reading them.
    thread_local std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), f);
        if (got > 0) stream.Update(block.data(), got);
        // A short block means end of file or an error, and only ferror tells which. A file of
        // exactly 1 MiB takes a second, empty read.
        if (got < block.size()) {
            if (std::ferror(f)) {
                if (error) *error = std::strerror(errno);
                return std::nullopt;
            }
            break;
        }
    }
    return stream.Final();
}

}  // namespace fxhost
