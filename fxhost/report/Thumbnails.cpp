#include "fxhost/report/Thumbnails.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "fxhost/base/Digest.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"

#ifndef FXHOST_HAVE_TURBOJPEG
#define FXHOST_HAVE_TURBOJPEG 0
#endif
#ifndef FXHOST_HAVE_LIBEXIF
#define FXHOST_HAVE_LIBEXIF 0
#endif

#if FXHOST_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif
#if FXHOST_HAVE_LIBEXIF
#include <libexif/exif-data.h>
#endif

namespace fxhost {

namespace fs = std::filesystem;

namespace {

// Pictures beyond this are not decoded: a phone's photo is far smaller, and
// a hostile header must not make us allocate gigabytes.
constexpr int64_t kMaxPixels = int64_t{200} * 1000 * 1000;
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;

bool ReadAll(const fs::path& file, std::vector<uint8_t>& data, std::string& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        error = "cannot read " + PathToUtf8(file) + ": " + ec.message();
        return false;
    }
    if (size > kMaxFileBytes) {
        error = "too large for a thumbnail";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    data.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!in || static_cast<size_t>(in.gcount()) != data.size()) {
        error = "cannot read " + PathToUtf8(file);
        return false;
    }
    return true;
}


#if FXHOST_HAVE_TURBOJPEG
struct TjClose {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjClose>;
#endif

}  // namespace

std::pair<int, int> ThumbnailSize(int width, int height, int longSide) {
    if (width <= 0 || height <= 0) return {0, 0};
    const int longest = std::max(width, height);
    if (longest <= longSide) return {width, height};
    const auto scale = [&](int side) {
        const int64_t v = (int64_t{side} * longSide + longest / 2) / longest;
        return static_cast<int>(std::max<int64_t>(1, v));
    };
    return width >= height ? std::pair{longSide, scale(height)} : std::pair{scale(width), longSide};
}

RgbImage Resize(const RgbImage& image, int width, int height) {
    RgbImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    if (width == image.width && height == image.height) {
        out.rgb = image.rgb;
        return out;
    }
    // Each target pixel averages the source pixels its area covers.
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(int64_t{y} * image.height / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{y + 1} * image.height / height));
        for (int x = 0; x < width; ++x) {
            const int x0 = static_cast<int>(int64_t{x} * image.width / width);
            const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{x + 1} * image.width / width));
            uint64_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = image.rgb.data() + (static_cast<size_t>(sy) * image.width + x0) * 3;
                for (int sx = x0; sx < x1; ++sx, row += 3) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
            const uint64_t n = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
            uint8_t* px = out.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

RgbImage Orient(const RgbImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    const bool swap = orientation >= 5;
    RgbImage out{swap ? h : w, swap ? w : h, std::vector<uint8_t>(image.rgb.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                   // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;   // upside down
            case 4: sy = h - 1 - y; break;                   // mirrored top to bottom
            case 5: sx = y; sy = x; break;                   // mirrored on the main diagonal
            case 6: sx = y; sy = h - 1 - x; break;           // to be turned a quarter clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;   // mirrored on the other diagonal
            case 8: sx = w - 1 - y; sy = x; break;           // to be turned a quarter anticlockwise
            }
            const uint8_t* from = image.rgb.data() + (static_cast<size_t>(sy) * w + sx) * 3;
            std::copy(from, from + 3, out.rgb.data() + (static_cast<size_t>(y) * out.width + x) * 3);
        }
    }
    return out;
}

int ExifOrientation(const std::vector<uint8_t>& jpeg) {
#if FXHOST_HAVE_LIBEXIF
    if (jpeg.empty()) return 1;
    ExifData* data = exif_data_new_from_data(jpeg.data(), static_cast<unsigned int>(jpeg.size()));
    if (!data) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2)
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
#else
    (void)jpeg;
    return 1;
#endif
}

bool ThumbnailsAvailable() { return FXHOST_HAVE_TURBOJPEG != 0; }

bool DecodeJpeg(const std::vector<uint8_t>& jpeg, int minLongSide, RgbImage& image, std::string& error) {
#if FXHOST_HAVE_TURBOJPEG
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        error = "not a JPEG picture";
        return false;
    }
    TjHandle tj(tjInitDecompress());
    if (!tj) {
        error = "the JPEG decoder could not start";
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        error = std::string("not a readable JPEG picture: ") + tjGetErrorStr2(tj.get());
        return false;
    }
    if (int64_t{width} * height > kMaxPixels) {
        error = "the picture is too large for a thumbnail (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        return false;
    }
    // The smallest scale whose long side still reaches minLongSide.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int bestW = width, bestH = height;
    for (int i = 0; factors && i < count; ++i) {
        const int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
        if (std::max(w, h) >= std::min(minLongSide, std::max(width, height)) && int64_t{w} * h < int64_t{bestW} * bestH) {
            bestW = w;
            bestH = h;
        }
    }
    image.width = bestW;
    image.height = bestH;
    image.rgb.assign(static_cast<size_t>(bestW) * bestH * 3, 0);
    if (tjDecompress2(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.rgb.data(), bestW, 0, bestH,
                      TJPF_RGB, TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(tj.get()) == TJERR_FATAL) {
        error = std::string("not a readable JPEG picture: ") + tjGetErrorStr2(tj.get());
        return false;
    }
    return true;
#else
    (void)jpeg;
    (void)minLongSide;
    (void)image;
    error = "this build of fxhost makes no thumbnails";
    return false;
#endif
}

