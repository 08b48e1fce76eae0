#include "platform/win32/XmlEntityBound.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plat::win32 {
namespace {

using View = std::u16string_view;
constexpr size_t npos = View::npos;
// Declarations made inside parameter entities made inside parameter entities
// ...: no real document nests them; beyond this the document is refused.
constexpr int kMaxParameterNesting = 8;

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool StartsAt(View text, size_t at, View what) { return text.substr(at, what.size()) == what; }

// Position just past the '>' that ends a markup declaration starting at `at`,
// quoted literals skipped; npos when there is none.
size_t EndOfDeclaration(View text, size_t at) {
    char16_t quote = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return npos;
}

size_t After(View text, size_t at, View terminator) {
    const size_t found = text.find(terminator, at);
    return found == npos ? npos : found + terminator.size();
}

// An entity value as the parser stores it: character references are replaced
// when the entity is declared, so "&#38;x;" becomes a reference to x.
std::u16string DecodeCharacterReferences(View value) {
    std::u16string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == u'&' && i + 2 < value.size() && value[i + 1] == u'#') {
            const size_t end = value.find(u';', i + 2);
            if (end != npos) {
                const bool hex = value[i + 2] == u'x';
                uint32_t code = 0;
                bool ok = end > i + (hex ? 3 : 2);
                for (size_t k = i + (hex ? 3 : 2); ok && k < end; ++k) {
                    const char16_t c = value[k];
                    uint32_t digit;
                    if (c >= u'0' && c <= u'9')
                        digit = c - u'0';
                    else if (hex && c >= u'a' && c <= u'f')
                        digit = c - u'a' + 10;
                    else if (hex && c >= u'A' && c <= u'F')
                        digit = c - u'A' + 10;
                    else
                        ok = false;
                    if (ok) code = code * (hex ? 16 : 10) + digit;
                    if (code > 0x10FFFF) ok = false;
                }
                if (ok) {
                    if (code >= 0x10000) {
                        out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                        out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
                    } else {
                        out += static_cast<char16_t>(code);
                    }
                    i = end;
                    continue;
                }
            }
        }
        out += value[i];
    }
    return out;
}

class Declarations {
public:
    explicit Declarations(uint64_t cap) : cap_(cap) {}

    bool refused() const { return refused_; }

    // Parses declarations from `at` on: the internal subset up to its closing
    // ']' (returned), or the whole replacement text of a parameter entity.
    size_t Parse(View text, size_t at, int nesting) {
        size_t i = at;
        while (i != npos && i < text.size()) {
            if (nesting == 0 && text[i] == u']') return i;
            if (StartsAt(text, i, u"<!--")) {
                i = After(text, i + 4, u"-->");
            } else if (StartsAt(text, i, u"<?")) {
                i = After(text, i + 2, u"?>");
            } else if (StartsAt(text, i, u"<!ENTITY")) {
                i = ParseEntity(text, i, nesting);
            } else if (StartsAt(text, i, u"<!ATTLIST")) {
                // Default values are given to every element of the type.
                const size_t end = EndOfDeclaration(text, i);
                attributeDefaults_.push_back(text.substr(i, end == npos ? npos : end - i));
                i = end;
            } else if (StartsAt(text, i, u"<!")) {
                i = EndOfDeclaration(text, i);
            } else {
                ++i;
            }
        }
        return npos;
    }

    // The units the document body stands for, every reference expanded.
    uint64_t MeasureBody(View body) {
        uint64_t total = Measure(body);
        uint64_t elements = 1;
        for (const char16_t c : body)
            if (c == u'<') ++elements;
        for (const View defaults : attributeDefaults_) total = Add(total, Multiply(Measure(defaults), elements));
        return total;
    }

private:
    struct Entity {
        std::vector<View> values;  // every declaration of the name counts
        uint64_t literalUnits = 0;
        std::vector<size_t> references;  // once per reference
    };

    // Every size is at most cap_, so the sums cannot overflow before the cap.
    uint64_t Add(uint64_t a, uint64_t b) const { return a + b < cap_ ? a + b : cap_; }
    uint64_t Multiply(uint64_t a, uint64_t b) const { return b != 0 && a > cap_ / b ? cap_ : a * b; }

    uint64_t Measure(View text) {
        uint64_t total = text.size();
        ForEachReference(text, [&](size_t entity, size_t literal) {
            const uint64_t expanded = Expanded(entity);
            if (expanded > literal) total = Add(total, expanded - literal);
        });
        return total;
    }

    // Calls f(entity, length of the reference) for each "&name;" naming a
    // declared general entity.
    template <class F>
    void ForEachReference(View text, F&& f) {
        for (size_t i = text.find(u'&'); i != npos; i = text.find(u'&', i + 1)) {
            const size_t end = text.find(u';', i + 1);
            if (end == npos) break;
            const View name = text.substr(i + 1, end - i - 1);
            if (name.empty() || name[0] == u'#') continue;
            const auto found = index_.find(std::u16string(name));
            if (found != index_.end()) f(found->second, end - i + 1);
        }
    }

