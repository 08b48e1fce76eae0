// The XML reader on expat. The whole document is parsed first into compact
// tables (names and attribute values in one buffer, all character data in
// another, in document order), so that an element's text is a range of the
// character buffer: deep nesting costs no copies. The walk then hands out the
// elements from the tables.
//
// Expat is run without namespace processing (names keep their prefix), with
// parameter entity parsing off and no external entity handler: nothing outside
// the document is ever opened. Its billion-laughs guard is tightened, and our
// own limits bound the input, the element count, the depth and the texts.

#ifndef XML_DTD
#define XML_DTD  // declares the entity expansion guard; the system library has it
#endif
#include <expat.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/Text.h"
#include "platform/Xml.h"

namespace plat {
namespace {

constexpr size_t kMaxDepth = 1u << 14;
constexpr size_t kMaxAttributes = 1u << 21;
// Entity expansion may make the text at most this many times the input once
// the expanded text exceeds the threshold.
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 1u << 20;
constexpr uint32_t kNoText = std::numeric_limits<uint32_t>::max();

std::atomic<size_t> g_walkFailureAt{std::numeric_limits<size_t>::max()};

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

struct Node {
    uint32_t name;
    uint32_t nameLength;
    uint32_t firstAttribute;
    uint32_t attributeCount;
    uint32_t textBegin;  // first non-space unit of the text, kNoText while none was seen
    uint32_t textEnd;
};

struct AttributeRecord {
    uint32_t name;
    uint32_t nameLength;
    uint32_t value;
    uint32_t valueLength;
};

class Document {
public:
    explicit Document(XML_Parser parser) : parser_(parser) {}

    bool failed() const { return failed_; }

    void StartElement(const XML_Char* name, const XML_Char** atts) {
        if (failed_) return;
        try {
            if (nodes_.size() >= kXmlMaxElements || open_.size() >= kMaxDepth) return Fail();
            Node node{};
            if (!Store(name, node.name, node.nameLength)) return;
            node.firstAttribute = static_cast<uint32_t>(attributes_.size());
            for (size_t i = 0; atts[i] && atts[i + 1]; i += 2) {
                if (attributes_.size() >= kMaxAttributes) return Fail();
                AttributeRecord a{};
                if (!Store(atts[i], a.name, a.nameLength) || !Store(atts[i + 1], a.value, a.valueLength)) return;
                attributes_.push_back(a);
            }
            node.attributeCount = static_cast<uint32_t>(attributes_.size()) - node.firstAttribute;
            node.textBegin = kNoText;
            node.textEnd = 0;
            nodes_.push_back(node);
            open_.push_back(static_cast<uint32_t>(nodes_.size() - 1));
        } catch (const std::bad_alloc&) {
            Fail();
        } catch (const std::length_error&) {
            Fail();
        }
    }

    void EndElement() {
        if (failed_ || open_.empty()) return;
        Node& node = nodes_[open_.back()];
        open_.pop_back();
        if (node.textBegin == kNoText) {
            node.textBegin = 0;
            node.textEnd = 0;
        } else {
            node.textEnd = lastTextEnd_;
        }
        if (waiting_ > open_.size()) waiting_ = open_.size();
    }

