// Small JPEG files made in the test rather than shipped: progressive ones,
// ones whose frame header claims another size, and ones whose EXIF block
// carries a thumbnail. Made with libturbojpeg and libexif directly; without
// them (kJpegFixtures false) the tests that need these skip.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fxhost/report/Thumbnails.h"

#if FXTEST_JPEG_FIXTURES
#include <libexif/exif-data.h>
#include <turbojpeg.h>
#endif

namespace fxtest {

#if FXTEST_JPEG_FIXTURES
inline constexpr bool kJpegFixtures = true;
#else
inline constexpr bool kJpegFixtures = false;
#endif

// The picture as a JPEG; progressive or baseline, 4:2:0 or 4:4:4.
inline std::vector<uint8_t> EncodeFixture(const fxhost::RgbImage& image, bool progressive, bool subsampled = true) {
    std::vector<uint8_t> jpeg;
#if FXTEST_JPEG_FIXTURES
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tj && tjCompress2(tj, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &size,
                          subsampled ? TJSAMP_420 : TJSAMP_444, 90, progressive ? TJFLAG_PROGRESSIVE : 0) == 0)
        jpeg.assign(buffer, buffer + size);
    tjFree(buffer);
    if (tj) tjDestroy(tj);
#else
    (void)image, (void)progressive, (void)subsampled;
#endif
    return jpeg;
}

// The same bytes with the frame header claiming width x height: the header
// of a huge picture over the data of a tiny one.
inline std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, int width, int height) {
    for (size_t at = 2; at + 9 < jpeg.size() && jpeg[at] == 0xFF;) {
        const uint8_t marker = jpeg[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            jpeg[at + 5] = static_cast<uint8_t>(height >> 8), jpeg[at + 6] = static_cast<uint8_t>(height);
            jpeg[at + 7] = static_cast<uint8_t>(width >> 8), jpeg[at + 8] = static_cast<uint8_t>(width);
            break;
        }
        at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    }
    return jpeg;
}

// The JPEG with an EXIF block that carries `thumbnail` (any bytes) and,
// when not 0, an orientation.
inline std::vector<uint8_t> WithExifThumbnail(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& thumbnail,
                                              int orientation = 0) {
#if FXTEST_JPEG_FIXTURES
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    if (orientation) {
        ExifEntry* entry = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
        exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
        exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
        exif_entry_unref(entry);
    }
    data->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));  // freed by exif_data_unref
    std::memcpy(data->data, thumbnail.data(), thumbnail.size());
    data->size = static_cast<unsigned int>(thumbnail.size());
    unsigned char* block = nullptr;  // "Exif\0\0" and the TIFF structure
    unsigned int size = 0;
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);
    const size_t length = size + 2;
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::vector<uint8_t> out(sizeof head + size + jpeg.size() - 2);
    std::memcpy(out.data(), head, sizeof head);
    std::memcpy(out.data() + sizeof head, block, size);
    std::memcpy(out.data() + sizeof head + size, jpeg.data() + 2, jpeg.size() - 2);
    std::free(block);
    return out;
#else
    (void)thumbnail, (void)orientation;
    return jpeg;
#endif
}

}  // namespace fxtest
