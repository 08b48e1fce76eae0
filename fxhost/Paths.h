// Where a phone file goes below the destination. Names come from the phone
// and are outside input: a name that could lead out of the destination, or
// that the PC cannot hold, is refused rather than changed.
#pragma once

#include <filesystem>
#include <string>

#include "fxhost/Text.h"

namespace fxhost {

// False and the reason when a phone-supplied name cannot be one component of
// a PC path: "", ".", "..", a name with "/", "\", ":" or a control character
// (and, on Windows, a device name or a character Windows forbids).
bool IsSafeComponent(FxStringView name, std::string& why);

// "C:\Data\Images\a.jpg" -> "C/Data/Images/a.jpg": the memory root "C:" gives
// the folder "C", every other component must be safe.
bool MapPhonePath(FxStringView phonePath, std::filesystem::path& relative, std::string& why);

// The name a file carries while it is being copied: hidden, beside its final
// name, and never taken for a finished file.
std::filesystem::path PartialName(const std::filesystem::path& finalPath);

}  // namespace fxhost
