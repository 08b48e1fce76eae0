#!/usr/bin/env python3
"""Makes the media files of the demo phones: small real baseline JPEG images,
WAV recordings and short MP4/3GP clips (Motion JPEG frames in an ISO base
media file), all computed here with the standard library only, so that the
demo needs nothing downloaded. The output is deterministic; the files are
committed under demo/farm and this script rebuilds them byte for byte.

    python3 demo/make-media.py            # rewrite the media under demo/farm
    python3 demo/make-media.py --check    # fail when a committed file differs
    python3 demo/make-media.py --stamp DIR  # give the media in a copy of the farm their dates

Git keeps no file times, so a checkout's media would all look taken at the
moment of the checkout; --stamp gives each file the time it was taken or
received, as a phone would report it.
"""
import calendar
import math
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FARM = os.path.join(HERE, "farm")

# --- Baseline JPEG --------------------------------------------------------------

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7,
          14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46,
          53, 60, 61, 54, 47, 55, 62, 63]

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22,
          29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103,
          121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99,
            99, 99, 99, 99, 99] + [99] * 32

# Huffman tables of the standard's annex: (code counts per length, values).
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738"
    "393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5"
    "a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a353637"
    "38393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3"
    "a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))


def huffman_codes(table):
    counts, values = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def scaled_q(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - quality * 2
    return [min(255, max(1, (q * scale + 50) // 100)) for q in table]


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1.0) for x in range(8)]
       for u in range(8)]


def fdct(block):
    tmp = [[sum(block[y * 8 + x] * COS[u][x] for x in range(8)) / 2 for u in range(8)] for y in range(8)]
    return [sum(tmp[y][u] * COS[v][y] for y in range(8)) / 2 for v in range(8) for u in range(8)]


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def write(self, code, length):
        self.acc = (self.acc << length) | code
        self.n += length
        while self.n >= 8:
            self.n -= 8
            byte = (self.acc >> self.n) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def flush(self):
        if self.n:
            self.write((1 << (8 - self.n)) - 1, 8 - self.n)


def magnitude(v):
    n = abs(v).bit_length()
    return n, (v if v >= 0 else v + (1 << n) - 1)


def encode_block(bits, coeffs, q, prev_dc, dc_codes, ac_codes):
    quant = [int(round(coeffs[ZIGZAG[i]] / q[ZIGZAG[i]])) for i in range(64)]
    diff = quant[0] - prev_dc
    n, v = magnitude(diff)
    bits.write(*dc_codes[n])
    if n:
        bits.write(v, n)
    run = 0
    for i in range(1, 64):
        c = quant[i]
        if c == 0:
            run += 1
            continue
        while run > 15:
            bits.write(*ac_codes[0xF0])
            run -= 16
        n, v = magnitude(c)
        bits.write(*ac_codes[(run << 4) | n])
        bits.write(v, n)
        run = 0
    if run:
        bits.write(*ac_codes[0x00])
    return quant[0]


def exif(make, model, taken):
    """An APP1 Exif payload: the camera's make and model and the time the picture
    was taken (DateTimeOriginal, "YYYY:MM:DD HH:MM:SS", the camera's clock)."""
    def entries(tags, base):
        # One IFD at offset `base` of the TIFF data: entries, no next IFD, then
        # the values that do not fit in an entry.
        head = struct.pack(">H", len(tags))
        data = b""
        end = base + 2 + 12 * len(tags) + 4
        for tag, kind, value in tags:
            count = len(value) if kind in (2, 7) else 1
            if kind == 4:
                field = struct.pack(">I", value)
            elif len(value) <= 4:
                field = value.ljust(4, b"\0")
            else:
                field = struct.pack(">I", end + len(data))
                data += value + (b"\0" if len(value) % 2 else b"")
            head += struct.pack(">HHI", tag, kind, count) + field
        return head + b"\0\0\0\0" + data

    stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(taken)).encode() + b"\0"
    ifd0 = [(0x010F, 2, make.encode() + b"\0"), (0x0110, 2, model.encode() + b"\0"), (0x8769, 4, 0)]
    size0 = len(entries(ifd0, 8))
    ifd0[2] = (0x8769, 4, 8 + size0)
    sub = [(0x9000, 7, b"0230"), (0x9003, 2, stamp), (0x9004, 2, stamp)]
    return b"Exif\0\0" + b"MM\0\x2a" + struct.pack(">I", 8) + entries(ifd0, 8) + entries(sub, 8 + size0)


