#include "fxhost/base/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using fxhost::Digest128;
using fxhost::DigestFile;
using fxhost::DigestInBackground;
using fxhost::DigestLoop;
using fxhost::DigestStream;
using fxhost::FileHead;
using fxhost::OpenedFile;

namespace {

// Repeatable for a given size and seed, since the standard fixes the output of mt19937; each byte
// keeps the low eight bits of one draw.
std::string Bytes(size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

// The last piece is cut to what remains: 10 bytes in pieces of 4 go in as 4, 4 and 2. Empty data
// makes no Update call, and a piece of 0 would never end for other data.
Digest128 Pieces(const std::string& data, size_t piece, DigestLoop loop) {
    DigestStream s;
    EXPECT_TRUE(s.Use(loop));
    for (size_t at = 0; at < data.size(); at += piece) s.Update(data.data() + at, std::min(piece, data.size() - at));
    return s.Final();
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("fx-digest-" + std::to_string(std::random_device{}()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(Digest, EmptyInputHasTheReferenceValue) {
    DigestStream s;
    EXPECT_EQ(s.Final().Hex(), "99aa06d3014798d86001c324468d497f");
}

TEST(Digest, FileEqualsPiecesAndTellsOneByteApart) {
    const fs::path dir = fs::temp_directory_path() / ("fx-digest-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(dir / "a", std::ios::binary) << data;
    data[data.size() / 2] ^= 1;
    std::ofstream(dir / "b", std::ios::binary) << data;
    data[data.size() / 2] ^= 1;

    DigestStream pieces;
    for (size_t at = 0; at < data.size(); at += 65521)
        pieces.Update(data.data() + at, std::min<size_t>(65521, data.size() - at));
    const auto a = DigestFile(dir / "a");
    const auto b = DigestFile(dir / "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, pieces.Final());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(Digest128::FromHex(a->Hex()), a);

    std::string error;
    EXPECT_FALSE(DigestFile(dir / "missing", &error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(dir);
}

// The AVX2 loop is built apart from the baseline one and picked at run
// time; each must give the baseline's digest at every length (short inputs,
// the stripe and block edges, long ones) and however the data is cut, also
// into pieces that leave it unaligned.
TEST(Digest, EveryLoopGivesTheBaselineDigest) {
    const size_t lengths[] = {0, 1, 3, 16, 17, 128, 129, 240, 241, 1023, 1024, 1025, 65536 + 7, (1 << 20) + 33};
    const size_t pieces[] = {1, 7, 64, 4093, 65521, 1 << 21};
    for (const DigestLoop loop : {DigestLoop::Best, DigestLoop::Avx2}) {
        // Asked on a throwaway stream; a refused loop is skipped with a printed line and does not
        // fail the test.
        if (!DigestStream().Use(loop)) {
            std::printf("loop %d: not on this processor or build\n", static_cast<int>(loop));
            continue;
        }
        for (const size_t length : lengths) {
            const std::string data = Bytes(length, static_cast<unsigned>(length));
            // A piece longer than the data passes it uncut.
            const Digest128 expected = Pieces(data, data.size() + 1, DigestLoop::Baseline);
            for (const size_t piece : pieces) {
                // Spares the two longest inputs, where the largest would take over a million
                // calls.
                if (piece == 1 && length > 4096) continue;
                EXPECT_EQ(Pieces(data, piece, loop), expected)
                    << "loop " << static_cast<int>(loop) << ", " << length << " bytes in pieces of " << piece;
            }
        }
    }
    EXPECT_TRUE(DigestStream().Use(DigestLoop::Baseline));
}

// A file read back while the caller goes on gives what DigestFile gives, and
// the same error for what cannot be read.
TEST(Digest, InTheBackgroundEqualsInLine) {
    // Declared first, so it is destroyed last, after the background digests that read from it.
    TempDir dir;
    const std::string data = Bytes(5 * 1024 * 1024 + 3, 9);
    std::ofstream(dir.path / "copy", std::ios::binary) << data;
    DigestInBackground copy(dir.path / "copy");
    const auto got = copy.Wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Pieces(data, 1 << 20, DigestLoop::Baseline));
    EXPECT_EQ(copy.Wait(), got);

    for (const fs::path& bad : {dir.path / "missing", dir.path}) {
        std::string inLine, background;
        EXPECT_FALSE(DigestFile(bad, &inLine)) << bad;
        DigestInBackground b(bad);
        EXPECT_FALSE(b.Wait(&background)) << bad;
        EXPECT_FALSE(inLine.empty()) << bad;
        EXPECT_EQ(background, inLine) << bad;
    }
    // Dropped unwaited: its worker is joined, nothing is left running.
    { DigestInBackground dropped(dir.path / "copy"); }
}

// A copy opened once for its size and its digest gives what DigestFile
// gives, at the edges of the blocks it is read in, also when it grew after
// its size was taken; what is no regular file is refused, a FIFO without
// waiting for a writer.
TEST(Digest, OpenedOnceEqualsDigestFile) {
    TempDir dir;
    constexpr size_t kBlock = 512 * 1024;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock}) {
        for (const size_t grown : {size_t{0}, size_t{100}}) {
            const fs::path file = dir.path / ("f" + std::to_string(size) + "-" + std::to_string(grown));
            std::ofstream(file, std::ios::binary) << Bytes(size, static_cast<unsigned>(size));
            OpenedFile copy;
            uint64_t onDisk = 0, modified = 0;
            ASSERT_TRUE(copy.Open(file, onDisk, modified)) << file;
            EXPECT_EQ(onDisk, size);
            EXPECT_GT(modified, 0u);
            if (grown) std::ofstream(file, std::ios::binary | std::ios::app) << Bytes(grown, 7);
            const auto digest = copy.Digest();
            ASSERT_TRUE(digest) << file;
            EXPECT_EQ(digest, DigestFile(file)) << size << " bytes, " << grown << " more after the open";
        }
    }
    std::vector<fs::path> bad = {dir.path / "missing", dir.path};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    bad.push_back(dir.path / "fifo");
#endif
    for (const fs::path& b : bad) {
        OpenedFile copy;
        uint64_t size = 0, modified = 0;
        EXPECT_FALSE(copy.Open(b, size, modified)) << b;
        std::string error;
        EXPECT_FALSE(copy.Digest(&error)) << b;
        EXPECT_FALSE(error.empty()) << b;
    }
}

// The first bytes of a file come with its digest, in line and in the
// background and through a file opened once: all of a short file, eight of a
// long one (also one longer than a read block), none known of one that
// cannot be read.
TEST(Digest, TheReadHandsOnTheFilesFirstBytes) {
    TempDir dir;
    for (const size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{9}, size_t{512 * 1024 + 5}}) {
        SCOPED_TRACE(length);
        const std::string data = Bytes(length, static_cast<unsigned>(length) + 1);
        std::ofstream(dir.path / "f", std::ios::binary) << data;
        FileHead inLine, background, opened;
        ASSERT_TRUE(DigestFile(dir.path / "f", nullptr, &inLine));
        DigestInBackground b(dir.path / "f");
        ASSERT_TRUE(b.Wait(nullptr, &background));
        OpenedFile once;
        uint64_t size = 0, modified = 0;
        ASSERT_TRUE(once.Open(dir.path / "f", size, modified));
        ASSERT_TRUE(once.Digest(nullptr, &opened));
        for (const FileHead& head : {inLine, background, opened}) {
            EXPECT_TRUE(head.known);
            ASSERT_EQ(head.size, std::min<size_t>(length, 8));
            EXPECT_EQ(std::string(head.bytes.begin(), head.bytes.begin() + head.size), data.substr(0, head.size));
        }
    }
    FileHead missing;
    missing.known = true;
    EXPECT_FALSE(DigestFile(dir.path / "missing", nullptr, &missing));
    EXPECT_FALSE(missing.known);
}

TEST(Digest, HexRejectsWhatIsNotADigest) {
    // In turn: empty, 31 digits, 33 characters, and 32 with one that is not hexadecimal.
    for (const char* text : {"", "99aa06d3014798d86001c324468d497", "99aa06d3014798d86001c324468d497fx",
                             "g9aa06d3014798d86001c324468d497f"})
        EXPECT_FALSE(Digest128::FromHex(text)) << text;
}
