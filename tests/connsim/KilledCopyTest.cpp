// Named temporary files left by a copy killed half way (kill -9 of a real
// process) are removed by the next copy into that folder; the file of a copy
// that is still running is not.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/connsim/SimFixture.h"

// Runs a copy in a second process, holds it at its first progress report, and looks at the ".part"
// files in the target folder. Child owns that process and the read end of its output pipe;
// WaitForLine() has to come before the folder is looked at, since its line tells that the copy is
// under way. One test then kills the child and copies into the same folder itself, expecting the
// leftover gone; the other copies while the child lives and expects its file kept.
extern char** environ;

namespace simtest {
namespace {

std::vector<std::string> Partials(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    return names;
}

// The child copy, stopped at its first progress report.
class Child {
public:
    Child(const std::vector<std::string>& args) {
        int pipeFds[2];
        // O_CLOEXEC closes both pipe ends in the child at exec; only the duplicate on descriptor 1
        // lacks the flag and survives.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<std::string> all = {CONNSIM_COPY_CHILD};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of all, so that vector must be complete before the first
        // pointer is taken.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Inherited CONNSIM_ variables are dropped, so the child gets this one setting and no
        // second value for it.
        std::vector<std::string> vars = {"CONNSIM_UNNAMED_FILES=0"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("CONNSIM_", 0) != 0) vars.push_back(*e);
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        // The parent's write end is closed next: left open, it would hide the end of file when the
        // child dies, and WaitForLine() would sit out its limit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    ~Child() {
        Kill();
        if (out_ >= 0) ::close(out_);
    }
    // What the child said before it stopped (or ended); a generous limit only
    // keeps a broken child from hanging the suite.
    std::string WaitForLine() {
        std::string line;
        char c = 0;
        // One byte at a time, so nothing past the newline is taken. The limit of 60,000 ms holds
        // for each byte; on timeout or end of file the partial text is returned and fails the
        // caller's comparison.
        while (line.empty() || line.back() != '\n') {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0 || ::read(out_, &c, 1) != 1) break;
            line.push_back(c);
        }
        return line;
    }
    // Waiting for the process makes sure it is gone before the folder is looked at again. Clearing
    // pid_ makes the destructor's second call do nothing.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class KilledCopyTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        phone_ = AddPhone("p", "identifier=phone\n");
        WriteFile(phone_ / "C" / "Data" / "big.jpg", std::string(2 << 20, 'b'));
        WriteFile(pc_ / "up.jpg", std::string(2 << 20, 'u'));
        WriteFile(pc_ / "next.jpg", "next");
        fs::create_directories(pc_ / "dest");
        Init();
        fs_ = Open("phone");
    }
    fs::path phone_;
    uint32_t fs_ = 0;
};

TEST_F(KilledCopyTest, TheNextCopyIntoTheFolderRemovesWhatAKilledCopyLeft) {
    // The next copy uses another target name (again.jpg) or another source (next.jpg), so the
    // leftover cannot vanish merely by being overwritten.
    const struct {
        const char* what;
        std::vector<std::string> child;  // options, file name, source, target
        fs::path folder;                 // where the killed copy wrote
        std::function<uint32_t()> next;  // the next copy into that folder
        fs::path arrived;
    } cases[] = {
        {"to the PC",
         {"2", "big.jpg", "\\\\C:\\Data\\", (pc_ / "dest" / "big.jpg").string()},
         pc_ / "dest",
         [&] { return Copy(fs_, kToPc, "big.jpg", "\\\\C:\\Data\\", (pc_ / "dest" / "again.jpg").string()); },
         pc_ / "dest" / "again.jpg"},
        {"to the phone",
         {"4", "up.jpg", pc_.string(), "\\\\C:\\Data\\"},
         phone_ / "C" / "Data",
         [&] { return Copy(fs_, kToPhone, "next.jpg", pc_.string(), "\\\\C:\\Data\\"); },
         phone_ / "C" / "Data" / "next.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {farm_.string(), "phone"};
        args.insert(args.end(), c.child.begin(), c.child.end());
        Child child(args);
        ASSERT_TRUE(child.Started());
        ASSERT_EQ("copying\n", child.WaitForLine());
        // Without this check the last one could pass with nothing to remove.
        ASSERT_EQ(1u, Partials(c.folder).size());
        child.Kill();
        ASSERT_EQ(1u, Partials(c.folder).size());  // what kill -9 leaves

        EXPECT_EQ(0u, c.next());
        EXPECT_TRUE(fs::exists(c.arrived));
        EXPECT_TRUE(Partials(c.folder).empty());
    }
}

TEST_F(KilledCopyTest, TheFileOfARunningCopyIsKept) {
    Child child({farm_.string(), "phone", "2", "big.jpg", "\\\\C:\\Data\\", (pc_ / "dest" / "big.jpg").string()});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ("copying\n", child.WaitForLine());
    // Names are compared, not counts, so a new file in place of the child's would be noticed.
    const auto running = Partials(pc_ / "dest");
    ASSERT_EQ(1u, running.size());
    EXPECT_EQ(0u, Copy(fs_, kToPc, "big.jpg", "\\\\C:\\Data\\", (pc_ / "dest" / "mine.jpg").string()));
    EXPECT_EQ(running, Partials(pc_ / "dest"));
    EXPECT_EQ(std::string(2 << 20, 'b'), ReadFile(pc_ / "dest" / "mine.jpg"));
}

}  // namespace
}  // namespace simtest
