#include "tests/support/TestSupport.h"

#include "platform/Debug.h"
#include "platform/Text.h"

namespace fxtest {

DebugCapture::DebugCapture() {
    plat::SetDebugObserverForTesting([this](std::u16string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    });
}

DebugCapture::~DebugCapture() { plat::SetDebugObserverForTesting(nullptr); }

std::vector<std::u16string> DebugCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool DebugCapture::Contains(std::u16string_view line) const { return Count(line) > 0; }

size_t DebugCapture::Count(std::u16string_view line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
        if (l == line) ++n;
    return n;
}

void DebugCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<TraceCall> Trace() {
    std::vector<TraceCall> out;
    const size_t n = ConnSim_TraceCount();
    for (size_t i = 0; i < n; ++i) {
        TraceCall call{ConnSim_TraceOrdinal(i), {}};
        const size_t args = ConnSim_TraceArgCount(i);
        for (size_t a = 0; a < args; ++a) {
            const size_t len = ConnSim_TraceArg(i, a, nullptr, 0);
            std::string text(len + 1, '\0');
            ConnSim_TraceArg(i, a, text.data(), text.size());
            text.resize(len);
            call.args.push_back(std::move(text));
        }
        out.push_back(std::move(call));
    }
    return out;
}

std::vector<TraceCall> TraceOf(uint32_t ordinal) {
    std::vector<TraceCall> out;
    for (auto& c : Trace())
        if (c.ordinal == ordinal) out.push_back(std::move(c));
    return out;
}

std::vector<uint32_t> TraceOrdinals() {
    std::vector<uint32_t> out;
    const size_t n = ConnSim_TraceCount();
    for (size_t i = 0; i < n; ++i) out.push_back(ConnSim_TraceOrdinal(i));
    return out;
}

std::string Utf8(std::u16string_view text) { return plat::ToUtf8(text); }

}  // namespace fxtest
