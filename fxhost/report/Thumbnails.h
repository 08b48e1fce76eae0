// Thumbnails of the copies for the import report: JPEG decoded at a reduced
// scale, brought to 256 pixels on the long side, turned upright by its EXIF
// orientation, and kept in a cache folder under the copy's content digest so
// that another import of the same picture reuses it.
//
// A picture whose EXIF block carries a thumbnail of its own, of at least
// kEmbeddedMinLongSide pixels and of the picture's shape, gets that one: the
// picture itself is not decoded. Otherwise the picture is decoded only when
// the decoder's memory for it stays within kMaxDecodeBytes; a larger one
// (a progressive picture with a huge header, say) gets its typed tile.
//
// A build without libturbojpeg makes none (ThumbnailsAvailable() is false);
// the report then shows typed tiles only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fxhost/base/Digest.h"

namespace fxhost {

constexpr int kThumbnailLongSide = 256;

constexpr int kEmbeddedMinLongSide = 160;
constexpr uint64_t kMaxDecodeBytes = uint64_t{64} << 20;

// What decides a JPEG's decoding cost, read from its markers up to its first
// scan as the decoder reads them.
struct JpegLayout {
    int width = 0;
    int height = 0;
    int components = 0;
    int hSampling[4] = {};
    int vSampling[4] = {};
    bool progressive = false;
    // Decoded from a buffer of all its coefficients (progressive, or a first
    // scan without every component), not a few rows at a time.
    bool wholeImage = false;
};
// False and `error` for bytes that are not a JPEG up to its first scan.
bool ReadJpegLayout(const std::vector<uint8_t>& jpeg, JpegLayout& layout, std::string& error);

// The size the decoder gives a picture at the smallest scale whose long side
// still reaches `minLongSide` (or the picture's own), and the bytes the
// decoding takes: those pixels, the decoder's rows or, for a whole-image
// picture, its coefficients at full size (two bytes each, whatever the scale).
struct DecodePlan {
    int width = 0;
    int height = 0;
    uint64_t bytes = 0;
};
DecodePlan PlanDecode(const JpegLayout& layout, int minLongSide);

// Pixels, three bytes (R, G, B) each, row after row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The size of a thumbnail of a w x h picture: the long side `longSide`, the
// other in proportion (at least 1); a smaller picture keeps its size.
std::pair<int, int> ThumbnailSize(int width, int height, int longSide);

// Area-averaged reduction (or plain copy) to width x height.
RgbImage Resize(const RgbImage& image, int width, int height);

// The picture as it is to be seen, for an EXIF orientation 1 to 8; any other
// value leaves it as it is.
RgbImage Orient(const RgbImage& image, int orientation);

// The EXIF orientation of a JPEG file's bytes; 1 when it has none (or the
// build has no libexif).
int ExifOrientation(const std::vector<uint8_t>& jpeg);
// The thumbnail an EXIF block carries (a JPEG), or none.
std::vector<uint8_t> ExifThumbnail(const std::vector<uint8_t>& jpeg);

bool ThumbnailsAvailable();

// JPEG bytes to pixels, decoded as PlanDecode says; refused when that takes
// more than kMaxDecodeBytes.
bool DecodeJpeg(const std::vector<uint8_t>& jpeg, int minLongSide, RgbImage& image, std::string& error);
bool EncodeJpeg(const RgbImage& image, int quality, std::vector<uint8_t>& jpeg, std::string& error);

// The thumbnail of the picture `source`, written whole to `target` (under a
// temporary name first). False and `error` for a file that is not a JPEG the
// decoder can read.
bool MakeThumbnail(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error);

// What a thumbnail is made of: a picture, or a video's poster frame
// (VideoPoster.h).
enum class ThumbnailSource { Picture, Video };

// Whether a file that begins with `head` may be a picture MakeThumbnail
// decodes, as its first check of the bytes says; true when they are not known.
bool MayBePicture(const FileHead& head);

// Makes thumbnails on a thread of its own while the import goes on.
//
// Threads: the import's thread calls every member; the worker thread only
// runs Work(). The queue and the results are shared and held under mutex_.
// The queue is bounded, so that memory stays small however many files an
// import has: TryAdd never waits, and a job it could not take is given again
// with Add once the copies are done. A sleeping worker is woken only once a
// quarter of the queue waits (or at Finish): the pictures are needed only for
// the page at the end, and a wake-up per copy would cost the copy loop a
// system call and the worker a trip across cores for every picture.
class ThumbnailMaker {
public:
    struct Result {
        size_t id = 0;
        std::string digest;               // content digest of the picture, when it could be read
        std::filesystem::path thumbnail;  // empty when none could be made
        std::string error;
    };

    explicit ThumbnailMaker(std::filesystem::path cacheFolder, size_t capacity = 64);
    ~ThumbnailMaker();
    ThumbnailMaker(const ThumbnailMaker&) = delete;
    ThumbnailMaker& operator=(const ThumbnailMaker&) = delete;

    // False, at once, when the queue is full. `digest` (hex), when the caller
    // knows it, spares the worker a read of the picture for its cache key;
    // `head`, its first bytes, the opening of one that cannot be a picture.
    bool TryAdd(size_t id, std::filesystem::path picture, std::string digest = {},
                ThumbnailSource source = ThumbnailSource::Picture, const FileHead& head = {});
    // Waits for room in the queue.
    void Add(size_t id, std::filesystem::path picture, std::string digest = {},
             ThumbnailSource source = ThumbnailSource::Picture, const FileHead& head = {});
    // The results made since the last call, without waiting: taken as they
    // come, they are never held for the whole import.
    std::vector<Result> Take();
    // Waits until every job is done, ends the worker, and hands the results
    // not taken yet.
    std::vector<Result> Finish();
    // Forgets the jobs not yet begun (they give no result).
    void Drop();

private:
    struct Job {
        size_t id;
        std::filesystem::path picture;
        std::string digest;  // empty: read from the picture
        ThumbnailSource source = ThumbnailSource::Picture;
        FileHead head;  // its first bytes, when known
    };
    void Work();
    void WakeIfDue();
    Result Make(const Job& job) const;

    const std::filesystem::path cache_;
    const size_t capacity_;
    const size_t wakeAt_;
    std::mutex mutex_;
    std::condition_variable work_;  // the worker waits here
    std::condition_variable room_;  // Add waits here
    bool workerAsleep_ = false;
    size_t waitingForRoom_ = 0;
    std::deque<Job> queue_;
    std::vector<Result> results_;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace fxhost
