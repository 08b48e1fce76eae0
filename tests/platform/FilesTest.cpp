// PC file services: temporary names, exclusive creation, attributes, free space
// and local time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// Exercises the file, free space and local time services against real folders, with the standard
// filesystem library as the second opinion. Each test that needs files works in its own TempDir,
// removed with its contents at scope end. Environment variables are changed through ScopedEnv, and
// the test overrides for the first temporary number and for free space are cleared again after
// use, since they would otherwise reach later tests. Several tests fill an output with a marker
// value first, to show that a failed call leaves it alone.
class TempDir {
public:
    TempDir() {
        // Counts the folders made by this process, so two made within one clock tick still differ.
        static int n = 0;
        path_ = fs::temp_directory_path() /
                ("fx-files-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                 std::to_string(n++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // A folder without owner write permission could not be emptied, so the rights are added
        // back first. Both calls take an error_code because a destructor must not throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The form the services take. It has no separator at its end, so tests add one where they want
    // it.
    std::u16string u16() const { return path_.u16string(); }

private:
    fs::path path_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied, since setenv below may invalidate the pointer. Objects for the same variable may
        // be nested: they are destroyed in reverse order, each restoring what it found.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TempFolder, FromTmpdirOrTmpWithATrailingSeparator) {
    struct Case {
        const char* tmpdir;
        std::u16string expected;
    };
    // Unset and empty both fall back to /tmp. A separator is added when missing and not doubled
    // when present.
    const Case cases[] = {{nullptr, u"/tmp/"}, {"", u"/tmp/"}, {"/var/tmp", u"/var/tmp/"}, {"/var/tmp/", u"/var/tmp/"}};
    for (const auto& c : cases) {
        // Made inside the loop, so each case starts again from the variable's outer value.
        ScopedEnv env("TMPDIR", c.tmpdir);
        std::u16string folder;
        ASSERT_TRUE(plat::GetTempFolder(245, folder)) << (c.tmpdir ? c.tmpdir : "(unset)");
        EXPECT_EQ(folder, c.expected);
    }
}

TEST(TempFolder, CapacityCountsTheTerminator) {
    ScopedEnv env("TMPDIR", "/var/tmp");  // "/var/tmp/" is 9 units
    std::u16string folder = u"untouched";
    // Nine units would hold the text but not its terminator, so 9 fails and 10 is the smallest
    // capacity that works.
    EXPECT_FALSE(plat::GetTempFolder(9, folder));
    EXPECT_EQ(folder, u"untouched");
    EXPECT_TRUE(plat::GetTempFolder(10, folder));
    EXPECT_EQ(folder, u"/var/tmp/");

    // 251 units before any separator or terminator, already above the 245 allowed.
    const std::string longDir = "/" + std::string(250, 'd');
    ScopedEnv tooLong("TMPDIR", longDir.c_str());
    EXPECT_FALSE(plat::GetTempFolder(245, folder));
}

TEST(UniqueTempFile, NameFormAndEmptyFile) {
    TempDir dir;
    std::set<std::u16string> names;
    // The files stay in place, so each call has to find a name that the earlier ones did not take.
    for (int i = 0; i < 20; ++i) {
        std::u16string path;
        ASSERT_TRUE(plat::CreateUniqueTempFile(dir.u16() + u"/", u"obex", path));
        const fs::path p(path);
        EXPECT_EQ(p.parent_path(), dir.path());
        // The prefix, four upper-case hexadecimal digits, then .tmp, as in obex0002.tmp.
        EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("obex[0-9A-F]{4}\\.tmp"))) << p;
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 20u);

    // A folder given without its trailing separator works the same.
    std::u16string path;
    ASSERT_TRUE(plat::CreateUniqueTempFile(dir.u16(), u"obex", path));
    EXPECT_EQ(fs::path(path).parent_path(), dir.path());
}

class UniqueTempFileStart : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a fixed start cannot leak into other
    // tests.
    void TearDown() override { plat::SetTempFileStartForTesting(std::nullopt); }
};

