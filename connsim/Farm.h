// The phone farm: a folder in which each sub-folder holding a description file
// (phone.ini) is one phone. The format is in README.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connsim {

inline constexpr const char* kDescriptionFile = "phone.ini";
inline constexpr const char* kCapabilityFile = "capability.xml";

struct PhoneDescription {
    std::u16string identifier;
    std::u16string name;
    uint32_t connectionKind = 2;
    bool listed = true;
    std::optional<uint64_t> quota;  // bytes all memories may hold together
};

// Reads the key=value lines of a description; folderName is the identifier
// when the text names none.
PhoneDescription ParseDescription(std::string_view text, std::u16string_view folderName);

struct FarmPhone {
    PhoneDescription description;
    std::filesystem::path folder;
};

// The phones of the farm in the order of their folder names. Of two folders
// naming one identifier the first one counts. A missing farm has no phones.
// An empty description file is one that is being written (created, not yet
// filled): its folder stays what it was in the previous scan, so a phone is
// announced once, whole, and is not dropped while its file is rewritten.
std::vector<FarmPhone> ScanFarm(const std::filesystem::path& farm, const std::vector<FarmPhone>& previous = {});

// The memories of a phone folder: single-letter sub-folders, as upper-case
// drive letters in order ("C", "E").
std::vector<char> MemoryLetters(const std::filesystem::path& phoneFolder);

}  // namespace connsim
