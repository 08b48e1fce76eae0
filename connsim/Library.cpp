// Placeholder entry points: every call fails as an uninitialised library would,
// so that the rest of the tree links while the simulator grows.
#include "connsim/ConnSimControl.h"

namespace {
constexpr uint32_t kNotImplemented = 0x80000001u;
}

extern "C" {

uint32_t CONNAPI ConnAPI_10(uint32_t, uint32_t, uint32_t) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_11(uint32_t) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_100(const FxChar*) { return 0; }
uint32_t CONNAPI ConnAPI_200(uint32_t*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_201(uint32_t) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_202(uint32_t, uint32_t*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_203(uint32_t, uint32_t*, ConnDeviceEntry*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_205(uint32_t, ConnDeviceEntry*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_208(uint32_t, uint32_t, ConnDeviceNotify) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_300(const FxChar*, uint32_t*, uint32_t*, uint32_t*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_301(uint32_t) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_302(uint32_t, uint32_t, ConnFileNotify) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_308(uint32_t, uint32_t, uint32_t*, const FxChar*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_309(uint32_t, ConnFolderInfo*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_310(uint32_t, ConnFileInfo*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_311(uint32_t) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_316(uint32_t, const FxChar*, const FxChar*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_318(uint32_t, uint32_t, const FxChar*, const FxChar*, const FxChar*) {
    return kNotImplemented;
}
uint32_t CONNAPI ConnAPI_320(uint32_t, ConnObjectRequest*, uint8_t**, uint32_t, void*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_323(ConnFileInfo*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_324(ConnFolderInfo*) { return kNotImplemented; }
uint32_t CONNAPI ConnAPI_326(uint8_t*) { return kNotImplemented; }

void ConnSim_Reset(void) {}
void ConnSim_SetFarm(const char*) {}
void ConnSim_FailCall(uint32_t, uint32_t, uint32_t) {}
void ConnSim_DelayCall(uint32_t, uint32_t, uint32_t) {}
void ConnSim_VanishDuringCall(uint32_t, uint32_t) {}
void ConnSim_ClearFaults(void) {}
size_t ConnSim_TraceCount(void) { return 0; }
uint32_t ConnSim_TraceOrdinal(size_t) { return 0; }
size_t ConnSim_TraceArgCount(size_t) { return 0; }
size_t ConnSim_TraceArg(size_t, size_t, char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = '\0';
    return 0;
}
void ConnSim_ClearTrace(void) {}
void ConnSim_Attach(const FxChar*, const FxChar*, uint32_t, int) {}
void ConnSim_Detach(const FxChar*) {}
void ConnSim_FireDeviceNotification(uint32_t, const FxChar*) {}
uint32_t ConnSim_DeviceRoutineCount(void) { return 0; }
void ConnSim_SetCapability(const uint8_t*, size_t) {}
void ConnSim_SetListing(const char*) {}

}  // extern "C"
