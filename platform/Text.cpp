#include "platform/Text.h"

#include <cstring>

namespace plat {

std::u16string FromFx(const FxChar* text) {
    if (!text) return {};
    return std::u16string(AsU16(text));
}

std::u16string FromFx(const FxChar* text, size_t limit) {
    if (!text) return {};
    const char16_t* p = AsU16(text);
    // The limit is tested before the unit is read, so a full array without a NUL is not read past
    // its end.
    size_t n = 0;
    while (n < limit && p[n] != 0) ++n;
    return std::u16string(p, n);
}

namespace {

// Hands each UTF-8 byte of `text` to `put`; a lone surrogate becomes U+FFFD.
template <class Put>
void EncodeUtf8(std::u16string_view text, Put put) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 takes this branch: 0xC0 | 3 is C3, and 0x80 | 0x29 is A9.
            put(static_cast<char>(0xC0 | (c >> 6)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            put(static_cast<char>(0xE0 | (c >> 12)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (c >> 18)));
            put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    // PC paths are mostly ASCII: their leading ASCII run is copied unit for
    // byte, the rest encoded.
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
    if (ascii == text.size()) return out;
    out.reserve(ascii + (text.size() - ascii) * 3);
    EncodeUtf8(text.substr(ascii), [&](char c) { out += c; });
    return out;
}

bool ToUtf8Into(std::u16string_view text, char* out, size_t capacity) {
    size_t n = 0;
    bool fits = true;
    EncodeUtf8(text, [&](char c) {
        if (n + 1 < capacity)
            out[n++] = c;
        else
            fits = false;
    });
    if (capacity > 0) out[n] = '\0';
    return fits && capacity > 0;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        uint32_t c = 0;
        size_t len = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            len = 4;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (ok &&
            ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

std::u16string Decimal(int64_t value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

std::u16string Hex(uint32_t value) {
    static const char16_t digits[] = u"0123456789abcdef";
    char16_t buf[8];
    int n = 0;
    // Digits come out lowest first and are read back in reverse: 0x1A stores a, then 1, and
    // returns 1a. Testing after the body makes zero yield one digit instead of an empty string.
    do {
        buf[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::u16string out;
    while (n > 0) out += buf[--n];
    return out;
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

void CopyToFixed(FxChar* buffer, size_t capacity, std::u16string_view text) {
    if (!buffer || capacity == 0) return;
    // At most capacity - 1 units are copied, so the zero fill below writes at least the
    // terminator.
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    char16_t* out = AsU16(buffer);
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    for (size_t i = n; i < capacity; ++i) out[i] = 0;
}

}  // namespace plat

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plat {

std::u16string AnsiToUtf16(const uint8_t* data, size_t length) {
    if (!data || length == 0) return {};
#if defined(_WIN32)
    const int n =
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(length), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(length),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
#else
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(data), length));
#endif
}

}  // namespace plat