TEST_F(UniqueTempFileStart, NeverTakesOverAnExistingName) {
    TempDir dir;
    const fs::path target = dir.path() / "elsewhere";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // search begins.
    std::ofstream(target) << "keep";
    std::ofstream(dir.path() / "obexFFFE.tmp") << "mine";
    fs::create_symlink(target, dir.path() / "obexFFFF.tmp");
    // A check that follows links would call this name free, and opening it for creation could make
    // the file "nowhere".
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "obex0001.tmp");
    // The search meets FFFE (a file), FFFF (a link to a file), skips 0, meets 0001 (a dangling
    // link) and settles on 0002.
    plat::SetTempFileStartForTesting(0xFFFE);
    std::u16string path;
    ASSERT_TRUE(plat::CreateUniqueTempFile(dir.u16(), u"obex", path));
    // 0 is no unique value; the search wraps past it.
    EXPECT_EQ(fs::path(path).filename(), "obex0002.tmp");
    EXPECT_EQ(fs::file_size(path), 0u);
    std::string content;
    std::ifstream(target) >> content;
    EXPECT_EQ(content, "keep");
    std::ifstream(dir.path() / "obexFFFE.tmp") >> content;
    EXPECT_EQ(content, "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(UniqueTempFile, ConcurrentCallersGetDistinctFiles) {
    TempDir dir;
    constexpr int threads = 8, each = 50;
    // Sized before the threads start. Each thread appends to its own inner list, so no lock is
    // needed.
    std::vector<std::vector<std::u16string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                std::u16string path;
                if (plat::CreateUniqueTempFile(dir.u16(), u"obex", path)) made[t].push_back(path);
            }
        });
    for (auto& w : workers) w.join();
    std::set<std::u16string> names;
    for (const auto& list : made) names.insert(list.begin(), list.end());
    // 8 times 50 is 400. The set merges equal names, so a duplicate and a failed call both lower
    // the count.
    EXPECT_EQ(names.size(), static_cast<size_t>(threads * each));
}

TEST(UniqueTempFile, FailsWhereNoFileCanBeMade) {
    TempDir dir;
    std::u16string path = u"untouched";
    EXPECT_FALSE(plat::CreateUniqueTempFile(dir.u16() + u"/absent", u"obex", path));
    EXPECT_FALSE(plat::CreateUniqueTempFile(u"", u"obex", path));
    // The whole name must fit a path buffer of 260 units.
    EXPECT_FALSE(plat::CreateUniqueTempFile(dir.u16() + u"/", std::u16string(250, u'p'), path));
    // One check for all three failures: none of them may write to the output.
    EXPECT_EQ(path, u"untouched");
}

TEST(FileServices, ExistenceAttributesAndDeletion) {
    TempDir dir;
    const fs::path file = dir.path() / "f.txt";
    std::ofstream(file) << "x";
    const fs::path readOnly = dir.path() / "ro.txt";
    std::ofstream(readOnly) << "x";
    // Without write bits the file must be reported as read-only; in kind and content it is the
    // same as f.txt.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path sub = dir.path() / "sub";
    fs::create_directory(sub);
    const fs::path dangling = dir.path() / "dangling";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    const fs::path absent = dir.path() / "absent";
    const fs::path linkToFolder = dir.path() / "to-sub";
    fs::create_directory_symlink(sub, linkToFolder);
    const fs::path linkToFile = dir.path() / "to-f.txt";
    fs::create_symlink(file, linkToFile);

    struct Case {
        fs::path path;
        bool exists, folder;
        uint32_t attributes;
    };
    // Existence looks at the link itself, while the folder test and the attributes follow it. A
    // dangling link therefore exists but has invalid attributes, and a link to a folder reports
    // what the folder does. An empty path counts as missing.
    const Case cases[] = {
        {file, true, false, plat::kFileAttributeNormal},
        {readOnly, true, false, plat::kFileAttributeReadOnly},
        {sub, true, true, plat::kFileAttributeDirectory},
        {dangling, true, false, plat::kInvalidFileAttributes},  // a link counts as something there
        {linkToFolder, true, true, plat::kFileAttributeDirectory},
        {linkToFile, true, false, plat::kFileAttributeNormal},
        {absent, false, false, plat::kInvalidFileAttributes},
        {fs::path(), false, false, plat::kInvalidFileAttributes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::PathExists(c.path.u16string()), c.exists) << c.path;
        EXPECT_EQ(plat::PathIsFolder(c.path.u16string()), c.folder) << c.path;
        EXPECT_EQ(plat::GetFileAttributesOf(c.path.u16string()), c.attributes) << c.path;
        // The one look-up answers both questions as they do.
        const plat::PathKind kind = c.folder   ? plat::PathKind::Folder
                                    : c.exists ? plat::PathKind::Other
                                               : plat::PathKind::Missing;
        EXPECT_EQ(plat::GetPathKind(c.path.u16string()), kind) << c.path;
    }

    EXPECT_TRUE(plat::DeleteFileAt(file.u16string()));
    EXPECT_FALSE(fs::exists(file));
    // Deleting what is already gone is a failure, not a quiet success.
    EXPECT_FALSE(plat::DeleteFileAt(file.u16string()));
    // File deletion must refuse a folder, even an empty one like this.
    EXPECT_FALSE(plat::DeleteFileAt(sub.u16string()));
    EXPECT_TRUE(fs::is_directory(sub));

    // Names beyond ASCII, and a path longer than a host's 260 units (the
    // deletion converts the usual ones without allocating, the rest as before).
    fs::path deep = dir.path();
    while (deep.u16string().size() < 1200) deep /= std::string(100, 'd');
    fs::create_directories(deep);
    for (const fs::path& p : {dir.path() / fs::path(u"\u00E9t\u00E9 \U0001F600.txt"), deep / "x"}) {
        std::ofstream(p) << "x";
        // Without this, a name that could not be created would make the deletion look at fault.
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_TRUE(plat::DeleteFileAt(p.u16string())) << p;
        EXPECT_FALSE(fs::exists(p)) << p;
    }
}

