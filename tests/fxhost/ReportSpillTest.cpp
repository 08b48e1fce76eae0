// The report's spills: records read back whole and in order (also past a
// reader's buffer and from several places at once), a damaged spill is an
// error rather than a shorter report, the page written from spills in many
// sorted runs is the page of the files held in memory, and the spills a
// killed run left are removed while those of a live one stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "fxhost/report/ImportPage.h"
#include "fxhost/base/Paths.h"
#include "fxhost/report/Report.h"
#include "fxhost/report/Thumbnails.h"

namespace fs = std::filesystem;
using namespace fxhost;
using ::testing::HasSubstr;

namespace {

// Makes a folder of its own under /tmp and removes it with all its contents when it goes out of
// scope. Declare it before whatever keeps files in it, so that those objects are destroyed first.
// If the folder cannot be made, the path stays empty.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/fxhost-spill-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Lists the direct entries, folders included, sorted because directory iteration promises no
// order. A folder that cannot be opened sets ec, which ends the loop at once and gives an empty
// list, so callers cannot tell it from an empty folder.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) files.push_back(d->path());
    std::sort(files.begin(), files.end());
    return files;
}

// Gives the file's bytes unchanged, or an empty string if it cannot be opened.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seven records chosen for their edges: empty ones first and in the middle, where a reader could
// mistake them for the end, one with a NUL and bytes above 127, and one too large for a single
// buffer.
std::vector<std::string> SampleRecords() {
    // The length is passed because the literal holds a NUL; without it the string would end after
    // "a".
    std::string binary("a\0b\xff\x80", 5);
    std::string large(100 * 1024 + 7, 'x');  // more than a reader's buffer
    // A running alphabet instead of one repeated letter, so that bytes dropped or repeated where a
    // buffer is refilled change the text.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    return {"", "one", std::string(200, 'q'), binary, large, "", "last"};
}

// Runs the same checks on a spill in memory and on one in a file: first a single reader over
// everything, then two readers over separate ranges used alternately. Each reader must keep its
// own place, whatever the other has read in between.
TEST(Spill, RecordsComeBackWholeInOrderAndFromSeveralPlacesAtOnce) {
    TempDir dir;
    for (const bool inFile : {false, true}) {
        SCOPED_TRACE(inFile ? "in a file" : "in memory");
        fs::path file;
        {
            // An empty folder path asks for a spill in memory; File() is then empty too, as
            // checked below.
            Spill spill(inFile ? dir.Path() : fs::path());
            const std::vector<std::string> records = SampleRecords();
            std::vector<uint64_t> starts;
            for (const std::string& r : records) {
                // End() taken before the append is where this record will start. Read takes these
                // offsets as its bounds, so they must fall between records.
                starts.push_back(spill.End());
                spill.Append(r);
            }
            ASSERT_TRUE(spill.Ok()) << spill.Error();
            file = spill.File();
            EXPECT_EQ(!file.empty(), inFile);
            if (inFile) {
                EXPECT_TRUE(IsPartialName(file)) << file;
            }

            Spill::Reader all = spill.Read();
            std::string got;
            for (const std::string& r : records) {
                ASSERT_TRUE(all.Next(got));
                EXPECT_EQ(got, r);
            }
            EXPECT_FALSE(all.Next(got));

            // Two halves read turn about, as a merge reads its runs.
            const size_t mid = 4;
            // The first reader stops before starts[4] and gives records 0 to 3. The second has no
            // end bound and gives the other three, beginning with the large one.
            Spill::Reader first = spill.Read(0, starts[mid]);
            Spill::Reader second = spill.Read(starts[mid]);
            std::vector<std::string> a, b;
            // Goes on until neither reader gives a record in the same pass. The second runs out
            // after three records and the first after four, so the second is asked again past its
            // end and must keep answering false.
            for (bool more = true; more;) {
                more = false;
                if (first.Next(got)) {
                    a.push_back(got);
                    more = true;
                }
                if (second.Next(got)) {
                    b.push_back(got);
                    more = true;
                }
            }
            EXPECT_EQ(a, std::vector<std::string>(records.begin(), records.begin() + mid));
            EXPECT_EQ(b, std::vector<std::string>(records.begin() + mid, records.end()));
            // Reaching the end of a range is not an error; Ok() has to stay true after it.
            EXPECT_TRUE(spill.Ok()) << spill.Error();
        }
        // The path was copied to a variable outside the block, as the Spill is already destroyed
        // here.
        if (inFile) {
            EXPECT_FALSE(fs::exists(file)) << "the spill outlived its Spill";
        }
    }
}

