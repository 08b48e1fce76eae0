#include "fxhost/report/VideoPoster.h"

#include <ostream>
#include <string_view>
#include <vector>

#include "fxhost/base/Paths.h"

#ifndef FXHOST_HAVE_LIBAV
#define FXHOST_HAVE_LIBAV 0
#endif

namespace fxhost {

bool MayBeVideo(const FileHead& head) {
    if (!head.known) return true;
    if (head.size < 8) return false;
    const auto& b = head.bytes;
    const std::string_view start(reinterpret_cast<const char*>(b.data()), 4);
    const std::string_view atom(reinterpret_cast<const char*>(b.data()) + 4, 4);
    for (const char* a : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"})
        if (atom == a) return true;
    for (const char* s : {"RIFF", "OggS", ".RMF", "\x1A\x45\xDF\xA3", "\x30\x26\xB2\x75"})
        if (start == s) return true;
    if (start.substr(0, 3) == "FLV") return true;
    if (b[0] == 0x47 || b[4] == 0x47) return true;  // a transport stream's sync byte (M2TS: after a time)
    // MPEG start codes: a program stream's pack, a sequence header, H.264/H.265 units.
    if (b[0] == 0 && b[1] == 0 && (b[2] == 1 || (b[2] == 0 && b[3] == 1))) return true;
    return false;
}

}  // namespace fxhost

#if FXHOST_HAVE_LIBAV

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "fxhost/report/AvLibrary.h"

namespace fxhost {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Called only once DecodePosterFrame has found the libraries loaded.
const av::Library& Av() { return *av::Load(); }

constexpr int kIoBufferBytes = 64 << 10;
// Enough for the container's header and the streams' parameters; a header
// that needs more is not a phone's.
constexpr int64_t kProbeBytes = int64_t{2} << 20;
constexpr int64_t kAnalyzeMicroseconds = int64_t{2} * AV_TIME_BASE;
// The frames a single-threaded decoder of key frames holds at once: the one
// it decodes into, the one handed out, and the pool's spares.
constexpr uint64_t kFramesHeld = 4;
// Bytes per 64 pixels of a format not yet known: 16 bits a sample, four
// samples a pixel, the costliest a decoder gives.
constexpr uint64_t kWorstBytesPer64Pixels = 64 * 8;

// The file as libavformat reads it, counted against the budget and the
// deadline.
struct Source {
    std::ifstream in;
    int64_t size = 0;
    uint64_t read = 0;
    uint64_t budget = 0;
    Clock::time_point deadline;
    bool overBudget = false;
    bool timedOut = false;

    bool Expired() {
        if (!timedOut && Clock::now() >= deadline) timedOut = true;
        return timedOut;
    }
};

int ReadSource(void* opaque, uint8_t* buffer, int size) {
    Source& s = *static_cast<Source*>(opaque);
    if (s.Expired()) return AVERROR_EXIT;
    if (s.read >= s.budget) {
        s.overBudget = true;
        return AVERROR(EIO);
    }
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(static_cast<uint64_t>(size), s.budget - s.read));
    s.in.read(reinterpret_cast<char*>(buffer), want);
    const std::streamsize got = s.in.gcount();
    if (got <= 0) return AVERROR_EOF;
    s.in.clear();  // a short read at the end is not a failure of the stream
    s.read += static_cast<uint64_t>(got);
    return static_cast<int>(got);
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    Source& s = *static_cast<Source*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s.size;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += static_cast<int64_t>(s.in.tellg());
    else if (whence == SEEK_END)
        target += s.size;
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0 || target > s.size) return -1;
    s.in.clear();
    s.in.seekg(target);
    return s.in ? target : -1;
}

int InterruptSource(void* opaque) { return static_cast<Source*>(opaque)->Expired() ? 1 : 0; }

// The demuxer over a Source; the custom I/O context and its buffer are ours
// to free, after the demuxer.
struct Input {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        Av().avformat_close_input(&format);
        if (io) Av().av_freep(&io->buffer);
        Av().avio_context_free(&io);
    }
};

