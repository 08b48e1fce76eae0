#include "fxhost/base/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "fxhost/base/Time.h"

namespace fxhost {

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string FormatLocalTimeNow(int64_t secondsSince1970, const char* format);

}  // namespace

std::string ToUtf8(FxStringView text, bool* valid) {
    // Phone names are mostly ASCII: that run is copied unit for unit into
    // room made once, and the rest takes the general path.
    size_t ascii = 0;
    // Four units a step while none has a bit above the low seven.
    for (uint64_t four; ascii + 4 <= text.size(); ascii += 4) {
        std::memcpy(&four, text.data() + ascii, sizeof four);
        if (four & 0xFF80FF80FF80FF80u) break;
    }
    while (ascii < text.size() && static_cast<uint16_t>(text[ascii]) < 0x80) ++ascii;
    std::string out(ascii, '\0');
    char* narrow = out.data();
    for (size_t i = 0; i < ascii; ++i) narrow[i] = static_cast<char>(text[i]);
    if (ascii == text.size()) return out;
    out.reserve(text.size() + (text.size() - ascii) * 2);
    for (size_t i = ascii; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
                AppendUtf8(out, c);
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (valid) *valid = false;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string ToUtf8(const FxChar* buffer, size_t capacity, bool* valid) {
    size_t n = 0;
    while (n < capacity && buffer[n] != 0) ++n;
    return ToUtf8(FxStringView(buffer, n), valid);
}

FxString FromUtf8(std::string_view text) {
    FxString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<FxChar>(0xD800 + (c >> 10)));
            out.push_back(static_cast<FxChar>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<FxChar>(c));
        }
    }
    return out;
}

FxString PathToFx(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return FromUtf8(path.native());
#endif
}

std::filesystem::path PathFromUtf8(std::string_view text) {
#if defined(_WIN32)
    const FxString wide = FromUtf8(text);
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
    return ToUtf8(path.wstring());
#else
    return path.native();
#endif
}

namespace {

#if !defined(_WIN32)
// A path whose components are all names: no "", "." or ".." component (a
// leading "/" aside) and no trailing "/". Its components are its text split
// at "/", which is all lexically_relative looks at.
bool IsPlainPath(std::string_view p) {
    if (p.empty()) return false;
    size_t at = p[0] == '/' ? 1 : 0;
    if (at == p.size()) return false;
    for (;;) {
        const size_t end = std::min(p.find('/', at), p.size());
        const std::string_view part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == p.size()) return true;
        at = end + 1;
    }
}
#endif

}  // namespace

std::string RelativePathText(std::string_view target, std::string_view base) {
#if !defined(_WIN32)
    if (IsPlainPath(target) && IsPlainPath(base) && (target[0] == '/') == (base[0] == '/')) {
        // The longest run of whole components the two share.
        size_t common = 0;
        for (size_t i = 0;; ++i) {
            const bool targetEnds = i == target.size() || target[i] == '/';
            const bool baseEnds = i == base.size() || base[i] == '/';
            if (targetEnds && baseEnds) common = i;
            if (i == target.size() || i == base.size() || target[i] != base[i]) break;
        }
        std::string_view rest = target.substr(common);
        std::string_view up = base.substr(common);
        if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
        if (!up.empty() && up[0] == '/') up.remove_prefix(1);
        if (rest.empty() && up.empty()) return ".";
        std::string out;
        if (!up.empty()) {
            const size_t levels = static_cast<size_t>(std::count(up.begin(), up.end(), '/')) + 1;
            for (size_t i = 0; i < levels; ++i) out += i ? "/.." : "..";
        }
        if (!rest.empty()) {
            if (!out.empty()) out += '/';
            out += rest;
        }
        return out;
    }
#endif
    return PathToUtf8(PathFromUtf8(target).lexically_relative(PathFromUtf8(base)));
}

