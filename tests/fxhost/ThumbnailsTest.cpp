// Thumbnails: their size, the area-averaged reduction, EXIF orientation on
// pictures made here, hostile or broken files, and the worker's cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fxhost/base/Digest.h"
#include "fxhost/report/Thumbnails.h"

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

enum Color { Red, Green, Blue, White };
const uint8_t kColors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Four quadrants: red top left, green top right, blue bottom left, white
// bottom right.
RgbImage Quadrants(int w, int h) {
    RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            std::copy(kColors[q], kColors[q] + 3, image.rgb.data() + (static_cast<size_t>(y) * w + x) * 3);
        }
    return image;
}

// The colour nearest to a pixel (JPEG blurs a little).
Color At(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    int best = 0, bestDistance = 1 << 30;
    for (int c = 0; c < 4; ++c) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (p[k] - kColors[c][k]) * (p[k] - kColors[c][k]);
        if (d < bestDistance) best = c, bestDistance = d;
    }
    return static_cast<Color>(best);
}

struct Corners {
    Color topLeft, topRight, bottomLeft, bottomRight;
    bool operator==(const Corners&) const = default;
};
Corners CornersOf(const RgbImage& i) {
    const int m = 2;  // away from the edge, where JPEG rings
    return {At(i, m, m), At(i, i.width - 1 - m, m), At(i, m, i.height - 1 - m), At(i, i.width - 1 - m, i.height - 1 - m)};
}

struct Orientation {
    int value;
    bool swapped;
    Corners corners;
};
const Orientation kOrientations[] = {
    {1, false, {Red, Green, Blue, White}},  {2, false, {Green, Red, White, Blue}},
    {3, false, {White, Blue, Green, Red}},  {4, false, {Blue, White, Red, Green}},
    {5, true, {Red, Blue, Green, White}},   {6, true, {Blue, Red, White, Green}},
    {7, true, {White, Green, Blue, Red}},   {8, true, {Green, White, Red, Blue}},
    {0, false, {Red, Green, Blue, White}},  {9, false, {Red, Green, Blue, White}},
};

std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

// A JPEG with an EXIF block that holds only an orientation, in either byte order.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation, bool bigEndian) {
    const auto u16 = [&](std::vector<uint8_t>& v, unsigned x) {
        if (bigEndian) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
        else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    };
    const auto u32 = [&](std::vector<uint8_t>& v, unsigned x) {
        if (bigEndian) u16(v, x >> 16), u16(v, x & 0xFFFF);
        else u16(v, x & 0xFFFF), u16(v, x >> 16);
    };
    std::vector<uint8_t> tiff;
    if (bigEndian) tiff = {'M', 'M'};
    else tiff = {'I', 'I'};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, 1);           // one entry
    u16(tiff, 0x0112);      // Orientation
    u16(tiff, 3);           // SHORT
    u32(tiff, 1);
    u16(tiff, static_cast<unsigned>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);           // no next directory
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const size_t length = app1.size() + 2;
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fxhost-thumbs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::vector<uint8_t> Jpeg(int w, int h) {
        std::vector<uint8_t> jpeg;
        std::string error;
        EXPECT_TRUE(EncodeJpeg(Quadrants(w, h), 90, jpeg, error)) << error;
        return jpeg;
    }
    fs::path root_;
};

#define NEED_DECODER() \
    if (!ThumbnailsAvailable()) GTEST_SKIP() << "this build has no JPEG decoder (libturbojpeg)"

