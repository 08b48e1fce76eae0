// Thumbnails: their size, the area-averaged reduction, EXIF orientation on
// pictures made here, the decoder's memory bound, EXIF thumbnails, hostile or
// broken files, and the worker's cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "JpegFixtures.h"
#include "fxhost/base/Digest.h"
#include "fxhost/report/Thumbnails.h"

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

// The values are indexes into kColors and follow the order of the quadrants in Quadrants, so the
// three have to change together.
enum Color { Red, Green, Blue, White };
const uint8_t kColors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Four quadrants: red top left, green top right, blue bottom left, white
// bottom right.
RgbImage Quadrants(int w, int h) {
    // The cast comes first so that the whole product is worked out in size_t and not in int.
    RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The lower half adds 2 and the right half adds 1, so the bottom right pixel is 3,
            // White. With an odd size the middle row or column goes to the lower or right part.
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            std::copy(kColors[q], kColors[q] + 3, image.rgb.data() + (static_cast<size_t>(y) * w + x) * 3);
        }
    return image;
}

// The colour nearest to a pixel (JPEG blurs a little).
Color At(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    // The start value is above any possible distance, which is at most 3 * 255 * 255 = 195075, so
    // the first colour is always taken. On a tie the earlier colour stays.
    int best = 0, bestDistance = 1 << 30;
    for (int c = 0; c < 4; ++c) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (p[k] - kColors[c][k]) * (p[k] - kColors[c][k]);
        if (d < bestDistance) best = c, bestDistance = d;
    }
    return static_cast<Color>(best);
}

// The defaulted comparison lets a test check all four corners in one EXPECT_EQ.
struct Corners {
    Color topLeft, topRight, bottomLeft, bottomRight;
    bool operator==(const Corners&) const = default;
};
Corners CornersOf(const RgbImage& i) {
    // A picture has to be at least 6 pixels in each direction for the four points to fall into
    // four different quadrants: at 6 the points are 2 and 3, on either side of the middle.
    const int m = 2;  // away from the edge, where JPEG rings
    return {At(i, m, m), At(i, i.width - 1 - m, m), At(i, m, i.height - 1 - m),
            At(i, i.width - 1 - m, i.height - 1 - m)};
}

// What is expected after turning: swapped tells that width and height change places, and corners
// are the colours of the upright result.
struct Orientation {
    int value;
    bool swapped;
    Corners corners;
};
// Value 6 is a quarter turn clockwise: the bottom left corner, Blue, comes to the top left, and
// Red moves from the top left to the top right. The values 0 and 9 lie outside the range 1 to 8
// and must leave the picture as it is.
const Orientation kOrientations[] = {
    {1, false, {Red, Green, Blue, White}}, {2, false, {Green, Red, White, Blue}}, {3, false, {White, Blue, Green, Red}},
    {4, false, {Blue, White, Red, Green}}, {5, true, {Red, Blue, Green, White}},  {6, true, {Blue, Red, White, Green}},
    {7, true, {White, Green, Blue, Red}},  {8, true, {Green, White, Red, Blue}},  {0, false, {Red, Green, Blue, White}},
    {9, false, {Red, Green, Blue, White}},
};

