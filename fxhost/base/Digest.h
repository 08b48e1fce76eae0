// XXH3-128 content digests: what fxhost compares to prove that a copy holds
// the phone file's bytes, and what the import history keeps of each copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace fxhost {

struct Digest128 {
    uint64_t high = 0;
    uint64_t low = 0;

    // 32 lower-case hex digits, high word first (the canonical XXH3-128 text).
    std::string Hex() const;
    static std::optional<Digest128> FromHex(std::string_view text);
    friend bool operator==(const Digest128&, const Digest128&) = default;
};

// The loops that digest long data: all give the same digest; the widest the
// processor has is used unless one is asked for.
enum class DigestLoop { Best, Baseline, Avx2 };

// A digest built from pieces, for data that arrives in parts.
class DigestStream {
public:
    DigestStream();
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    // Takes that loop from now on; false (and the loop kept) when this
    // processor or build has none such.
    bool Use(DigestLoop loop);
    void Update(const void* data, size_t size);
    Digest128 Final() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The first bytes of a file as its digest read met them, so that what wants
// only its magic number need not open it again.
struct FileHead {
    std::array<uint8_t, 8> bytes{};
    uint8_t size = 0;    // fewer than 8 for a shorter file
    bool known = false;  // the whole file was read
};

// Digest of a whole file, read in large blocks; nullopt with `error` set
// (when given) if it cannot be opened or read. `head`, when given, gets the
// file's first bytes.
std::optional<Digest128> DigestFile(const std::filesystem::path& path, std::string* error = nullptr,
                                    FileHead* head = nullptr);

// A copy read once: opened, its size and time checked, and its digest taken,
// all on one descriptor (the same file throughout, and no call spent on what
// the descriptor already answers). Closed by Digest or when it goes.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // False when it cannot be opened or is no regular file.
    bool Open(const std::filesystem::path& path, uint64_t& size, uint64_t& modified);
    // DigestFile's answer, read from its start; `head` as DigestFile's.
    std::optional<Digest128> Digest(std::string* error = nullptr, FileHead* head = nullptr);

private:
#if defined(_WIN32)
    std::filesystem::path path_;
#else
    int fd_ = -1;
    uint64_t size_ = 0;
#endif
};

// DigestFile of one file on a thread of its own, so that reading a copy back
// overlaps with what the caller does next (the next copy). Read from the
// file's start once made; the caller must not change the file until Wait.
//
// Threads: made, waited on and destroyed by one thread (the owner). The
// worker only reads the file and writes the result, which the owner reads
// after joining it. Without a thread to be had, Wait reads the file itself.
class DigestInBackground {
public:
    explicit DigestInBackground(std::filesystem::path file);
    ~DigestInBackground();  // waits for the worker
    DigestInBackground(const DigestInBackground&) = delete;
    DigestInBackground& operator=(const DigestInBackground&) = delete;

    // DigestFile's answer; the same on each call.
    std::optional<Digest128> Wait(std::string* error = nullptr, FileHead* head = nullptr);

private:
    const std::filesystem::path file_;
    std::optional<Digest128> digest_;
    std::string error_;
    FileHead head_;
    bool done_ = false;
    std::thread worker_;  // last: it starts once the rest is made
};

}  // namespace fxhost
