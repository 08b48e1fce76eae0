#include "fxhost/Digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using fxhost::Digest128;
using fxhost::DigestFile;
using fxhost::DigestStream;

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
    for (size_t at = 0; at < data.size(); at += 65521) pieces.Update(data.data() + at, std::min<size_t>(65521, data.size() - at));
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

TEST(Digest, HexRejectsWhatIsNotADigest) {
    for (const char* text : {"", "99aa06d3014798d86001c324468d497", "99aa06d3014798d86001c324468d497fx",
                             "g9aa06d3014798d86001c324468d497f"})
        EXPECT_FALSE(Digest128::FromHex(text)) << text;
}
