// The fault plan in its text form, as CONNSIM_FAULTS and ConnSim_SetFaultPlan
// take it (README.md, "Fault plan"). Parsing is strict: a plan with one entry
// that is not understood is refused whole, with a message naming that entry,
// so that a typing error never runs as a phone without faults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connsim {

// A phone path as the plan names it (C:\Data\Images), ready for comparison:
// drive letter upper case, names folded (FoldName), empty names dropped.
struct PlanPath {
    char drive = 0;
    std::vector<std::u16string> names;
    bool operator==(const PlanPath&) const = default;
    auto operator<=>(const PlanPath&) const = default;
};

struct PlanListingEntry {
    bool folder = false;
    std::u16string name;
    uint32_t size = 0;
    bool operator==(const PlanListingEntry&) const = default;
};

struct PlanEntry {
    enum class Kind { Fail, Delay, Vanish, Grow, Shrink, Stall, Listing, Unreadable };
    Kind kind = Kind::Fail;
    uint32_t ordinal = 0;
    uint32_t nth = 0;                       // 1-based; 0: every call
    uint64_t value = 0;                     // code, milliseconds or bytes
    PlanPath path;                          // Listing, Unreadable
    std::vector<PlanListingEntry> entries;  // Listing
};

struct ParsedPlan {
    std::vector<PlanEntry> entries;
    std::string error;  // empty when the plan was understood
};

// Entries separated by ';' or line ends; a line whose first non-blank is '#'
// is a comment. "@FILE" alone reads the entries from FILE.
ParsedPlan ParseFaultPlan(std::string_view text);

// The phone path form of the plan, or nothing when it is not one.
std::optional<PlanPath> ParsePlanPath(std::string_view utf8);

// The entry points of the library, which a plan may name.
bool IsLibraryOrdinal(uint32_t ordinal);

}  // namespace connsim
