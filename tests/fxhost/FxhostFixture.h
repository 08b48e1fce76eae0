// fxhost as a user runs it: the built program, a temporary copy of the demo
// phones as the simulator's farm, and a temporary destination.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace fxtest {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

inline const char* const kN8 = "ZVD-N8-358721040012";
inline const char* const kC3 = "ZVD-C3-490117";

// What an import of the demo phone brings: its own media folders only, not
// the thumbnails, not what it received, not other files.
inline const std::set<std::string> kN8Import = {
    "C/Data/Images/IMG_0001.jpg",      "C/Data/Images/IMG_0002.jpg",   "C/Data/Images/IMG_0003.jpg",
    "C/Data/Images/2024/IMG_0004.jpg", "C/Data/Videos/VID_0001.mp4",   "C/Data/Sounds/Recordings/Memo_0001.wav",
    "E/DCIM/100ZUVUD/IMG_0001.jpg",    "E/DCIM/100ZUVUD/IMG_0101.jpg", "E/DCIM/100ZUVUD/VID_0102.3gp",
};

// A test whose tool is missing skips on a developer's machine, saying why; in
// CI (CI set) it fails, since there a skip would pass for a pass.
#define FX_SKIP_WITHOUT_TOOL(why)                                                       \
    do {                                                                                \
        const char* ci = std::getenv("CI");                                             \
        if (ci != nullptr && *ci != '\0') GTEST_FAIL() << (why) << " (required in CI)"; \
        GTEST_SKIP() << (why);                                                          \
    } while (0)

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Files below a folder, relative, with their content; the host's own folder
// (.fxhost) left out.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (rel.rfind(".fxhost/", 0) == 0) continue;
        files[rel] = ReadFile(e.path());
    }
    return files;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct Result {
    int exit = -1;
    std::string out, err;
};

// Starts `argv` with the environment `env` ("NAME=value" each), standard
// input from /dev/null and its output in the files `out` and `err`; -1 when it
// could not start.
inline pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out,
                   const fs::path& err) {
    std::vector<char*> args, vars;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& v : env) vars.push_back(v.data());
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a process started by Spawn: its exit code, 128 + the signal that
// ended it, and its output.
inline Result Reap(pid_t pid, const fs::path& out, const fs::path& err) {
    Result r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

class Fxhost : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fxhost-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        farm_ = root_ / "farm";
        dest_ = root_ / "dest";
        fs::copy(FXHOST_DEMO_SOURCE, farm_, fs::copy_options::recursive);
        fs::create_directories(dest_);
    }
    void TearDown() override {
        // A test that stopped early leaves no program of its own running.
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::permissions(root_ / "ro", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    // The test's import history gone, for an import that must start afresh
    // rather than skip what an earlier one in the test imported.
    void ForgetHistory() {
        std::error_code ec;
        fs::remove_all(root_ / "data", ec);
    }

    // `tag` names the output files, for several processes at once.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& tag = "") {
        return StartProgram(FXHOST_BIN, args, env, tag);
    }
    // Another program (such as strace running fxhost) with the same farm.
    Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) {
        return Wait(StartProgram(program, args, env, ""));
    }
    pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& tag) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            const std::string name = v.substr(0, v.find('='));
            if (env.count(name)) continue;
            if (name == "CONNSIM_FARM" || name == "CONNSIM_FAULTS" || name == "FX_TEST_FREE_BYTES" ||
                name == "FXHOST_TEST_DELAY_MS" || name == "FXHOST_TEST_HOLD" || name == "XDG_DATA_HOME" ||
                name == "XDG_CONFIG_HOME")
                continue;
            vars.push_back(v);
        }
        vars.push_back("CONNSIM_FARM=" + farm_.string());
        // The import history of each test is its own, never the user's.
        vars.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        // Nor the user's config file: the test's own, none unless it writes one.
        vars.push_back("XDG_CONFIG_HOME=" + ConfigHome().string());
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = Spawn(std::move(all), std::move(vars), root_ / (tag + "out"), root_ / (tag + "err"));
        EXPECT_GT(pid, 0) << "cannot start " << program;
        if (pid > 0) running_.insert(pid);
        return pid;
    }

    Result Wait(pid_t pid, const std::string& tag = "") {
        running_.erase(pid);
        return Reap(pid, root_ / (tag + "out"), root_ / (tag + "err"));
    }

    Result Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return Wait(Start(args, env));
    }

    // Waits until `done` holds. The bound only keeps a broken build from
    // hanging the suite: it is far above what a loaded machine needs.
    template <class F>
    bool Eventually(F done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < limit) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    fs::path N8() const { return farm_ / "zuvud-n8"; }
    fs::path ConfigHome() const { return root_ / "config"; }

    // Whether the simulator takes its fault plan from CONNSIM_FAULTS: a plan
    // that fails every device listing must change what `devices` says.
    bool FaultPlanWorks() {
        static const int works = [this] {
            const Result plain = Run({"devices", "--json"});
            const Result faulty = Run({"devices", "--json"}, {{"CONNSIM_FAULTS", "fail,202,0,0x80000005"}});
            return plain.exit != faulty.exit || plain.out != faulty.out ? 1 : 0;
        }();
        return works == 1;
    }

    // A phone of its own in the farm.
    fs::path MakePhone(const std::string& folder, const std::string& identifier) {
        const fs::path p = farm_ / folder;
        WriteFile(p / "phone.ini", "identifier=" + identifier + "\nname=" + folder + "\n");
        return p;
    }

    fs::path root_, farm_, dest_;
    std::set<pid_t> running_;
};

// The promises every import keeps, whatever went wrong: each file under a
// final name in DEST holds the bytes of the phone file of that path (partial
// files keep their hidden partial names), and no phone file is gone unless
// DEST holds its bytes.
inline bool IsPartial(const std::string& rel) {
    const std::string name = fs::path(rel).filename().string();
    return name.rfind(".fx", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

inline void ExpectNothingLost(const std::map<std::string, std::string>& phoneBefore, const fs::path& phone,
                              const fs::path& dest) {
    const auto after = Tree(phone);
    for (const auto& [rel, data] : phoneBefore) {
        if (after.count(rel)) continue;
        EXPECT_EQ(ReadFile(dest / rel), data) << rel << " was deleted on the phone without its copy in DEST";
    }
    for (const auto& [rel, data] : Tree(dest)) {
        if (IsPartial(rel)) continue;
        // A kill may leave the module's empty write probe; the next run removes it.
        if (data.empty() && fs::path(rel).filename().string().rfind("ZYN", 0) == 0) continue;
        ASSERT_TRUE(phoneBefore.count(rel)) << rel;
        EXPECT_EQ(data, phoneBefore.at(rel)) << rel << " in DEST is not the phone's file";
    }
}

}  // namespace fxtest
