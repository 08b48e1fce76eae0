// Shared fixtures of the test suite: capturing debugger lines, driving the
// phone simulator, and text helpers.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "connsim/ConnSimControl.h"
#include "host/FxHost.h"

namespace fxtest {

// Collects every debugger line written while it lives.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::u16string> Lines() const;
    bool Contains(std::u16string_view line) const;
    size_t Count(std::u16string_view line) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

// One call seen by the simulator.
struct TraceCall {
    uint32_t ordinal;
    std::vector<std::string> args;
};
std::vector<TraceCall> Trace();
std::vector<TraceCall> TraceOf(uint32_t ordinal);
// The ordinals called, in order.
std::vector<uint32_t> TraceOrdinals();

// Printable form for assertion messages.
std::string Utf8(std::u16string_view text);
inline const FxChar* Fx(const std::u16string& text) { return reinterpret_cast<const FxChar*>(text.c_str()); }
inline const FxChar* Fx(const char16_t* text) { return reinterpret_cast<const FxChar*>(text); }

// Resets the simulator before and after each test.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { ConnSim_Reset(); }
    void TearDown() override { ConnSim_Reset(); }
};

}  // namespace fxtest