std::string ResultWords(FxResult result) {
    const char* words = nullptr;
    switch (result) {
    case FX_OK: words = "success"; break;
    case FX_E_FAIL: words = "the phone or its connectivity library reported a failure"; break;
    case FX_E_NOTSUPPORTED: words = "not supported by this phone"; break;
    case FX_E_PATH_NOT_FOUND: words = "a folder or file was not found"; break;
    case FX_E_INVALIDARG: words = "a name or path the module cannot take"; break;
    case FX_E_ALREADY_EXISTS: words = "the target already exists"; break;
    case FX_E_ACCESS_DENIED: words = "access denied: the target cannot be written"; break;
    case FX_E_DISK_FULL: words = "not enough free space"; break;
    case FX_E_NO_MORE_ITEMS: words = "no more items"; break;
    default: break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    if (!words) return std::string("unknown result code ") + code;
    return std::string(words) + " (" + code + ")";
}

std::string HumanSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    if (bytes < (uint64_t{1} << 53)) {
        // Reports print one per file. The value is bytes / 2^shift exactly, so
        // the printf rounding (to nearest, a tie to even) is done on integers.
        const unsigned shift = 10 * static_cast<unsigned>(unit + 1);
        const bool tenths = value < 10.0;
        const uint64_t scaled = tenths ? bytes * 10 : bytes;
        const uint64_t whole = scaled >> shift, rest = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        const uint64_t rounded = whole + (rest > half || (rest == half && (whole & 1)) ? 1 : 0);
        std::string text =
            tenths ? std::to_string(rounded / 10) + "." + std::to_string(rounded % 10) : std::to_string(rounded);
        text += ' ';
        text += units[unit];
        return text;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string HumanDuration(double seconds) {
    if (seconds < 0 || seconds > 360000) return "--:--";
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int64_t FileTimeToUnix(const FILETIME& time) {
    const uint64_t v = FileTimeValue(time);
    if (v == 0) return 0;
    return (static_cast<int64_t>(v) - kFileTimeEpochTicks) / kFileTimeTicksPerSecond;
}

std::string FormatLocalTime(int64_t secondsSince1970, const char* format) {
    if (secondsSince1970 == 0) return {};
    // Reports and skips format the same few times for thousands of files:
    // the last text of each format is kept, with the zone it was made in.
    struct Kept {
        int64_t seconds = 0;
        std::string format, zone, text;
    };
    thread_local Kept kept[4];
    thread_local size_t nextKept = 0;
    const char* zoneSetting = std::getenv("TZ");
    const std::string_view zone = zoneSetting ? std::string_view(zoneSetting) : std::string_view("\0", 1);
    for (const Kept& k : kept)
        if (k.seconds == secondsSince1970 && k.format == format && k.zone == zone) return k.text;
    std::string text = FormatLocalTimeNow(secondsSince1970, format);
    Kept& k = kept[nextKept++ % 4];
    k.seconds = secondsSince1970;
    k.format = format;
    k.zone = zone;
    k.text = text;
    return text;
}

namespace {

std::string FormatLocalTimeNow(int64_t secondsSince1970, const char* format) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &t) != 0) return {};
#else
    if (!localtime_r(&t, &local)) return {};
#endif
    char text[64];
    return std::strftime(text, sizeof text, format, &local) ? text : std::string();
}

}  // namespace

std::string FormatLocalFileTime(const FILETIME& local) {
    if (FileTimeValue(local) == 0) return "-";
    const CivilTime c = CivilFromSeconds(FileTimeToUnix(local));
    if (c.year >= 0 && c.year <= 9999) {
        // A listing prints one per file: the digits by hand, as the format below would.
        std::string text("0000-00-00 00:00");
        const auto two = [&text](size_t at, unsigned v) {
            text[at] = static_cast<char>('0' + v / 10);
            text[at + 1] = static_cast<char>('0' + v % 10);
        };
        two(0, static_cast<unsigned>(c.year / 100));
        two(2, static_cast<unsigned>(c.year % 100));
        two(5, c.month);
        two(8, c.day);
        two(11, c.hour);
        two(14, c.minute);
        return text;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute);
    return text;
}

std::string FormatUtcIso(const FILETIME& utc) {
    if (FileTimeValue(utc) == 0) return {};
    const CivilTime c = CivilFromSeconds(FileTimeToUnix(utc));
    if (c.year >= 0 && c.year <= 9999) {
        // A log line and a report field per file: the digits put in place.
        std::string text = "0000-00-00T00:00:00Z";
        const auto put = [&](size_t at, unsigned value, int digits) {
            for (int i = digits - 1; i >= 0; --i, value /= 10)
                text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        };
        put(0, static_cast<unsigned>(c.year), 4);
        put(5, c.month, 2);
        put(8, c.day, 2);
        put(11, c.hour, 2);
        put(14, c.minute, 2);
        put(17, c.second, 2);
        return text;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

uint32_t BidiControlAt(std::string_view utf8, size_t at) {
    if (at + 2 >= utf8.size() || static_cast<unsigned char>(utf8[at]) != 0xE2) return 0;
    const auto b1 = static_cast<unsigned char>(utf8[at + 1]), b2 = static_cast<unsigned char>(utf8[at + 2]);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
        return 0x2000u + ((b1 & 0x3Fu) << 6) + (b2 & 0x3Fu);
    return 0;
}

namespace {

// No byte that AppendShown would change: eight printable ASCII bytes a step
// (each at least 0x20 and below 0x7F), the rest one by one.
bool IsPlain(std::string_view utf8) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    size_t i = 0;
    for (uint64_t eight; i + 8 <= utf8.size(); i += 8) {
        std::memcpy(&eight, utf8.data() + i, sizeof eight);
        // A high bit in any byte of: the byte itself, the byte less 0x20 (below
        // 0x20), the byte plus 1 (0x7F).
        if ((eight | (eight - 0x20 * kOnes) | (eight + kOnes)) & kHigh) break;
    }
    for (; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2) return false;
    }
    return true;
}

}  // namespace

void AppendShown(std::string& out, std::string_view utf8) {
    // Most names need nothing: only a control byte, the lead byte of a C1
    // control (0xC2) or that of a bidirectional control (0xE2) can change
    // the text.
    if (IsPlain(utf8)) {
        out.append(utf8);
        return;
    }
    out.reserve(out.size() + utf8.size());
    char hex[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(utf8[i + 1]));
            out += hex;
            ++i;
        } else if (const uint32_t bidi = BidiControlAt(utf8, i); bidi != 0) {
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(bidi & 0xFFFF));
            out += hex;
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string Shown(std::string_view utf8) {
    std::string out;
    AppendShown(out, utf8);
    return out;
}

}  // namespace fxhost