// Next() answers false for a damaged file just as it does at the true end, so its result alone
// cannot tell the two apart. The error is kept on the Spill, and a caller has to ask Ok() after
// the last record.
TEST(Spill, ADamagedOrVanishedFileIsAnErrorNotFewerRecords) {
    struct Case {
        const char* what;
        void (*damage)(const fs::path&);
    } const cases[] = {
        {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"removed", [](const fs::path& f) { fs::remove(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Spill spill(dir.Path());
        for (const std::string& r : SampleRecords()) spill.Append(r);
        spill.Read();  // flushes what was written
        // A reader opened before the damage would keep a removed file's
        // bytes; one opened after cannot.
        if (std::string(c.what) == "removed") {
            // The spill above has already been read once, so this case takes a new one and removes
            // its file before the first Read.
            Spill fresh(dir.Path());
            fresh.Append("x");
            c.damage(fresh.File());
            Spill::Reader r = fresh.Read();
            std::string got;
            EXPECT_FALSE(r.Next(got));
            EXPECT_FALSE(fresh.Ok());
            continue;
        }
        c.damage(spill.File());
        Spill::Reader r = spill.Read();
        size_t n = 0;
        // The loop ends without a sign of the damage; only the count and the checks on the spill
        // reveal it.
        for (std::string got; r.Next(got);) ++n;
        EXPECT_LT(n, SampleRecords().size());
        EXPECT_FALSE(spill.Ok());
        EXPECT_FALSE(spill.Error().empty());
    }
}

// Fills in the fields that the sample varies. The size follows from the time so that files differ
// without another argument: 1718000000 leaves 212 when divided by 977, which gives a size of 1212.
FileOutcome Outcome(std::string phone, std::string dest, std::string type, FileOutcome::Status status, int64_t modified,
                    std::string reason = {}) {
    FileOutcome f;
    f.phonePath = std::move(phone);
    f.destPath = std::move(dest);
    f.mediaType = std::move(type);
    f.status = status;
    f.modified = modified;
    f.reason = std::move(reason);
    f.size = 1000 + static_cast<uint64_t>(modified % 977);
    return f;
}

// A run of several hundred files in shuffled folders with shared times (so
// that ties keep the order they came in), every status, callers' groups, and
// thumbnails learnt out of order.
struct Sample {
    ImportRun run;
    // What is learnt about a file after it was added. The id is the file's index in run.files, and
    // an empty thumbnail means that only the digest was learnt.
    struct Picture {
        size_t id;
        std::string digest, thumbnail;
    };
    std::vector<Picture> pictures;
};

// The generator has a fixed seed, so the sample repeats from run to run and a failure can be
// reproduced. The files and the later pictures are returned apart, because the spool is given them
// in two steps.
Sample MakeSample(ReportGrouping grouping) {
    Sample s;
    s.run.phoneIdentifier = "P-1";
    s.run.phoneName = "Phone <1>";
    s.run.destination = "/d";
    s.run.started = 1766563200;
    s.run.seconds = 3;
    s.run.grouping = grouping;
    std::mt19937 random(7);
    const char* const folders[] = {"C/DCIM/B", "C/DCIM/A", "E/Pics", "C/DCIM/A/Sub", "Z"};
    for (int i = 0; i < 400; ++i) {
        const std::string folder = folders[random() % 5];
        // Two files can draw the same folder and name, so equal destination paths are possible as
        // well as equal times.
        const std::string name = "IMG_" + std::to_string(random() % 1000) + (i % 7 == 0 ? ".mp4" : ".jpg");
        // Five days times three minutes leave only 15 different times for 400 files, which makes
        // ties certain.
        const int64_t modified = 1718000000 + static_cast<int64_t>(random() % 5) * 86400 + (random() % 3) * 60;
        // Kinds 0 to 6 are copied, and 7, 8 and 9 are skipped, failed and kept, so about seven
        // files in ten can appear as tiles.
        const int kind = static_cast<int>(random() % 10);
        const FileOutcome::Status status = kind < 7    ? FileOutcome::Status::Copied
                                           : kind == 7 ? FileOutcome::Status::Skipped
                                           : kind == 8 ? FileOutcome::Status::Failed
                                                       : FileOutcome::Status::Kept;
        FileOutcome f =
            Outcome("C:\\" + folder + "\\" + name, "/d/" + folder + "/" + name, i % 7 == 0 ? "video" : "image", status,
                    modified, status == FileOutcome::Status::Copied ? "" : "reason " + std::to_string(i));
        // A group set here takes the place of the one worked out from folder or date. File 22, for
        // example, gets "caller/1".
        if (i % 11 == 0) f.group = "caller/" + std::to_string(i % 3);
        // Some of these files are also given a picture with another digest. File 78 starts with
        // "known78" and is later offered "d78"; the first must stay.
        if (i % 13 == 0) f.digest = "known" + std::to_string(i);
        s.run.files.push_back(std::move(f));
    }
    // Most results in order, then those the full queue held back, in order
    // among themselves.
    for (size_t id = 0; id < s.run.files.size(); id += 3)
        if (id % 2 == 0)
            s.pictures.push_back({id, "d" + std::to_string(id), "/d/.fxhost/thumbs/t" + std::to_string(id) + ".jpg"});
    // The loop above gives ids 0, 6, 12 and so on to 396; this one goes back to 3 and gives 9, 15
    // and so on to 399. Their thumbnails are empty, so only the digest may be taken over.
    for (size_t id = 3; id < s.run.files.size(); id += 6) s.pictures.push_back({id, "d" + std::to_string(id), ""});
    return s;
}

// The page's tiles in order, by their phone paths.
std::vector<std::string> TileOrder(const std::string& page) {
    std::vector<std::string> order;
    const std::string mark = "data-phone-path=\"";
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        // The value runs to the next quote and is left escaped as it stands in the page, so
        // callers must compare it with escaped paths.
        order.push_back(page.substr(from, page.find('"', from) - from));
    }
    return order;
}

// Checks the spool in three ways: the order of the tiles against a sort done here, the whole page
// against RenderReportHtml for the completed run, and the JSON against ToJson of that run. The
// cases vary grouping, storage and sort budget, none of which may change the result beyond the
// grouping asked for.
TEST(ReportSpool, PagesFromManySortedRunsAreThePageOfTheFilesInMemory) {
    struct Case {
        ReportGrouping grouping;
        bool inFile;
        size_t budget;
    } const cases[] = {
        {ReportGrouping::Folder, false, ReportSpool::kSortBudget},
        {ReportGrouping::Folder, true, ReportSpool::kSortBudget},
        {ReportGrouping::Folder, true, 1},  // a run per file
        {ReportGrouping::Folder, true, 900},
        {ReportGrouping::Date, false, ReportSpool::kSortBudget},
        {ReportGrouping::Date, true, 1},
        {ReportGrouping::Date, false, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.grouping == ReportGrouping::Date ? "by date" : "by folder") +
                     (c.inFile ? ", in files" : ", in memory") + ", budget " + std::to_string(c.budget));
        TempDir dir;
        const Sample s = MakeSample(c.grouping);

        // What the page must show, worked out here from the whole run.
        ImportRun expected = s.run;
        for (const Sample::Picture& p : s.pictures) {
            FileOutcome& f = expected.files[p.id];
            // A digest the file came with wins over the picture's, while a thumbnail that is not
            // empty replaces what was there.
            if (f.digest.empty()) f.digest = p.digest;
            if (!p.thumbnail.empty()) f.thumbnail = p.thumbnail;
        }
        // Holds pointers into expected.files, so that vector must not grow or shrink from here on.
        std::vector<std::pair<std::string, const FileOutcome*>> copied;
        for (const FileOutcome& f : expected.files)
            if (f.status == FileOutcome::Status::Copied)
                copied.push_back({f.group.empty() ? GroupKey(f, "/d", c.grouping) : f.group, &f});
        // Orders by group, then by time or destination path. The sort must be stable: files equal
        // in both keep the order they were added in, which the spool has to reproduce even when
        // tied files fall into different runs.
        std::stable_sort(copied.begin(), copied.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return c.grouping == ReportGrouping::Date ? a.second->modified < b.second->modified
                                                      : a.second->destPath < b.second->destPath;
        });
        std::vector<std::string> order;
        for (const auto& [group, f] : copied) order.push_back(HtmlEscape(f->phonePath));

        // The spills folder does not exist yet; the spool has to make it.
        ReportSpool spool(s.run, c.inFile ? dir.Path() / "spills" : fs::path(), c.budget);
        for (const FileOutcome& f : s.run.files) spool.Add(f);
        // The id counts files in the order of the Add calls, so these calls come after the loop
        // above and need the same order as run.files.
        for (const Sample::Picture& p : s.pictures) spool.AddPicture(p.id, p.digest, p.thumbnail);
        std::string error;
        const fs::path html = dir.Path() / "r.html", json = dir.Path() / "r.json";
        ASSERT_TRUE(spool.Write(html, json, error)) << error;

        const std::string page = ReadText(html);
        EXPECT_EQ(TileOrder(page), order);
        // The rest of the page is that of the same files held in memory, but
        // for the nonce of each page.
        const auto withoutNonce = [](std::string text) {
            for (size_t at = text.find("nonce"); at != std::string::npos; at = text.find("nonce", at + 1)) {
                // Looks for the first hex digit after the word and accepts it only within three
                // characters, which fits both nonce="... and nonce-... but passes over the word in
                // other text. The 32 characters become zeros, so the length stays the same.
                const size_t from = text.find_first_of("0123456789abcdef", at + 5);
                if (from < at + 8) text.replace(from, 32, 32, '0');
            }
            return text;
        };
        EXPECT_EQ(withoutNonce(page), withoutNonce(RenderReportHtml(expected, html)));
        ImportRun back;
        ASSERT_TRUE(FromJson(nlohmann::json::parse(ReadText(json)), back, error)) << error;
        // Compared as JSON, which covers every field the report stores without listing them here.
        EXPECT_EQ(ToJson(back), ToJson(expected));
        // Nothing of the spills is left once the spool is written and gone.
        for (const fs::path& f : FilesIn(dir.Path() / "spills"))
            if (!IsPartialName(f)) ADD_FAILURE() << "not a spill: " << f;
    }
}

