// Text helpers of the simulator: UTF-8 and UTF-16 conversion, paths from
// either, and the small ASCII routines the library's contract needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/FxTypes.h"

namespace connsim {

// The text up to its first NUL; empty for null.
std::u16string FromFx(const FxChar* text);

// Invalid sequences become U+FFFD.
std::string ToUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

std::filesystem::path PathFromUtf8(std::string_view text);
std::filesystem::path PathFromUtf16(std::u16string_view text);
// Appends text in the form of the system's paths (UTF-8 on POSIX, UTF-16 on Windows).
void AppendToNative(std::filesystem::path::string_type& native, std::u16string_view text);
std::u16string PathToUtf16(const std::filesystem::path& path);
std::string PathToUtf8(const std::filesystem::path& path);

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view text);

// Names compared as the phones' FAT and exFAT memories compare them: the
// upper-case form of each unit, for ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic letters (other units stand for themselves).
char16_t FoldUnit(char16_t c);
std::u16string FoldName(std::u16string_view name);
bool SameName(std::u16string_view a, std::u16string_view b);

// 100 ns units since 1601-01-01 UTC.
uint64_t ToFileTime(std::filesystem::file_time_type time);

// The texts the library has handed out (each NUL-terminated, owned here) and
// not yet been given back. A listing hands out one a name and takes it back
// at once, so the set is a table of the pointers themselves: a text costs one
// allocation, not a node besides.
//
// Threads: none of its own; the owner serialises every call (the simulator
// holds its mutex_).
class TextStore {
public:
    TextStore() = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;
    ~TextStore() { Clear(); }

    const FxChar* Add(std::u16string_view text);
    bool Owns(const FxChar* text) const;
    // False, and nothing freed, when the text is not one handed out (or was
    // given back before).
    bool Erase(const FxChar* text);
    void Clear();
    size_t Size() const { return size_; }

private:
    // Where text is, or SIZE_MAX; slots_ is not empty.
    size_t Slot(const FxChar* text) const;
    void Grow();

    std::vector<FxChar*> slots_;  // open addressing: null free, kGone a text given back
    size_t size_ = 0;             // texts held
    size_t taken_ = 0;            // slots not free (texts and kGone)
};

}  // namespace connsim
