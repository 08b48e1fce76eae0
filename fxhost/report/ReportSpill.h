// Records that the report of an import keeps on disk rather than in memory,
// so that its memory does not grow with the number of files: a spill is
// written once, record after record, and then read back in order from as many
// places at once as a merge needs.
//
// A spill file has a partial name of this process (".fx<pid>-<n>.part"), so
// that it is never taken for a report, and is removed when its Spill goes;
// one that a killed run left is a stale partial, which the next import
// removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace fxhost {

// Threads: one thread at a time, readers included.
class Spill {
public:
    // Kept in memory when `folder` is empty, else in a file in `folder`.
    explicit Spill(const std::filesystem::path& folder = {});
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    // False once a write failed (or the file could not be made); Error() says why.
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const std::filesystem::path& File() const { return file_; }

    void Append(std::string_view record);
    // The offset after the last record: where the next one will begin.
    uint64_t End() const { return end_; }

    // Reads the records that begin in [from, to). Readers share the spill's
    // one file handle, each with a buffer of its own, so that a merge of many
    // runs needs no more handles than one. A reader must end before its spill.
    class Reader {
    public:
        // False at the end, or (with the spill's Error set) when the spill
        // could not be read.
        bool Next(std::string& record);

    private:
        friend class Spill;
        static constexpr size_t kBuffer = 32 * 1024;
        Reader(Spill& spill, uint64_t from, uint64_t to) : spill_(&spill), at_(from), to_(to) {}
        bool Bytes(char* data, size_t size);
        Spill* spill_;
        uint64_t at_, to_;    // the next byte to take, and the end
        std::string buffer_;  // file bytes from at_ - (buffer_.size() - used_)
        size_t used_ = 0;
    };
    Reader Read(uint64_t from = 0, uint64_t to = std::numeric_limits<uint64_t>::max());

private:
    void Fail(const std::string& what);
    std::filesystem::path file_;
    std::ofstream out_;
    std::ifstream in_;  // opened by the first reader
    std::string memory_;
    uint64_t end_ = 0;
    std::string error_;
};

// The fields of a record, in the order they were put.
class RecordWriter {
public:
    RecordWriter& Number(uint64_t v);
    RecordWriter& Signed(int64_t v);
    RecordWriter& Text(std::string_view s);
    // Room for `bytes` more, so that a record of known size grows once.
    RecordWriter& Reserve(size_t bytes) {
        bytes_.reserve(bytes_.size() + bytes);
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }
    void Clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

// Reads fields back; a record cut short (a damaged spill) leaves Ok() false
// and every later field empty or zero.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : rest_(bytes) {}
    uint64_t Number();
    int64_t Signed();
    std::string_view Text();
    bool Ok() const { return ok_; }

private:
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace fxhost
