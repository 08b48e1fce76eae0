// The import page of a run that is killed: it never leaves a report that
// looks whole, and the spills it kept on disk are removed by the next run,
// whose report is whole. Pictures too large to decode get typed tiles.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "FxhostFixture.h"
#include "JpegFixtures.h"
#include "fxhost/report/Thumbnails.h"

namespace fxtest {
namespace {

class ReportCli : public Fxhost {
protected:
    fs::path Reports() const { return dest_ / ".fxhost" / "reports"; }

    // The names in DEST/.fxhost/reports, sorted into reports and the rest.
    void ReportFiles(std::vector<std::string>& reports, std::vector<std::string>& others) const {
        reports.clear();
        others.clear();
        std::error_code ec;
        for (fs::directory_iterator d(Reports(), ec), end; !ec && d != end; d.increment(ec)) {
            const fs::path p = d->path();
            (p.extension() == ".html" || p.extension() == ".json" ? reports : others).push_back(p.filename().string());
        }
    }

    // The page an import's summary line names, or empty.
    static fs::path PageOf(const std::string& out) {
        const std::string mark = "; report: ";
        const size_t at = out.rfind(mark);
        if (at == std::string::npos) return {};
        return out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    }
    static json JsonOf(const fs::path& page) {
        return json::parse(ReadFile(fs::path(page).replace_extension(".json")));
    }
    static size_t WithStatus(const json& report, const std::string& status) {
        size_t n = 0;
        for (const json& f : report["files"]) n += f["status"] == status;
        return n;
    }
};

TEST_F(ReportCli, AKilledRunLeavesNoReportThatLooksWholeAndTheNextRemovesItsSpills) {
    const int kFiles = 40, kHoldAt = 30;
    const fs::path phone = MakePhone("many", "MANY-1");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(phone / "C" / "DCIM" / ("IMG_" + std::to_string(i) + ".jpg"), "picture " + std::to_string(i));

    // Held before a copy it cannot pass, so that the kill comes mid-import.
    const pid_t pid =
        Start({"import", "--device", "MANY-1", dest_.string()}, {{"FXHOST_TEST_HOLD_AT", std::to_string(kHoldAt)}});
    // Held once the copies before the hold are under their names: a copy
    // still under its partial name is not one of them.
    const auto placed = [&] {
        size_t n = 0;
        for (const auto& [rel, data] : Tree(dest_)) n += !IsPartial(rel);
        return n;
    };
    bool held = false;
    for (int i = 0; i < 12000 && !held; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = placed() >= static_cast<size_t>(kHoldAt);
    }
    ::kill(pid, SIGKILL);
    const Result killed = Wait(pid);
    ASSERT_TRUE(held) << killed.err;
    ASSERT_EQ(killed.exit, 128 + SIGKILL) << killed.err;

    std::vector<std::string> reports, others;
    ReportFiles(reports, others);
    EXPECT_TRUE(reports.empty()) << "a killed run left a report: " << reports.front();
    ASSERT_FALSE(others.empty()) << "the killed run kept no spill beside its report";
    for (const std::string& name : others) EXPECT_TRUE(IsPartial(name)) << name;

    const Result r = Run({"import", "--device", "MANY-1", dest_.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    ReportFiles(reports, others);
    EXPECT_TRUE(others.empty()) << "left behind: " << others.front();
    ASSERT_EQ(reports.size(), 2u);
    const std::string jsonName =
        reports[0].size() > 5 && reports[0].rfind(".json") == reports[0].size() - 5 ? reports[0] : reports[1];
    const json j = json::parse(ReadFile(Reports() / jsonName));
    ASSERT_EQ(j["files"].size(), static_cast<size_t>(kFiles));
    size_t copied = 0, skipped = 0;
    for (const json& f : j["files"]) (f["status"] == "copied" ? copied : skipped) += 1;
    EXPECT_EQ(skipped, static_cast<size_t>(kHoldAt));
    EXPECT_EQ(copied, static_cast<size_t>(kFiles - kHoldAt));
    EXPECT_EQ(Tree(dest_).size(), static_cast<size_t>(kFiles));
}

// Ctrl-C in the middle of an import: its page says that it was cancelled,
// what it copied, that what it had not reached is still on the phone, and
// that running it again goes on; the run again brings the rest.
TEST_F(ReportCli, ACancelledImportsPageSaysWhatItLeftAndTheNextRunBringsTheRest) {
    const size_t kFiles = 12, kHoldAt = 5;
    const fs::path phone = MakePhone("many", "MANY-1");
    for (size_t i = 0; i < kFiles; ++i)
        WriteFile(phone / "C" / "DCIM" / ("IMG_" + std::to_string(100 + i) + ".jpg"), "picture " + std::to_string(i));
    const pid_t pid =
        Start({"import", "--device", "MANY-1", dest_.string()}, {{"FXHOST_TEST_HOLD_AT", std::to_string(kHoldAt)}});
    const auto placed = [&] {
        size_t n = 0;
        for (const auto& [rel, data] : Tree(dest_)) n += !IsPartial(rel);
        return n;
    };
    const bool held = Eventually([&] { return placed() >= kHoldAt; });
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    ASSERT_TRUE(held) << r.err;
    ASSERT_EQ(r.exit, 130) << r.err;
    const fs::path page = PageOf(r.out);
    ASSERT_FALSE(page.empty()) << r.out;
    const json j = JsonOf(page);
    EXPECT_EQ(j["cancelled"], true);
    EXPECT_EQ(j["walked"], true);  // the count before the copies knows the phone's files
    const size_t copied = WithStatus(j, "copied");
    EXPECT_EQ(copied, placed());
    EXPECT_GE(copied, kHoldAt);
    EXPECT_EQ(copied + j["notReached"].get<size_t>(), kFiles);
    const std::string text = ReadFile(page);
    EXPECT_THAT(text, HasSubstr("<p>The import was cancelled.</p>"));
    EXPECT_THAT(text, HasSubstr("Copied: " + std::to_string(copied) + " files"));
    EXPECT_THAT(text, HasSubstr("Not reached, still on the phone: " + std::to_string(kFiles - copied) + " files."));
    EXPECT_THAT(text, HasSubstr("Run the same import again to go on"));

    const Result again = Run({"import", "--device", "MANY-1", dest_.string()});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(placed(), kFiles);
    const json rest = JsonOf(PageOf(again.out));
    EXPECT_EQ(WithStatus(rest, "copied"), kFiles - copied);
    EXPECT_EQ(WithStatus(rest, "skipped"), copied);
    EXPECT_EQ(rest["stopped"], nullptr);
}

// A run that copies, fails and keeps nothing writes no page and no JSON:
// its summary line still gives the totals and says "nothing new", and
// `fxhost report` makes the last page that was written. A run with a
// failure to show writes its page.
TEST_F(ReportCli, ARunWithNothingNewWritesNoPageAndReportShowsTheLastRealOne) {
    const Result first = Run({"import", "--device", kN8, dest_.string()});
    ASSERT_EQ(first.exit, 0) << first.err;
    const fs::path firstPage = PageOf(first.out);
    ASSERT_FALSE(firstPage.empty()) << first.out;
    std::vector<std::string> before, after, others;
    ReportFiles(before, others);

    for (const bool asJson : {false, true}) {
        std::vector<std::string> args = {"import", "--device", kN8, dest_.string()};
        if (asJson) args.push_back("--json");
        const Result r = Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        ReportFiles(after, others);
        EXPECT_EQ(after, before) << "a run with nothing new wrote a report";
        EXPECT_TRUE(others.empty()) << others.front();
        if (asJson) {
            const json j = json::parse(r.out);
            EXPECT_FALSE(j.contains("report")) << r.out;
            EXPECT_EQ(j["skipped"], kN8Import.size());
        } else {
            // The summary, then the note that only the media folders were walked.
            const auto lines = Lines(r.out);
            ASSERT_GE(lines.size(), 2u);
            const std::string& summary = lines[lines.size() - 2];
            EXPECT_THAT(summary, HasSubstr(": 0 already there, 9 imported before, 0 failed; nothing new"));
            EXPECT_EQ(summary.substr(summary.size() - 13), "; nothing new");
            EXPECT_THAT(lines.back(), HasSubstr("Only the phone's media folders were walked"));
        }
        const Result shown = Run({"report", "--dest", dest_.string()});
        EXPECT_EQ(shown.exit, 0) << shown.err;
        EXPECT_EQ(shown.out, "Report: " + firstPage.string() + "\n");
    }

    // A new phone file that meets a different file of its name in DEST: a
    // failure, whose page is written.
    WriteFile(N8() / "C/Data/Images/IMG_0009.jpg", "the phone's");
    WriteFile(dest_ / "C/Data/Images/IMG_0009.jpg", "another one, of another size");
    const Result failed = Run({"import", "--device", kN8, dest_.string()});
    EXPECT_EQ(failed.exit, 3) << failed.err;
    const fs::path failedPage = PageOf(failed.out);
    ASSERT_FALSE(failedPage.empty()) << failed.out;
    EXPECT_EQ(WithStatus(JsonOf(failedPage), "failed"), 1u);
    EXPECT_EQ(Run({"report", "--dest", dest_.string()}).out, "Report: " + failedPage.string() + "\n");
}

// The page's spills cannot be made (a file stands where the reports folder
// goes): the import still brings every file and says, in one warning line,
// that it has no page.
TEST_F(ReportCli, NoRoomForThePagesSpillsFailsThePageNotTheImport) {
    WriteFile(Reports(), "in the way");
    const Result r = Run({"import", "--device", kN8, dest_.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning: no import report"));
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Tree(dest_).size(), kN8Import.size());
    EXPECT_EQ(ReadFile(Reports()), "in the way");
}

// A few hundred bytes of progressive picture under a header of 14100 x 14100
// would take the decoder hundreds of MiB: the picture is copied and gets its
// typed tile, and fxhost's peak memory, as the kernel counted it, stays
// small. The same header with an EXIF thumbnail gets that thumbnail.
TEST_F(ReportCli, APictureTooLargeToDecodeGetsItsTypedTileAndTheImportStaysSmall) {
    if (!fxhost::ThumbnailsAvailable() || !kJpegFixtures) GTEST_SKIP() << "no JPEG encoder or decoder here";
    const fs::path phone = MakePhone("big", "BIG-1");
    const auto picture = [](int w, int h) {
        fxhost::RgbImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 200)};
        return EncodeFixture(image, true);
    };
    const auto write = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
        WriteFile(p, std::string(bytes.begin(), bytes.end()));
    };
    // The peak memory (KiB) of an import into `dest`, as the kernel counted it.
    const auto peakOfImport = [&](const fs::path& dest) -> long {
        const pid_t pid = Start({"import", "--device", "BIG-1", dest.string()});
        int status = 0;
        rusage usage{};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        running_.erase(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ReadFile(root_ / "err");
        return usage.ru_maxrss;
    };
    write(phone / "C/DCIM/plain.jpg", picture(640, 480));
    const long plain = peakOfImport(root_ / "plain-dest");
    ForgetHistory();
    write(phone / "C/DCIM/huge.jpg", WithFrameSize(picture(16, 16), 14100, 14100));
    write(phone / "C/DCIM/carries-its-own.jpg",
          WithExifThumbnail(WithFrameSize(picture(16, 16), 14100, 10575), picture(160, 120)));
    const long huge = peakOfImport(dest_);
    // The decoder may take 64 MiB; decoding the huge one would hold 570 MiB.
    EXPECT_LT(huge, plain + (96L << 10)) << "KiB at the peak, " << plain << " KiB importing the plain picture alone";
    EXPECT_EQ(Tree(dest_).size(), 3u);

    std::vector<std::string> reports, others;
    ReportFiles(reports, others);
    ASSERT_EQ(reports.size(), 2u);
    const std::string name = fs::path(reports[0]).stem().string();
    const json j = json::parse(ReadFile(Reports() / (name + ".json")));
    const std::string page = ReadFile(Reports() / (name + ".html"));
    std::map<std::string, bool> thumbnails;
    for (const json& f : j["files"]) thumbnails[f["phonePath"]] = f.contains("thumbnail");
    EXPECT_EQ(thumbnails, (std::map<std::string, bool>{{"C:\\DCIM\\huge.jpg", false},
                                                       {"C:\\DCIM\\carries-its-own.jpg", true},
                                                       {"C:\\DCIM\\plain.jpg", true}}));
    const size_t tile = page.find("data-phone-path=\"C:\\DCIM\\huge.jpg\"");
    ASSERT_NE(tile, std::string::npos);
    EXPECT_THAT(page.substr(tile, page.find("</a>", tile) - tile), HasSubstr("class=\"glyph\""));
}

// The page's thumbnails are decided by the copies' bytes, not their names:
// a JPEG named .png gets one, random bytes named .jpg do not, whether the
// import read the copies for their digests (the history) or not.
TEST_F(ReportCli, ThumbnailsFollowTheCopiesBytesNotTheirNames) {
    if (!fxhost::ThumbnailsAvailable() || !kJpegFixtures) GTEST_SKIP() << "no JPEG encoder or decoder here";
    const fs::path phone = MakePhone("mixed", "MIXED-1");
    fxhost::RgbImage image{64, 48, std::vector<uint8_t>(64 * 48 * 3, 90)};
    const std::vector<uint8_t> jpeg = EncodeFixture(image, false);
    WriteFile(phone / "C/DCIM/real.jpg", std::string(jpeg.begin(), jpeg.end()));
    WriteFile(phone / "C/DCIM/named.png", std::string(jpeg.begin(), jpeg.end()));
    WriteFile(phone / "C/DCIM/noise.jpg", std::string("\x17\xD8\xFF\xE0 not a picture at all", 26));
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "with the history" : "--no-history");
        fs::remove_all(dest_);
        ForgetHistory();
        std::vector<std::string> args = {"import", "--device", "MIXED-1", dest_.string()};
        if (!history) args.insert(args.begin() + 1, "--no-history");
        const Result r = Run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::map<std::string, bool> thumbnails;
        const json page = JsonOf(PageOf(r.out));
        for (const json& f : page["files"]) thumbnails[f["phonePath"]] = f.contains("thumbnail");
        EXPECT_EQ(thumbnails, (std::map<std::string, bool>{{"C:\\DCIM\\named.png", true},
                                                           {"C:\\DCIM\\noise.jpg", false},
                                                           {"C:\\DCIM\\real.jpg", true}}))
            << r.out;
    }
}

}  // namespace
}  // namespace fxtest
