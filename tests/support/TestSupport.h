// Shared fixtures of the test suite: capturing debugger lines, driving the
// phone simulator, and text helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connsim/ConnSimControl.h"
#include "host/FxHost.h"

namespace fxtest {

// Bound on a wait for the simulator's notifications to settle. The wait ends
// as soon as they have; the bound only keeps a broken build from hanging, so
// it is far above what a loaded machine needs.
constexpr uint32_t kSettleLimitMs = 60000;

// Collects every debugger line written while it lives.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::u16string> Lines() const;
    bool Contains(std::u16string_view line) const;
    size_t Count(std::u16string_view line) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

// One call seen by the simulator.
struct TraceCall {
    uint32_t ordinal;
    std::vector<std::string> args;
};
std::vector<TraceCall> Trace();
std::vector<TraceCall> TraceOf(uint32_t ordinal);
// The ordinals called, in order.
std::vector<uint32_t> TraceOrdinals();

// Printable form for assertion messages.
std::string Utf8(std::u16string_view text);
inline const FxChar* Fx(const std::u16string& text) { return reinterpret_cast<const FxChar*>(text.c_str()); }
inline const FxChar* Fx(const char16_t* text) { return reinterpret_cast<const FxChar*>(text); }

// The tests name PC files in UTF-8 with "/" between the parts. A narrow path
// on Windows would be read in the ANSI code page, so every path goes through
// these two.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// A PC path as a host hands it to the module: the native separator between
// the parts ("\" on Windows).
std::u16string NativePcPath(std::u16string_view path);
// A PC path below a folder, with the separator the module appends.
std::u16string PcJoin(const std::u16string& folder, std::u16string_view name);

// A farm of simulated phones in a fresh temporary folder, used by the
// simulator while it lives. Each phone is a folder with a description and one
// folder per memory (C, E, ...).
class TempFarm {
public:
    TempFarm();
    ~TempFarm();
    TempFarm(const TempFarm&) = delete;
    TempFarm& operator=(const TempFarm&) = delete;

    // Adds a phone folder; memories are drive letters such as "CE".
    std::string AddPhone(const std::string& folder, const std::string& identifier, const std::string& name,
                         const std::string& memories = "CE", const std::string& extra = "");
    // Writes a file below a phone folder ("phone1", "C/Data/a.jpg").
    std::string WriteFile(const std::string& phone, const std::string& relative, const std::string& content);
    std::string PhoneFolder(const std::string& phone) const { return root_ + "/" + phone; }
    const std::string& Root() const { return root_; }
    // Lets the simulator see the current content at once.
    void Refresh() const;

private:
    std::string root_;
};

// A fresh temporary folder on the PC, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // UTF-8, with "/" between the parts, for the test's own file access.
    const std::string& Path() const { return path_; }
    // The native form, as a host would hand it to the module.
    std::u16string Path16() const;

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& path);

// Resets the simulator before and after each test.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { ConnSim_Reset(); }
    void TearDown() override { ConnSim_Reset(); }
};

}  // namespace fxtest