def jpeg(width, height, pixel, quality=75, comment=b"", app1=b""):
    """pixel(x, y) -> (r, g, b); a baseline JFIF file, 4:4:4, with an Exif
    segment when `app1` is given."""
    lq, cq = scaled_q(LUMA_Q, quality), scaled_q(CHROMA_Q, quality)
    codes = [huffman_codes(t) for t in (DC_LUMA, AC_LUMA, DC_CHROMA, AC_CHROMA)]
    bits = BitWriter()
    prev = [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            planes = ([], [], [])
            for y in range(by, by + 8):
                for x in range(bx, bx + 8):
                    r, g, b = pixel(min(x, width - 1), min(y, height - 1))
                    planes[0].append(0.299 * r + 0.587 * g + 0.114 * b - 128)
                    planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b)
                    planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b)
            for c in range(3):
                dc, ac = (codes[0], codes[1]) if c == 0 else (codes[2], codes[3])
                prev[c] = encode_block(bits, fdct(planes[c]), lq if c == 0 else cq, prev[c], dc, ac)
    bits.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    def dht(cls, ident, table):
        counts, values = table
        return bytes([cls << 4 | ident]) + bytes(counts) + bytes(values)

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00")
    if app1:
        out += segment(0xE1, app1)
    if comment:
        out += segment(0xFE, comment)
    out += segment(0xDB, b"\x00" + bytes(lq[i] for i in ZIGZAG) + b"\x01" + bytes(cq[i] for i in ZIGZAG))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x11\x00\x02\x11\x01\x03\x11\x01")
    out += segment(0xC4, dht(0, 0, DC_LUMA) + dht(1, 0, AC_LUMA) + dht(0, 1, DC_CHROMA) + dht(1, 1, AC_CHROMA))
    out += segment(0xDA, b"\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00")
    out += bits.out + b"\xFF\xD9"
    return bytes(out)


def clamp(v):
    return max(0, min(255, int(v)))


def landscape(seed, frame=0):
    """A small scene: sky, sun, two hill lines, a lake; varied by seed."""
    sky_top = [(40, 90, 170), (250, 140, 60), (20, 30, 80), (110, 170, 230)][seed % 4]
    sun_x = 0.2 + 0.6 * ((seed * 37 % 100) / 100) + frame * 0.01
    sun_y = 0.25 + 0.1 * (seed % 3)

    def pixel(x, y, w=160, h=120):
        fx, fy = x / w, y / h
        hill1 = 0.62 + 0.08 * math.sin(fx * 6.0 + seed)
        hill2 = 0.72 + 0.06 * math.sin(fx * 11.0 + seed * 2.1)
        if fy > 0.86:
            wave = 10 * math.sin(x * 0.5 + y * 0.9 + frame)
            return clamp(30 + wave), clamp(80 + wave), clamp(140 + wave)
        if fy > hill2:
            return clamp(40 + 30 * fy), clamp(110 - 20 * fx), 40
        if fy > hill1:
            return 70, clamp(130 - 30 * fy), 60
        d = math.hypot(fx - sun_x, (fy - sun_y) * 0.75)
        if d < 0.07:
            return 255, 240, 180
        glow = max(0.0, 0.25 - d) * 200
        t = fy / hill1
        return (clamp(sky_top[0] * (1 - t) + 200 * t + glow), clamp(sky_top[1] * (1 - t) + 210 * t + glow),
                clamp(sky_top[2] * (1 - t) + 230 * t + glow * 0.5))

    return pixel


def portrait(seed):
    """A face-like drawing on a coloured background (a received picture)."""
    bg = [(200, 120, 160), (120, 200, 160), (160, 160, 220)][seed % 3]

    def pixel(x, y, w=120, h=160):
        fx, fy = x / w - 0.5, y / h - 0.45
        if math.hypot(fx / 0.3, fy / 0.36) < 1:
            if math.hypot((fx + 0.1) / 0.04, (fy + 0.08) / 0.03) < 1 or math.hypot((fx - 0.1) / 0.04, (fy + 0.08) / 0.03) < 1:
                return 30, 30, 30
            if abs(fy - 0.14) < 0.015 and abs(fx) < 0.12:
                return 170, 40, 50
            return 240, 200, 170
        stripe = 20 if (x // 10 + y // 10) % 2 else 0
        return clamp(bg[0] + stripe), clamp(bg[1] + stripe), clamp(bg[2] + stripe)

    return pixel


def image(w, h, pixel, comment, quality=80, app1=b""):
    return jpeg(w, h, lambda x, y: pixel(x, y, w, h), quality, comment.encode(), app1)


def camera(rel, model, w, h, pixel):
    """A picture taken with the phone's camera: its Exif date is the time the
    phone's file carries (taken_at)."""
    return image(w, h, pixel, f"Zuvud {model} camera", app1=exif("Zuvud", model, taken_at(rel)))


# --- WAV ---------------------------------------------------------------------------

def wav(seconds, rate, tone):
    """16-bit mono PCM; tone(t) -> sample in -1..1."""
    n = int(seconds * rate)
    data = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, tone(i / rate))) * 32000)) for i in range(n))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def melody(notes, beat):
    def tone(t):
        i = int(t / beat)
        f = notes[i % len(notes)]
        local = t - i * beat
        envelope = min(1.0, local * 40) * max(0.0, 1 - local / beat)
        return 0.5 * envelope * (math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t))
    return tone


