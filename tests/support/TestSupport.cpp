/*
 * Backs the shared fixtures with hooks into the platform layer, calls to the simulator and real
 * folders on disk. DebugCapture and TempFarm each register themselves on construction and withdraw
 * in their destructor, so the object must outlive the activity it observes or feeds. Paths are
 * kept as UTF-8 strings and become filesystem paths where a file is touched. AddPhone announces
 * its change to the simulator itself, while after WriteFile the test calls Refresh.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fxtest {

DebugCapture::DebugCapture() {
    // The observer keeps a pointer to this object, which is why the destructor has to take it away
    // again. The lock lets lines arrive from another thread while the test reads.
    plat::SetDebugObserverForTesting([this](std::u16string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    });
}

DebugCapture::~DebugCapture() { plat::SetDebugObserverForTesting(nullptr); }

std::vector<std::u16string> DebugCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while new lines arrive.
    return lines_;
}

// Takes no lock here: Count locks the same non-recursive mutex, and a second lock on this thread
// would deadlock.
bool DebugCapture::Contains(std::u16string_view line) const { return Count(line) > 0; }

size_t DebugCapture::Count(std::u16string_view line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
        if (l == line) ++n;
    return n;
}

void DebugCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<TraceCall> Trace() {
    std::vector<TraceCall> out;
    const size_t n = ConnSim_TraceCount();
    for (size_t i = 0; i < n; ++i) {
        TraceCall call{ConnSim_TraceOrdinal(i), {}};
        const size_t args = ConnSim_TraceArgCount(i);
        for (size_t a = 0; a < args; ++a) {
            // The call without a buffer only asks for the length. For "abc" that is 3, so the
            // buffer gets 4 characters to leave room for a terminator, and the resize cuts it back
            // to 3.
            const size_t len = ConnSim_TraceArg(i, a, nullptr, 0);
            std::string text(len + 1, '\0');
            ConnSim_TraceArg(i, a, text.data(), text.size());
            text.resize(len);
            call.args.push_back(std::move(text));
        }
        out.push_back(std::move(call));
    }
    return out;
}

std::vector<TraceCall> TraceOf(uint32_t ordinal) {
    std::vector<TraceCall> out;
    for (auto& c : Trace())
        if (c.ordinal == ordinal) out.push_back(std::move(c));
    return out;
}

std::vector<uint32_t> TraceOrdinals() {
    std::vector<uint32_t> out;
    const size_t n = ConnSim_TraceCount();
    for (size_t i = 0; i < n; ++i) out.push_back(ConnSim_TraceOrdinal(i));
    return out;
}

std::string Utf8(std::u16string_view text) { return plat::ToUtf8(text); }

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.generic_u8string();
    return std::string(u8.begin(), u8.end());
}

std::u16string NativePcPath(std::u16string_view path) {
    std::u16string out(path);
#if defined(_WIN32)
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
#endif
    return out;
}

std::u16string PcJoin(const std::u16string& folder, std::u16string_view name) {
    // The separator is added without a look at the end of the folder, so pass the folder without a
    // trailing one.
    return folder + plat::kPathSeparator + std::u16string(name);
}

}  // namespace fxtest

namespace fxtest {
namespace {

namespace fs = std::filesystem;

std::string MakeTempFolder(const char* prefix) {
    static std::mt19937_64 rng(std::random_device{}());
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    for (;;) {
        std::ostringstream name;
        name << prefix << std::hex << rng();
        const fs::path p = fs::temp_directory_path() / name.str();
        std::error_code ec;
        // True means that this call made the folder. A name that already exists gives false and
        // leads to another draw, so two fixtures never share a folder.
        if (fs::create_directory(p, ec)) return PathToUtf8(p);
    }
}

void WriteAll(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

TempFarm::TempFarm() : root_(MakeTempFolder("fxfarm-")) { ConnSim_SetFarm(root_.c_str()); }

TempFarm::~TempFarm() {
    // The simulator lets go of the farm before its folder is deleted.
    ConnSim_SetFarm(nullptr);
    const fs::path root = PathFromUtf8(root_);
    std::error_code ec;
    // A test may have taken rights away to provoke an error. The root comes first so that it can
    // be listed, and each entry gets its rights back before the iterator steps into it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

std::string TempFarm::AddPhone(const std::string& folder, const std::string& identifier, const std::string& name,
                               const std::string& memories, const std::string& extra) {
    const fs::path phone = PathFromUtf8(root_) / PathFromUtf8(folder);
    // "CE" makes the folders C and E. With no memories, WriteAll still creates the phone folder.
    for (char m : memories) fs::create_directories(phone / std::string(1, m));
    // The extra text is appended as it stands, so it must consist of whole lines.
    WriteAll(phone / "phone.ini", "identifier=" + identifier + "\nname=" + name + "\n" + extra);
    Refresh();
    return PathToUtf8(phone);
}

std::string TempFarm::WriteFile(const std::string& phone, const std::string& relative, const std::string& content) {
    const fs::path p = PathFromUtf8(root_) / PathFromUtf8(phone) / PathFromUtf8(relative);
    WriteAll(p, content);
    return PathToUtf8(p);
}

void TempFarm::Refresh() const {
    ConnSim_Refresh();
    // A timeout marks the test as failed but does not stop it.
    EXPECT_TRUE(ConnSim_WaitIdle(kSettleLimitMs));
}

TempDir::TempDir() : path_(MakeTempFolder("fxpc-")) {}

TempDir::~TempDir() {
    const fs::path path = PathFromUtf8(path_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::u16string TempDir::Path16() const { return NativePcPath(plat::FromUtf8(path_)); }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // A missing file gives an empty string, just like an empty file; FileExists tells them apart.
    return s.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(PathFromUtf8(path), ec);
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(PathFromUtf8(path), ec))
        names.push_back(PathToUtf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fxtest
