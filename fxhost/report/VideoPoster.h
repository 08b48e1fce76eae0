// The poster frame of a video for the import report: one key frame from a
// tenth of the way in (or the start), scaled to the thumbnail's size and
// turned as the video is to be shown, through libavformat and libavcodec.
//
// A video is outside input, so its decoding is bounded as a picture's is:
//   memory  the frames the decoder holds, from the size and pixel format the
//           container claims, must fit in kMaxDecodeBytes, and the decoder
//           refuses frames larger than that claim allows (a stream that says
//           96x72 but carries 14100x14100 frames);
//   reading at most kMaxVideoReadBytes of the file are read, however large
//           it is or its index claims its samples are, and at most
//           kMaxVideoPackets packets are read looking for a frame;
//   time    the caller's deadline interrupts any read or wait inside libav.
// Only key frames are decoded, one thread, so that no chain of references
// has to be held or replayed.
//
// A build without libav (the Windows one) makes none: VideoPostersAvailable()
// is false and videos keep their typed tiles.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fxhost/report/Thumbnails.h"

namespace fxhost {

constexpr uint64_t kMaxVideoReadBytes = uint64_t{32} << 20;
constexpr int kMaxVideoPackets = 2000;
// What the worker gives one video before it gets its typed tile.
constexpr std::chrono::seconds kVideoPosterTime{15};

struct VideoBounds {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    uint64_t decodeBytes = kMaxDecodeBytes;
    uint64_t readBytes = kMaxVideoReadBytes;
};

bool VideoPostersAvailable();
// Whether this build decodes videos, without loading libav: the import asks
// per copied video, and the load (130 libraries) belongs on the worker's
// thread, not between two copies. A library that then fails to load gives
// the video its typed tile.
bool VideoPostersBuilt();

// Whether a file that begins with `head` may be a video container or stream
// libav reads (ISO media and QuickTime atoms, RIFF, Matroska, ASF, FLV, Ogg,
// MPEG transport and program streams, start codes); true when the bytes are
// not known. A file it rules out gets its typed tile without being probed,
// which reads up to kMaxVideoReadBytes of it.
bool MayBeVideo(const FileHead& head);

// The poster frame of `video`, its long side at most `longSide`, in `image`.
// False and `error` (one line, why) for a file that gives none within
// `bounds`.
bool DecodePosterFrame(const std::filesystem::path& video, int longSide, const VideoBounds& bounds, RgbImage& image,
                       std::string& error);

// The poster of `video` as a thumbnail JPEG, written whole to `target`
// (under a temporary name first).
bool MakeVideoPoster(const std::filesystem::path& video, const std::filesystem::path& target, const VideoBounds& bounds,
                     std::string& error);

}  // namespace fxhost
