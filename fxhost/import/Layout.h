// Where an imported file goes below DEST, from a pattern such as
// "{year}/{year}-{month}-{day}/{name}". The pattern is the user's; the values
// put into it come from the phone and are outside input, so every value and
// every folder level it makes is checked as a phone name is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fxhost/base/Text.h"

namespace fxhost {

// A wall-clock date and time without a zone, as a camera records it.
struct LocalDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// A FILETIME that already holds local time; nullopt for 0.
std::optional<LocalDate> DateFromLocalFileTime(const FILETIME& local);

// What one file offers the pattern. Texts are UTF-8.
struct LayoutFields {
    std::optional<LocalDate> date;
    std::string name;                  // "IMG_0001.jpg"
    std::string type;                  // "image", "video", "audio" or "other"
    std::string phone;                 // the phone's name
    std::string memory;                // "C"
    std::vector<std::string> folders;  // {"Data", "Images"}
};

// The fields of a phone file: `phonePath` as "C:\Data\Images\IMG_0001.jpg".
LayoutFields FieldsOfPhoneFile(std::string_view phonePath, uint32_t typeBits, const std::string& phone,
                               std::optional<LocalDate> date);

class Layout {
public:
    // Today's layout: the phone's own folders.
    static Layout Default();
    // Nullopt and one line naming the position of the fault when the pattern
    // is unknown, could lead out of DEST, or holds what no name may hold.
    static std::optional<Layout> Parse(std::string_view pattern, std::string& error);

    bool UsesDate() const { return usesDate_; }
    bool IsDefault() const { return isDefault_; }
    const std::string& Pattern() const { return pattern_; }

    // The path below DEST for one file; false and the reason when a value
    // from the phone cannot be part of a PC path. Folder levels that come
    // out empty (a file at a memory's top has no {folders}) are left out.
    bool Expand(const LayoutFields& fields, std::filesystem::path& relative, std::string& why) const;

private:
    enum class Field { Year, Month, Day, Hour, Minute, Second, Name, Stem, Ext, Type, Phone, Memory, Folders };
    struct Piece {
        bool field = false;
        Field which = Field::Name;
        std::string text;
    };
    using Level = std::vector<Piece>;
    // The steps of Parse, and the text of one level for Expand.
    class Parser;
    bool ExpandLevel(const Level& level, const LayoutFields& fields, std::string& text, std::string& why) const;

    std::vector<Level> levels_;
    std::string pattern_;
    bool usesDate_ = false;
    bool isDefault_ = false;
};

// "a.jpg" -> "a (1).jpg" for n = 1; n = 0 gives the path itself.
std::filesystem::path NumberedName(const std::filesystem::path& path, int n);

}  // namespace fxhost