    void CharacterData(const XML_Char* s, int len) {
        if (failed_ || open_.empty() || len <= 0) return;
        try {
            const std::u16string chunk = FromUtf8(std::string_view(s, static_cast<size_t>(len)));
            if (Units() + chunk.size() > kXmlMaxTextUnits) return Fail();
            const size_t base = text_.size();
            text_ += chunk;
            for (size_t i = 0; i < chunk.size(); ++i) {
                if (IsXmlSpace(chunk[i])) continue;
                // The open elements that had no text yet begin theirs here.
                for (size_t k = waiting_; k < open_.size(); ++k)
                    nodes_[open_[k]].textBegin = static_cast<uint32_t>(base + i);
                waiting_ = open_.size();
                break;
            }
            for (size_t i = chunk.size(); i > 0; --i) {
                if (!IsXmlSpace(chunk[i - 1])) {
                    lastTextEnd_ = static_cast<uint32_t>(base + i);
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            Fail();
        } catch (const std::length_error&) {
            Fail();
        }
    }

    XmlStatus Walk(const XmlVisitor& visit) const {
        const size_t failAt = g_walkFailureAt.load(std::memory_order_relaxed);
        try {
            std::vector<XmlAttribute> attributes;
            for (size_t i = 0; i < nodes_.size(); ++i) {
                if (i == failAt) return XmlStatus::WalkFailed;
                const Node& node = nodes_[i];
                attributes.clear();
                for (uint32_t k = 0; k < node.attributeCount; ++k) {
                    const AttributeRecord& a = attributes_[node.firstAttribute + k];
                    attributes.push_back(
                        {View(strings_, a.name, a.nameLength), View(strings_, a.value, a.valueLength)});
                }
                XmlElement element{View(strings_, node.name, node.nameLength), attributes,
                                   View(text_, node.textBegin, node.textEnd - node.textBegin)};
                if (visit) visit(element);
            }
        } catch (const std::bad_alloc&) {
            return XmlStatus::WalkFailed;
        } catch (const std::length_error&) {
            return XmlStatus::WalkFailed;
        }
        return XmlStatus::Walked;
    }

private:
    static std::u16string_view View(const std::u16string& buffer, uint32_t offset, uint32_t length) {
        return std::u16string_view(buffer).substr(offset, length);
    }

    size_t Units() const { return strings_.size() + text_.size(); }

    bool Store(const XML_Char* s, uint32_t& offset, uint32_t& length) {
        const std::u16string converted = FromUtf8(s);
        if (Units() + converted.size() > kXmlMaxTextUnits) {
            Fail();
            return false;
        }
        offset = static_cast<uint32_t>(strings_.size());
        length = static_cast<uint32_t>(converted.size());
        strings_ += converted;
        return true;
    }

    void Fail() {
        failed_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    XML_Parser parser_;
    bool failed_ = false;
    std::vector<Node> nodes_;
    std::vector<AttributeRecord> attributes_;
    std::vector<uint32_t> open_;  // indices of the open elements, outermost first
    size_t waiting_ = 0;          // open_[waiting_..] have seen no text yet
    uint32_t lastTextEnd_ = 0;    // one past the last non-space unit so far
    std::u16string strings_;
    std::u16string text_;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<Document*>(data)->StartElement(name, atts);
}
void XMLCALL OnEnd(void* data, const XML_Char*) { static_cast<Document*>(data)->EndElement(); }
void XMLCALL OnText(void* data, const XML_Char* s, int len) { static_cast<Document*>(data)->CharacterData(s, len); }

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

// `encoding` forces the document's encoding (its declaration is then ignored);
// null lets the BOM or the declaration decide.
XmlStatus Parse(std::string_view bytes, const char* encoding, const XmlVisitor& visit) {
    if (bytes.size() > kXmlMaxDocumentBytes) return XmlStatus::NotLoaded;
    ParserPtr parser(XML_ParserCreate(encoding));
    if (!parser) return XmlStatus::NoParser;
    XML_Parser p = parser.get();
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);
    Document document(p);
    XML_SetUserData(p, &document);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    const XML_Status status = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK || document.failed()) return XmlStatus::NotLoaded;
    // Expat's own buffers are not needed for the walk.
    parser.reset();
    return document.Walk(visit);
}

}  // namespace

XmlStatus ReadXmlFile(const std::u16string& path, const XmlVisitor& visit) {
    std::string bytes;
    try {
        const std::string name = ToUtf8(path);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
        if (!file) return XmlStatus::NotLoaded;
        char buffer[65536];
        for (;;) {
            const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
            if (n == 0) break;
            if (bytes.size() + n > kXmlMaxDocumentBytes) return XmlStatus::NotLoaded;
            bytes.append(buffer, n);
        }
        if (std::ferror(file.get())) return XmlStatus::NotLoaded;
    } catch (const std::bad_alloc&) {
        return XmlStatus::NotLoaded;
    }
    return Parse(bytes, nullptr, visit);
}

XmlStatus ReadXmlText(std::u16string_view text, const XmlVisitor& visit) {
    if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
    std::string bytes;
    try {
        bytes = ToUtf8(text);
    } catch (const std::bad_alloc&) {
        return XmlStatus::NotLoaded;
    }
    return Parse(bytes, "UTF-8", visit);
}

XmlStatus ReadXmlBytes(std::string_view bytes, const XmlVisitor& visit) { return Parse(bytes, nullptr, visit); }

void SetXmlWalkFailureForTesting(size_t elements) { g_walkFailureAt.store(elements, std::memory_order_relaxed); }

}  // namespace plat