def speech_like(t):
    # A voice memo: a vowel-like buzz whose pitch and loudness wander.
    f0 = 120 + 30 * math.sin(2 * math.pi * 1.3 * t)
    env = 0.5 + 0.5 * math.sin(2 * math.pi * 2.7 * t) ** 2
    s = sum(math.sin(2 * math.pi * f0 * k * t) / k for k in range(1, 6))
    return 0.25 * env * s


# --- MP4 / 3GP (Motion JPEG in an ISO base media file) ---------------------------------

def box(kind, *parts):
    payload = b"".join(parts)
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, *parts):
    return box(kind, struct.pack(">I", (version << 24) | flags), *parts)


def movie(frames, width, height, fps, brand, compatible):
    timescale = 1000
    delta = timescale // fps
    duration = delta * len(frames)
    matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    ftyp = box(b"ftyp", brand, struct.pack(">I", 0), *compatible)
    mdat_payload = b"".join(frames)

    def build(chunk_offset):
        mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, timescale, duration), struct.pack(">IH", 0x10000, 0x100),
                        b"\0" * 10, matrix, b"\0" * 24, struct.pack(">I", 2))
        tkhd = full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, duration), b"\0" * 8, struct.pack(">HHHH", 0, 0, 0, 0),
                        matrix, struct.pack(">II", width << 16, height << 16))
        mdhd = full_box(b"mdhd", 0, 0, struct.pack(">IIII", 0, 0, timescale, duration), struct.pack(">HH", 0x55C4, 0))
        hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I", 0), b"vide", b"\0" * 12, b"Demo video\0")
        vmhd = full_box(b"vmhd", 0, 1, b"\0" * 8)
        dinf = box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1), full_box(b"url ", 0, 1)))
        # MPEG-4 visual sample entry whose decoder is JPEG (object type 0x6C).
        dec_config = bytes([0x04, 13, 0x6C, 0x11]) + struct.pack(">I", 0)[1:] + struct.pack(">II", 2000000, 1000000)
        es = bytes([0x03, 3 + 2 + len(dec_config) + 3]) + struct.pack(">HB", 1, 0) + dec_config + bytes([0x06, 1, 2])
        esds = full_box(b"esds", 0, 0, es)
        entry = box(b"mp4v", b"\0" * 6, struct.pack(">H", 1), b"\0" * 16, struct.pack(">HH", width, height),
                    struct.pack(">II", 0x480000, 0x480000), struct.pack(">IH", 0, 1), bytes([10]) + b"Motion JPEG".ljust(31, b"\0"),
                    struct.pack(">Hh", 24, -1), esds)
        stsd = full_box(b"stsd", 0, 0, struct.pack(">I", 1), entry)
        stts = full_box(b"stts", 0, 0, struct.pack(">III", 1, len(frames), delta))
        stsc = full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, len(frames), 1))
        stsz = full_box(b"stsz", 0, 0, struct.pack(">II", 0, len(frames)), b"".join(struct.pack(">I", len(f)) for f in frames))
        stco = full_box(b"stco", 0, 0, struct.pack(">II", 1, chunk_offset))
        stbl = box(b"stbl", stsd, stts, stsc, stsz, stco)
        minf = box(b"minf", vmhd, dinf, stbl)
        trak = box(b"trak", tkhd, box(b"mdia", mdhd, hdlr, minf))
        return box(b"moov", mvhd, trak)

    moov = build(0)
    offset = len(ftyp) + len(moov) + 8
    moov = build(offset)
    return ftyp + moov + box(b"mdat", mdat_payload)


def clip(seed, count, brand, compatible, w=96, h=72):
    frames = [jpeg(w, h, lambda x, y, f=f: landscape(seed, f)(x, y, w, h), 60) for f in range(count)]
    return movie(frames, w, h, 5, brand, compatible)


MP4 = (b"isom", [b"isom", b"mp41"])
GPP = (b"3gp4", [b"3gp4", b"isom"])

# --- The phones ---------------------------------------------------------------------