TEST(FileServices, CreateNewFileNeverTouchesAnExistingOne) {
    TempDir dir;
    const fs::path probe = dir.path() / "ZYNTempFile";
    EXPECT_EQ(plat::CreateNewFile(probe.u16string()), plat::CreateNewResult::Created);
    EXPECT_EQ(fs::file_size(probe), 0u);
    // Eight bytes. The size check after the second call would show 0 if that call had truncated
    // the file.
    std::ofstream(probe) << "precious";
    EXPECT_EQ(plat::CreateNewFile(probe.u16string()), plat::CreateNewResult::AlreadyExists);
    EXPECT_EQ(fs::file_size(probe), 8u);

    // Not even through a link that leads nowhere.
    const fs::path link = dir.path() / "link";
    fs::create_symlink(dir.path() / "target", link);
    EXPECT_EQ(plat::CreateNewFile(link.u16string()), plat::CreateNewResult::AlreadyExists);
    EXPECT_FALSE(fs::exists(dir.path() / "target"));

    // A missing parent is reported apart from a taken name, so a caller can tell the two refusals
    // apart.
    EXPECT_EQ(plat::CreateNewFile((dir.path() / "absent" / "x").u16string()), plat::CreateNewResult::Failed);
}

TEST(FileServices, ProbeNewFileLeavesTheFolderAsItWas) {
    TempDir dir;
    const fs::path probe = dir.path() / "ZYNTempFile";
    EXPECT_EQ(plat::ProbeNewFile(probe.u16string()), plat::CreateNewResult::Created);
    // Created says a file could be made; the probe must have taken its own file away again.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A file of that name is never taken over: the answer is still whether a
    // file can be made there.
    std::ofstream(probe) << "precious";
    const plat::CreateNewResult again = plat::ProbeNewFile(probe.u16string());
    // Either answer is accepted when the name is taken. What must hold is that the eight bytes
    // survive.
    EXPECT_TRUE(again == plat::CreateNewResult::Created || again == plat::CreateNewResult::AlreadyExists);
    EXPECT_EQ(fs::file_size(probe), 8u);
    // With the test's own file gone, anything still in the folder would be left over from a probe.
    fs::remove(probe);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    std::ofstream(dir.path() / "plain") << "x";
    EXPECT_EQ(plat::ProbeNewFile((dir.path() / "absent" / "ZYNTempFile").u16string()), plat::CreateNewResult::Failed);
    // Here the parent exists but is a plain file, which cannot hold another.
    EXPECT_EQ(plat::ProbeNewFile((dir.path() / "plain" / "ZYNTempFile").u16string()), plat::CreateNewResult::Failed);
    EXPECT_EQ(plat::ProbeNewFile(u""), plat::CreateNewResult::Failed);
}

