#include "source/Capability.h"

#include "platform/Xml.h"

bool ParseCapability(std::u16string_view capabilityText, std::vector<MemoryInfo>& memories) {
    // The text is a NUL-terminated string: a terminator counted into the
    // object's length, or anything after one, is not part of the document.
    capabilityText = capabilityText.substr(0, capabilityText.find(u'\0'));
    // A byte order mark that survived the decoding is not part of it either.
    if (capabilityText.starts_with(u'\uFEFF')) capabilityText.remove_prefix(1);
    MemoryInfo pending;
    bool found = false;
    const plat::XmlStatus status = plat::ReadXmlText(capabilityText, [&](const plat::XmlElement& element) {
        if (element.name == u"Memory") {
            found = true;
            if (!pending.memoryType.empty()) memories.push_back(pending);
            pending = MemoryInfo{};
        } else if (element.name == u"MemType") {
            pending.memoryType.assign(element.text);
        } else if (element.name == u"Location") {
            pending.location.assign(element.text.substr(0, 2));
        }
    });
    if (status == plat::XmlStatus::Walked && !pending.memoryType.empty()) memories.push_back(std::move(pending));
    return found;
}
