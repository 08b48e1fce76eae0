// UTF-16 text helpers shared by every layer: conversion to and from UTF-8,
// number formatting for the debugger lines, and the cast between the host's
// text unit (wchar_t on Windows) and char16_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/FxTypes.h"

namespace plat {

inline const char16_t* AsU16(const FxChar* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsU16(FxChar* text) { return reinterpret_cast<char16_t*>(text); }
inline const FxChar* AsFx(const char16_t* text) { return reinterpret_cast<const FxChar*>(text); }
inline FxChar* AsFx(char16_t* text) { return reinterpret_cast<FxChar*>(text); }

// The text up to its first NUL, or empty for null.
std::u16string FromFx(const FxChar* text);
// At most `limit` units, stopping at the first NUL.
std::u16string FromFx(const FxChar* text, size_t limit);

// Invalid sequences become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// The same into a caller's buffer, NUL-terminated, without allocating; false
// when it does not fit (the buffer then holds a cut text).
bool ToUtf8Into(std::u16string_view text, char* out, size_t capacity);
std::u16string FromUtf8(std::string_view text);

std::u16string Decimal(int64_t value);
// Lower-case hexadecimal without prefix, as "%x" prints.
std::u16string Hex(uint32_t value);

// Letters A to Z become a to z; nothing else changes.
std::u16string AsciiLower(std::u16string_view text);
// Equal when they differ only in the case of A to Z.
[[nodiscard]] bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b);

// Copies text into a fixed buffer of `capacity` units, NUL-terminated, cut to
// fit, the rest zero-filled. Nothing is written when capacity is 0.
void CopyToFixed(FxChar* buffer, size_t capacity, std::u16string_view text);

}  // namespace plat

namespace plat {
// 8-bit text from the phone: UTF-8 on POSIX (invalid bytes become U+FFFD),
// the ANSI code page on Windows. Exactly `length` bytes are read.
std::u16string AnsiToUtf16(const uint8_t* data, size_t length);
}  // namespace plat