TEST(ThumbnailSize, LongSideTo256AndNeverEnlarged) {
    struct Case {
        int w, h, tw, th;
    } const cases[] = {
        {4000, 3000, 256, 192}, {3000, 4000, 192, 256}, {256, 256, 256, 256}, {100, 50, 100, 50},
        {10000, 1, 256, 1},     {257, 1000, 66, 256},   {0, 5, 0, 0},         {5, -1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailSize(c.w, c.h, 256), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
}

TEST(Resize, EachPixelIsTheAverageOfItsArea) {
    RgbImage image{4, 2, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) image.rgb.insert(image.rgb.end(), {uint8_t(x < 2 ? 0 : 200), uint8_t(x * 60), 7});
    const RgbImage half = Resize(image, 2, 1);
    EXPECT_EQ(half.rgb, (std::vector<uint8_t>{0, 30, 7, 200, 150, 7}));
    const RgbImage one = Resize(half, 1, 1);
    EXPECT_EQ(one.rgb, (std::vector<uint8_t>{100, 90, 7}));
    const RgbImage big = Resize(Quadrants(512, 256), 256, 128);
    EXPECT_EQ(CornersOf(big), (Corners{Red, Green, Blue, White}));
}

TEST(Orient, EveryExifOrientationTurnsThePictureUpright) {
    const RgbImage image = Quadrants(40, 20);
    for (const Orientation& o : kOrientations) {
        SCOPED_TRACE(o.value);
        const RgbImage out = Orient(image, o.value);
        EXPECT_EQ(out.width, o.swapped ? 20 : 40);
        EXPECT_EQ(out.height, o.swapped ? 40 : 20);
        EXPECT_EQ(CornersOf(out), o.corners);
    }
}

TEST_F(Thumbnails, DecodedAtTheSmallestScaleThatStillGivesTheThumbnail) {
    NEED_DECODER();
    struct Case {
        int w, h;
        int minLong, maxLong;
    } const cases[] = {{2048, 1024, 256, 256}, {300, 200, 256, 299}, {100, 80, 100, 100}};
    for (const Case& c : cases) {
        RgbImage image;
        std::string error;
        ASSERT_TRUE(DecodeJpeg(Jpeg(c.w, c.h), kThumbnailLongSide, image, error)) << error;
        EXPECT_GE(std::max(image.width, image.height), c.minLong) << c.w;
        EXPECT_LE(std::max(image.width, image.height), c.maxLong) << c.w;
        EXPECT_EQ(CornersOf(image), (Corners{Red, Green, Blue, White}));
    }
}

TEST_F(Thumbnails, ThumbnailIsUprightByItsExifOrientationInEitherByteOrder) {
    NEED_DECODER();
    const std::vector<uint8_t> plain = Jpeg(512, 256);
    for (const Orientation& o : kOrientations) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::to_string(o.value) + (bigEndian ? " MM" : " II"));
            const std::vector<uint8_t> tagged = WithOrientation(plain, o.value, bigEndian);
            EXPECT_EQ(ExifOrientation(tagged), o.value >= 1 && o.value <= 8 ? o.value : 1);
            WriteBytes(root_ / "in.jpg", tagged);
            std::string error;
            ASSERT_TRUE(MakeThumbnail(root_ / "in.jpg", root_ / "out.jpg", error)) << error;
            RgbImage thumb;
            ASSERT_TRUE(DecodeJpeg(ReadBytes(root_ / "out.jpg"), 100000, thumb, error)) << error;
            EXPECT_EQ(thumb.width, o.swapped ? 128 : 256);
            EXPECT_EQ(thumb.height, o.swapped ? 256 : 128);
            EXPECT_EQ(CornersOf(thumb), o.corners);
        }
    }
    EXPECT_EQ(ExifOrientation(plain), 1);
}

