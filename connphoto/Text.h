// UTF-8 (libgphoto2's texts, file names on disk) and UTF-16 (the library's
// boundary). Invalid sequences become U+FFFD either way.
#pragma once

#include <string>
#include <string_view>

#include "host/FxTypes.h"

namespace conngp {

std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
// A caller's NUL-terminated text; empty for null.
std::u16string FromFx(const FxChar* text);

}  // namespace conngp
