// Small MP4 clips made in the test: Motion JPEG frames in an ISO base media
// file, as the demo phone's clips are, with what the container claims (the
// frame size, a quarter turn, the sample table) set apart from what the frames
// are, so that a hostile clip is a few bytes away from a good one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxtest {

struct ClipSpec {
    std::vector<std::vector<uint8_t>> frames;  // JPEG files, five a second
    int width = 0;                             // what the container claims
    int height = 0;
    bool quarterTurn = false;        // shown turned a quarter clockwise, as a phone held upright records
    uint32_t claimedSamples = 0;     // the sample table's count; 0: the frames'
    uint32_t claimedSampleSize = 0;  // each sample's size in the table; 0: the frames' own
};

namespace clip_detail {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

inline Bytes Box(const char* kind, const std::vector<Bytes>& parts) {
    Bytes payload;
    for (const Bytes& p : parts) Append(payload, p);
    Bytes b;
    Put32(b, static_cast<uint32_t>(8 + payload.size()));
    b.insert(b.end(), kind, kind + 4);
    Append(b, payload);
    return b;
}
inline Bytes FullBox(const char* kind, uint32_t versionFlags, const std::vector<Bytes>& parts) {
    Bytes head;
    Put32(head, versionFlags);
    std::vector<Bytes> all{head};
    all.insert(all.end(), parts.begin(), parts.end());
    return Box(kind, all);
}
inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) Put32(b, w);
    return b;
}

inline Bytes SampleEntry(const ClipSpec& c) {
    // An MPEG-4 visual sample entry whose decoder is JPEG (object type 0x6C).
    Bytes config = {0x04, 13, 0x6C, 0x11, 0, 0, 0};
    Append(config, Words({2000000, 1000000}));
    Bytes es = {0x03, static_cast<uint8_t>(3 + 2 + config.size() + 3), 0, 1, 0};
    Append(es, config);
    Append(es, {0x06, 1, 2});
    Bytes fields = Zeros(6);
    Put16(fields, 1);
    Append(fields, Zeros(16));
    Put16(fields, static_cast<uint16_t>(c.width));
    Put16(fields, static_cast<uint16_t>(c.height));
    Append(fields, Words({0x480000, 0x480000, 0}));
    Put16(fields, 1);
    Bytes name(32, 0);
    const std::string text = "Motion JPEG";
    name[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), name.begin() + 1);
    Append(fields, name);
    Put16(fields, 24);
    Put16(fields, 0xFFFF);
    return Box("mp4v", {fields, FullBox("esds", 0, {es})});
}

inline Bytes SampleTable(const ClipSpec& c, uint32_t chunkOffset) {
    const auto count = static_cast<uint32_t>(c.frames.size());
    const uint32_t claimed = c.claimedSamples ? c.claimedSamples : count;
    Bytes sizes = Words({0, claimed});
    for (uint32_t i = 0; i < claimed && i < count; ++i)
        Put32(sizes, c.claimedSampleSize ? c.claimedSampleSize : static_cast<uint32_t>(c.frames[i].size()));
    return Box("stbl", {FullBox("stsd", 0, {Words({1}), SampleEntry(c)}),
                        FullBox("stts", 0, {Words({1, claimed, 200})}), FullBox("stsc", 0, {Words({1, 1, claimed, 1})}),
                        FullBox("stsz", 0, {sizes}), FullBox("stco", 0, {Words({1, chunkOffset})})});
}

inline Bytes Movie(const ClipSpec& c, uint32_t chunkOffset) {
    const uint32_t duration = 200 * static_cast<uint32_t>(c.frames.size());
    const Bytes identity = Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
    // The track's, on top of the movie's (which turns nothing).
    const Bytes matrix = c.quarterTurn ? Words({0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000}) : identity;
    Bytes rate = Words({0x10000});
    Put16(rate, 0x100);
    const Bytes mvhd =
        FullBox("mvhd", 0, {Words({0, 0, 1000, duration}), rate, Zeros(10), identity, Zeros(24), Words({2})});
    const Bytes tkhd = FullBox("tkhd", 3,
                               {Words({0, 0, 1, 0, duration}), Zeros(16), matrix,
                                Words({uint32_t(c.width) << 16, uint32_t(c.height) << 16})});
    Bytes language = Words({0, 0, 1000, duration});
    Put16(language, 0x55C4);
    Put16(language, 0);
    Bytes handler = Words({0});
    Append(handler, {'v', 'i', 'd', 'e'});
    Append(handler, Zeros(12));
    Append(handler, {'V', 0});
    const Bytes dinf = Box("dinf", {FullBox("dref", 0, {Words({1}), FullBox("url ", 1, {})})});
    const Bytes minf = Box("minf", {FullBox("vmhd", 1, {Zeros(8)}), dinf, SampleTable(c, chunkOffset)});
    const Bytes mdia = Box("mdia", {FullBox("mdhd", 0, {language}), FullBox("hdlr", 0, {handler}), minf});
    return Box("moov", {mvhd, Box("trak", {tkhd, mdia})});
}

}  // namespace clip_detail

// The clip as an MP4 file: its header, then its frames in one chunk.
inline std::vector<uint8_t> Mp4Clip(const ClipSpec& c) {
    using namespace clip_detail;
    const Bytes ftyp = Box("ftyp", {{'i', 's', 'o', 'm'}, Words({0}), {'i', 's', 'o', 'm', 'm', 'p', '4', '1'}});
    const size_t moovSize = Movie(c, 0).size();
    const auto offset = static_cast<uint32_t>(ftyp.size() + moovSize + 8);
    Bytes frames;
    for (const Bytes& f : c.frames) Append(frames, f);
    Bytes file = ftyp;
    Append(file, Movie(c, offset));
    Append(file, Box("mdat", {frames}));
    return file;
}

}  // namespace fxtest
