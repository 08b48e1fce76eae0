// XXH3-128 content digests: what fxhost compares to prove that a copy holds
// the phone file's bytes, and what the import history keeps of each copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fxhost {

struct Digest128 {
    uint64_t high = 0;
    uint64_t low = 0;

    // 32 lower-case hex digits, high word first (the canonical XXH3-128 text).
    std::string Hex() const;
    static std::optional<Digest128> FromHex(const std::string& text);
    friend bool operator==(const Digest128&, const Digest128&) = default;
};

// A digest built from pieces, for data that arrives in parts.
class DigestStream {
public:
    DigestStream();
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void Update(const void* data, size_t size);
    Digest128 Final() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Digest of a whole file, read in large blocks; nullopt with `error` set
// (when given) if it cannot be opened or read.
std::optional<Digest128> DigestFile(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace fxhost
