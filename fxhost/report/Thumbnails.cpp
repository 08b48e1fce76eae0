/*
 * Turns picture files into small upright JPEGs and runs that work on one background thread. A
 * file's bytes pass through ReadJpegLayout, which reads the cost of decoding from the markers,
 * then PlanDecode, which picks a reduced scale and estimates memory, and only then reach the
 * decoder. The pixels are resized, turned, encoded and written. ThumbnailMaker wraps this in a
 * bounded queue: callers add jobs, Work takes them one by one, and Make looks in the cache by
 * content digest before making anything. Queue, results and the closing flag are shared under
 * mutex_, and Finish must run before the object goes away, which the destructor ensures.
 */
#include "fxhost/report/Thumbnails.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "fxhost/base/Digest.h"
#include "fxhost/base/Paths.h"
#include "fxhost/base/Text.h"
#include "fxhost/report/VideoPoster.h"

#ifndef FXHOST_HAVE_TURBOJPEG
// ThumbnailsAvailable uses this macro as a value in ordinary code, so it has to be defined even
// when the build does not set it.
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

// Loads the whole file, or fails with `error` set. An empty file succeeds with no bytes, and
// ReadJpegLayout then refuses it.
bool ReadAll(const fs::path& file, std::vector<uint8_t>& data, std::string& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        error = "cannot read " + PathToUtf8(file) + ": " + ec.message();
        return false;
    }
    // Checked before the resize below, so an oversized file costs no allocation.
    if (size > kMaxFileBytes) {
        error = "too large for a thumbnail";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    data.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A file that shrank after its size was taken gives a short read, which is refused rather than
    // passed on with zero bytes at its end.
    if (!in || static_cast<size_t>(in.gcount()) != data.size()) {
        error = "cannot read " + PathToUtf8(file);
        return false;
    }
    return true;
}

