// The date a photo was taken, from its EXIF DateTimeOriginal.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "fxhost/import/Layout.h"

namespace fxhost {

// "2024:04:13 09:41:00" as EXIF writes it; nullopt for anything else,
// including the all-zero date cameras write when their clock is unset.
std::optional<LocalDate> ParseExifDateTime(std::string_view text);

// The DateTimeOriginal of a JPEG file; nullopt when it has none, it cannot be
// read, or this build has no EXIF reader.
std::optional<LocalDate> ReadDateTaken(const std::filesystem::path& file);

// False when fxhost was built without libexif: photos are then filed by the
// phone's file times.
bool CanReadDateTaken();

}  // namespace fxhost