struct CodecFree {
    void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { Av().sws_freeContext(s); }
};
struct OptionsFree {
    void operator()(AVDictionary** all) const;
    unsigned count = 0;
};
void OptionsFree::operator()(AVDictionary** all) const {
    for (unsigned i = 0; i < count; ++i) Av().av_dict_free(&all[i]);
    Av().av_free(all);
}
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Av().av_strerror(code, text, sizeof text);
    return text;
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Av().av_log_set_level(AV_LOG_QUIET);  // its messages are not fxhost's; the reason comes back as the error
        // No single allocation beyond the decoder's budget: an index that
        // claims a billion samples fails at once instead of reserving gigabytes.
        Av().av_max_alloc(static_cast<size_t>(kMaxDecodeBytes));
    });
}

uint64_t BytesPer64Pixels(int format) {
    if (format < 0) return kWorstBytesPer64Pixels;
    const int bytes = Av().av_image_get_buffer_size(static_cast<AVPixelFormat>(format), 8, 8, 1);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : kWorstBytesPer64Pixels;
}

// The most pixels a frame of this format may have within the budget.
int64_t MaxPixels(int format, const VideoBounds& bounds) {
    const uint64_t pixels = bounds.decodeBytes / kFramesHeld * 64 / BytesPer64Pixels(format);
    return static_cast<int64_t>(std::min<uint64_t>(pixels, INT_MAX));
}

bool OpenInput(Source& source, Input& input, std::string& error) {
    input.format = Av().avformat_alloc_context();
    auto* buffer = static_cast<uint8_t*>(Av().av_malloc(kIoBufferBytes));
    if (!input.format || !buffer) {
        Av().av_free(buffer);
        error = "out of memory for the video's reader";
        return false;
    }
    input.io = Av().avio_alloc_context(buffer, kIoBufferBytes, 0, &source, ReadSource, nullptr, SeekSource);
    if (!input.io) {
        Av().av_free(buffer);
        error = "out of memory for the video's reader";
        return false;
    }
    input.format->pb = input.io;
    input.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    input.format->interrupt_callback = {InterruptSource, &source};
    input.format->probesize = kProbeBytes;
    input.format->max_analyze_duration = kAnalyzeMicroseconds;
    // On failure the demuxer frees the context it was given.
    if (const int r = Av().avformat_open_input(&input.format, nullptr, nullptr, nullptr); r < 0) {
        error = "not a video fxhost can read (" + AvError(r) + ")";
        return false;
    }
    return true;
}

// The streams' parameters, where the header lacks them, from a look at their
// first packets: that look decodes, so its decoders get the same bounds.
bool ReadStreamInfo(Input& input, const VideoBounds& bounds, std::string& error) {
    const unsigned count = input.format->nb_streams;
    std::unique_ptr<AVDictionary*, OptionsFree> options(static_cast<AVDictionary**>(
                                                            Av().av_calloc(std::max(count, 1u), sizeof(AVDictionary*))),
                                                        OptionsFree{count});
    if (!options) {
        error = "out of memory for the video's reader";
        return false;
    }
    const std::string maxPixels = std::to_string(MaxPixels(-1, bounds) * kFramesHeld);  // one frame held here
    for (unsigned i = 0; i < count; ++i) {
        Av().av_dict_set(&options.get()[i], "threads", "1", 0);
        Av().av_dict_set(&options.get()[i], "max_pixels", maxPixels.c_str(), 0);
    }
    if (const int r = Av().avformat_find_stream_info(input.format, options.get()); r < 0) {
        error = "not a video fxhost can read (" + AvError(r) + ")";
        return false;
    }
    return true;
}

// The frame size each stream's header claims, before a look at its packets
// (which forgets a size its decoder refused).
std::vector<std::pair<int, int>> ClaimedSizes(const AVFormatContext& format) {
    std::vector<std::pair<int, int>> sizes;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        sizes.emplace_back(format.streams[i]->codecpar->width, format.streams[i]->codecpar->height);
    return sizes;
}