#if FXHOST_HAVE_TURBOJPEG
// Lets every early return in DecodeJpeg and EncodeJpeg release the turbojpeg handle.
struct TjClose {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjClose>;
#endif

#if FXHOST_HAVE_LIBEXIF
struct ExifClose {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifHandle = std::unique_ptr<ExifData, ExifClose>;
#endif

struct ExifFacts {
    int orientation = 1;
    std::vector<uint8_t> thumbnail;
};

// Reads both facts in one parse. Without libexif, without EXIF data or with an odd tag, the
// defaults stand: orientation 1 and no thumbnail.
ExifFacts ReadExif(const std::vector<uint8_t>& jpeg) {
    ExifFacts facts;
#if FXHOST_HAVE_LIBEXIF
    if (jpeg.empty()) return facts;
    const ExifHandle data(exif_data_new_from_data(jpeg.data(), static_cast<unsigned int>(jpeg.size())));
    if (!data) return facts;
    // The format, count and size are checked first because exif_get_short reads two bytes from the
    // entry without knowing its length.
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        // The EXIF block states its own byte order: orientation 6 is stored as 00 06 in one order
        // and 06 00 in the other.
        const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
        if (orientation >= 1 && orientation <= 8) facts.orientation = orientation;
    }
    // Copied out, because the bytes belong to the ExifData that is released when this function
    // returns.
    if (data->data && data->size > 0) facts.thumbnail.assign(data->data, data->data + data->size);
#else
    (void)jpeg;
#endif
    return facts;
}

// Markers, as the decoder reads them.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool IsProgressiveFrame(uint8_t m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }
// Restart markers (D0 to D7) and 01 stand alone. Taking the two bytes after them for a length
// would jump to a wrong place.
bool HasNoLength(uint8_t m) { return (m >= 0xD0 && m <= 0xD7) || m == 0x01; }

// The code of the next marker from `at` on, past stray bytes and fill bytes
// (the decoder skips them too); `at` is left after the code.
bool NextMarker(const std::vector<uint8_t>& d, size_t& at, uint8_t& code) {
    // For the bytes 12 FF FF C0 the first inner loop skips 12, the second skips both FF, and C0 is
    // the code. After FF 00 the search goes on.
    for (;;) {
        while (at < d.size() && d[at] != 0xFF) ++at;
        while (at < d.size() && d[at] == 0xFF) ++at;
        if (at >= d.size()) return false;
        code = d[at++];
        if (code != 0) return true;  // FF 00 is a stuffed byte, no marker
    }
}

// `p` points just past the segment's length field and `n` counts the bytes from there: one of
// precision, two of height, two of width, the component count, then three bytes per component.
// Three components need 6 + 3 * 3 = 15 bytes.
bool ReadFrame(const uint8_t* p, size_t n, uint8_t marker, JpegLayout& layout, std::string& error) {
    // The first test must come first: p[5] can be read only once six bytes are known to be there.
    if (n < 6 || n < 6 + size_t{p[5]} * 3) {
        error = "not a readable JPEG picture: a frame header cut short";
        return false;
    }
    layout.height = (p[1] << 8) | p[2];
    layout.width = (p[3] << 8) | p[4];
    layout.components = p[5];
    layout.progressive = IsProgressiveFrame(marker);
    // The limit of four components also keeps the loop below within the four-element sampling
    // arrays.
    if (layout.width == 0 || layout.height == 0 || layout.components < 1 || layout.components > 4) {
        error = "not a readable JPEG picture: a frame of " + std::to_string(layout.width) + "x" +
                std::to_string(layout.height) + " with " + std::to_string(layout.components) + " components";
        return false;
    }
    for (int c = 0; c < layout.components; ++c) {
        // One byte holds both factors: 0x21 means 2 across and 1 down.
        layout.hSampling[c] = p[6 + 3 * c + 1] >> 4;
        layout.vSampling[c] = p[6 + 3 * c + 1] & 15;
        if (layout.hSampling[c] < 1 || layout.hSampling[c] > 4 || layout.vSampling[c] < 1 || layout.vSampling[c] > 4) {
            error = "not a readable JPEG picture: a sampling factor out of range";
            return false;
        }
    }
    return true;
}

using ScaleFactor = std::pair<int, int>;  // numerator, denominator

// Scales that would enlarge are left out, and 1/1 stands in when the list would be empty, so
// callers get at least one factor.
std::vector<ScaleFactor> ScaleFactors() {
    std::vector<ScaleFactor> factors;
#if FXHOST_HAVE_TURBOJPEG
    int count = 0;
    const tjscalingfactor* offered = tjGetScalingFactors(&count);
    for (int i = 0; offered && i < count; ++i)
        if (offered[i].num <= offered[i].denom) factors.emplace_back(offered[i].num, offered[i].denom);
#endif
    if (factors.empty()) factors.emplace_back(1, 1);
    return factors;
}

// Rounds up, as the decoder does for its scaled sizes: 3001 at 1/8 is (3001 + 7) / 8 = 376.
int Scaled(int side, ScaleFactor f) { return static_cast<int>((int64_t{side} * f.first + f.second - 1) / f.second); }

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The coefficients of every component, as the decoder keeps them for a
// whole-image picture: whole blocks of 64, two bytes each.
uint64_t CoefficientBytes(const JpegLayout& l) {
    // Factors count relative to the largest one, so a component with half the largest factor has
    // half the samples in that direction.
    const int maxH = *std::max_element(l.hSampling, l.hSampling + l.components);
    const int maxV = *std::max_element(l.vSampling, l.vSampling + l.components);
    uint64_t bytes = 0;
    for (int c = 0; c < l.components; ++c) {
        // Blocks needed to cover the component, rounded up. For 4000x3000 with factors 2x2, 1x1,
        // 1x1 the first has 500 x 375 blocks, its height then rounded up to 376, the others 250 x
        // 188 each. That is 188000 + 2 * 47000 = 282000 blocks, or 36096000 bytes.
        const int64_t across = (int64_t{l.width} * l.hSampling[c] + maxH * 8 - 1) / (maxH * 8);
        const int64_t down = (int64_t{l.height} * l.vSampling[c] + maxV * 8 - 1) / (maxV * 8);
        bytes += static_cast<uint64_t>(RoundUp(across, l.hSampling[c]) * RoundUp(down, l.vSampling[c])) * 64 * 2;
    }
    return bytes;
}

}  // namespace

