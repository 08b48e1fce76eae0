// A farm of phones in a fresh temporary folder, an initialised library, and
// helpers that drive the entry points the way a caller does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connsim/ConnSimControl.h"
#include "tests/support/TestSupport.h"

namespace simtest {

namespace fs = std::filesystem;

// Library codes the tests look for (README.md lists them).
constexpr uint32_t kFindNoMore = 0x80300000u;
constexpr uint32_t kCancelAnswer = 0x80100020u;
constexpr uint32_t kNoSpace = 0x80300001u;
constexpr uint32_t kTargetIsFolder = 0x80400003u;
constexpr uint32_t kTargetExists = 0x8040000Bu;
constexpr uint32_t kFileReadOnly = 0x80400007u;
constexpr uint32_t kFolderReadOnly = 0x80500006u;
constexpr uint32_t kNotFound = 0x80500005u;
constexpr uint32_t kSourceNotFound = 0x80500001u;
constexpr uint32_t kNotInitialised = 0x80000001u;
constexpr uint32_t kInvalidArgument = 0x80000002u;
constexpr uint32_t kInvalidHandle = 0x80000003u;
constexpr uint32_t kCancelled = 0x80100021u;
constexpr uint32_t kNoPhone = 0x80200001u;
constexpr uint32_t kToPc = 2, kToPhone = 4, kKeepBoth = 0x10, kReplace = 0x20;

// UTF-8 to UTF-16; the tests' own texts stay within the first plane.
inline std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : (c & 0x0F);
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(static_cast<char16_t>(v));
        i += len;
    }
    return out;
}
inline const FxChar* Fx(const std::u16string& s) { return reinterpret_cast<const FxChar*>(s.c_str()); }
inline std::u16string FromFx(const FxChar* s) {
    std::u16string out;
    for (; s && *s; ++s) out.push_back(static_cast<char16_t>(*s));
    return out;
}

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Names in a folder, sorted.
inline std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
// Read-only as the simulator sees it: no owner write bit, or the read-only
// attribute on Windows (which the C library does not set on folders).
inline void MakeReadOnly(const fs::path& p) {
#if defined(_WIN32)
    ::SetFileAttributesW(p.c_str(), ::GetFileAttributesW(p.c_str()) | FILE_ATTRIBUTE_READONLY);
#else
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#endif
}
// Whether p took the read-only mark (wine keeps no attribute on folders).
inline bool IsMarkedReadOnly(const fs::path& p) {
#if defined(_WIN32)
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
#else
    return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
}
inline void MakeWritable(const fs::path& p) {
#if defined(_WIN32)
    ::SetFileAttributesW(p.c_str(), ::GetFileAttributesW(p.c_str()) & ~DWORD{FILE_ATTRIBUTE_READONLY});
#else
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
#endif
}

struct ListedEntry {
    bool folder;
    std::string name;
    uint32_t size;
    uint64_t modified;
    bool operator==(const ListedEntry&) const = default;
};

// Bounds the waits for events: a wait ends as soon as its event comes, and the
// minute only stops a broken build from hanging, however loaded the machine.
constexpr uint32_t kEventLimitMs = 60000;

// Waits for a condition.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(kEventLimitMs)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ConnSim_Reset();
        root_ = fs::temp_directory_path() / ("connsim-test-" + std::to_string(std::random_device{}()) + "-" +
                                             std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        farm_ = root_ / "farm";
        pc_ = root_ / "pc";
        fs::create_directories(farm_);
        fs::create_directories(pc_);
        ConnSim_SetFarm(farm_.string().c_str());
    }
    void TearDown() override {
        ConnSim_Reset();
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            MakeWritable(it->path());
        fs::remove_all(root_, ec);
    }

    // A phone folder with its description; returns the folder.
    fs::path AddPhone(const std::string& folder, const std::string& description) {
        const fs::path p = farm_ / folder;
        WriteFile(p / "phone.ini", description);
        return p;
    }
    fs::path AddPhone(const std::string& folder, const std::string& identifier, const std::string& name) {
        return AddPhone(folder, "identifier=" + identifier + "\nname=" + name + "\n");
    }

    void Init() {
        ASSERT_EQ(0u, ConnAPI_10(10, 0, 0));
        ASSERT_EQ(0u, ConnAPI_200(&manager_));
    }

    uint32_t Open(const std::string& identifier) {
        const std::u16string id = U16(identifier);
        uint32_t one = 1, zero = 0, fileSystem = 0;
        EXPECT_EQ(0u, ConnAPI_300(Fx(id), &one, &fileSystem, &zero));
        return fileSystem;
    }

    // Lists a library path: folders first, then files. Returns the result of
    // the first step that failed other than by running out of entries.
    uint32_t List(uint32_t fileSystem, const std::string& libraryPath, std::vector<ListedEntry>& out) {
        out.clear();
        const std::u16string path = U16(libraryPath);
        uint32_t search = 0;
        if (const uint32_t r = ConnAPI_308(fileSystem, 0, &search, Fx(path))) return r;
        uint32_t r = 0;
        for (;;) {
            ConnFolderInfo info{};
            r = ConnAPI_309(search, &info);
            if (r) break;
            out.push_back({true, fxtest::Utf8(FromFx(info.name)), 0,
                           (uint64_t{info.modified.dwHighDateTime} << 32) | info.modified.dwLowDateTime});
            EXPECT_EQ(0u, ConnAPI_324(&info));
        }
        if (r != kFindNoMore) {
            ConnAPI_311(search);
            return r;
        }
        for (;;) {
            ConnFileInfo info{};
            if (ConnAPI_310(search, &info)) break;
            out.push_back({false, fxtest::Utf8(FromFx(info.name)), info.size,
                           (uint64_t{info.modified.dwHighDateTime} << 32) | info.modified.dwLowDateTime});
            EXPECT_EQ(0u, ConnAPI_323(&info));
        }
        EXPECT_EQ(0u, ConnAPI_311(search));
        return 0;
    }

    uint32_t Copy(uint32_t fileSystem, uint32_t options, const std::string& fileName, const std::string& source,
                  const std::string& target) {
        const std::u16string f = U16(fileName), s = U16(source), t = U16(target);
        return ConnAPI_318(fileSystem, options, Fx(f), Fx(s), Fx(t));
    }
    uint32_t Delete(uint32_t fileSystem, const std::string& fileName, const std::string& folder) {
        const std::u16string f = U16(fileName), d = U16(folder);
        return ConnAPI_316(fileSystem, Fx(f), Fx(d));
    }

    fs::path root_, farm_, pc_;
    uint32_t manager_ = 0;
};

// File notifications seen by a routine, shared through a global because the
// routine is a plain function. One test at a time uses it.
struct FileEvents {
    static FileEvents& Get() {
        static FileEvents e;
        return e;
    }
    void Reset(std::function<uint32_t(uint32_t event, uint32_t value)> answer = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        this->answer = std::move(answer);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<uint32_t> Progress() {
        std::vector<uint32_t> out;
        for (const auto& [event, value] : Events())
            if (event == 0x200) out.push_back(value);
        return out;
    }
    static uint32_t CONNAPI Routine(uint32_t event, uint32_t value, uint32_t, uint32_t) {
        FileEvents& self = Get();
        std::function<uint32_t(uint32_t, uint32_t)> answer;
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            self.events.push_back({event, value});
            answer = self.answer;
        }
        return answer ? answer(event, value) : 0;
    }

    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::function<uint32_t(uint32_t, uint32_t)> answer;
};

}  // namespace simtest