// A file that cannot be opened gives an empty vector and no error, so callers notice it only by
// what they do with the bytes.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the function returns and may be read at once.
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A JPEG with an EXIF block that holds only an orientation, in either byte order.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation, bool bigEndian) {
    // The two writers keep to the chosen byte order, u32 by ordering its halves and leaving the
    // bytes to u16. The tag 0x0112 becomes 01 12 in big-endian order and 12 01 in the other.
    const auto u16 = [&](std::vector<uint8_t>& v, unsigned x) {
        if (bigEndian)
            v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
        else
            v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    };
    const auto u32 = [&](std::vector<uint8_t>& v, unsigned x) {
        if (bigEndian)
            u16(v, x >> 16), u16(v, x & 0xFFFF);
        else
            u16(v, x & 0xFFFF), u16(v, x >> 16);
    };
    std::vector<uint8_t> tiff;
    if (bigEndian)
        tiff = {'M', 'M'};
    else
        tiff = {'I', 'I'};
    u16(tiff, 42);
    // The offset of the first directory, counted from the byte order mark: it follows directly on
    // the header of 2 + 2 + 4 = 8 bytes.
    u32(tiff, 8);
    u16(tiff, 1);       // one entry
    u16(tiff, 0x0112);  // Orientation
    u16(tiff, 3);       // SHORT
    u32(tiff, 1);
    // A SHORT stands in the first two bytes of the four-byte value field in both byte orders, with
    // the padding after it. Writing it with u32 would put it into the wrong half in the big-endian
    // case.
    u16(tiff, static_cast<unsigned>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);  // no next directory
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length of a JPEG segment counts its own two bytes but not the marker. Here the block has
    // 6 + 26 = 32 bytes, so 34 is written, high byte first whatever the order inside the EXIF
    // block.
    const size_t length = app1.size() + 2;
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), app1.begin(), app1.end());
    // The first two bytes of the given JPEG are left out, as its start marker is already in the
    // new header. The input must therefore hold at least those two bytes.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Gives each test a directory of its own under root_, so files and caches of one test are not met
// by another.
class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be an array that can be written to, because mkdtemp puts the real name in
        // place of the X letters.
        char pattern[] = "/tmp/fxhost-thumbs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::vector<uint8_t> Jpeg(int w, int h) {
        std::vector<uint8_t> jpeg;
        std::string error;
        // EXPECT and not ASSERT, because a fatal check can only stand in a function that returns
        // void. After a failure the caller goes on with whatever is in the vector.
        EXPECT_TRUE(EncodeJpeg(Quadrants(w, h), 90, jpeg, error)) << error;
        return jpeg;
    }
    fs::path root_;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave only the helper and the test would go on. It belongs at the top of a
// test, before any call of Jpeg.
#define NEED_DECODER() \
    if (!ThumbnailsAvailable()) GTEST_SKIP() << "this build has no JPEG decoder (libturbojpeg)"
// Includes the check for the decoder, so a test that needs fixtures names only this one.
#define NEED_FIXTURES() \
    NEED_DECODER();     \
    if (!fxtest::kJpegFixtures) GTEST_SKIP() << "the tests cannot make JPEG files here (libturbojpeg, libexif)"

// The short side is rounded to the nearest pixel, 257 * 256 / 1000 = 65.8 giving 66, but never
// falls to zero: 10000x1 would give 0.03 and gets 1. A size with a side of zero or less gives 0x0.
TEST(ThumbnailSize, LongSideTo256AndNeverEnlarged) {
    struct Case {
        int w, h, tw, th;
    } const cases[] = {
        {4000, 3000, 256, 192}, {3000, 4000, 192, 256}, {256, 256, 256, 256}, {100, 50, 100, 50},
        {10000, 1, 256, 1},     {257, 1000, 66, 256},   {0, 5, 0, 0},         {5, -1, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ThumbnailSize(c.w, c.h, 256), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
}

TEST(Resize, EachPixelIsTheAverageOfItsArea) {
    RgbImage image{4, 2, {}};
    // Each channel tests something else: red has a sharp edge in the middle, green rises by 60 for
    // each column, and blue is the same everywhere and must stay so.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) image.rgb.insert(image.rgb.end(), {uint8_t(x < 2 ? 0 : 200), uint8_t(x * 60), 7});
    const RgbImage half = Resize(image, 2, 1);
    // Each result pixel covers two columns and two rows. Green is (0 + 60) / 2 = 30 on the left
    // and (120 + 180) / 2 = 150 on the right; the red edge falls between the two pixels and is not
    // mixed.
    EXPECT_EQ(half.rgb, (std::vector<uint8_t>{0, 30, 7, 200, 150, 7}));
    const RgbImage one = Resize(half, 1, 1);
    EXPECT_EQ(one.rgb, (std::vector<uint8_t>{100, 90, 7}));
    const RgbImage big = Resize(Quadrants(512, 256), 256, 128);
    EXPECT_EQ(CornersOf(big), (Corners{Red, Green, Blue, White}));
}

TEST(Orient, EveryExifOrientationTurnsThePictureUpright) {
    // The sides differ, so an orientation that should swap width and height and does not is seen
    // in the size as well as in the corners.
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
        // The range allowed for the longer side after decoding. 2048 comes to exactly 256 at 1/8.
        // 300 has to be reduced, but not below 256, so that the later resize never has to enlarge:
        // 7/8 gives 263. 100 is below the target already and stays whole.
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
            // Values outside 1 to 8 are read as 1, the upright position, so a senseless tag does
            // not turn the picture.
            EXPECT_EQ(ExifOrientation(tagged), o.value >= 1 && o.value <= 8 ? o.value : 1);
            WriteBytes(root_ / "in.jpg", tagged);
            std::string error;
            ASSERT_TRUE(MakeThumbnail(root_ / "in.jpg", root_ / "out.jpg", error)) << error;
            RgbImage thumb;
            // The target of 100000 is far above any side here, so the thumbnail is decoded without
            // reduction and the sizes checked next are those stored in the file.
            ASSERT_TRUE(DecodeJpeg(ReadBytes(root_ / "out.jpg"), 100000, thumb, error)) << error;
            // 512x256 comes to 256x128, or to 128x256 when the orientation swaps the sides. The
            // corners then show that the picture was turned just once and in the right direction.
            EXPECT_EQ(thumb.width, o.swapped ? 128 : 256);
            EXPECT_EQ(thumb.height, o.swapped ? 256 : 128);
            EXPECT_EQ(CornersOf(thumb), o.corners);
        }
    }
    // Without an EXIF block the answer is 1 as well, the same as for a tag that is out of range.
    EXPECT_EQ(ExifOrientation(plain), 1);
}

