// Video poster frames: the frame a tenth of the way in, turned as the clip is
// shown, made by the worker; hostile or broken clips give a reason and no
// poster, within the bounds, and a deadline that has passed stops the work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "JpegFixtures.h"
#include "VideoFixtures.h"
#include "fxhost/report/Thumbnails.h"
#include "fxhost/report/VideoPoster.h"

namespace fs = std::filesystem;
using namespace fxhost;
using ::testing::HasSubstr;

namespace {

constexpr uint8_t kRed[3] = {230, 20, 20}, kBlue[3] = {20, 20, 230}, kBlack[3] = {0, 0, 0};

// Top half `top`, bottom half `bottom`, as a JPEG frame.
std::vector<uint8_t> Frame(int w, int h, const uint8_t* top, const uint8_t* bottom) {
    RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(y < h / 2 ? top : bottom, 3, image.rgb.data() + (static_cast<size_t>(y) * w + x) * 3);
    return fxtest::EncodeFixture(image, false, false);
}

bool Near(const RgbImage& i, int x, int y, const uint8_t* c) {
    const uint8_t* p = i.rgb.data() + (static_cast<size_t>(y) * i.width + x) * 3;
    for (int k = 0; k < 3; ++k)
        if (std::abs(p[k] - c[k]) > 40) return false;
    return true;
}

fxtest::ClipSpec Clip(int frames, int w = 96, int h = 72) {
    fxtest::ClipSpec c;
    c.width = w;
    c.height = h;
    for (int i = 0; i < frames; ++i) c.frames.push_back(Frame(w, h, kRed, kBlue));
    return c;
}

class VideoPoster : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VideoPostersAvailable() || !fxtest::kJpegFixtures) GTEST_SKIP() << "this build makes no video posters";
        root_ = fs::temp_directory_path() / ("fxhost-poster-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(root_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return root_ / name;
    }
    fs::path root_;
};

// Large frames are brought to the thumbnail's size; a turned clip's poster
// stands as it is shown; a black first frame is passed over.
TEST_F(VideoPoster, TheFrameATenthInAsTheClipIsShown) {
    fxtest::ClipSpec turned = Clip(3);
    turned.quarterTurn = true;
    fxtest::ClipSpec fadeIn = Clip(10);
    fadeIn.frames[0] = Frame(96, 72, kBlack, kBlack);
    struct Case {
        const char* what;
        fxtest::ClipSpec clip;
        int width, height;
        // Where red is: the top half, or (turned) the right half.
        bool redOnTheRight;
    } const cases[] = {
        {"small, kept at its size", Clip(3), 96, 72, false},
        {"larger, brought to 256 on its long side", Clip(2, 640, 480), 256, 192, false},
        {"a quarter turn", turned, 72, 96, true},
        {"black first frame", fadeIn, 96, 72, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RgbImage poster;
        std::string error;
        ASSERT_TRUE(
            DecodePosterFrame(Write("clip.mp4", fxtest::Mp4Clip(c.clip)), kThumbnailLongSide, {}, poster, error))
            << error;
        ASSERT_EQ(std::pair(poster.width, poster.height), std::pair(c.width, c.height));
        const int w = poster.width, h = poster.height;
        if (c.redOnTheRight) {
            EXPECT_TRUE(Near(poster, w - 3, h / 2, kRed) && Near(poster, 2, h / 2, kBlue));
        } else {
            EXPECT_TRUE(Near(poster, w / 2, 2, kRed) && Near(poster, w / 2, h - 3, kBlue));
        }
    }
}

TEST_F(VideoPoster, HostileOrBrokenClipsGiveAReasonAndNoPoster) {
    fxtest::ClipSpec claimsHuge = Clip(3);  // the container and the frames alike
    claimsHuge.width = claimsHuge.height = 30000;
    for (auto& f : claimsHuge.frames) f = fxtest::WithFrameSize(f, 30000, 30000);
    fxtest::ClipSpec framesHuge = Clip(3);  // the container says 96x72, each frame 14100x14100
    for (auto& f : framesHuge.frames) f = fxtest::WithFrameSize(f, 14100, 14100);
    fxtest::ClipSpec manySamples = Clip(3);
    manySamples.claimedSamples = 100000000;
    fxtest::ClipSpec hugeSample = Clip(3);
    hugeSample.claimedSampleSize = 1u << 30;
    const std::vector<uint8_t> good = fxtest::Mp4Clip(Clip(3));
    const std::vector<uint8_t> cutInHeader(good.begin(), good.begin() + 120);
    size_t frameBytes = 0;
    for (const auto& f : Clip(3).frames) frameBytes += f.size();
    const std::vector<uint8_t> noFrames(good.begin(), good.end() - static_cast<ptrdiff_t>(frameBytes));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } const cases[] = {
        {"claims frames of 30000x30000", fxtest::Mp4Clip(claimsHuge), "too large for a poster (30000x30000"},
        {"frames larger than it claims", fxtest::Mp4Clip(framesHuge), "no frame of the video could be decoded"},
        {"claims a hundred million samples", fxtest::Mp4Clip(manySamples), ""},
        {"claims samples of a GiB", fxtest::Mp4Clip(hugeSample), ""},
        {"cut in its header", cutInHeader, "video"},
        {"cut where its frames begin", noFrames, ""},
        {"not a video", {'h', 'e', 'l', 'l', 'o'}, "not a video"},
        {"empty", {}, "not a video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        fs::remove(root_ / "poster.jpg");
        const fs::path clip = Write("bad.mp4", c.bytes);
        EXPECT_FALSE(MakeVideoPoster(clip, root_ / "poster.jpg", {}, error));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(root_ / "poster.jpg"));
    }
}