TEST_F(Thumbnails, BrokenOrHostileFilesGiveAReasonAndNoThumbnail) {
    NEED_DECODER();
    std::vector<uint8_t> huge = Jpeg(64, 32);
    // The frame header claims 60000 x 60000 pixels: refused before anything is allocated.
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    std::vector<uint8_t> cut = Jpeg(64, 32);
    cut.resize(20);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"not a picture", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
        {"a JPEG start and nothing else", {0xFF, 0xD8, 0xFF}},
        {"cut in its header", cut},
        {"claims too many pixels", huge},
        {"a PNG named .jpg", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(root_ / "bad.jpg", c.bytes);
        std::string error;
        EXPECT_FALSE(MakeThumbnail(root_ / "bad.jpg", root_ / "thumb.jpg", error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(root_ / "thumb.jpg"));
    }
    std::string error;
    EXPECT_FALSE(MakeThumbnail(root_ / "missing.jpg", root_ / "thumb.jpg", error));
    EXPECT_THAT(error, ::testing::HasSubstr("missing.jpg"));
}

TEST_F(Thumbnails, WorkerMakesOnePerPictureAndReusesTheCacheByContent) {
    NEED_DECODER();
    const fs::path cache = root_ / "thumbs";
    std::vector<fs::path> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(root_ / ("p" + std::to_string(i) + ".jpg"));
        WriteBytes(pictures.back(), Jpeg(64 + i, 48));
    }
    pictures.push_back(root_ / "copy-of-p0.jpg");
    fs::copy_file(pictures[0], pictures.back());
    pictures.push_back(root_ / "garbage.jpg");
    WriteBytes(pictures.back(), {'n', 'o'});
    // One picture's thumbnail is in the cache already (from an earlier import).
    const std::string cachedDigest = DigestFile(pictures[5])->Hex();
    fs::create_directories(cache);
    WriteBytes(cache / (cachedDigest + ".jpg"), {'o', 'l', 'd'});

    ThumbnailMaker maker(cache, 2);
    std::vector<size_t> waiting;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (!maker.TryAdd(i, pictures[i])) waiting.push_back(i);
    for (const size_t i : waiting) maker.Add(i, pictures[i]);
    std::vector<ThumbnailMaker::Result> results = maker.Finish();
    ASSERT_EQ(results.size(), pictures.size());
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.id < b.id; });
    for (size_t i = 0; i + 1 < pictures.size(); ++i) {
        const auto& r = results[i];
        EXPECT_EQ(r.digest, DigestFile(pictures[i])->Hex());
        EXPECT_EQ(r.thumbnail, cache / (r.digest + ".jpg"));
        EXPECT_TRUE(fs::is_regular_file(r.thumbnail)) << r.thumbnail;
    }
    EXPECT_EQ(results[12].thumbnail, results[0].thumbnail);  // same content, one thumbnail
    EXPECT_EQ(ReadBytes(cache / (cachedDigest + ".jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(results.back().thumbnail.empty());
    EXPECT_FALSE(results.back().error.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(cache)) files += e.path().extension() == ".jpg";
    EXPECT_EQ(files, 12u);  // no temporary left behind
}

// A cancelled import does not wait for the pictures not yet begun. The first
// job is a pipe, so the worker is held inside it (the test waits for that
// event itself) while the others are dropped.
TEST_F(Thumbnails, DroppedJobsGiveNoResultAndFinishDoesNotWaitForThem) {
    NEED_DECODER();
    const fs::path pipe = root_ / "held.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<uint8_t> jpeg = Jpeg(64, 48);
    ThumbnailMaker maker(root_ / "thumbs", 200);
    ASSERT_TRUE(maker.TryAdd(0, pipe));
    for (size_t i = 1; i < 200; ++i) {
        const fs::path p = root_ / ("p" + std::to_string(i) + ".jpg");
        WriteBytes(p, jpeg);
        ASSERT_TRUE(maker.TryAdd(i, p));
    }
    const int writer = ::open(pipe.c_str(), O_WRONLY);  // returns once the worker has opened the pipe
    ASSERT_GE(writer, 0);
    maker.Drop();
    ::close(writer);
    const auto results = maker.Finish();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, 0u);
    EXPECT_TRUE(results[0].thumbnail.empty());
    EXPECT_FALSE(fs::exists(root_ / "thumbs") && !fs::is_empty(root_ / "thumbs"));
}

}  // namespace

// A digest the import gives (it read the copy once already) is the cache key
// as it stands: a thumbnail cached under it is used without reading the
// picture, and a new one is made from the picture under that key.
TEST_F(Thumbnails, AGivenDigestIsTheCacheKeyWithoutAnotherRead) {
    NEED_DECODER();
    const fs::path cache = root_ / "thumbs";
    fs::create_directories(cache);
    const std::string cached(32, 'a'), fresh(32, 'b');
    WriteBytes(cache / (cached + ".jpg"), {'o', 'l', 'd'});
    const fs::path picture = root_ / "p.jpg";
    WriteBytes(picture, Jpeg(64, 48));

    ThumbnailMaker maker(cache, 4);
    ASSERT_TRUE(maker.TryAdd(0, root_ / "not-there.jpg", cached));
    ASSERT_TRUE(maker.TryAdd(1, picture, fresh));
    std::vector<ThumbnailMaker::Result> results = maker.Finish();
    ASSERT_EQ(results.size(), 2u);
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(results[0].digest, cached);
    EXPECT_EQ(results[0].thumbnail, cache / (cached + ".jpg"));
    EXPECT_EQ(results[1].digest, fresh);
    EXPECT_EQ(results[1].thumbnail, cache / (fresh + ".jpg"));
    EXPECT_TRUE(fs::is_regular_file(results[1].thumbnail));
}
