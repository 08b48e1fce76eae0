// Where a phone file goes below the destination. Names come from the phone
// and are outside input: a name that could lead out of the destination, or
// that the PC cannot hold, is refused rather than changed.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "fxhost/base/Text.h"

namespace fxhost {

// False and the reason when a phone-supplied name cannot be one component of
// a PC path: "", ".", "..", a name with "/", "\", ":" or a control character
// (and, on Windows, a device name or a character Windows forbids).
bool IsSafeComponent(FxStringView name, std::string& why);

// A phone path's folder and last name, split at its last backslash
// ("C:\Data\a.jpg": "C:\Data" and "a.jpg"); a path without one is a name
// with no folder. UTF-16 as the phone gives it, or UTF-8.
template <typename Char>
std::basic_string_view<Char> PhoneFolderOf(std::basic_string_view<Char> path) {
    const size_t sep = path.rfind(static_cast<Char>('\\'));
    return sep == path.npos ? std::basic_string_view<Char>() : path.substr(0, sep);
}
template <typename Char>
std::basic_string_view<Char> PhoneNameOf(std::basic_string_view<Char> path) {
    const size_t sep = path.rfind(static_cast<Char>('\\'));
    return sep == path.npos ? path : path.substr(sep + 1);
}

// "C:\Data\Images\a.jpg" -> "C/Data/Images/a.jpg": the memory root "C:" gives
// the folder "C", every other component must be safe.
bool MapPhonePath(FxStringView phonePath, std::filesystem::path& relative, std::string& why);
// The same as UTF-8 text with the PC's separators, for a caller that may not
// need the path made (a file the history skips).
bool MapPhonePathText(FxStringView phonePath, std::string& relative, std::string& why);
// `folder` / `relative` (UTF-8 with the PC's separators, as MapPhonePathText
// gives it), joined as text: the plan joins one for every file, and a path's
// own operator splits and copies every component. `folder` is absolute or empty.
std::filesystem::path JoinBelow(const std::filesystem::path& folder, std::string_view relative);

// The name a file carries while it is being copied: hidden, beside its final
// name, never taken for a finished file, unique to this process and call, and
// short whatever the final name is.
std::filesystem::path PartialName(const std::filesystem::path& finalPath);
// The same name alone, for a caller that puts it in a folder of its own.
std::filesystem::path PartialFileName();
// The same as text (ASCII), for a caller that joins it itself.
std::string PartialFileNameText();
// The length in characters of the next name PartialFileName gives, without
// taking it.
size_t NextPartialFileNameSize();
// A partial name made by another process that no longer runs: a file left by
// an import that was killed.
bool IsStalePartial(const std::filesystem::path& name);
// A name of the partial form, of any process: a phone file of such a name is
// not imported, since the next run would take it for a partial and remove it.
bool IsPartialName(const std::filesystem::path& name);
// The same of a file's name alone, as UTF-8.
bool IsPartialFileName(std::string_view name);

// Writes `file` whole or not at all: `fill` writes under a temporary name of
// its own beside it, renamed into place once complete. False and `error`
// (nothing left behind) when it could not be written.
bool WriteFileWhole(const std::filesystem::path& file, const std::function<void(std::ostream&)>& fill,
                    std::string& error);

}  // namespace fxhost