// The deadline is an input: one that has passed stops the work wherever it
// is, and a read budget smaller than the clip's header ends the reading.
TEST_F(VideoPoster, ThePassedDeadlineAndTheReadBudgetStopTheWork) {
    const fs::path clip = Write("clip.mp4", fxtest::Mp4Clip(Clip(3)));
    VideoBounds late;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    VideoBounds little;
    little.readBytes = 64;
    RgbImage poster;
    std::string error;
    EXPECT_FALSE(DecodePosterFrame(clip, kThumbnailLongSide, late, poster, error));
    EXPECT_THAT(error, HasSubstr("took too long"));
    error.clear();
    EXPECT_FALSE(DecodePosterFrame(clip, kThumbnailLongSide, little, poster, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_TRUE(DecodePosterFrame(clip, kThumbnailLongSide, {}, poster, error)) << error;
}

// The worker makes a poster of a video it is given as one, cached under the
// clip's digest as a picture's thumbnail is.
TEST_F(VideoPoster, TheWorkerMakesAPosterOfAVideo) {
    const fs::path clip = Write("clip.mp4", fxtest::Mp4Clip(Clip(3)));
    const fs::path bad = Write("bad.mp4", {'n', 'o'});
    std::vector<ThumbnailMaker::Result> results;
    {
        ThumbnailMaker maker(root_ / "cache");
        maker.Add(1, clip, {}, ThumbnailSource::Video);
        maker.Add(2, bad, {}, ThumbnailSource::Video);
        results = maker.Finish();
    }
    ASSERT_EQ(results.size(), 2u);
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_FALSE(results[0].thumbnail.empty()) << results[0].error;
    EXPECT_EQ(results[0].thumbnail, root_ / "cache" / (results[0].digest + ".jpg"));
    EXPECT_TRUE(results[1].thumbnail.empty());
    EXPECT_THAT(results[1].error, HasSubstr("not a video"));
}

}  // namespace

// The first bytes that may begin a video: each container's and stream's
// start may, text, a JPEG and random bytes cannot; bytes not known may.
TEST(VideoBytes, TheFirstBytesTellWhatCannotBeAVideo) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool may;
    } const cases[] = {
        {"an MP4 (ftyp)", {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, true},
        {"a QuickTime movie (moov first)", {0, 0, 0, 0x6C, 'm', 'o', 'o', 'v'}, true},
        {"a QuickTime movie (wide first)", {0, 0, 0, 8, 'w', 'i', 'd', 'e'}, true},
        {"an AVI", {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V', 'I', ' '}, true},
        {"a Matroska or WebM", {0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81}, true},
        {"an ASF (WMV)", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, true},
        {"an FLV", {'F', 'L', 'V', 1, 5, 0, 0, 0, 9}, true},
        {"an Ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0}, true},
        {"an MPEG transport stream", {0x47, 0x40, 0x00, 0x10, 0, 0, 0xB0, 0x0D}, true},
        {"an M2TS (a time first)", {0x1B, 0x2C, 0x3D, 0x4E, 0x47, 0x40, 0, 0x10}, true},
        {"an MPEG program stream", {0, 0, 1, 0xBA, 0x44, 0, 4, 0}, true},
        {"an H.264 stream", {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E}, true},
        {"random bytes", {0x17, 0xD8, 0xFF, 0xE0, 0x42, 0x99, 0x01, 0x02, 0x03}, false},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'}, false},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, false},
        {"shorter than a header", {'R', 'I', 'F', 'F'}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHead head;
        head.known = true;
        head.size = static_cast<uint8_t>(std::min<size_t>(c.bytes.size(), head.bytes.size()));
        std::copy_n(c.bytes.begin(), head.size, head.bytes.begin());
        EXPECT_EQ(MayBeVideo(head), c.may);
    }
    EXPECT_TRUE(MayBeVideo(FileHead{}));
}