// An unknown head passes, which leaves the decision to ReadJpegLayout. Keep this test no stricter
// than the first one there, or readable pictures would lose their thumbnail.
bool MayBePicture(const FileHead& head) {
    return !head.known || (head.size >= 4 && head.bytes[0] == 0xFF && head.bytes[1] == 0xD8);
}

// MayBePicture asks what the first check here asks.
bool ReadJpegLayout(const std::vector<uint8_t>& d, JpegLayout& layout, std::string& error) {
    layout = JpegLayout();
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        error = "not a JPEG picture";
        return false;
    }
    bool frame = false;
    // Walks from segment to segment, starting after the two bytes of the start marker, and ends at
    // the first scan or the first error.
    for (size_t at = 2;;) {
        uint8_t m = 0;
        // An end marker or a second start marker before any scan means there is no picture to
        // decode.
        if (!NextMarker(d, at, m) || m == 0xD9 || m == 0xD8) {
            error = std::string("not a readable JPEG picture: ") + (frame ? "no scan" : "no frame header");
            return false;
        }
        if (HasNoLength(m)) continue;
        // The length is big-endian and counts its own two bytes. When those two bytes are not
        // there it becomes 0 and fails the next check.
        const size_t length = at + 2 <= d.size() ? size_t{d[at]} << 8 | d[at + 1] : 0;
        // Once this holds, the length - 2 bytes at `p` can be read, and that subtraction cannot
        // wrap around.
        if (length < 2 || at + length > d.size()) {
            error = "not a readable JPEG picture: cut short in its header";
            return false;
        }
        const uint8_t* p = d.data() + at + 2;
        if (IsFrameMarker(m)) {
            if (frame) {
                error = "not a readable JPEG picture: two frame headers";
                return false;
            }
            if (!ReadFrame(p, length - 2, m, layout, error)) return false;
            frame = true;
        } else if (m == 0xDA) {
            // A length of at least 3 guarantees the byte p[0] read below.
            if (!frame || length < 3) {
                error = "not a readable JPEG picture: a scan without a frame header";
                return false;
            }
            // p[0] is the number of components in this scan. A first scan with 1 of 3 components
            // makes the decoder keep all coefficients until the others arrive.
            layout.wholeImage = layout.progressive || p[0] < layout.components;
            return true;
        }
        // Jumping by the length keeps the markers of a JPEG embedded in an EXIF segment from being
        // read as this picture's own.
        at += length;
    }
}

// Example: 4000x3000 with three components, factors 2x2, 1x1, 1x1, and a wanted side of 256. At
// 1/8 it becomes 500x375, taking 562500 bytes of pixels and 500 * 3 * 2 * 8 * 3 = 72000 for rows.
// If it is progressive, 36096000 bytes of coefficients come on top, still below kMaxDecodeBytes.
DecodePlan PlanDecode(const JpegLayout& l, int minLongSide) {
    DecodePlan plan{l.width, l.height, 0};
    // Without components the search for the largest sampling factor below would run over an empty
    // range.
    if (l.width <= 0 || l.height <= 0 || l.components < 1) return plan;
    // Capped at the picture's own long side, so a picture smaller than the wanted side is planned
    // at full size.
    const int want = std::min(minLongSide, std::max(l.width, l.height));
    for (const ScaleFactor& f : ScaleFactors()) {
        const int w = Scaled(l.width, f), h = Scaled(l.height, f);
        // The areas are compared in 64 bits, since two 16-bit sides can multiply beyond an int.
        if (std::max(w, h) >= want && int64_t{w} * h < int64_t{plan.width} * plan.height) {
            plan.width = w;
            plan.height = h;
        }
    }
    const int maxV = *std::max_element(l.vSampling, l.vSampling + l.components);
    plan.bytes = static_cast<uint64_t>(plan.width) * static_cast<uint64_t>(plan.height) * 3;
    // The rows of samples the decoder works through: a few rows of blocks at
    // the output's width, for each component.
    plan.bytes += static_cast<uint64_t>(plan.width) * static_cast<uint64_t>(l.components) * maxV * 8 * 3;
    if (l.wholeImage) plan.bytes += CoefficientBytes(l);
    return plan;
}