    size_t ParseEntity(View text, size_t at, int nesting) {
        const size_t end = EndOfDeclaration(text, at);
        if (end == npos) return npos;
        size_t i = at + 8;
        while (i < end && IsSpace(text[i])) ++i;
        const bool parameter = i < end && text[i] == u'%';
        if (parameter) {
            ++i;
            while (i < end && IsSpace(text[i])) ++i;
        }
        const size_t nameStart = i;
        while (i < end && !IsSpace(text[i]) && text[i] != u'>' && text[i] != u'"' && text[i] != u'\'') ++i;
        const std::u16string name(text.substr(nameStart, i - nameStart));
        while (i < end && IsSpace(text[i])) ++i;
        if (i >= end || (text[i] != u'"' && text[i] != u'\'')) return end;  // external: never read
        const size_t close = text.find(text[i], i + 1);
        if (close == npos || close >= end) return end;
        const View value = Keep(DecodeCharacterReferences(text.substr(i + 1, close - i - 1)));
        if (parameter) {
            // Its text may declare entities once referenced in the subset.
            if (nesting >= kMaxParameterNesting)
                refused_ = true;
            else
                Parse(value, 0, nesting + 1);
        } else if (!name.empty()) {
            auto [found, added] = index_.emplace(name, entities_.size());
            if (added) entities_.emplace_back();
            entities_[found->second].values.push_back(value);
        }
        return end;
    }

    View Keep(std::u16string text) { return kept_.emplace_back(std::move(text)); }

    // Sizes an entity and all it refers to, without recursion, so that long
    // chains of references cannot exhaust the stack.
    uint64_t Expanded(size_t entity) {
        if (!resolved_) Resolve();
        if (state_[entity] == kDone) return sizes_[entity];
        std::vector<std::pair<size_t, size_t>> stack{{entity, 0}};  // entity, next reference
        state_[entity] = kOpen;
        while (!stack.empty()) {
            const size_t current = stack.back().first;
            const Entity& e = entities_[current];
            if (stack.back().second < e.references.size()) {
                const size_t target = e.references[stack.back().second++];
                if (state_[target] == kOpen) {
                    // It refers to itself: the parser refuses it, and so do we.
                    refused_ = true;
                    for (size_t k = 0; k < entities_.size(); ++k) {
                        sizes_[k] = state_[k] == kDone ? sizes_[k] : cap_;
                        state_[k] = kDone;
                    }
                    return cap_;
                }
                if (state_[target] == kNew) {
                    state_[target] = kOpen;
                    stack.emplace_back(target, 0);
                }
                continue;
            }
            uint64_t size = e.literalUnits;
            for (const size_t target : e.references) size = Add(size, sizes_[target]);
            sizes_[current] = size;
            state_[current] = kDone;
            stack.pop_back();
        }
        return sizes_[entity];
    }

    void Resolve() {
        resolved_ = true;
        sizes_.assign(entities_.size(), 0);
        state_.assign(entities_.size(), kNew);
        for (Entity& e : entities_) {
            for (const View value : e.values) {
                uint64_t literal = value.size();
                ForEachReference(value, [&](size_t target, size_t length) {
                    literal -= length;
                    e.references.push_back(target);
                });
                e.literalUnits = Add(e.literalUnits, literal);
            }
        }
    }

    enum : uint8_t { kNew, kOpen, kDone };
    uint64_t cap_;
    bool refused_ = false;
    bool resolved_ = false;
    std::map<std::u16string, size_t> index_;
    std::vector<Entity> entities_;
    std::vector<View> attributeDefaults_;
    std::deque<std::u16string> kept_;  // decoded values; a deque keeps them in place
    std::vector<uint64_t> sizes_;
    std::vector<uint8_t> state_;
};

}  // namespace

bool EntityExpansionWithinLimit(View document, size_t limit) {
    if (document.size() > limit) return false;
    const size_t doctype = document.find(u"<!DOCTYPE");
    if (doctype == npos) return true;
    // The internal subset begins at the first '[' outside quotes before the
    // declaration ends.
    size_t open = npos;
    char16_t quote = 0;
    for (size_t i = doctype + 9; i < document.size() && open == npos; ++i) {
        const char16_t c = document[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            open = i;
        } else if (c == u'>') {
            return true;
        }
    }
    if (open == npos) return true;
    Declarations declarations(static_cast<uint64_t>(limit) + 1);
    const size_t close = declarations.Parse(document, open + 1, 0);
    if (close == npos) return true;  // no end to the subset: the parser refuses it
    const uint64_t total = declarations.MeasureBody(document.substr(close)) + close;
    return !declarations.refused() && total <= limit;
}

}  // namespace plat::win32
