/*
 * Stores records back to back, each led by its length, in memory or in one file, and reads any
 * range of them back in order. Append moves the end offset past each record; Read flushes the
 * writer and gives a Reader that fills its own buffer through the shared input handle, seeking
 * before each fill. The first failure stays in the spill and stops later appends and reads. The
 * record writer and reader pack fields with the same variable-length numbers; no field names or
 * types are stored, so fields must be read in the order they were put.
 */
#include "fxhost/report/ReportSpill.h"

#include <cstring>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"
#include "fxhost/base/Text.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// Seven bits a byte, the low ones first; at most ten bytes.
size_t PutNumber(char (&out)[10], uint64_t v) {
    size_t n = 0;
    // A set top bit says that more bytes follow. 300 goes out as 0xAC (its low seven bits, 44,
    // with the top bit) and then 0x02; zero still takes one byte.
    while (v >= 0x80) {
        out[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<char>(v);
    return n;
}

void PutNumber(std::string& out, uint64_t v) {
    char bytes[10];
    out.append(bytes, PutNumber(bytes, v));
}

}  // namespace

Spill::Spill(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    file_ = PartialName(folder / "spill");
    AddPartialFile(file_);
    out_.open(file_, std::ios::binary | std::ios::trunc);
    if (!out_) Fail("cannot make " + PathToUtf8(file_));
}

Spill::~Spill() {
    if (file_.empty()) return;
    // Both streams are closed before the removal, since Windows does not normally delete a file
    // that is still open.
    out_.close();
    in_.close();
    std::error_code ec;
    fs::remove(file_, ec);
    DropPartialFile(file_);
}

void Spill::Fail(const std::string& what) {
    // The first cause is kept: Next reports damage even after Bytes has already failed for a
    // reason of its own.
    if (error_.empty()) error_ = what;
}

void Spill::Append(std::string_view record) {
    if (!Ok()) return;
    char length[10];
    const size_t lengthSize = PutNumber(length, record.size());
    if (file_.empty()) {
        memory_.append(length, lengthSize);
        memory_ += record;
    } else {
        out_.write(length, static_cast<std::streamsize>(lengthSize));
        out_.write(record.data(), static_cast<std::streamsize>(record.size()));
        if (!out_) Fail("cannot write " + PathToUtf8(file_));
    }
    // The length bytes count too, so End() falls on a record boundary and can serve as the start
    // of a run.
    end_ += lengthSize + record.size();
}

Spill::Reader Spill::Read(uint64_t from, uint64_t to) {
    if (!file_.empty() && Ok()) {
        // The reading handle sees only what has left the writer's buffer.
        out_.flush();
        if (!out_) Fail("cannot write " + PathToUtf8(file_));
        if (!in_.is_open()) {
            in_.rdbuf()->pubsetbuf(nullptr, 0);  // each reader buffers for itself
            in_.open(file_, std::ios::binary);
            if (!in_) Fail("cannot read " + PathToUtf8(file_));
        }
    }
    return Reader(*this, from, std::min(to, end_));
}

bool Spill::Reader::Bytes(char* data, size_t size) {
    // at_ never passes to_, so this difference cannot wrap, as at_ + size could with a damaged
    // length.
    if (size > to_ - at_) {  // a record cannot reach past the end of what was written
        spill_->Fail("a damaged spill " + PathToUtf8(spill_->file_));
        return false;
    }
    if (spill_->file_.empty()) {
        std::memcpy(data, spill_->memory_.data() + at_, size);
        at_ += size;
        return true;
    }
    // A record may span several fills. One of 40000 bytes at the start of a long range has 3
    // length bytes, so the first fill of 32768 gives 32765 of it and the next gives 7235.
    while (size > 0) {
        if (used_ == buffer_.size()) {
            // Refilled from where this reader stands: the handle is shared.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBuffer, to_ - at_));
            buffer_.resize(want);
            used_ = 0;
            std::ifstream& in = spill_->in_;
            in.clear();
            in.seekg(static_cast<std::streamoff>(at_));
            in.read(buffer_.data(), static_cast<std::streamsize>(want));
            if (!in || want == 0) {
                buffer_.clear();
                spill_->Fail("cannot read " + PathToUtf8(spill_->file_));
                return false;
            }
        }
        const size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(data, buffer_.data() + used_, n);
        used_ += n;
        at_ += n;
        data += n;
        size -= n;
    }
    return true;
}

bool Spill::Reader::Next(std::string& record) {
    if (at_ >= to_ || !spill_->Ok()) return false;
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
        char byte;
        // The tenth byte has shift 63; an eleventh would not fit in 64 bits.
        if (shift > 63 || !Bytes(&byte, 1)) {
            spill_->Fail("a damaged spill " + PathToUtf8(spill_->file_));
            return false;
        }
        length |= static_cast<uint64_t>(static_cast<unsigned char>(byte) & 0x7F) << shift;
        if (!(static_cast<unsigned char>(byte) & 0x80)) break;
    }
    // Checked before the resize, so that a damaged length does not ask for a huge string.
    if (length > to_ - at_) {
        spill_->Fail("a damaged spill " + PathToUtf8(spill_->file_));
        return false;
    }
    record.resize(static_cast<size_t>(length));
    return length == 0 || Bytes(record.data(), record.size());
}

RecordWriter& RecordWriter::Number(uint64_t v) {
    PutNumber(bytes_, v);
    return *this;
}

RecordWriter& RecordWriter::Signed(int64_t v) {
    // Zigzag, so that small negative numbers stay short.
    return Number((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

RecordWriter& RecordWriter::Text(std::string_view s) {
    PutNumber(bytes_, s.size());
    bytes_ += s;
    return *this;
}

uint64_t RecordReader::Number() {
    uint64_t v = 0;
    for (int shift = 0; ok_; shift += 7) {
        if (rest_.empty() || shift > 63) {
            ok_ = false;
            break;
        }
        const auto byte = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        v |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return v;
    }
    return 0;
}

int64_t RecordReader::Signed() {
    const uint64_t v = Number();
    // Undoes the zigzag: 5 gives 2 ^ -1 = -3, and 6 gives 3 ^ 0 = 3.
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// The view points into the bytes the reader was given, so it is good only while these live
// unchanged.
std::string_view RecordReader::Text() {
    const uint64_t size = Number();
    if (!ok_ || size > rest_.size()) {
        ok_ = false;
        return {};
    }
    const std::string_view text = rest_.substr(0, static_cast<size_t>(size));
    rest_.remove_prefix(static_cast<size_t>(size));
    return text;
}

}  // namespace fxhost
