// The file primitives a copy needs, with one implementation that uses the
// kernel's fast paths (FileIoPosix.cpp) and a portable one (FileIoPortable.cpp)
// that serves Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace connsim {

enum class IoStatus { Ok, NotFound, AccessDenied, NoSpace, Exists, IsFolder, Failed };

class InputFile {
public:
    virtual ~InputFile() = default;
    virtual uint64_t Size() const = 0;
    virtual std::filesystem::file_time_type Modified() const = 0;
};

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Copies up to maxBytes from in; copied is 0 at the end of in.
    virtual IoStatus CopyFrom(InputFile& in, uint64_t maxBytes, uint64_t& copied) = 0;
    // Flushes and closes the file; it keeps its temporary name.
    virtual IoStatus Close() = 0;
};

// Opens a regular file for reading.
IoStatus OpenInput(const std::filesystem::path& path, std::unique_ptr<InputFile>& out);

// Creates a new file of a unique temporary name inside folder.
IoStatus CreateTemporary(const std::filesystem::path& folder, std::unique_ptr<OutputFile>& out,
                         std::filesystem::path& path);

// Gives the temporary file its final name: replacing a file of that name, or
// failing with Exists when there is one.
IoStatus CommitReplacing(const std::filesystem::path& temporary, const std::filesystem::path& target);
IoStatus CommitNew(const std::filesystem::path& temporary, const std::filesystem::path& target);

// One sub-folder or regular file of a listed folder.
struct FolderEntry {
    std::u16string name;
    bool folder = false;
    bool link = false;      // reached through a symbolic link (its target is described)
    uint64_t modified = 0;  // 100 ns units since 1601-01-01 UTC, 0 when unknown
    uint64_t size = 0;
};

// Appends the sub-folders and regular files of folder ("." and ".." left out,
// links followed, anything else skipped). A folder that cannot be read lists
// nothing.
void ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);

// The bytes of the regular files in folder and below it, symbolic links
// neither counted nor followed; folders that cannot be read count nothing.
uint64_t FileBytesBelow(const std::filesystem::path& folder);

// Deletes one file (not a folder).
IoStatus RemoveFile(const std::filesystem::path& path);

}  // namespace connsim
