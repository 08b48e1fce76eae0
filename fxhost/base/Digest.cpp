#include "fxhost/base/Digest.h"

#include "fxhost/base/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

// Inlined, so that every build (the Windows one too) needs the header only.
// On x86-64 the AVX2 loop is built beside the baseline one and
// picked at run time: reading back a copy of gigabytes is then bound by the
// page cache rather than by the digest.
#define XXH_INLINE_ALL
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define FXHOST_DIGEST_DISPATCH 1
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
// The stripes' accumulator on the stack must suit the wide loop's aligned loads.
#define XXH_ACC_ALIGN 64
#include <immintrin.h>  // the header takes it only for a build that is all AVX2
#endif
#include <xxhash.h>

namespace fxhost {

namespace {

using UpdateFunction = void (*)(XXH3_state_t*, const void*, size_t);

void UpdateBaseline(XXH3_state_t* state, const void* data, size_t size) { XXH3_128bits_update(state, data, size); }

#if defined(FXHOST_DIGEST_DISPATCH)
__attribute__((noinline)) XXH_TARGET_AVX2 void UpdateAvx2(XXH3_state_t* state, const void* data, size_t size) {
    XXH3_update(state, static_cast<const xxh_u8*>(data), size, XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}
#endif

UpdateFunction Pick(DigestLoop loop) {
#if defined(FXHOST_DIGEST_DISPATCH)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (loop == DigestLoop::Best) loop = avx2 ? DigestLoop::Avx2 : DigestLoop::Baseline;
    if (loop == DigestLoop::Avx2 && avx2) return &UpdateAvx2;
    if (loop != DigestLoop::Baseline && loop != DigestLoop::Best) return nullptr;
#else
    if (loop != DigestLoop::Baseline && loop != DigestLoop::Best) return nullptr;
#endif
    return &UpdateBaseline;
}

UpdateFunction Best() {
    static const UpdateFunction best = Pick(DigestLoop::Best);
    return best;
}

}  // namespace

struct DigestStream::State {
    XXH3_state_t xxh;
    UpdateFunction update;
};

DigestStream::DigestStream() : state_(std::make_unique<State>()) {
    XXH3_128bits_reset(&state_->xxh);
    state_->update = Best();
}
DigestStream::~DigestStream() = default;

bool DigestStream::Use(DigestLoop loop) {
    const UpdateFunction f = Pick(loop);
    if (!f) return false;
    state_->update = f;
    return true;
}

void DigestStream::Update(const void* data, size_t size) { state_->update(&state_->xxh, data, size); }

Digest128 DigestStream::Final() const {
    const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
    return Digest128{h.high64, h.low64};
}

std::string Digest128::Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[15 - i] = kDigits[(high >> (4 * i)) & 15];
        text[31 - i] = kDigits[(low >> (4 * i)) & 15];
    }
    return text;
}

std::optional<Digest128> Digest128::FromHex(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    uint64_t words[2] = {0, 0};
    for (size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        words[i / 16] = (words[i / 16] << 4) | static_cast<uint64_t>(v);
    }
    return Digest128{words[0], words[1]};
}

namespace {

// One block per thread, kept: making and clearing it for each of thousands
// of small files costs more than reading them. Half a MiB: few system calls,
// and the block is still in the processor's cache when the digest reads it.
constexpr size_t kBlock = 512 * 1024;

unsigned char* Block() {
    thread_local std::vector<unsigned char> block(kBlock);
    return block.data();
}

void KeepHead(FileHead* head, const unsigned char* data, size_t size) {
    if (!head || head->size == head->bytes.size()) return;
    const size_t n = std::min(size, head->bytes.size() - head->size);
    std::memcpy(head->bytes.data() + head->size, data, n);
    head->size = static_cast<uint8_t>(head->size + n);
}

}  // namespace

#if defined(_WIN32)

