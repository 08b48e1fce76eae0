// The phone's memories, taken from its XML capability object. ReadMemories is
// the fetch (GetCapability through the device service) followed by
// ParseCapability on the text it returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MemoryInfo {
    std::u16string memoryType;  // text of the memory's "MemType" element, never empty when listed
    std::u16string location;    // first two characters of its "Location" element ("C:")
};

// Appends the memories that the capability text lists, in document order, and
// returns whether any "Memory" element was met. Element names count only when
// they equal "Memory", "MemType" or "Location" exactly (no prefix, same case).
// The text arrives decoded and ends at its first NUL; an encoding named in its
// XML declaration is ignored. Text that is not well-formed XML adds nothing and gives false; a
// walk that breaks off keeps what was appended before and drops the memory
// that was being gathered.
bool ParseCapability(std::u16string_view capabilityText, std::vector<MemoryInfo>& memories);