// Damages a spill between the last Add and Write. Write must then fail with an error that names
// the spill, and leave neither a page nor a JSON file that could be taken for a complete report.
TEST(ReportSpool, ASpillThatCannotBeReadGivesNoReportThatLooksWhole) {
    TempDir dir;
    const fs::path spills = dir.Path() / "spills";
    const Sample s = MakeSample(ReportGrouping::Folder);
    ReportSpool spool(s.run, spills, 1);
    for (const FileOutcome& f : s.run.files) spool.Add(f);
    // The outcomes' spill is the largest one so far.
    const std::vector<fs::path> made = FilesIn(spills);
    ASSERT_FALSE(made.empty());
    std::vector<fs::path> bySize = made;
    // Largest first, so that front() is the spill to damage.
    std::sort(bySize.begin(), bySize.end(),
              [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
    std::string error;
    // Cut short on disk (what the spool still buffers lands past a hole).
    fs::resize_file(bySize.front(), 0);
    const fs::path html = dir.Path() / "r.html", json = dir.Path() / "r.json";
    EXPECT_FALSE(spool.Write(html, json, error));
    EXPECT_THAT(error, HasSubstr("spill"));
    EXPECT_FALSE(fs::exists(html));
    EXPECT_FALSE(fs::exists(json));
    // Only the spills folder may remain, so a half-written output under a temporary name would
    // fail here too.
    for (const fs::path& f : FilesIn(dir.Path())) EXPECT_TRUE(f == spills) << "left behind: " << f;
}

// A spill's name carries the id of the process that made it, and that decides its fate: it goes
// only if no such process runs. Regular reports, a folder with a spill's name, and a .part file
// without the .fx prefix must all be left alone.
TEST(ReportSpills, ThoseOfRunsThatAreGoneAreRemovedTheRestStay) {
    TempDir dir;
    const fs::path reports = dir.Path();
    struct Case {
        std::string name;
        bool folder;
        bool stays;
    } const cases[] = {
        {".fx999999999-3.part", false, false},                           // no process has that id
        {".fx" + std::to_string(::getpid()) + "-1.part", false, true},   // this one's, still running
        {".fx" + std::to_string(::getppid()) + "-2.part", false, true},  // a running process's
        {".fx999999998-1.part", true, true},                             // not a file
        {"20261224-101500.json", false, true},
        {"20261224-101500.html", false, true},
        {"20261224-101500.html.1234.part", false, true},
    };
    for (const Case& c : cases) {
        if (c.folder) {
            fs::create_directories(reports / c.name);
        } else {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the removal runs.
            std::ofstream(reports / c.name) << "x";
        }
    }
    RemoveStaleSpills(reports);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(reports / c.name), c.stays) << c.name;
}

// Takes 300 real JPEG files through ImportReporter, then reads the finished JSON back and checks
// that each file has a digest and a thumbnail that exists on disk.
TEST(ImportReporter, EveryPictureGetsItsThumbnailHoweverTheQueueTookItAndNoSpillIsLeft) {
    if (!ThumbnailsAvailable()) GTEST_SKIP() << "this build makes no thumbnails";
    TempDir dir;
    const fs::path dest = dir.Path();
    RgbImage image;
    image.width = 40;
    image.height = 30;
    // Three bytes a pixel: 40 by 30 makes 3600.
    image.rgb.assign(40 * 30 * 3, 0);
    ImportRun run;
    run.phoneIdentifier = "P-1";
    run.destination = dest.string();
    run.started = 1766563200;
    // More pictures than the thumbnail queue holds, given faster than they
    // are made: some wait for the end.
    const int kPictures = 300;
    std::string error;
    fs::path page;
    {
        // The inner block ends the reporter's life before the reports folder is listed, so that
        // anything it still held on disk is gone by then.
        ImportReporter reporter(ReportOptions{}, run);
        for (int i = 0; i < kPictures; ++i) {
            // The cast wraps at 256, so the pictures differ for i from 0 to 255 and then repeat:
            // 256 times 7 is a multiple of 256, and picture 256 equals picture 0. Pictures with
            // the same content must still each get their thumbnail.
            for (size_t p = 0; p < image.rgb.size(); ++p) image.rgb[p] = static_cast<uint8_t>(i * 7 + p);
            std::vector<uint8_t> jpeg;
            ASSERT_TRUE(EncodeJpeg(image, 80, jpeg, error)) << error;
            const fs::path copy = dest / "C" / "Pics" / ("IMG_" + std::to_string(i) + ".jpg");
            fs::create_directories(copy.parent_path());
            // The temporary stream is closed at the end of this statement, so the whole copy can
            // be read by the time Add is called for it.
            std::ofstream(copy, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            FileOutcome f;
            f.phonePath = "C:\\Pics\\IMG_" + std::to_string(i) + ".jpg";
            f.destPath = copy.string();
            f.mediaType = "image";
            f.size = jpeg.size();
            reporter.Add(f);
        }
        std::string warning;
        // Returns the page's path; an empty one means failure, with the reason in warning.
        page = reporter.Finish(1, {}, warning);
        ASSERT_FALSE(page.empty()) << warning;
    }
    fs::path json = page;
    // The JSON file lies beside the page and differs only in its extension.
    json.replace_extension(".json");
    ImportRun back;
    ASSERT_TRUE(FromJson(nlohmann::json::parse(ReadText(json)), back, error)) << error;
    ASSERT_EQ(back.files.size(), static_cast<size_t>(kPictures));
    for (const FileOutcome& f : back.files) {
        EXPECT_FALSE(f.thumbnail.empty()) << f.phonePath;
        EXPECT_TRUE(fs::is_regular_file(f.thumbnail)) << f.thumbnail;
        EXPECT_EQ(f.digest.size(), 32u) << f.phonePath;
    }
    // Exactly these two entries, in the order FilesIn sorts them: .html comes before .json.
    EXPECT_EQ(FilesIn(dest / ".fxhost" / "reports"), (std::vector<fs::path>{page, json}));
}

}  // namespace

namespace {

// What ReadReportHead and ReadReportFiles give for a file: the run, or the error.
bool ReadStreamed(const fs::path& file, ImportRun& run, std::string& error) {
    // The head is read first and fills in the run's own fields; the second pass over the file then
    // appends the files. The run should come in empty, and after a failure it may already hold the
    // files read before the fault.
    if (!ReadReportHead(file, run, error)) return false;
    return ReadReportFiles(
        file,
        [&](FileOutcome& f, std::string&) {
            // Returning true asks for the next file.
            run.files.push_back(f);
            return true;
        },
        error);
}

// Writes the same run in three layouts and expects the streaming readers to rebuild it from each,
// so neither the order of the keys nor the whitespace may matter.
TEST(ReportFile, ReadAFileAtATimeItIsTheRunFromJsonReads) {
    TempDir dir;
    const fs::path file = dir.Path() / "r.json";
    const Sample s = MakeSample(ReportGrouping::Date);
    ImportRun run = s.run;
    run.stopped = "the phone was disconnected";
    // As the import writes it (its files last), and as a whole tree dumps it
    // (its keys sorted: the files before the rest), pretty or not.
    const nlohmann::json tree = ToJson(run);
    std::string streamed;
    {
        const fs::path written = dir.Path() / "w.json";
        std::string error;
        ASSERT_TRUE(WriteReport(run, dir.Path() / "w.html", written, error)) << error;
        streamed = ReadText(written);
    }
    // In the dumped trees "files" sorts before "fxhostReport" and "phone", so the head reader has
    // to get past the whole array to find them.
    for (const std::string& text : {streamed, tree.dump(), tree.dump(2)}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ImportRun back;
        std::string error;
        ASSERT_TRUE(ReadStreamed(file, back, error)) << error;
        EXPECT_EQ(ToJson(back), tree);
    }
}

// Holds the streaming readers to the verdict and the wording of FromJson, so that a report is
// refused for the same reason whichever way it is read.
TEST(ReportFile, WhatIsNotAReportIsRefusedAsFromJsonRefusesIt) {
    TempDir dir;
    const fs::path file = dir.Path() / "r.json";
    // The faults range from the outermost value to a single entry. In the last case a good file
    // comes before the bad one, so reading must fail even after a file has been handed over.
    const char* const cases[] = {
        R"([])",
        R"({"files": []})",
        R"({"fxhostReport": 99, "phone": {}, "destination": "/d", "files": []})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": [{"phonePath": "a", "status": "eaten"}]})",
        R"({"fxhostReport": 1, "phone": {}, "destination": 7, "files": []})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": [{"status": "copied"}]})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": 5})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d"})",
        R"({"fxhostReport": 1, "phone": {}, "destination": "/d", "files": [{"phonePath": "a", "status": "copied"}, 7]})",
    };
    for (const char* text : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ImportRun inMemory, streamed;
        std::string expected, error;
        EXPECT_FALSE(FromJson(nlohmann::json::parse(text), inMemory, expected)) << text;
        EXPECT_FALSE(ReadStreamed(file, streamed, error)) << text;
        // The expected text comes from FromJson itself, so rewording a message there needs no
        // change here; only the path in front is added by the streaming side.
        EXPECT_EQ(error, file.string() + ": " + expected) << text;
    }
    // Not JSON at all, cut short, or not there.
    for (const char* text : {"{\"fxhostReport\": 1, \"files\": [", "nonsense"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ImportRun run;
        std::string error;
        EXPECT_FALSE(ReadStreamed(file, run, error)) << text;
        // Broken syntax gets one fixed message, whether the text stops inside the array or was
        // never JSON.
        EXPECT_EQ(error, file.string() + " is not JSON") << text;
    }
    ImportRun run;
    std::string error;
    // A file that cannot be opened is reported as such and not as bad JSON.
    EXPECT_FALSE(ReadStreamed(dir.Path() / "missing.json", run, error));
    EXPECT_THAT(error, HasSubstr("cannot read"));
}

}  // namespace