// The decoder of the video stream, refused when the frames the container
// claims would not fit the budget, and told never to make larger ones.
Codec OpenDecoder(const AVStream& stream, std::pair<int, int> claimed, const VideoBounds& bounds, std::string& error) {
    const AVCodecParameters& par = *stream.codecpar;
    const auto [width, height] = par.width > 0 && par.height > 0 ? std::pair(par.width, par.height) : claimed;
    const AVCodec* decoder = Av().avcodec_find_decoder(par.codec_id);
    if (!decoder) {
        error = std::string("no decoder for its ") + Av().avcodec_get_name(par.codec_id) + " video";
        return nullptr;
    }
    const int64_t maxPixels = MaxPixels(par.format, bounds);
    if (int64_t{width} * height > maxPixels) {
        const uint64_t bytes = uint64_t(width) * uint64_t(height) * BytesPer64Pixels(par.format) / 64 * kFramesHeld;
        error = "the video's frames are too large for a poster (" + std::to_string(width) + "x" +
                std::to_string(height) + ", " + std::to_string(bytes >> 20) + " MiB to decode)";
        return nullptr;
    }
    Codec codec(Av().avcodec_alloc_context3(decoder));
    if (!codec || Av().avcodec_parameters_to_context(codec.get(), &par) < 0) {
        error = "out of memory for the video's decoder";
        return nullptr;
    }
    codec->thread_count = 1;
    codec->max_pixels = maxPixels;
    codec->skip_frame = AVDISCARD_NONKEY;
    if (const int r = Av().avcodec_open2(codec.get(), decoder, nullptr); r < 0) {
        error = "its video decoder could not start (" + AvError(r) + ")";
        return nullptr;
    }
    return codec;
}

// Reads until the decoder gives a frame, within the packet count; false with
// the reason the read ended.
bool DecodeOneFrame(Input& input, int stream, AVCodecContext& codec, Source& source, AVFrame& frame,
                    std::string& error) {
    const Packet packet(Av().av_packet_alloc());
    if (!packet) {
        error = "out of memory for the video's decoder";
        return false;
    }
    int last = 0;
    int packets = 0;
    for (; packets < kMaxVideoPackets && !source.Expired(); ++packets) {
        last = Av().av_read_frame(input.format, packet.get());
        if (last < 0) break;
        if (packet->stream_index == stream) last = Av().avcodec_send_packet(&codec, packet.get());
        Av().av_packet_unref(packet.get());
        if (Av().avcodec_receive_frame(&codec, &frame) == 0) return true;
    }
    if (Av().avcodec_send_packet(&codec, nullptr) == 0 && Av().avcodec_receive_frame(&codec, &frame) == 0) return true;
    if (source.timedOut)
        error = "its poster frame took too long";
    else if (source.overBudget)
        error = "no frame in the first " + std::to_string(source.budget >> 20) + " MiB of the video";
    else if (packets >= kMaxVideoPackets)
        error = "no frame in the first " + std::to_string(kMaxVideoPackets) + " packets of the video";
    else
        error = "no frame of the video could be decoded" +
                (last < 0 && last != AVERROR_EOF ? " (" + AvError(last) + ")" : "");
    return false;
}

// A tenth of the way in, past a black or fading first frame; the start when
// that finds none.
bool FindPosterFrame(Input& input, int stream, AVCodecContext& codec, Source& source, AVFrame& frame,
                     std::string& error) {
    const AVFormatContext& f = *input.format;
    const int64_t start = f.start_time == AV_NOPTS_VALUE ? 0 : f.start_time;
    if (f.duration > 0 && Av().av_seek_frame(input.format, -1, start + f.duration / 10, AVSEEK_FLAG_BACKWARD) >= 0) {
        if (DecodeOneFrame(input, stream, codec, source, frame, error)) return true;
        if (source.timedOut || source.overBudget) return false;
        Av().avcodec_flush_buffers(&codec);
        if (Av().av_seek_frame(input.format, -1, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
    }
    return DecodeOneFrame(input, stream, codec, source, frame, error);
}

// Quarter turns clockwise the video is to be shown with (0 to 3), from the
// stream's display matrix.
int QuarterTurns(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = Av().av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double degrees = -Av().av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(degrees)) return 0;
    return static_cast<int>(std::lround(degrees / 90.0) % 4 + 4) % 4;
}

// Its width as shown, for pixels that are not square.
int ShownWidth(const AVFrame& frame, AVRational aspect) {
    if (aspect.num <= 0 || aspect.den <= 0) return frame.width;
    const double shown = std::round(double(frame.width) * aspect.num / aspect.den);
    return static_cast<int>(std::clamp(shown, 1.0, double(frame.width) * 16));
}

bool ToImage(const AVFrame& frame, AVRational aspect, int longSide, RgbImage& image, std::string& error) {
    const auto [w, h] = ThumbnailSize(ShownWidth(frame, aspect), frame.height, longSide);
    const Scaler scaler(Av().sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), w, h,
                                            AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    const Frame out(Av().av_frame_alloc());
    if (!scaler || !out) {
        const char* name = Av().av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
        error = std::string("cannot convert the video's frames (") + (name ? name : "unknown pixels") + ")";
        return false;
    }
    out->format = AV_PIX_FMT_RGB24;
    out->width = w;
    out->height = h;
    if (Av().av_frame_get_buffer(out.get(), 0) < 0 ||
        Av().sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, out->data, out->linesize) != h) {
        error = "cannot convert the video's frames";
        return false;
    }
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::copy_n(out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], static_cast<size_t>(w) * 3,
                    image.rgb.data() + static_cast<size_t>(y) * w * 3);
    return true;
}

