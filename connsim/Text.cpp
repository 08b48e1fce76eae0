/*
 * Converts text between the library's FxChar strings, UTF-16, UTF-8 and the system's paths, folds
 * and compares names, and keeps the text buffers handed out to callers. The UTF-8 conversions put
 * U+FFFD for malformed input instead of failing. TextStore is a hash table of pointers with linear
 * probing: Add places a new buffer, Slot finds it again by address alone, and Erase leaves a
 * marker that Grow later drops. Every probe relies on the table having a power-of-two size and at
 * least one null slot.
 */
#include "connsim/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace connsim {

std::u16string FromFx(const FxChar* text) {
    if (!text) return {};
    size_t n = 0;
    while (text[n]) ++n;
    std::u16string out(n, u'\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(text[i]);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    // Paths and names are mostly ASCII: that run is narrowed in place, one
    // unit a byte, and only the rest encoded.
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
    const size_t at = out.size();
    out.resize(at + ascii);
    for (size_t k = 0; k < ascii; ++k) out[at + k] = static_cast<char>(text[k]);
    if (ascii == text.size()) return;
    // Three bytes a unit is the most needed: a single unit takes up to three, and a surrogate pair
    // takes four for its two units.
    out.reserve(out.size() + (text.size() - ascii) * 3);
    for (size_t i = ascii; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // high surrogate at the very end, or without a low one after it, falls to the next branch,
        // and the unit after it is then read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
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
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf8(out, text);
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    // A listing converts every name: the ASCII run, most names whole, is
    // widened in place and only the rest decoded.
    size_t i = 0;
    while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
    std::u16string out(i, u'\0');
    for (size_t k = 0; k < i; ++k) out[k] = static_cast<char16_t>(text[k]);
    if (i == text.size()) return out;
    // Enough for the whole result, since no sequence yields more units than it has bytes (four
    // bytes give two units).
    out.reserve(text.size());
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    while (i < text.size()) {
        const uint8_t b = byte(i);
        // What a byte gives if it starts no valid sequence; a length of at least 1 keeps the loop
        // moving.
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xF4) {
            // The lead bytes C0 and C1, which could only begin overlong forms, and those above F4
            // never get here, so the overlong test below needs only the three- and four-byte
            // cases.
            const size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            size_t k = 1;
            for (; k < need && i + k < text.size() && (byte(i + k) & 0xC0) == 0x80; ++k)
                v = (v << 6) | (byte(i + k) & 0x3F);
            const bool overlong = (need == 3 && v < 0x800) || (need == 4 && v < 0x10000);
            if (k == need && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) c = v;
            // A broken sequence is skipped as far as it matched: E2 82 41 gives one U+FFFD for the
            // first two bytes, and 41 is then read as 'A'.
            len = k;
        }
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
    // A char8_t string makes the path constructor read UTF-8 on every system; plain char would be
    // taken in the system's own narrow encoding.
    std::u8string u8(text.begin(), text.end());
    return std::filesystem::path(u8);
}

void AppendToNative(std::filesystem::path::string_type& native, std::u16string_view text) {
#if defined(_WIN32)
    // wchar_t has 16 bits on Windows, so units are copied one for one, lone surrogates included;
    // the other branch turns those into U+FFFD.
    native.append(text.begin(), text.end());
#else
    AppendUtf8(native, text);
#endif
}

std::filesystem::path PathFromUtf16(std::u16string_view text) {
    // Straight into the path's own string: no UTF-8 string besides it.
    std::filesystem::path::string_type native;
    AppendToNative(native, text);
    return std::filesystem::path(std::move(native));
}

std::u16string PathToUtf16(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::wstring& w = path.native();
    return std::u16string(w.begin(), w.end());
#else
    // A file name whose bytes are not valid UTF-8 comes back with U+FFFD in it, so converting it
    // to a path again names a different file.
    return FromUtf8(path.native());
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) { return ToUtf8(PathToUtf16(path)); }

namespace {
template <class C>
C Lower(C c) {
    // Only A to Z change, whatever the locale; other letters match only themselves here, unlike in
    // FoldUnit.
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}
template <class S>
bool EqualNoCase(S a, S b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}
}  // namespace

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) { return EqualNoCase(a, b); }
bool AsciiEqualNoCase(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // A view into the caller's text, valid no longer than that text; empty if all of it was blank.
    return text;
}

char16_t FoldUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Small letters lie 0x20 above their capitals here; 0xF7 is the division sign and has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    // Latin Extended-A pairs capital and small letters as even and odd units,
    // except between 0x139 and 0x148 and between 0x179 and 0x17E (odd, even).
    if (c >= 0x100 && c <= 0x17F) {
        // By the parity rule 0x131, 0x149 and 0x17F would fold onto the unit before them, which is
        // another letter.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // For example 0x101 is odd and folds to 0x100, while 0x13A, in a shifted range, is even
        // and folds to 0x139.
        const bool small = shifted ? (c % 2 == 0) : (c % 2 == 1);
        return small ? static_cast<char16_t>(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    // Both sigmas must fold alike: 0x3C3 less 0x20 is 0x3A3 too, whereas 0x3C2 less 0x20 would be
    // no letter.
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

// Folds unit by unit, so the length stays and two folded names are equal exactly when SameName
// holds. FindBegin relies on this to look up planned listings by folded path.
std::u16string FoldName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = FoldUnit(c);
    return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    return true;
}

uint64_t ToFileTime(std::filesystem::file_time_type time) {
    using namespace std::chrono;
    // The epoch of file_clock differs between standard libraries, so the time goes through the
    // system clock, which counts from 1970.
    const auto sys = file_clock::to_sys(time);
    const auto since1970 = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(sys.time_since_epoch()).count();
    // The 11644473600 seconds between the two epochs, in 100 ns units.
    constexpr int64_t k1601To1970 = 116444736000000000LL;
    const int64_t value = since1970 + k1601To1970;
    // A time before 1601 would wrap to a huge unsigned number; it becomes 0.
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

namespace {

// A slot whose text was given back: a search goes on past it. No allocation
// has this address.
FxChar* const kGone = reinterpret_cast<FxChar*>(uintptr_t{1});

size_t Hash(const FxChar* text) {
    // Alignment leaves the lowest address bits mostly alike, so they are dropped before the
    // multiplication spreads the rest. Callers mask the result to the table's size.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(text) >> 4) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

// Passes over kGone and stops at the first null slot. Callers must rule out null and kGone as
// text, since either would match a slot that holds no text.
size_t TextStore::Slot(const FxChar* text) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = Hash(text) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == text) return at;
        if (!slots_[at]) return SIZE_MAX;
    }
}

// The new size follows from the texts held, not the slots taken: 32 texts in 64 slots lead to 256,
// but 1 text and 31 markers leave it at 64.
void TextStore::Grow() {
    // At most a quarter of the slots taken after growing, half before the
    // next growth, so that every search ends soon at a free slot; texts given
    // back leave their slots here.
    size_t capacity = 64;
    while (capacity < 4 * (size_ + 1)) capacity *= 2;
    std::vector<FxChar*> old(capacity, nullptr);
    // Only the pointers move to the new table; the buffers stay put, so texts already handed out
    // remain valid.
    old.swap(slots_);
    taken_ = 0;
    for (FxChar* text : old) {
        if (!text || text == kGone) continue;
        size_t at = Hash(text) & (slots_.size() - 1);
        while (slots_[at]) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = text;
        ++taken_;
    }
}

const FxChar* TextStore::Add(std::u16string_view text) {
    // Must come before the mask is taken, as it may change the size. It also makes the first
    // table, when slots_ is still empty.
    if (2 * (taken_ + 1) > slots_.size()) Grow();
    // The array starts zeroed, so the extra unit is the closing NUL.
    auto buffer = std::make_unique<FxChar[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer.get());
    const size_t mask = slots_.size() - 1;
    size_t at = Hash(buffer.get()) & mask;
    while (slots_[at] && slots_[at] != kGone) at = (at + 1) & mask;
    // A reused kGone slot is already counted in taken_; only a null slot adds to it.
    if (!slots_[at]) ++taken_;
    slots_[at] = buffer.release();
    ++size_;
    return slots_[at];
}

// Compares addresses and never reads through text, so a pointer already given back may be asked
// about.
bool TextStore::Owns(const FxChar* text) const {
    return text && text != kGone && !slots_.empty() && Slot(text) != SIZE_MAX;
}

bool TextStore::Erase(const FxChar* text) {
    if (!text || text == kGone || slots_.empty()) return false;
    const size_t at = Slot(text);
    if (at == SIZE_MAX) return false;
    delete[] slots_[at];
    // Not null, which would cut the probe path: if two texts hash to slot 5 and the second sits in
    // 6, a null in 5 would hide it. The slot stays counted in taken_ for the same reason.
    slots_[at] = kGone;
    --size_;
    return true;
}

// Frees every text still held, so pointers handed out earlier are dead afterwards. The table keeps
// its size and can be used again.
void TextStore::Clear() {
    for (FxChar*& text : slots_) {
        if (text && text != kGone) delete[] text;
        text = nullptr;
    }
    size_ = taken_ = 0;
}

}  // namespace connsim
