// Text helpers of the host: UTF-16 at the module boundary, UTF-8 everywhere
// else, and the words for result codes, sizes and times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/FxHost.h"

namespace fxhost {

using FxString = std::basic_string<FxChar>;
using FxStringView = std::basic_string_view<FxChar>;

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD; `valid`, when given,
// is cleared then.
std::string ToUtf8(FxStringView text, bool* valid = nullptr);
// The text of a fixed buffer up to its first NUL (at most `capacity` units).
std::string ToUtf8(const FxChar* buffer, size_t capacity, bool* valid = nullptr);
FxString FromUtf8(std::string_view text);

// A PC path as the module takes it, and back.
FxString PathToFx(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);
// PathToUtf8(PathFromUtf8(target).lexically_relative(PathFromUtf8(base))),
// without making either path where both are plain: reports take it per file.
std::string RelativePathText(std::string_view target, std::string_view base);

// "not enough free space on the destination (FX_E_DISK_FULL)".
std::string ResultWords(FxResult result);

// 1234567 -> "1.2 MiB"; below 1 KiB the plain number of bytes.
std::string HumanSize(uint64_t bytes);
// Seconds as "0:07", "12:34", "1:02:03".
std::string HumanDuration(double seconds);

// FILETIME (100 ns since 1601) to seconds since 1970; 0 stays 0.
int64_t FileTimeToUnix(const FILETIME& time);
uint64_t FileTimeValue(const FILETIME& time);
// A FILETIME that already holds local time, as "2024-06-12 10:15".
std::string FormatLocalTime(int64_t secondsSince1970, const char* format);  // strftime of the local time; "" for 0
std::string FormatLocalFileTime(const FILETIME& local);
// A UTC FILETIME as ISO 8601, "2024-06-12T10:15:30Z"; empty for 0.
std::string FormatUtcIso(const FILETIME& utc);

std::string AsciiLower(std::string_view text);

// The bidirectional embedding, override or isolate, or the end of one
// (U+202A-E, U+2066-9), whose UTF-8 begins at `at`; 0 for any other text.
// Shown as it is, a right-to-left override in a name reorders the text
// after it.
uint32_t BidiControlAt(std::string_view utf8, size_t at);

// Text from the phone as a terminal line may carry it: control characters
// (tab, newline, escape, C1 controls) become \t, \n, \xNN or \u00NN, so
// that no escape sequence reaches the terminal and one entry stays one line,
// and the bidirectional controls (U+202A-E, U+2066-9) become \u202E and the
// like, so that no name reorders the line it is shown in.
// JSON carries the exact text instead.
std::string Shown(std::string_view utf8);
// The same, added to the end of `out`.
void AppendShown(std::string& out, std::string_view utf8);

}  // namespace fxhost