TEST_F(Thumbnails, BrokenOrHostileFilesGiveAReasonAndNoThumbnail) {
    NEED_DECODER();
    std::vector<uint8_t> huge = Jpeg(64, 32);
    // The frame header claims 60000 x 60000 pixels: refused before anything is allocated.
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // After the two marker bytes come two of length and one of precision, so the height
            // starts at i + 5 and the width at i + 7, high byte first. 0xEA60 is 60000.
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    std::vector<uint8_t> cut = Jpeg(64, 32);
    // The first bytes are still those of a JPEG, so the refusal has to come from the headers that
    // are missing.
    cut.resize(20);
    // A few hundred bytes of progressive picture whose header claims 14100 x
    // 14100: decoding it would hold 570 MiB of coefficients.
    const std::vector<uint8_t> hugeProgressive =
        fxtest::WithFrameSize(fxtest::EncodeFixture(Quadrants(16, 16), true), 14100, 14100);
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
        {"progressive, claims more than the decoder may take", hugeProgressive},
    };
    for (const Case& c : cases) {
        if (c.bytes.empty() && std::string(c.what) != "empty") continue;  // no fixture without the encoder
        SCOPED_TRACE(c.what);
        WriteBytes(root_ / "bad.jpg", c.bytes);
        std::string error;
        EXPECT_FALSE(MakeThumbnail(root_ / "bad.jpg", root_ / "thumb.jpg", error));
        // The reason is part of the contract: a refusal with an empty text would count as a
        // failure here too.
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(root_ / "thumb.jpg"));
    }
    std::string error;
    EXPECT_FALSE(MakeThumbnail(root_ / "missing.jpg", root_ / "thumb.jpg", error));
    // For a file that cannot be opened, the message has to name it.
    EXPECT_THAT(error, ::testing::HasSubstr("missing.jpg"));
}

