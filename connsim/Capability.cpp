#include "connsim/Capability.h"

namespace connsim {

namespace {

void AppendEscaped(std::string& out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x20 && c < 0x7F)
                out.push_back(static_cast<char>(c));
            else if (c == '\t' || c >= 0x80)
                out += "&#" + std::to_string(c) + ";";
            // Other control characters cannot appear in XML 1.0 at all.
        }
    }
}

}  // namespace

std::string GenerateCapability(std::u16string_view model, const std::vector<MemoryUsage>& memories,
                               std::optional<uint64_t> free) {
    std::string out = "<?xml version=\"1.0\"?>\n<Capability Version=\"1.0\">\n<General>\n";
    out += "<Manufacturer>Zuvud</Manufacturer>\n<Model>";
    AppendEscaped(out, model);
    out += "</Model>\n";
    for (size_t i = 0; i < memories.size(); ++i) {
        out += "<Memory>\n<MemType>";
        out += i == 0 ? "DEV" : "MMC";
        out += "</MemType>\n<Location>";
        out.push_back(memories[i].drive);
        out += ":\\</Location>\n";
        // The same free figure is repeated for each memory; without one the element is left out,
        // not written as 0.
        if (free) out += "<Free>" + std::to_string(*free) + "</Free>\n";
        out += "<Used>" + std::to_string(memories[i].used) + "</Used>\n<Shared/>\n</Memory>\n";
    }
    out += "</General>\n</Capability>\n";
    return out;
}

}  // namespace connsim