bool OpenSource(const fs::path& video, const VideoBounds& bounds, Source& source, std::string& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(video, ec);
    source.in.open(video, std::ios::binary);
    if (ec || !source.in) {
        error = "cannot read " + PathToUtf8(video) + (ec ? ": " + ec.message() : "");
        return false;
    }
    source.size = static_cast<int64_t>(std::min<uintmax_t>(size, INT64_MAX));
    source.budget = bounds.readBytes;
    source.deadline = bounds.deadline;
    return true;
}

}  // namespace

bool VideoPostersAvailable() { return ThumbnailsAvailable() && av::Load(); }

bool VideoPostersBuilt() { return ThumbnailsAvailable(); }

bool DecodePosterFrame(const fs::path& video, int longSide, const VideoBounds& bounds, RgbImage& image,
                       std::string& error) {
    if (!av::Load()) {
        error = "the libav libraries could not be loaded";
        return false;
    }
    InitOnce();
    Source source;
    Input input;
    if (!OpenSource(video, bounds, source, error)) return false;
    const auto late = [&] {
        error = "its poster frame took too long";
        return false;
    };
    if (source.Expired()) return late();
    if (!OpenInput(source, input, error)) return source.timedOut ? late() : false;
    const std::vector<std::pair<int, int>> claimed = ClaimedSizes(*input.format);
    if (!ReadStreamInfo(input, bounds, error)) return source.timedOut ? late() : false;
    const int stream = Av().av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        error = "no video stream in it";
        return false;
    }
    AVStream& st = *input.format->streams[stream];
    const Codec codec =
        OpenDecoder(st, stream < int(claimed.size()) ? claimed[stream] : std::pair(0, 0), bounds, error);
    const Frame frame(Av().av_frame_alloc());
    if (!codec || !frame) {
        if (!codec) return false;
        error = "out of memory for the video's decoder";
        return false;
    }
    if (!FindPosterFrame(input, stream, *codec, source, *frame, error)) return false;
    const AVRational aspect = Av().av_guess_sample_aspect_ratio(input.format, &st, frame.get());
    if (!ToImage(*frame, aspect, longSide, image, error)) return false;
    const int turns = QuarterTurns(st);
    static constexpr int kOrientationOfTurns[] = {1, 6, 3, 8};  // EXIF's words for them
    image = Orient(image, kOrientationOfTurns[turns]);
    return true;
}

}  // namespace fxhost

#else  // no libav: videos keep their typed tiles

namespace fxhost {

bool VideoPostersAvailable() { return false; }

bool VideoPostersBuilt() { return false; }

bool DecodePosterFrame(const std::filesystem::path&, int, const VideoBounds&, RgbImage&, std::string& error) {
    error = "this build of fxhost makes no video posters";
    return false;
}

}  // namespace fxhost

#endif

namespace fxhost {

bool MakeVideoPoster(const std::filesystem::path& video, const std::filesystem::path& target, const VideoBounds& bounds,
                     std::string& error) {
    RgbImage image;
    std::vector<uint8_t> jpeg;
    if (!DecodePosterFrame(video, kThumbnailLongSide, bounds, image, error) || !EncodeJpeg(image, 82, jpeg, error))
        return false;
    return WriteFileWhole(
        target,
        [&](std::ostream& out) {
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        },
        error);
}

}  // namespace fxhost
