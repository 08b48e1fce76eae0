// The import page of a run that is killed: it never leaves a report that
// looks whole, and the spills it kept on disk are removed by the next run,
// whose report is whole.
#include <chrono>
#include <thread>

#include "FxhostFixture.h"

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
};

TEST_F(ReportCli, AKilledRunLeavesNoReportThatLooksWholeAndTheNextRemovesItsSpills) {
    const int kFiles = 40, kHoldAt = 30;
    const fs::path phone = MakePhone("many", "MANY-1");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(phone / "C" / "DCIM" / ("IMG_" + std::to_string(i) + ".jpg"), "picture " + std::to_string(i));

    // Held before a copy it cannot pass, so that the kill comes mid-import.
    const pid_t pid = Start({"import", "--device", "MANY-1", dest_.string()},
                            {{"FXHOST_TEST_HOLD_AT", std::to_string(kHoldAt)}});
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
    const std::string jsonName = reports[0].size() > 5 && reports[0].rfind(".json") == reports[0].size() - 5
                                     ? reports[0]
                                     : reports[1];
    const json j = json::parse(ReadFile(Reports() / jsonName));
    ASSERT_EQ(j["files"].size(), static_cast<size_t>(kFiles));
    size_t copied = 0, skipped = 0;
    for (const json& f : j["files"]) (f["status"] == "copied" ? copied : skipped) += 1;
    EXPECT_EQ(skipped, static_cast<size_t>(kHoldAt));
    EXPECT_EQ(copied, static_cast<size_t>(kFiles - kHoldAt));
    EXPECT_EQ(Tree(dest_).size(), static_cast<size_t>(kFiles));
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

}  // namespace
}  // namespace fxtest