TEST_F(Thumbnails, TheLayoutIsReadAsTheDecoderReadsIt) {
    NEED_FIXTURES();
    const RgbImage picture = Quadrants(64, 48);
    std::vector<uint8_t> filled = fxtest::EncodeFixture(picture, false);
    // The bytes go in directly behind the start marker. A reader that expects a marker at once
    // would stop there; it has to pass over the stray bytes and the run of FF to the marker after
    // them.
    filled.insert(filled.begin() + 2, {'x', 'y', 0xFF, 0xFF});  // stray bytes and fill before a marker
    // A frame of three components whose first scan holds only one.
    const std::vector<uint8_t> oneOfThree = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8,    0, 32, 0, 48, 3, 1, 0x11, 0, 2,
                                             0x11, 0,    3,    0x11, 0, 0xFF, 0xDA, 0, 8,  1, 1,  0, 0, 63,   0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int width, height, sampling;  // the first component's, across and down
        // The two are not the same: a baseline picture whose components come in separate scans
        // must also be held whole until the last scan, though it is not progressive.
        bool progressive, wholeImage;
    } const cases[] = {
        {"baseline 4:2:0", fxtest::EncodeFixture(picture, false), 64, 48, 2, false, false},
        {"baseline 4:4:4", fxtest::EncodeFixture(picture, false, false), 64, 48, 1, false, false},
        {"progressive", fxtest::EncodeFixture(picture, true), 64, 48, 2, true, true},
        {"stray bytes before a marker", filled, 64, 48, 2, false, false},
        {"a first scan without every component", oneOfThree, 48, 32, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JpegLayout layout;
        std::string error;
        // Fatal, because after a failed read the fields compared below would say nothing.
        ASSERT_TRUE(ReadJpegLayout(c.bytes, layout, error)) << error;
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.components, 3);
        EXPECT_EQ(layout.hSampling[0], c.sampling);
        EXPECT_EQ(layout.vSampling[0], c.sampling);
        EXPECT_EQ(layout.progressive, c.progressive);
        EXPECT_EQ(layout.wholeImage, c.wholeImage);
    }
    // The decoder would refuse these: so does the layout, before any decoding.
    std::vector<uint8_t> twoFrames = oneOfThree;
    // The frame segment takes bytes 2 to 20, two for the marker and the 17 its length gives. The
    // same 19 bytes are put in once more right behind it, before the scan.
    twoFrames.insert(twoFrames.begin() + 21, oneOfThree.begin() + 2, oneOfThree.begin() + 21);
    std::vector<uint8_t> noWidth = oneOfThree;
    // These two bytes hold the width, 48 in the unchanged header; zero is refused.
    noWidth[9] = noWidth[10] = 0;
    const std::vector<uint8_t> scanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
    // The last of the four is cut after 15 bytes, inside the frame segment that runs to byte 20,
    // so the reader must notice the end of the data before the end its length promises.
    for (const auto& bad :
         {twoFrames, noWidth, scanFirst, std::vector<uint8_t>(oneOfThree.begin(), oneOfThree.begin() + 15)}) {
        JpegLayout layout;
        std::string error;
        EXPECT_FALSE(ReadJpegLayout(bad, layout, error));
        EXPECT_FALSE(error.empty());
    }
}

// Builds the header values directly, so a plan can be tested for sizes that no test would want to
// encode.
JpegLayout Layout(int width, int height, bool progressive, bool subsampled) {
    JpegLayout l;
    l.width = width;
    l.height = height;
    l.components = 3;
    // With subsampled the first component has twice the samples of the others in both directions,
    // which is 4:2:0; without it all three are alike, 4:4:4.
    for (int c = 0; c < 3; ++c) l.hSampling[c] = l.vSampling[c] = c == 0 && subsampled ? 2 : 1;
    l.progressive = l.wholeImage = progressive;
    return l;
}

