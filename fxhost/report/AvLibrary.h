// libavformat, libavcodec, libswscale and libavutil, loaded at the first
// video poster instead of at start-up: they bring some 130 libraries with
// them, whose loading and relocation took about 30 ms of every fxhost run,
// most of them runs that make no poster (ls, info, a re-import).
//
// Only VideoPoster.cpp uses it: a build without libav compiles neither.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Every libav function the posters call, with the library that has it.
#define FXHOST_AV_FUNCTIONS(X)              \
    X(util, av_calloc)                      \
    X(util, av_dict_free)                   \
    X(util, av_dict_set)                    \
    X(util, av_display_rotation_get)        \
    X(util, av_frame_alloc)                 \
    X(util, av_frame_free)                  \
    X(util, av_frame_get_buffer)            \
    X(util, av_free)                        \
    X(util, av_freep)                       \
    X(util, av_get_pix_fmt_name)            \
    X(util, av_image_get_buffer_size)       \
    X(util, av_log_set_level)               \
    X(util, av_malloc)                      \
    X(util, av_max_alloc)                   \
    X(util, av_strerror)                    \
    X(codec, av_packet_alloc)               \
    X(codec, av_packet_free)                \
    X(codec, av_packet_unref)               \
    X(codec, avcodec_alloc_context3)        \
    X(codec, avcodec_find_decoder)          \
    X(codec, avcodec_flush_buffers)         \
    X(codec, avcodec_free_context)          \
    X(codec, avcodec_get_name)              \
    X(codec, avcodec_open2)                 \
    X(codec, avcodec_parameters_to_context) \
    X(codec, avcodec_receive_frame)         \
    X(codec, avcodec_send_packet)           \
    X(format, av_find_best_stream)          \
    X(format, av_guess_sample_aspect_ratio) \
    X(format, av_read_frame)                \
    X(format, av_seek_frame)                \
    X(format, av_stream_get_side_data)      \
    X(format, avformat_alloc_context)       \
    X(format, avformat_close_input)         \
    X(format, avformat_find_stream_info)    \
    X(format, avformat_open_input)          \
    X(format, avio_alloc_context)           \
    X(format, avio_context_free)            \
    X(scale, sws_freeContext)               \
    X(scale, sws_getContext)                \
    X(scale, sws_scale)

namespace fxhost::av {

struct Library {
#define FXHOST_AV_POINTER(lib, name) decltype(&::name) name = nullptr;
    FXHOST_AV_FUNCTIONS(FXHOST_AV_POINTER)
#undef FXHOST_AV_POINTER
};

// The functions, loaded once (thread-safe); null when a library or a
// function is missing, and then no poster is made.
const Library* Load();

}  // namespace fxhost::av
