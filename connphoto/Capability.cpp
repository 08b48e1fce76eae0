#include "connphoto/Capability.h"

namespace conngp {

namespace {

// The text is UTF-8 already; only markup and control characters need care.
void AppendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
        }
    }
}

}  // namespace

std::string CapabilityXml(const std::string& model, const std::vector<Storage>& storages) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Capability Version=\"1.0\">\n<General>\n<Model>";
    AppendEscaped(out, model);
    out += "</Model>\n";
    for (size_t i = 0; i < storages.size() && MemoryLetter(i); ++i) {
        const Storage& s = storages[i];
        out += "<Memory>\n<MemType>";
        out += s.removable ? "MMC" : "DEV";
        out += "</MemType>\n<Location>";
        out.push_back(static_cast<char>(MemoryLetter(i)));
        out += ":\\</Location>\n";
        if (s.knowsSpace) {
            out += "<Free>" + std::to_string(s.free) + "</Free>\n";
            out += "<Used>" + std::to_string(s.capacity > s.free ? s.capacity - s.free : 0) + "</Used>\n";
        }
        if (!s.description.empty()) {
            out += "<Description>";
            AppendEscaped(out, s.description);
            out += "</Description>\n";
        }
        out += "</Memory>\n";
    }
    out += "</General>\n</Capability>\n";
    return out;
}

}  // namespace conngp