// 500x375 with a long side of 256 gives (375 * 256 + 250) / 500 = 192, so 256x192. A 10000x10
// strip would round to a height of 0 and is kept at 1.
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
        // Each range ends where the next one begins, so reducing skips no source row and counts
        // none twice. From 375 rows to 192, target row 0 takes source row 0 and target row 1 takes
        // rows 1 and 2. The max keeps at least one row when the target is larger than the source.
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
            // Adding half of n rounds to the nearest value: a sum of 7 over 4 pixels gives 2, not
            // 1.
            for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// Works backwards: for each target pixel it finds the source pixel. With orientation 6 and a
// source 3 wide and 2 high, the target is 2 wide and 3 high, and its top left pixel comes from sx
// = 0, sy = 1, the source's bottom left.
RgbImage Orient(const RgbImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    // Orientations 5 to 8 exchange rows and columns, so the target's width is the source's height.
    const bool swap = orientation >= 5;
    RgbImage out{swap ? h : w, swap ? w : h, std::vector<uint8_t>(image.rgb.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;  // mirrored left to right
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;                      // upside down
            case 4: sy = h - 1 - y; break;  // mirrored top to bottom
            case 5:
                sx = y;
                sy = x;
                break;  // mirrored on the main diagonal
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;  // to be turned a quarter clockwise
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;  // mirrored on the other diagonal
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;  // to be turned a quarter anticlockwise
            }
            const uint8_t* from = image.rgb.data() + (static_cast<size_t>(sy) * w + sx) * 3;
            std::copy(from, from + 3, out.rgb.data() + (static_cast<size_t>(y) * out.width + x) * 3);
        }
    }
    return out;
}

int ExifOrientation(const std::vector<uint8_t>& jpeg) { return ReadExif(jpeg).orientation; }

std::vector<uint8_t> ExifThumbnail(const std::vector<uint8_t>& jpeg) { return ReadExif(jpeg).thumbnail; }

bool ThumbnailsAvailable() { return FXHOST_HAVE_TURBOJPEG != 0; }