bool EncodeJpeg(const RgbImage& image, int quality, std::vector<uint8_t>& jpeg, std::string& error) {
#if FXHOST_HAVE_TURBOJPEG
    TjHandle tj(tjInitCompress());
    if (!tj) {
        error = "the JPEG encoder could not start";
        return false;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &size, TJSAMP_420,
                    quality, TJFLAG_FASTDCT) != 0) {
        error = std::string("cannot encode the thumbnail: ") + tjGetErrorStr2(tj.get());
        tjFree(buffer);
        return false;
    }
    jpeg.assign(buffer, buffer + size);
    tjFree(buffer);
    return true;
#else
    (void)image;
    (void)quality;
    (void)jpeg;
    error = "this build of fxhost makes no thumbnails";
    return false;
#endif
}

bool MakeThumbnail(const fs::path& source, const fs::path& target, std::string& error) {
    std::vector<uint8_t> data;
    if (!ReadAll(source, data, error)) return false;
    RgbImage image;
    if (!DecodeJpeg(data, kThumbnailLongSide, image, error)) return false;
    const auto [w, h] = ThumbnailSize(image.width, image.height, kThumbnailLongSide);
    image = Orient(Resize(image, w, h), ExifOrientation(data));
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(image, 82, jpeg, error)) return false;
    return WriteFileWhole(
        target,
        [&](std::ostream& out) { out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size())); },
        error);
}

// --- the worker -------------------------------------------------------------------

ThumbnailMaker::ThumbnailMaker(fs::path cacheFolder, size_t capacity)
    : cache_(std::move(cacheFolder)), capacity_(std::max<size_t>(1, capacity)), wakeAt_(std::max<size_t>(1, capacity_ / 4)) {
    worker_ = std::thread([this] { Work(); });
}

ThumbnailMaker::~ThumbnailMaker() { Finish(); }

// Under mutex_, after a job was queued.
void ThumbnailMaker::WakeIfDue() {
    if (workerAsleep_ && queue_.size() >= wakeAt_) work_.notify_one();
}

bool ThumbnailMaker::TryAdd(size_t id, fs::path picture, std::string digest) {
    std::lock_guard lock(mutex_);
    if (closing_ || queue_.size() >= capacity_) return false;
    queue_.push_back({id, std::move(picture), std::move(digest)});
    WakeIfDue();
    return true;
}

void ThumbnailMaker::Add(size_t id, fs::path picture, std::string digest) {
    std::unique_lock lock(mutex_);
    ++waitingForRoom_;
    room_.wait(lock, [&] { return closing_ || queue_.size() < capacity_; });
    --waitingForRoom_;
    if (closing_) return;
    queue_.push_back({id, std::move(picture), std::move(digest)});
    WakeIfDue();
}

std::vector<ThumbnailMaker::Result> ThumbnailMaker::Finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        work_.notify_all();
        room_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    return std::move(results_);
}

std::vector<ThumbnailMaker::Result> ThumbnailMaker::Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
}

void ThumbnailMaker::Drop() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    room_.notify_all();
}

void ThumbnailMaker::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty()) {
                // Awake, the worker takes whatever is queued; asleep, it waits for a batch.
                workerAsleep_ = true;
                work_.wait(lock, [&] { return closing_ || queue_.size() >= wakeAt_; });
                workerAsleep_ = false;
                if (queue_.empty()) return;  // closing, and everything given is done
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            if (waitingForRoom_ > 0) room_.notify_one();
        }
        Result result;
        try {
            result = Make(job);
        } catch (const std::exception& e) {  // out of memory on one picture: no thumbnail for it
            result = Result{job.id, {}, {}, std::string("no thumbnail: ") + e.what()};
        }
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
    }
}

ThumbnailMaker::Result ThumbnailMaker::Make(const Job& job) const {
    Result r;
    r.id = job.id;
    r.digest = job.digest;
    if (r.digest.empty()) {
        const auto digest = DigestFile(job.picture, &r.error);
        if (!digest) return r;
        r.digest = digest->Hex();
    }
    const fs::path thumbnail = cache_ / (r.digest + ".jpg");
    std::error_code ec;
    if (fs::is_regular_file(thumbnail, ec) && fs::file_size(thumbnail, ec) > 0 && !ec) {
        r.thumbnail = thumbnail;  // made by an earlier import of the same picture
        return r;
    }
    if (MakeThumbnail(job.picture, thumbnail, r.error)) r.thumbnail = thumbnail;
    return r;
}

}  // namespace fxhost
