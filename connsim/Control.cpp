// The control interface of ConnSimControl.h. No exception leaves it.
#include <cstring>
#include <type_traits>

#include "connsim/ConnSimControl.h"
#include "connsim/Simulator.h"
#include "connsim/Text.h"

namespace {

using connsim::Sim;

// Calls f and returns its result; when f throws, the answer is a value-initialised R, so 0 for the
// counts and flags below, and a void f simply returns. f runs before Guard returns, which is why
// the lambdas may capture the caller's raw pointers by value.
template <class F>
auto Guard(F&& f) noexcept {
    using R = decltype(f());
    try {
        return f();
    } catch (...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
}

}  // namespace

extern "C" {

void ConnSim_Reset(void) {
    Guard([] { Sim().Reset(); });
}

void ConnSim_SetFarm(const char* path) {
    Guard([path] { Sim().SetFarm(path && *path ? connsim::PathFromUtf8(path) : std::filesystem::path()); });
}

void ConnSim_FailCall(uint32_t ordinal, uint32_t nth, uint32_t code) {
    // The last argument of Add depends on the kind: a code here, milliseconds for Delay, and an
    // unused 0 for Vanish.
    Guard([=] { Sim().FaultPlan().Add(connsim::Faults::Kind::Fail, ordinal, nth, code); });
}

void ConnSim_DelayCall(uint32_t ordinal, uint32_t nth, uint32_t milliseconds) {
    Guard([=] { Sim().FaultPlan().Add(connsim::Faults::Kind::Delay, ordinal, nth, milliseconds); });
}

void ConnSim_VanishDuringCall(uint32_t ordinal, uint32_t nth) {
    Guard([=] { Sim().FaultPlan().Add(connsim::Faults::Kind::Vanish, ordinal, nth, 0); });
}

void ConnSim_ClearFaults(void) {
    Guard([] { Sim().ClearFaults(); });
}

int ConnSim_SetFaultPlan(const char* plan) {
    // A null plan is read as empty text. The answer is 0 when the plan is refused and also when an
    // exception was caught.
    return Guard([plan] { return Sim().SetFaultPlan(plan ? plan : "", "ConnSim_SetFaultPlan") ? 1 : 0; });
}

size_t ConnSim_TraceCount(void) {
    return Guard([] { return Sim().TraceLog().Count(); });
}

uint32_t ConnSim_TraceOrdinal(size_t index) {
    // An exception gives 0, which is no ordinal in the table of FaultPlan.cpp.
    return Guard([index] { return Sim().TraceLog().Ordinal(index); });
}

size_t ConnSim_TraceArgCount(size_t index) {
    return Guard([index] { return Sim().TraceLog().ArgCount(index); });
}

// Returns the full length without the terminator, even when the buffer got less, so a caller can
// ask with a null buffer first and then pass length + 1 bytes. A text of 5 bytes with capacity 4
// stores 3 bytes and the terminator and returns 5.
size_t ConnSim_TraceArg(size_t index, size_t arg, char* buffer, size_t capacity) {
    return Guard([=] {
        const std::string text = Sim().TraceLog().Arg(index, arg);
        if (buffer && capacity) {
            // capacity is at least 1 here, so the subtraction cannot wrap.
            const size_t n = std::min(text.size(), capacity - 1);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return text.size();
    });
}

// Does not use Guard, because an exception has to answer kPending here and Guard would give 0.
uint32_t ConnSim_TraceResult(size_t index) {
    try {
        return Sim().TraceLog().Result(index);
    } catch (...) {
        return connsim::Trace::kPending;
    }
}

void ConnSim_ClearTrace(void) {
    Guard([] { Sim().TraceLog().Clear(); });
}

void ConnSim_EnableTrace(int enabled) {
    Guard([enabled] { Sim().TraceLog().SetEnabled(enabled != 0); });
}

void ConnSim_Attach(const FxChar* identifier, const FxChar* name, uint32_t connectionKind, int listed) {
    if (!identifier) return;
    // The conversion stays inside the lambda so that an exception from it is caught too.
    Guard([=] { Sim().Attach(connsim::FromFx(identifier), name, connectionKind, listed != 0); });
}

void ConnSim_Detach(const FxChar* identifier) {
    if (!identifier) return;
    Guard([=] { Sim().Detach(connsim::FromFx(identifier)); });
}

void ConnSim_FireDeviceNotification(uint32_t status, const FxChar* identifier) {
    Guard([=] { Sim().FireDeviceNotification(status, connsim::FromFx(identifier)); });
}

int ConnSim_WaitIdle(uint32_t milliseconds) {
    return Guard([=] { return Sim().WaitIdle(milliseconds) ? 1 : 0; });
}

void ConnSim_Refresh(void) {
    Guard([] { Sim().Refresh(); });
}

uint32_t ConnSim_DeviceRoutineCount(void) {
    return Guard([] { return Sim().DeviceRoutineCount(); });
}

uint32_t ConnSim_FileRoutineCount(void) {
    return Guard([] { return Sim().FileRoutineCount(); });
}

void ConnSim_SetCapability(const uint8_t* data, size_t length) {
    Guard([=] { Sim().SetCapability(data, length); });
}

void ConnSim_SetListing(const char* entries) {
    Guard([=] { Sim().SetListing(entries); });
}

size_t ConnSim_OpenHandleCount(void) {
    return Guard([] { return Sim().OpenHandleCount(); });
}

size_t ConnSim_OutstandingCount(void) {
    return Guard([] { return Sim().OutstandingCount(); });
}

}  // extern "C"