TEST(FileServices, ProbeFolderForNewFileAnswersAsTheNamedQuestions) {
    using Outcome = plat::FolderProbe::Outcome;
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "x";
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(dir.path() / "sub", dir.path() / "to-sub");
    struct Case {
        const char* what;
        std::u16string folder;
        // Passed on as the caller's word that the folder was already seen. The first two cases
        // differ in this alone and must agree.
        bool folderSeen;
        Outcome expected;
    };
    const Case cases[] = {
        {"a folder", dir.u16(), false, Outcome::Created},
        {"a folder seen by the caller", dir.u16(), true, Outcome::Created},
        {"a folder with a separator at its end", dir.u16() + u"/", false, Outcome::Created},
        {"a link to a folder", (dir.path() / "to-sub").u16string(), false, Outcome::Created},
        {"nothing there", (dir.path() / "absent").u16string(), false, Outcome::NoFolder},
        {"below a missing folder", (dir.path() / "absent" / "deeper").u16string(), false, Outcome::NoFolder},
        {"a file", (dir.path() / "plain").u16string(), false, Outcome::NoFolder},
        {"no folder at all", u"", false, Outcome::NoFolder},
    };
    for (const Case& c : cases) {
        const plat::FolderProbe probe = plat::ProbeFolderForNewFile(c.folder, u"ZYNTempFile", c.folderSeen);
        EXPECT_EQ(probe.outcome, c.expected) << c.what;
        // Free space comes with a made probe only, and is the volume's.
        EXPECT_EQ(probe.freeBytes.has_value(), c.expected == Outcome::Created) << c.what;
    }
    // Nothing made by the probes stays behind.
    std::set<std::string> names;
    // Lists one level without entering sub, which is checked separately because the probe through
    // to-sub lands there.
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"plain", "sub", "to-sub"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

TEST(FileServices, ProbeFolderForNewFileReadsTheFreeSpaceOfTheFolder) {
    TempDir dir;
    const plat::FolderProbe probe = plat::ProbeFolderForNewFile(dir.u16(), u"ZYNTempFile", false);
    // Stops the test before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(probe.freeBytes.has_value());
    // Other writers may change it a little between the two reads.
    EXPECT_NEAR(static_cast<double>(*probe.freeBytes), static_cast<double>(fs::space(dir.path()).available),
                64.0 * 1024 * 1024);
    plat::SetFreeSpaceOverrideForTesting(1234);
    EXPECT_EQ(plat::ProbeFolderForNewFile(dir.u16(), u"ZYNTempFile", false).freeBytes, std::optional<uint64_t>(1234));
    // Cleared by hand, as this test has no fixture to do it. A failed EXPECT does not return, so
    // the line is still reached.
    plat::SetFreeSpaceOverrideForTesting(std::nullopt);
}

class FreeSpace : public ::testing::Test {
protected:
    void TearDown() override { plat::SetFreeSpaceOverrideForTesting(std::nullopt); }
};

TEST_F(FreeSpace, RealStubbedAndUnreachable) {
    TempDir dir;
    // Unset for this scope, so that a value from the outer environment cannot stand in for the
    // volume's real figure.
    ScopedEnv env("FX_TEST_FREE_BYTES", nullptr);
    uint64_t bytes = 0;
    ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
    const fs::space_info info = fs::space(dir.path());
    // Other writers may change it a little between the two reads.
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(info.available), 64.0 * 1024 * 1024);

    plat::SetFreeSpaceOverrideForTesting(1234);
    ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
    EXPECT_EQ(bytes, 1234u);
    // Zero is a value in its own right, a full disk, and must not be taken for "no override".
    plat::SetFreeSpaceOverrideForTesting(0);
    ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
    EXPECT_EQ(bytes, 0u);

    // A folder that cannot be reached fails even with a stub.
    bytes = 77;
    EXPECT_FALSE(plat::GetFreeBytesAvailable((dir.path() / "absent").u16string(), bytes));
    EXPECT_EQ(bytes, 77u);
}

