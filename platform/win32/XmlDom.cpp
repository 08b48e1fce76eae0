// The XML reader on the system's XML DOM document object, through COM. COM is
// initialised on the calling thread for the length of one read. The document
// is set not to validate and not to resolve external definitions, and loads
// synchronously so that the walk sees the whole document.
//
// The document object has no bound of its own on entity expansion, so the
// limits of Xml.h are checked on the document's text before it is loaded, and
// on the element count once it is. White space is preserved at load, so that
// an element's text is its whole character data, trimmed at both ends only.
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Xml.h"
#include "platform/win32/XmlEntityBound.h"

namespace plat {
namespace {

// MSXML2.DOMDocument.3.0, and the older class tried when it is missing.
constexpr GUID kDomDocumentClass = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
constexpr GUID kDomDocumentFallbackClass = {0xF5078F1B,
                                            0xC551,
                                            0x11D3,
                                            {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
constexpr GUID kDocument2Interface = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr GUID kUnknownInterface = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// In-process server and handler, local and remote server.
constexpr DWORD kClassContext = 23;

std::atomic<size_t> g_walkFailureAt{std::numeric_limits<size_t>::max()};

// One reference to a COM object.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For the out-parameter of a call; drops what was held.
    T** put() {
        reset();
        return &object_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (object_) std::exchange(object_, nullptr)->Release();
    }

private:
    T* object_ = nullptr;
};

// One BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR owned) : text_(owned) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : text_(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) SysFreeString(std::exchange(text_, other.release()));
        return *this;
    }
    ~Bstr() { SysFreeString(text_); }

    BSTR get() const { return text_; }
    BSTR release() { return std::exchange(text_, nullptr); }
    BSTR* put() {
        SysFreeString(std::exchange(text_, nullptr));
        return &text_;
    }
    std::u16string_view view() const {
        return text_ ? std::u16string_view(reinterpret_cast<const char16_t*>(text_), SysStringLen(text_))
                     : std::u16string_view();
    }

private:
    BSTR text_ = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }
    VARIANT& get() { return value_; }

private:
    VARIANT value_;
};

// COM on the calling thread for one read; balanced only when it was taken.
class ComApartment {
public:
    ComApartment() : result_(CoInitialize(nullptr)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }

private:
    HRESULT result_;
};

bool CreateDocument(const GUID& classId, ComRef<IXMLDOMDocument2>& document) {
    ComRef<IUnknown> unknown;
    if (FAILED(CoCreateInstance(classId, nullptr, kClassContext, kUnknownInterface, unknown.putVoid()))) return false;
    if (FAILED(OleRun(unknown.get()))) return false;
    return SUCCEEDED(unknown->QueryInterface(kDocument2Interface, document.putVoid())) && document;
}

bool OpenDocument(ComRef<IXMLDOMDocument2>& document) {
    if (!CreateDocument(kDomDocumentClass, document) && !CreateDocument(kDomDocumentFallbackClass, document))
        return false;
    document->put_validateOnParse(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    document->put_async(VARIANT_FALSE);
    document->put_preserveWhiteSpace(VARIANT_TRUE);
    return true;
}

Bstr MakeBstr(std::u16string_view text) {
    if (text.size() > std::numeric_limits<UINT>::max() / 2) return Bstr();
    return Bstr(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())));
}

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The name and text of a node; false when the document object fails.
bool NameAndText(IXMLDOMNode* node, Bstr& name, Bstr& text) {
    if (FAILED(node->get_nodeName(name.put()))) return false;
    return SUCCEEDED(node->get_text(text.put()));
}

// The document's bytes as UTF-16 units for the entity check: UTF-16 when its
// first bytes say so, else one unit per byte, which never undercounts.
std::u16string UnitsForCheck(std::string_view bytes) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool little = bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == '<' && b(1) == 0));
    const bool big = bytes.size() >= 2 && ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == '<'));
    std::u16string units;
    if (little || big) {
        units.reserve(bytes.size() / 2);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            units += static_cast<char16_t>(little ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1));
    } else {
        units.assign(bytes.begin(), bytes.end());
        for (size_t i = 0; i < bytes.size(); ++i) units[i] = b(i);
    }
    return units;
}

// Decoded text carries no encoding: its declaration goes, so that whatever
// encoding it names cannot make the load fail.
std::u16string_view WithoutDeclaration(std::u16string_view text) {
    if (text.size() > 5 && text.substr(0, 5) == u"<?xml" && IsXmlSpace(text[5])) {
        const size_t end = text.find(u"?>");
        if (end != std::u16string_view::npos) text.remove_prefix(end + 2);
    }
    return text;
}