// The checks run from cheap to costly, and both size limits are applied before the decoder is
// started or the pixel buffer allocated.
bool DecodeJpeg(const std::vector<uint8_t>& jpeg, int minLongSide, RgbImage& image, std::string& error) {
#if FXHOST_HAVE_TURBOJPEG
    JpegLayout layout;
    if (!ReadJpegLayout(jpeg, layout, error)) return false;
    const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height);
    if (int64_t{layout.width} * layout.height > kMaxPixels) {
        error = "the picture is too large for a thumbnail (" + size + ")";
        return false;
    }
    const DecodePlan plan = PlanDecode(layout, minLongSide);
    if (plan.bytes > kMaxDecodeBytes) {
        error = "the picture is too large for a thumbnail (" + size + (layout.progressive ? " progressive" : "") +
                ", " + std::to_string(plan.bytes >> 20) + " MiB to decode)";
        return false;
    }
    TjHandle tj(tjInitDecompress());
    if (!tj) {
        error = "the JPEG decoder could not start";
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        error = std::string("not a readable JPEG picture: ") + tjGetErrorStr2(tj.get());
        return false;
    }
    if (width != layout.width || height != layout.height) {  // the plan would not be the decoder's
        error = "not a readable JPEG picture: its header reads as " + size + " and as " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    // These are sizes the decoder can produce exactly, since PlanDecode took them from its own
    // scaling factors.
    image.width = plan.width;
    image.height = plan.height;
    image.rgb.assign(static_cast<size_t>(plan.width) * plan.height * 3, 0);
    // Each scan of a progressive picture is a pass over all its coefficients.
    const int flags = TJFLAG_FASTDCT | (layout.progressive ? TJFLAG_LIMITSCANS : 0);
    // A nonzero return can be a mere warning, as for a picture with damaged data; only a fatal
    // error refuses the picture. The 0 after the width means rows without padding, which is the
    // layout of RgbImage.
    if (tjDecompress2(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.rgb.data(), plan.width, 0,
                      plan.height, TJPF_RGB, flags) != 0 &&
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
    // Starting from null, turbojpeg allocates the output itself, so it must be given back with
    // tjFree on both paths, after the bytes are copied.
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

namespace {

// The thumbnail a camera put in the picture's EXIF block, when it is large
// enough and of the picture's shape (one with bars above and below is not).
bool FromEmbedded(const JpegLayout& picture, const std::vector<uint8_t>& thumbnail, RgbImage& image) {
    // A failure here is not reported: MakeThumbnail goes on to decode the picture itself, and that
    // attempt sets the error.
    JpegLayout own;
    std::string ignored;
    if (thumbnail.empty() || !ReadJpegLayout(thumbnail, own, ignored)) return false;
    if (std::max(own.width, own.height) < kEmbeddedMinLongSide) return false;
    // Compares the two shapes by cross-multiplying, without division. A 160x120 thumbnail of a
    // 4000x3000 picture gives 480000 on both sides and fits. For a 4000x2250 picture it gives
    // 360000 against 480000, and 120000 * 50 exceeds 480000, so it is refused.
    const int64_t across = int64_t{own.width} * picture.height, down = int64_t{own.height} * picture.width;
    if (std::abs(across - down) * 50 > down) return false;  // more than 2% apart
    return DecodeJpeg(thumbnail, kThumbnailLongSide, image, ignored);
}

}  // namespace

bool MakeThumbnail(const fs::path& source, const fs::path& target, std::string& error) {
    std::vector<uint8_t> data;
    if (!ReadAll(source, data, error)) return false;
    JpegLayout layout;
    if (!ReadJpegLayout(data, layout, error)) return false;
    // The picture's own EXIF orientation is applied below to either source of pixels, the embedded
    // thumbnail or the decoded picture.
    const ExifFacts exif = ReadExif(data);
    RgbImage image;
    if (!FromEmbedded(layout, exif.thumbnail, image) && !DecodeJpeg(data, kThumbnailLongSide, image, error))
        return false;
    const auto [w, h] = ThumbnailSize(image.width, image.height, kThumbnailLongSide);
    // Resized before turning, so that Orient only has to move the few pixels of the thumbnail.
    image = Orient(Resize(image, w, h), exif.orientation);
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(image, 82, jpeg, error)) return false;
    // Writing the file whole matters to the cache: Make takes a nonempty file of this name as a
    // finished thumbnail.
    return WriteFileWhole(
        target,
        [&](std::ostream& out) {
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        },
        error);
}

// --- the worker -------------------------------------------------------------------

ThumbnailMaker::ThumbnailMaker(fs::path cacheFolder, size_t capacity)
    : cache_(std::move(cacheFolder)),
      capacity_(std::max<size_t>(1, capacity)),
      wakeAt_(std::max<size_t>(1, capacity_ / 4)) {
    // Started in the body, once the other members are built, because Work uses the mutex and the
    // queue at once.
    worker_ = std::thread([this] { Work(); });
}

// A std::thread destroyed while still joinable ends the program. Finish also works through the
// queue first; call Drop before it to give up the waiting jobs.
ThumbnailMaker::~ThumbnailMaker() { Finish(); }

// Under mutex_, after a job was queued.
void ThumbnailMaker::WakeIfDue() {
    // An awake worker looks at the queue again before it sleeps, so it needs no signal. A capacity
    // of 64 gives a wakeAt_ of 16; below 8 it is 1.
    if (workerAsleep_ && queue_.size() >= wakeAt_) work_.notify_one();
}

bool ThumbnailMaker::TryAdd(size_t id, fs::path picture, std::string digest, ThumbnailSource source,
                            const FileHead& head) {
    std::lock_guard lock(mutex_);
    // Refuses after Finish as well as when full. The arguments are taken by value, so a caller
    // that moved them in no longer has them for a later Add.
    if (closing_ || queue_.size() >= capacity_) return false;
    queue_.push_back({id, std::move(picture), std::move(digest), source, head});
    WakeIfDue();
    return true;
}

void ThumbnailMaker::Add(size_t id, fs::path picture, std::string digest, ThumbnailSource source,
                         const FileHead& head) {
    std::unique_lock lock(mutex_);
    // Counted so that the worker signals room_ only when someone waits for it.
    ++waitingForRoom_;
    // This wait cannot stall on a sleeping worker: wakeAt_ is never above capacity_, so a full
    // queue has already woken it.
    room_.wait(lock, [&] { return closing_ || queue_.size() < capacity_; });
    --waitingForRoom_;
    // A job given while closing is dropped without a result.
    if (closing_) return;
    queue_.push_back({id, std::move(picture), std::move(digest), source, head});
    WakeIfDue();
}

std::vector<ThumbnailMaker::Result> ThumbnailMaker::Finish() {
    {
        // The lock is held only for this block. Holding it during the join would deadlock, since
        // the worker needs mutex_ to take jobs and store results.
        std::lock_guard lock(mutex_);
        closing_ = true;
        work_.notify_all();
        room_.notify_all();
    }
    // Not joinable on a second call, such as the destructor's after an explicit Finish.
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
    // A job the worker has already taken still runs to its end and gives its result.
    queue_.clear();
    // Wakes all waiters, since the whole queue became free at once.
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
                // Closing ends the wait even for a batch smaller than wakeAt_, so the last few
                // jobs are still done before the worker returns.
                work_.wait(lock, [&] { return closing_ || queue_.size() >= wakeAt_; });
                workerAsleep_ = false;
                if (queue_.empty()) return;  // closing, and everything given is done
            }
            // The lock ends with this block, so the slow work in Make leaves callers free to add
            // and take.
            job = std::move(queue_.front());
            queue_.pop_front();
            if (waitingForRoom_ > 0) room_.notify_one();
        }
        Result result;
        // An exception leaving the thread's function would end the whole program, so it becomes a
        // result with an error, and the next job goes on.
        try {
            result = Make(job);
        } catch (const std::exception& e) {  // out of memory on one picture: no thumbnail for it
            result = Result{job.id, {}, {}, std::string("no thumbnail: ") + e.what()};
        }
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
    }
}

