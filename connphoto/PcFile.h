// The PC side of a copy: where a target names the file to write, and a new
// file there that takes its final name only when it is whole, so that no
// partial copy ever stands under a name a reader trusts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace conngp {

struct PcTarget {
    std::filesystem::path folder;
    std::filesystem::path name;
};

// A target ending with "/", or naming a folder, or whose last element holds
// no dot, is a folder (which must exist) and the file keeps fileName;
// otherwise it is the file's full name. kOk, or the code of what stands in
// the way (missing or read-only folder, a folder or read-only file of the
// name).
uint32_t ResolvePcTarget(const std::u16string& target, const std::u16string& fileName, PcTarget& out);

class PcOutput {
public:
    PcOutput() = default;
    ~PcOutput();
    PcOutput(const PcOutput&) = delete;
    PcOutput& operator=(const PcOutput&) = delete;

    // An unnamed file in the folder (O_TMPFILE), else a hidden temporary one.
    uint32_t Create(const std::filesystem::path& folder);
    int Fd() const { return fd_; }
    uint64_t Written() const;
    // The file under its name, replacing a file there, with that time stamp
    // (seconds since 1970; 0 leaves the time of writing).
    uint32_t Commit(const std::filesystem::path& name, int64_t mtime);

private:
    int fd_ = -1;
    std::filesystem::path folder_;
    std::filesystem::path temporary_;  // empty for an unnamed file
    bool committed_ = false;
};

// Whether the file system of folder has fewer than bytes free for a writer.
bool LacksSpace(const std::filesystem::path& folder, uint64_t bytes);

}  // namespace conngp