std::optional<Digest128> DigestFile(const std::filesystem::path& path, std::string* error, FileHead* head) {
    if (head) *head = FileHead{};
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
    DigestStream stream;
    unsigned char* block = Block();
    for (;;) {
        const size_t got = std::fread(block, 1, kBlock, f);
        KeepHead(head, block, got);
        if (got > 0) stream.Update(block, got);
        if (got < kBlock) {
            if (std::ferror(f)) {
                if (error) *error = std::strerror(errno);
                return std::nullopt;
            }
            break;
        }
    }
    if (head) head->known = true;
    return stream.Final();
}

OpenedFile::~OpenedFile() = default;

bool OpenedFile::Open(const std::filesystem::path& path, uint64_t& size, uint64_t& modified) {
    path_ = path;
    return RegularFileInfo(path_, size, modified);
}

std::optional<Digest128> OpenedFile::Digest(std::string* error, FileHead* head) {
    return DigestFile(path_, error, head);
}

#else

namespace {

// The digest of an open file from where it stands. A short read that brings
// the size `known` promised ends it: short, it met the end, and no call is
// spent only to be told so. A file that has grown meanwhile still shows, as
// that read, asked for a whole block, brings more.
std::optional<Digest128> DigestDescriptor(int fd, std::optional<uint64_t> known, std::string* error, FileHead* head) {
    if (head) *head = FileHead{};
    DigestStream stream;
    unsigned char* block = Block();
    uint64_t total = 0;
    for (bool first = true;; first = false) {
        ssize_t got;
        while ((got = ::read(fd, block, kBlock)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            if (error) *error = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        // A file longer than a block is read straight on: the kernel then
        // reads ahead further when it is not in the cache (a copy from an
        // earlier run, a file to compare with). A small one is not worth the call.
        if (first && static_cast<size_t>(got) == kBlock) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        KeepHead(head, block, static_cast<size_t>(got));
        stream.Update(block, static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
        if (known && total == *known && static_cast<size_t>(got) < kBlock) break;
    }
    if (head) head->known = true;
    return stream.Final();
}

int OpenForReading(const std::filesystem::path& path, int flags, std::string* error) {
    int fd;
    while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags)) < 0 && errno == EINTR) {
    }
    if (fd < 0 && error) *error = std::strerror(errno);
    return fd;
}

}  // namespace

std::optional<Digest128> DigestFile(const std::filesystem::path& path, std::string* error, FileHead* head) {
    if (head) *head = FileHead{};
    const int fd = OpenForReading(path, 0, error);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return DigestDescriptor(fd, std::nullopt, error, head);
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OpenedFile::Open(const std::filesystem::path& path, uint64_t& size, uint64_t& modified) {
    // Not blocked by what is no regular file (a FIFO put in its place), which is then refused.
    fd_ = OpenForReading(path, O_NONBLOCK, nullptr);
    if (fd_ >= 0 && RegularFileInfo(fd_, size, modified)) {
        size_ = size;
        return true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;  // and Digest refuses
    return false;
}

std::optional<Digest128> OpenedFile::Digest(std::string* error, FileHead* head) {
    if (head) *head = FileHead{};
    if (fd_ < 0) {
        if (error) *error = std::strerror(EBADF);
        return std::nullopt;
    }
    std::optional<Digest128> digest = DigestDescriptor(fd_, size_, error, head);
    ::close(fd_);
    fd_ = -1;
    return digest;
}

#endif

// --- in the background ---------------------------------------------------------

DigestInBackground::DigestInBackground(std::filesystem::path file) : file_(std::move(file)) {
    try {
        worker_ = std::thread([this] { digest_ = DigestFile(file_, &error_, &head_); });
    } catch (const std::system_error&) {
        // No thread to be had: Wait reads the file itself.
    }
}

DigestInBackground::~DigestInBackground() {
    if (worker_.joinable()) worker_.join();
}

std::optional<Digest128> DigestInBackground::Wait(std::string* error, FileHead* head) {
    if (worker_.joinable())
        worker_.join();
    else if (!done_)
        digest_ = DigestFile(file_, &error_, &head_);
    done_ = true;
    if (!digest_ && error) *error = error_;
    if (head) *head = head_;
    return digest_;
}

}  // namespace fxhost
