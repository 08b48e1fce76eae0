// A narrow, read-only XML reader: it hands out every element of a document in
// document order (start tags, root first) with its name as written (prefix
// included), its attributes in order and its whole text content. It stands in
// for the few calls made on the system's XML document object: load / loadXML,
// getElementsByTagName("*"), and on each element nodeName, text and the
// attributes by position.
//
// It never validates, never reads a DTD and never resolves an external entity:
// a DOCTYPE that names a missing DTD parses, and an external entity reference
// in content is skipped, so a document cannot make the reader open a file.
// Input size, element count, the size of all texts and entity expansion are
// bounded (kXml* below); a document beyond them does not load.
//
// Text content: the character data of the element and all its descendants,
// CDATA sections and expanded internal entities included, concatenated in
// document order, with leading and trailing XML white space (space, tab, CR,
// LF) removed; inner white space is kept as it stands. Attribute values are
// normalised as XML prescribes (entities expanded, white space characters
// become spaces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

struct XmlAttribute {
    std::u16string_view name;
    std::u16string_view value;
};

// Valid only during the visitor's call.
struct XmlElement {
    std::u16string_view name;
    std::span<const XmlAttribute> attributes;
    std::u16string_view text;
};

using XmlVisitor = std::function<void(const XmlElement& element)>;

enum class XmlStatus {
    Walked,      // loaded; every element was visited
    NoParser,    // the parser could not be created; nothing visited
    NotLoaded,   // not well-formed, unreadable or beyond the limits; nothing visited
    WalkFailed,  // loaded, but the walk broke off (out of memory); the elements
                 // before the failure were visited
};

// Limits of the POSIX reader. The Windows document object has its own.
constexpr size_t kXmlMaxDocumentBytes = 16u << 20;
constexpr size_t kXmlMaxElements = 1u << 20;
// Names, attribute values and character data together, in UTF-16 units.
constexpr size_t kXmlMaxTextUnits = 16u << 20;

// Loads the file at a PC path; its encoding comes from its BOM or XML
// declaration (UTF-8 when it has neither).
XmlStatus ReadXmlFile(const std::u16string& path, const XmlVisitor& visit);

// Loads a document that is already decoded text, as loadXML does: any
// encoding named in its XML declaration is ignored.
XmlStatus ReadXmlText(std::u16string_view text, const XmlVisitor& visit);

// Loads a document from raw bytes, decoded like a file.
XmlStatus ReadXmlBytes(std::string_view bytes, const XmlVisitor& visit);

// Makes every later walk fail before visiting element number `elements`
// (0-based); SIZE_MAX switches this off. Tests use it to reach the
// out-of-memory path.
void SetXmlWalkFailureForTesting(size_t elements);

}  // namespace plat
