#include "fxhost/base/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using fxhost::Digest128;
using fxhost::DigestFile;
using fxhost::DigestInBackground;
using fxhost::DigestLoop;
using fxhost::DigestStream;
using fxhost::FileHead;

namespace {

std::string Bytes(size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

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
        if (!DigestStream().Use(loop)) {
            std::printf("loop %d: not on this processor or build\n", static_cast<int>(loop));
            continue;
        }
        for (const size_t length : lengths) {
            const std::string data = Bytes(length, static_cast<unsigned>(length));
            const Digest128 expected = Pieces(data, data.size() + 1, DigestLoop::Baseline);
            for (const size_t piece : pieces) {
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

// The first bytes of a file come with its digest, in line and in the
// background: all of a short file, eight of a long one (also one longer than
// a read block), none known of one that cannot be read.
TEST(Digest, TheReadHandsOnTheFilesFirstBytes) {
    TempDir dir;
    for (const size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{9}, size_t{512 * 1024 + 5}}) {
        SCOPED_TRACE(length);
        const std::string data = Bytes(length, static_cast<unsigned>(length) + 1);
        std::ofstream(dir.path / "f", std::ios::binary) << data;
        FileHead inLine, background;
        ASSERT_TRUE(DigestFile(dir.path / "f", nullptr, &inLine));
        DigestInBackground b(dir.path / "f");
        ASSERT_TRUE(b.Wait(nullptr, &background));
        for (const FileHead& head : {inLine, background}) {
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
    for (const char* text : {"", "99aa06d3014798d86001c324468d497", "99aa06d3014798d86001c324468d497fx",
                             "g9aa06d3014798d86001c324468d497f"})
        EXPECT_FALSE(Digest128::FromHex(text)) << text;
}