// What the decoding of a picture takes, from its header alone: a baseline
// picture is read a few rows at a time at its reduced scale, a progressive
// one holds every coefficient at full size, two bytes each.
TEST_F(Thumbnails, APictureIsDecodedOnlyWhenItsDecoderStaysWithinTheBound) {
    NEED_DECODER();
    struct Case {
        const char* what;
        JpegLayout layout;
        int width, height;  // as decoded
        // At 4:2:0 there are 1.5 samples for each pixel, so 3 bytes of coefficients, and at 4:4:4
        // three samples and 6 bytes. 4000x3000 thus needs 36 or 72 million bytes beside its
        // pixels, and kMaxDecodeBytes has to fall between the two plans. The reduced sides round
        // up: 14100 / 8 = 1762.5 gives 1763.
        uint64_t atLeast;   // the bytes held at the least: the pixels, and a progressive picture's coefficients
        bool within;
    } const cases[] = {
        {"a 12 MP baseline photo, at 1/8", Layout(4000, 3000, false, true), 500, 375, 500 * 375 * 3, true},
        {"a huge baseline header, at 1/8", Layout(14100, 14100, false, true), 1763, 1763, 1763 * 1763 * 3, true},
        {"a huge progressive header", Layout(14100, 14100, true, true), 1763, 1763,
         uint64_t{14100} * 14100 * 3 + 1763 * 1763 * 3, false},
        {"a 12 MP progressive 4:2:0 photo", Layout(4000, 3000, true, true), 500, 375, 4000 * 3000 * 3 + 500 * 375 * 3,
         true},
        {"a 12 MP progressive 4:4:4 photo", Layout(4000, 3000, true, false), 500, 375, 4000 * 3000 * 6 + 500 * 375 * 3,
         false},
        {"a small progressive picture, whole", Layout(200, 100, true, false), 200, 100, 200 * 100 * 6 + 200 * 100 * 3,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodePlan plan = PlanDecode(c.layout, kThumbnailLongSide);
        // The reduced size is planned the same way for a progressive picture; only the
        // coefficients stay at full size, so reducing does not bring their memory down.
        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.height, c.height);
        EXPECT_GE(plan.bytes, c.atLeast);
        // The 4 MiB leave room for working buffers, and still catch a plan that counts the
        // coefficients twice for the large pictures.
        EXPECT_LT(plan.bytes, c.atLeast + (uint64_t{4} << 20));  // little more than that
        EXPECT_EQ(plan.bytes <= kMaxDecodeBytes, c.within) << plan.bytes;
    }
}

TEST_F(Thumbnails, AProgressivePictureGetsAThumbnailWithinTheBoundAndIsRefusedBeyondIt) {
    NEED_FIXTURES();
    WriteBytes(root_ / "small.jpg", fxtest::EncodeFixture(Quadrants(512, 256), true));
    std::string error;
    // A progressive picture is not refused for its kind: this one needs little memory and has to
    // come out like a baseline one.
    ASSERT_TRUE(MakeThumbnail(root_ / "small.jpg", root_ / "small-thumb.jpg", error)) << error;
    RgbImage thumb;
    ASSERT_TRUE(DecodeJpeg(ReadBytes(root_ / "small-thumb.jpg"), 100000, thumb, error)) << error;
    EXPECT_EQ(std::pair(thumb.width, thumb.height), std::pair(256, 128));
    EXPECT_EQ(CornersOf(thumb), (Corners{Red, Green, Blue, White}));

    const std::vector<uint8_t> huge =
        fxtest::WithFrameSize(fxtest::EncodeFixture(Quadrants(16, 16), true), 14100, 14100);
    // The file itself is tiny, so the refusal below can come only from the size its header claims
    // and not from the length of the data.
    ASSERT_LT(huge.size(), 2000u);
    WriteBytes(root_ / "huge.jpg", huge);
    // The same string served the calls above; emptied, it can hold only the message of this one.
    error.clear();
    EXPECT_FALSE(MakeThumbnail(root_ / "huge.jpg", root_ / "huge-thumb.jpg", error));
    EXPECT_THAT(error, ::testing::HasSubstr("too large for a thumbnail (14100x14100 progressive"));
    EXPECT_FALSE(fs::exists(root_ / "huge-thumb.jpg"));
}