def media():
    n8 = "zuvud-n8"
    c3 = "zuvud-c3"
    files = {
        # Taken with the camera, on the phone memory and on the card. The card's
        # IMG_0001.jpg is another picture of the same name in another folder.
        f"{n8}/C/Data/Images/IMG_0001.jpg": lambda r=f"{n8}/C/Data/Images/IMG_0001.jpg": camera(r, "N8", 160, 120, landscape(1)),
        f"{n8}/C/Data/Images/IMG_0002.jpg": lambda r=f"{n8}/C/Data/Images/IMG_0002.jpg": camera(r, "N8", 160, 120, landscape(2)),
        f"{n8}/C/Data/Images/IMG_0003.jpg": lambda r=f"{n8}/C/Data/Images/IMG_0003.jpg": camera(r, "N8", 160, 120, landscape(3)),
        f"{n8}/C/Data/Images/2024/IMG_0004.jpg": lambda r=f"{n8}/C/Data/Images/2024/IMG_0004.jpg": camera(r, "N8", 160, 120, landscape(4)),
        f"{n8}/C/Data/Images/_PAlbTN/IMG_0001.jpg": lambda: image(40, 32, landscape(1), "thumbnail", 50),
        f"{n8}/C/Data/Videos/VID_0001.mp4": lambda: clip(5, 6, *MP4),
        f"{n8}/C/Data/Sounds/Recordings/Memo_0001.wav": lambda: wav(1.5, 8000, speech_like),
        f"{n8}/E/DCIM/100ZUVUD/IMG_0001.jpg": lambda r=f"{n8}/E/DCIM/100ZUVUD/IMG_0001.jpg": camera(r, "N8", 160, 120, landscape(7)),
        f"{n8}/E/DCIM/100ZUVUD/IMG_0101.jpg": lambda r=f"{n8}/E/DCIM/100ZUVUD/IMG_0101.jpg": camera(r, "N8", 160, 120, landscape(8)),
        f"{n8}/E/DCIM/100ZUVUD/VID_0102.3gp": lambda: clip(9, 4, *GPP),
        # Came from outside: received pictures and clips, music.
        # Taken by someone else's camera on New Year's Eve, received months later:
        # its own date and the phone's file time differ.
        f"{n8}/C/Data/Images/Received/anna.jpg": lambda: image(
            120, 160, portrait(0), "received", app1=exif("Other", "X1", calendar.timegm((2023, 12, 31, 23, 58, 30)))),
        f"{n8}/C/Data/Videos/Received/greeting.3gp": lambda: clip(11, 3, *GPP),
        f"{n8}/C/Data/Sounds/Digital/ringtone.wav": lambda: wav(1.0, 8000, melody([659, 784, 880, 784], 0.25)),
        f"{n8}/E/Music/Demo Band/01 Opening.wav": lambda: wav(2.0, 8000, melody([440, 494, 523, 587, 659, 587, 523, 494], 0.25)),
        # The second phone has no profile: everything on it counts.
        f"{c3}/C/Images/Image001.jpg": lambda r=f"{c3}/C/Images/Image001.jpg": camera(r, "C3", 160, 120, landscape(12)),
        f"{c3}/C/Images/Image002.jpg": lambda r=f"{c3}/C/Images/Image002.jpg": camera(r, "C3", 120, 160, portrait(1)),
        f"{c3}/C/Sounds/Voice001.wav": lambda: wav(1.0, 8000, speech_like),
    }
    return files


def taken_at(rel):
    """When a medium was taken or received (seconds since 1970, UTC): a few days
    apart, in the order the files were named, from the spring of 2024 on."""
    start = calendar.timegm((2024, 4, 13, 9, 41, 0))
    step = 3 * 86400 + 5 * 3600 + 17 * 60
    return start + sorted(media()).index(rel) * step


def stamp(folder):
    """Sets the media's times in a copy of the farm (taken_at)."""
    done = 0
    for rel in sorted(media()):
        path = os.path.join(folder, rel)
        if os.path.isfile(path):
            when = taken_at(rel)
            os.utime(path, (when, when))
            done += 1
    print(f"{done} media files dated in {folder}")
    return 0


def main():
    if sys.argv[1:2] == ["--stamp"]:
        if len(sys.argv) != 3:
            print("usage: make-media.py --stamp FARM-COPY", file=sys.stderr)
            return 2
        return stamp(sys.argv[2])
    check = "--check" in sys.argv[1:]
    bad = 0
    total = 0
    for rel, make in sorted(media().items()):
        data = make()
        total += len(data)
        path = os.path.join(FARM, rel)
        if check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                print(f"differs: {rel}")
                bad += 1
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    print(f"{len(media())} media files, {total} bytes" + (", all as committed" if check and not bad else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
