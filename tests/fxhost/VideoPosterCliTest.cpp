// Videos on the import page, through the real fxhost against the simulator:
// a clip gets its poster frame, hostile and cut clips are copied and get
// their typed tiles, and fxhost's peak memory stays that of an import of the
// good clip alone.
#include <sys/resource.h>

#include <map>

#include "FxhostFixture.h"
#include "JpegFixtures.h"
#include "VideoFixtures.h"
#include "fxhost/report/VideoPoster.h"

namespace fxtest {
namespace {

class VideoPosterCli : public Fxhost {
protected:
    // The page's JSON and HTML of the one import into `dest`.
    void Report(const fs::path& dest, json& j, std::string& page) const {
        std::error_code ec;
        for (fs::directory_iterator d(dest / ".fxhost" / "reports", ec), end; !ec && d != end; d.increment(ec))
            if (d->path().extension() == ".json") {
                j = json::parse(ReadFile(d->path()));
                fs::path html = d->path();
                page = ReadFile(html.replace_extension(".html"));
            }
    }
    long PeakOfImport(const std::string& serial, const fs::path& dest) {
        const pid_t pid = Start({"import", "--device", serial, dest.string()});
        int status = 0;
        rusage usage{};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        running_.erase(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ReadFile(root_ / "err");
        return usage.ru_maxrss;
    }
};

// Progressive frames: a decoder that took one of 14100 x 14100 would hold
// all its coefficients, hundreds of MiB.
ClipSpec Clip(int w, int h, bool progressive = false) {
    ClipSpec c;
    c.width = w;
    c.height = h;
    fxhost::RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 120)};
    for (int i = 0; i < 3; ++i) c.frames.push_back(EncodeFixture(image, progressive));
    return c;
}

void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

TEST_F(VideoPosterCli, AClipGetsItsPosterAndHostileClipsTheirTypedTilesWithinTheBound) {
    if (!fxhost::VideoPostersAvailable() || !kJpegFixtures) GTEST_SKIP() << "this build makes no video posters";
    const fs::path phone = MakePhone("clips", "CLIPS-1");
    Write(phone / "C/DCIM/good.mp4", Mp4Clip(Clip(320, 240)));
    const long plain = PeakOfImport("CLIPS-1", root_ / "plain-dest");
    ForgetHistory();

    ClipSpec huge = Clip(16, 16, true);  // the header and the frames claim 14100 x 14100
    huge.width = huge.height = 14100;
    for (auto& f : huge.frames) f = WithFrameSize(f, 14100, 14100);
    ClipSpec bigFrames = Clip(16, 16, true);  // a header of 16 x 16 over frames of 14100 x 14100
    for (auto& f : bigFrames.frames) f = WithFrameSize(f, 14100, 14100);
    ClipSpec manySamples = Clip(16, 16);
    manySamples.claimedSamples = 200000000;
    const std::vector<uint8_t> good = Mp4Clip(Clip(320, 240));
    Write(phone / "C/DCIM/huge.mp4", Mp4Clip(huge));
    Write(phone / "C/DCIM/big-frames.mp4", Mp4Clip(bigFrames));
    Write(phone / "C/DCIM/many-samples.mp4", Mp4Clip(manySamples));
    Write(phone / "C/DCIM/cut.mp4", std::vector<uint8_t>(good.begin(), good.begin() + 200));
    Write(phone / "C/DCIM/not-a-video.mp4", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'});
    const long hostile = PeakOfImport("CLIPS-1", dest_);
    // The decoder may take 64 MiB, the reading 32; one 14100 x 14100 frame would hold 570 MiB.
    EXPECT_LT(hostile, plain + (96L << 10)) << "KiB at the peak, " << plain << " KiB importing the good clip alone";

    json j;
    std::string page;
    Report(dest_, j, page);
    ASSERT_TRUE(j.contains("files")) << "no report in " << dest_;
    std::map<std::string, bool> posters;
    for (const json& f : j["files"]) {
        EXPECT_EQ(f["status"], "copied") << f["phonePath"];
        posters[f["phonePath"]] = f.contains("thumbnail");
    }
    EXPECT_EQ(posters, (std::map<std::string, bool>{{"C:\\DCIM\\good.mp4", true},
                                                    {"C:\\DCIM\\huge.mp4", false},
                                                    {"C:\\DCIM\\big-frames.mp4", false},
                                                    {"C:\\DCIM\\many-samples.mp4", false},
                                                    {"C:\\DCIM\\cut.mp4", false},
                                                    {"C:\\DCIM\\not-a-video.mp4", false}}));
    for (const auto& [phonePath, poster] : posters) {
        const size_t tile = page.find("data-phone-path=\"" + phonePath + "\"");
        ASSERT_NE(tile, std::string::npos) << phonePath;
        const std::string markup = page.substr(tile, page.find("</a>", tile) - tile);
        EXPECT_THAT(markup, HasSubstr(poster ? "class=\"thumb\"" : "class=\"glyph\"")) << phonePath;
    }
    // Only whole posters in the cache: none under a temporary name, each a JPEG.
    for (const auto& [rel, data] : Tree(dest_ / ".fxhost" / "thumbs")) {
        EXPECT_FALSE(IsPartial(rel)) << rel;
        EXPECT_TRUE(data.size() > 4 && data.compare(0, 2, "\xFF\xD8") == 0 &&
                    data.compare(data.size() - 2, 2, "\xFF\xD9") == 0)
            << rel;
    }
}

}  // namespace
}  // namespace fxtest