XmlStatus Walk(IXMLDOMDocument2* document, const XmlVisitor& visit) {
    const size_t failAt = g_walkFailureAt.load(std::memory_order_relaxed);
    const Bstr everything = MakeBstr(u"*");
    if (!everything.get()) return XmlStatus::WalkFailed;
    ComRef<IXMLDOMNodeList> elements;
    if (FAILED(document->getElementsByTagName(everything.get(), elements.put())) || !elements)
        return XmlStatus::WalkFailed;
    LONG count = 0;
    if (FAILED(elements->get_length(&count))) return XmlStatus::WalkFailed;
    if (static_cast<size_t>(count) > kXmlMaxElements) return XmlStatus::NotLoaded;
    try {
        // The strings live in Bstrs until the visitor returns; the views point into them.
        std::vector<Bstr> attributeTexts;
        std::vector<XmlAttribute> attributes;
        for (LONG i = 0; i < count; ++i) {
            if (static_cast<size_t>(i) == failAt) return XmlStatus::WalkFailed;
            ComRef<IXMLDOMNode> node;
            if (FAILED(elements->get_item(i, node.put())) || !node) return XmlStatus::WalkFailed;
            Bstr name, text;
            if (!NameAndText(node.get(), name, text)) return XmlStatus::WalkFailed;

            ComRef<IXMLDOMNamedNodeMap> map;
            LONG attributeCount = 0;
            if (FAILED(node->get_attributes(map.put()))) return XmlStatus::WalkFailed;
            if (map && FAILED(map->get_length(&attributeCount))) return XmlStatus::WalkFailed;
            attributeTexts.clear();
            attributes.clear();
            attributeTexts.resize(2 * static_cast<size_t>(attributeCount));
            for (LONG k = 0; k < attributeCount; ++k) {
                ComRef<IXMLDOMNode> attribute;
                if (FAILED(map->get_item(k, attribute.put())) || !attribute) return XmlStatus::WalkFailed;
                Bstr& attributeName = attributeTexts[2 * static_cast<size_t>(k)];
                Bstr& attributeValue = attributeTexts[2 * static_cast<size_t>(k) + 1];
                if (!NameAndText(attribute.get(), attributeName, attributeValue)) return XmlStatus::WalkFailed;
                attributes.push_back({attributeName.view(), attributeValue.view()});
            }
            if (visit) visit(XmlElement{name.view(), attributes, Trimmed(text.view())});
        }
    } catch (const std::bad_alloc&) {
        return XmlStatus::WalkFailed;
    } catch (const std::length_error&) {
        return XmlStatus::WalkFailed;
    }
    return XmlStatus::Walked;
}

// Opens a document, lets `load` fill it and walks it.
template <class Load>
XmlStatus Read(Load&& load, const XmlVisitor& visit) {
    const ComApartment apartment;
    ComRef<IXMLDOMDocument2> document;
    if (!OpenDocument(document)) return XmlStatus::NoParser;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    if (FAILED(load(document.get(), &loaded)) || loaded != VARIANT_TRUE) return XmlStatus::NotLoaded;
    return Walk(document.get(), visit);
}

}  // namespace

XmlStatus ReadXmlBytes(std::string_view bytes, const XmlVisitor& visit) {
    if (bytes.size() > kXmlMaxDocumentBytes) return XmlStatus::NotLoaded;
    try {
        if (!win32::EntityExpansionWithinLimit(UnitsForCheck(bytes), kXmlMaxTextUnits)) return XmlStatus::NotLoaded;
    } catch (const std::bad_alloc&) {
        return XmlStatus::NotLoaded;
    }
    return Read(
        [&](IXMLDOMDocument2* document, VARIANT_BOOL* loaded) -> HRESULT {
            Variant source;
            SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
            if (!array) return E_OUTOFMEMORY;
            V_VT(&source.get()) = VT_ARRAY | VT_UI1;
            V_ARRAY(&source.get()) = array;  // the variant owns it now
            void* data = nullptr;
            if (FAILED(SafeArrayAccessData(array, &data))) return E_FAIL;
            if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
            return document->load(source.get(), loaded);
        },
        visit);
}

// The file is read once, here, and the document loaded from those bytes: what
// was checked is what is parsed.
XmlStatus ReadXmlFile(const std::u16string& path, const XmlVisitor& visit) {
    const std::wstring name(path.begin(), path.end());
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return XmlStatus::NotLoaded;
    std::string bytes;
    bool ok = true;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) > kXmlMaxDocumentBytes) {
        ok = false;
    } else {
        try {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD read = 0;
            ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                                   read == bytes.size());
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    CloseHandle(file);
    return ok ? ReadXmlBytes(bytes, visit) : XmlStatus::NotLoaded;
}

XmlStatus ReadXmlText(std::u16string_view text, const XmlVisitor& visit) {
    if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
    text = WithoutDeclaration(text);
    if (text.size() > kXmlMaxDocumentBytes) return XmlStatus::NotLoaded;
    try {
        if (!win32::EntityExpansionWithinLimit(text, kXmlMaxTextUnits)) return XmlStatus::NotLoaded;
    } catch (const std::bad_alloc&) {
        return XmlStatus::NotLoaded;
    }
    return Read(
        [&](IXMLDOMDocument2* document, VARIANT_BOOL* loaded) -> HRESULT {
            const Bstr source = MakeBstr(text);
            if (!source.get()) return E_OUTOFMEMORY;
            return document->loadXML(source.get(), loaded);
        },
        visit);
}

void SetXmlWalkFailureForTesting(size_t elements) { g_walkFailureAt.store(elements, std::memory_order_relaxed); }

}  // namespace plat