// A camera's own thumbnail, when it is good enough, spares the decoding of
// the picture, and stands in for a picture too large to decode.
TEST_F(Thumbnails, AnEmbeddedThumbnailOfThePicturesShapeAndAtLeast160PixelsIsUsed) {
    NEED_FIXTURES();
    const std::vector<uint8_t> picture = fxtest::EncodeFixture(Quadrants(1024, 768), false);
    // 14100x10575 has the 4:3 shape of the 160x120 thumbnail. With a square size the thumbnail
    // would be turned down for its shape and the case would test something else.
    const std::vector<uint8_t> huge =
        fxtest::WithFrameSize(fxtest::EncodeFixture(Quadrants(16, 16), true), 14100, 10575);
    // The embedded thumbnails are upside down, to be told from the picture.
    const auto own = [](int w, int h) { return fxtest::EncodeFixture(Orient(Quadrants(w, h), 3), false); };
    // The second set is the first after a half turn, so the corners alone tell which of the two
    // sources a thumbnail was made from.
    const Corners fromPicture{Red, Green, Blue, White}, fromThumbnail{White, Blue, Green, Red};
    struct Case {
        const char* what;
        // Only a reference, so the two large pictures are not copied for each case; both are
        // locals declared above and outlive the table.
        const std::vector<uint8_t>& picture;
        std::vector<uint8_t> embedded;
        int orientation;
        // False only where both ways are closed: the embedded thumbnail is too small and the
        // picture itself too large to decode.
        bool made;
        int width, height;
        // In the case with orientation 6 the embedded thumbnail, already upside down, gets a
        // quarter turn clockwise as well: its bottom left, Green, comes to the top left, and
        // 160x120 becomes 120x160. The case of 160x90 fails on shape, since 160 pixels of a 4:3
        // picture need a height of 120.
        Corners corners;
    } const cases[] = {
        {"160 px, as it is", picture, own(160, 120), 0, true, 160, 120, fromThumbnail},
        {"larger, brought to 256 px", picture, own(320, 240), 0, true, 256, 192, fromThumbnail},
        {"turned upright as the picture is", picture, own(160, 120), 6, true, 120, 160, {Green, White, Red, Blue}},
        {"too small: the picture is decoded", picture, own(120, 90), 0, true, 256, 192, fromPicture},
        {"with bars (another shape): the picture is decoded", picture, own(160, 90), 0, true, 256, 192, fromPicture},
        {"not a JPEG: the picture is decoded", picture, {'n', 'o', 'p', 'e'}, 0, true, 256, 192, fromPicture},
        {"for a picture too large to decode", huge, own(160, 120), 0, true, 160, 120, fromThumbnail},
        {"too small for a picture too large to decode", huge, own(120, 90), 0, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = fxtest::WithExifThumbnail(c.picture, c.embedded, c.orientation);
        // The bytes come back as they were embedded, even the four that are no JPEG. Whether they
        // can be used is decided later, in MakeThumbnail.
        EXPECT_EQ(ExifThumbnail(file), c.embedded);
        WriteBytes(root_ / "in.jpg", file);
        // The output of the case before has to go, or the check that a refused picture leaves no
        // file would find the old one.
        fs::remove(root_ / "out.jpg");
        std::string error;
        ASSERT_EQ(MakeThumbnail(root_ / "in.jpg", root_ / "out.jpg", error), c.made) << error;
        if (!c.made) {
            EXPECT_FALSE(fs::exists(root_ / "out.jpg"));
            continue;
        }
        RgbImage thumb;
        ASSERT_TRUE(DecodeJpeg(ReadBytes(root_ / "out.jpg"), 100000, thumb, error)) << error;
        EXPECT_EQ(std::pair(thumb.width, thumb.height), std::pair(c.width, c.height));
        EXPECT_EQ(CornersOf(thumb), c.corners);
    }
}

TEST_F(Thumbnails, WorkerMakesOnePerPictureAndReusesTheCacheByContent) {
    NEED_DECODER();
    const fs::path cache = root_ / "thumbs";
    std::vector<fs::path> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(root_ / ("p" + std::to_string(i) + ".jpg"));
        // The width differs in each picture, so the twelve have different contents and twelve
        // different digests.
        WriteBytes(pictures.back(), Jpeg(64 + i, 48));
    }
    pictures.push_back(root_ / "copy-of-p0.jpg");
    // A second path with the content of the first picture, at index 12; the garbage after it is
    // the last, at index 13.
    fs::copy_file(pictures[0], pictures.back());
    pictures.push_back(root_ / "garbage.jpg");
    WriteBytes(pictures.back(), {'n', 'o'});
    // One picture's thumbnail is in the cache already (from an earlier import).
    const std::string cachedDigest = DigestFile(pictures[5])->Hex();
    fs::create_directories(cache);
    // These bytes are no JPEG, so finding them unchanged at the end proves that the worker used
    // the entry and did not make it anew.
    WriteBytes(cache / (cachedDigest + ".jpg"), {'o', 'l', 'd'});

    ThumbnailMaker maker(cache, 2);
    std::vector<size_t> waiting;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (!maker.TryAdd(i, pictures[i])) waiting.push_back(i);
    for (const size_t i : waiting) maker.Add(i, pictures[i]);
    std::vector<ThumbnailMaker::Result> results = maker.Finish();
    ASSERT_EQ(results.size(), pictures.size());
    // The results are put in order by id before they are compared, so the test does not depend on
    // the order in which the worker finished them.
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.id < b.id; });
    // Stops before the last entry, the garbage, which has no thumbnail and is checked on its own
    // below.
    for (size_t i = 0; i + 1 < pictures.size(); ++i) {
        const auto& r = results[i];
        EXPECT_EQ(r.digest, DigestFile(pictures[i])->Hex());
        EXPECT_EQ(r.thumbnail, cache / (r.digest + ".jpg"));
        EXPECT_TRUE(fs::is_regular_file(r.thumbnail)) << r.thumbnail;
    }
    EXPECT_EQ(results[12].thumbnail, results[0].thumbnail);  // same content, one thumbnail
    EXPECT_EQ(ReadBytes(cache / (cachedDigest + ".jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // A picture that fails still gives a result, with an empty path and a reason, so one bad file
    // does not hide the others.
    EXPECT_TRUE(results.back().thumbnail.empty());
    EXPECT_FALSE(results.back().error.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(cache)) files += e.path().extension() == ".jpg";
    // Twelve pictures with contents of their own, one of them served by the old entry; the copy
    // shares a file with the first and the garbage leaves none.
    EXPECT_EQ(files, 12u);  // no temporary left behind
}

// The first bytes a read for the digest met tell, as the decoder's own first
// check does, which copies cannot be a picture it decodes: whatever the name,
// a JPEG may be one and the rest cannot; bytes not known may always be.
TEST_F(Thumbnails, TheFirstBytesTellWhatCannotBeAPictureAsTheDecoderWould) {
    NEED_DECODER();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool may;
    } const cases[] = {
        {"a JPEG", Jpeg(64, 48), true},
        {"a JPEG's start of four bytes", {0xFF, 0xD8, 0xFF, 0xE0}, true},
        {"a JPEG's start of three bytes", {0xFF, 0xD8, 0xFF}, false},
        {"empty", {}, false},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, false},
        {"random bytes", {0x17, 0xD8, 0xFF, 0xE0, 0x42, 0x99, 0x01, 0x02, 0x03}, false},
        {"FF and not D8", {0xFF, 0xD9, 0xFF, 0xE0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root_ / "picture.png";  // the name says nothing
        WriteBytes(file, c.bytes);
        FileHead head;
        // The digest and the first bytes come out of one read, so knowing the head costs no second
        // opening of the file.
        ASSERT_TRUE(DigestFile(file, nullptr, &head));
        EXPECT_EQ(MayBePicture(head), c.may);
        std::string error;
        const bool made = MakeThumbnail(file, root_ / "thumb.jpg", error);
        // Only this direction is checked. A head that may be a picture promises nothing: the
        // four-byte start passes MayBePicture and still holds no picture to decode.
        if (!c.may) EXPECT_FALSE(made);  // a skip never costs a thumbnail
        if (std::string(c.what) == "a JPEG") EXPECT_TRUE(made) << error;
    }
    // A head that was never filled in must count as a possible picture, or callers that have no
    // first bytes would lose their thumbnails.
    EXPECT_TRUE(MayBePicture(FileHead{}));
}

// A job whose first bytes cannot be a picture is not opened: here the file
// on disk is a JPEG the worker would decode, and it gets no thumbnail; the
// same JPEG with its own first bytes, or none given, gets one.
TEST_F(Thumbnails, TheWorkerDoesNotOpenAJobWhoseFirstBytesCannotBeAPicture) {
    NEED_DECODER();
    const fs::path picture = root_ / "p.png";
    WriteBytes(picture, Jpeg(64, 48));
    FileHead own, png;
    ASSERT_TRUE(DigestFile(picture, nullptr, &own));
    // Without this flag the bytes would count as not known and the job would be opened like any
    // other.
    png.known = true;
    png.size = 8;
    png.bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ThumbnailMaker maker(root_ / "thumbs", 4);
    // The three jobs name the same file but carry different made-up digests. With a shared digest,
    // the thumbnail made for one could be found in the cache by another and hide whether that job
    // was skipped.
    ASSERT_TRUE(maker.TryAdd(0, picture, std::string(32, 'a'), ThumbnailSource::Picture, png));
    ASSERT_TRUE(maker.TryAdd(1, picture, std::string(32, 'b'), ThumbnailSource::Picture, own));
    ASSERT_TRUE(maker.TryAdd(2, picture, std::string(32, 'c')));
    std::vector<ThumbnailMaker::Result> results = maker.Finish();
    ASSERT_EQ(results.size(), 3u);
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_TRUE(results[0].thumbnail.empty());
    // A skipped job still gives a result, with the digest it came with, so the caller can match it
    // to its picture.
    EXPECT_EQ(results[0].digest, std::string(32, 'a'));
    EXPECT_FALSE(fs::exists(root_ / "thumbs" / (std::string(32, 'a') + ".jpg")));
    EXPECT_FALSE(results[1].thumbnail.empty());
    EXPECT_FALSE(results[2].thumbnail.empty());
}

// A cancelled import does not wait for the pictures not yet begun. The first
// job is a pipe, so the worker is held inside it (the test waits for that
// event itself) while the others are dropped.
TEST_F(Thumbnails, DroppedJobsGiveNoResultAndFinishDoesNotWaitForThem) {
    NEED_DECODER();
    const fs::path pipe = root_ / "held.jpg";
    // Opening a pipe for reading waits until someone opens it for writing, which holds the worker
    // in the first job for as long as the test needs.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<uint8_t> jpeg = Jpeg(64, 48);
    // The number is as large as the count of jobs, so TryAdd can take all of them while the worker
    // is held and takes none away.
    ThumbnailMaker maker(root_ / "thumbs", 200);
    ASSERT_TRUE(maker.TryAdd(0, pipe));
    for (size_t i = 1; i < 200; ++i) {
        const fs::path p = root_ / ("p" + std::to_string(i) + ".jpg");
        WriteBytes(p, jpeg);
        ASSERT_TRUE(maker.TryAdd(i, p));
    }
    const int writer = ::open(pipe.c_str(), O_WRONLY);  // returns once the worker has opened the pipe
    ASSERT_GE(writer, 0);
    // This has to come before the close: as long as the writing end is open the worker waits for
    // data and cannot begin a second job. After the close it reads an empty file, fails on it and
    // finds nothing left to do.
    maker.Drop();
    ::close(writer);
    const auto results = maker.Finish();
    // Only the job already begun is reported; the 199 dropped ones are absent and do not appear as
    // failures.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, 0u);
    EXPECT_TRUE(results[0].thumbnail.empty());
    // Passes when the cache directory was never made as well as when it is there and empty.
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
    // Neither string is the digest of any file here, so a worker that worked out the digest itself
    // would show up by a different key.
    const std::string cached(32, 'a'), fresh(32, 'b');
    WriteBytes(cache / (cached + ".jpg"), {'o', 'l', 'd'});
    const fs::path picture = root_ / "p.jpg";
    WriteBytes(picture, Jpeg(64, 48));

    ThumbnailMaker maker(cache, 4);
    // The picture does not exist, so any attempt to read it would fail; a result with a thumbnail
    // can only come from the cache entry.
    ASSERT_TRUE(maker.TryAdd(0, root_ / "not-there.jpg", cached));
    ASSERT_TRUE(maker.TryAdd(1, picture, fresh));
    std::vector<ThumbnailMaker::Result> results = maker.Finish();
    ASSERT_EQ(results.size(), 2u);
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(results[0].digest, cached);
    EXPECT_EQ(results[0].thumbnail, cache / (cached + ".jpg"));
    // The key given is kept although it does not match the content, and it names the new file in
    // the cache as well.
    EXPECT_EQ(results[1].digest, fresh);
    EXPECT_EQ(results[1].thumbnail, cache / (fresh + ".jpg"));
    EXPECT_TRUE(fs::is_regular_file(results[1].thumbnail));
}