// The digest is settled first, so even a job refused later reports it. When no thumbnail can be
// made, `thumbnail` stays empty and `error` says why.
ThumbnailMaker::Result ThumbnailMaker::Make(const Job& job) const {
    Result r;
    r.id = job.id;
    r.digest = job.digest;
    if (r.digest.empty()) {
        const auto digest = DigestFile(job.picture, &r.error);
        if (!digest) return r;
        r.digest = digest->Hex();
    }
    // Bytes that cannot be a picture: not opened again, the tile shows its type.
    if (job.source == ThumbnailSource::Picture && !MayBePicture(job.head)) {
        r.error = "not a JPEG picture";
        return r;
    }
    if (job.source == ThumbnailSource::Video && !MayBeVideo(job.head)) {
        r.error = "not a video libav reads";
        return r;
    }
    const fs::path thumbnail = cache_ / (r.digest + ".jpg");
    std::error_code ec;
    // The check of `ec` is needed beside the size: on failure file_size returns the largest value,
    // which would pass as greater than 0.
    if (fs::is_regular_file(thumbnail, ec) && fs::file_size(thumbnail, ec) > 0 && !ec) {
        r.thumbnail = thumbnail;  // made by an earlier import of the same picture
        return r;
    }
    bool made = false;
    if (job.source == ThumbnailSource::Video) {
        VideoBounds bounds;
        // Set when the job begins, not when it was queued, so time spent waiting does not count
        // against the video.
        bounds.deadline = std::chrono::steady_clock::now() + kVideoPosterTime;
        made = MakeVideoPoster(job.picture, thumbnail, bounds, r.error);
    } else {
        made = MakeThumbnail(job.picture, thumbnail, r.error);
    }
    if (made) r.thumbnail = thumbnail;
    return r;
}

}  // namespace fxhost