TEST_F(FreeSpace, EnvironmentStubAndItsPrecedence) {
    TempDir dir;
    uint64_t bytes = 0;
    {
        ScopedEnv env("FX_TEST_FREE_BYTES", "4096");
        ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
        EXPECT_EQ(bytes, 4096u);
        // With both stubs set, the override of 10 must win over the 4096 from the environment.
        plat::SetFreeSpaceOverrideForTesting(10);
        ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
        EXPECT_EQ(bytes, 10u);
        // Cleared before the next block, where it would hide how the bad text is handled.
        plat::SetFreeSpaceOverrideForTesting(std::nullopt);
    }
    {
        ScopedEnv env("FX_TEST_FREE_BYTES", "not a number");
        ASSERT_TRUE(plat::GetFreeBytesAvailable(dir.u16(), bytes));
        // Text that is no number must be ignored, not read as 0, so the volume's real figure comes
        // back.
        EXPECT_NE(bytes, 0u);
    }
}

// Splits a 64-bit tick count into the two 32-bit halves of a FILETIME. The Unix epoch below,
// 0x019DB1DED53E8000, gives high 0x019DB1DE and low 0xD53E8000.
FILETIME Ft(uint64_t ticks) {
    return FILETIME{static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
}
// The inverse of Ft. The high half is widened before the shift, because shifting a 32-bit value by
// 32 is undefined.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// FILETIME counts steps of 100 nanoseconds from 1601. This is 1970-01-01 on that scale:
// 11,644,473,600 seconds times 10,000,000.
constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
constexpr uint64_t kSecond = 10000000ULL;

TEST(LocalFileTime, OffsetOfTheZoneAtThatInstant) {
    // POSIX reverses the sign, so CET-1 is one hour ahead of UTC. M3.5.0 is the last Sunday in
    // March, with the change at 02:00 local time by default, which is 01:00 UTC.
    ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // rules spelled out: no zone database needed
    // Makes the C library take up the changed TZ before the first conversion.
    tzset();
    struct Case {
        const char* what;
        uint64_t unixSeconds;
        int64_t offsetSeconds;
    };
    // The last two instants are one second apart, on either side of the change, so the offset must
    // come from the converted instant and not from today's date.
    const Case cases[] = {
        {"winter", 1705320000, 3600},                         // 2024-01-15 12:00 UTC
        {"summer", 1720958400, 7200},                         // 2024-07-14 12:00 UTC
        {"just before the spring change", 1711846799, 3600},  // 2024-03-31 00:59:59 UTC
        {"at the spring change", 1711846800, 7200},
    };
    for (const auto& c : cases) {
        FILETIME local{};
        // Adds 0.1234567 seconds. The exact comparison below fails if the conversion rounds to
        // whole seconds.
        const uint64_t utc = kUnixEpoch + c.unixSeconds * kSecond + 1234567;  // with a sub-second part
        ASSERT_TRUE(plat::UtcToLocalFileTime(Ft(utc), local)) << c.what;
        // In summer the difference must be 7200 times 10,000,000, or 72,000,000,000 ticks. The
        // cast makes a negative difference readable as such.
        EXPECT_EQ(static_cast<int64_t>(Ticks(local) - utc), c.offsetSeconds * static_cast<int64_t>(kSecond)) << c.what;
    }
}

TEST(LocalFileTime, UtcZoneAndExtremes) {
    ScopedEnv tz("TZ", "UTC0");
    tzset();
    FILETIME local{};
    ASSERT_TRUE(plat::UtcToLocalFileTime(Ft(kUnixEpoch), local));
    EXPECT_EQ(Ticks(local), kUnixEpoch);
    ASSERT_TRUE(plat::UtcToLocalFileTime(Ft(0), local));  // 1601-01-01
    EXPECT_EQ(Ticks(local), 0u);
    // The top bit is set, one past the largest signed 64-bit value, and must be refused.
    EXPECT_FALSE(plat::UtcToLocalFileTime(Ft(0x8000000000000000ULL), local));

    // Nine hours ahead of UTC, so tick 0 becomes 324,000,000,000 and stays in range.
    ScopedEnv east("TZ", "JST-9");
    tzset();
    EXPECT_TRUE(plat::UtcToLocalFileTime(Ft(0), local));
    // Five hours behind in winter, so tick 0 would need minus 180,000,000,000, which an unsigned
    // count cannot hold.
    ScopedEnv west("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
    EXPECT_FALSE(plat::UtcToLocalFileTime(Ft(0), local));  // would fall before 1601
}

}  // namespace
