// Control interface of the phone simulator, for tests and tools. These are
// extra exports of the simulator library (by name on every platform); the
// connectivity entry points themselves are in device/ConnApi.h. A real
// connectivity library has none of these.
//
// All functions are thread-safe. Texts are UTF-8 unless their type says UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connapi/ConnApi.h"

#if defined(CONNSIM_BUILDING_LIBRARY)
#if defined(_WIN32)
#define CONNSIM_EXPORT __declspec(dllexport)
#else
#define CONNSIM_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define CONNSIM_EXPORT __declspec(dllimport)
#else
#define CONNSIM_EXPORT
#endif
#endif

extern "C" {

// Back to the state of a freshly loaded library: call counts from 0 and only
// the fault plan of CONNSIM_FAULTS (read again), empty trace, no phones
// attached through the control interface, library not initialised, every
// handle closed, the farm taken again from CONNSIM_FARM.
CONNSIM_EXPORT void ConnSim_Reset(void);

// Uses another farm folder (UTF-8 path); null or empty: no farm.
CONNSIM_EXPORT void ConnSim_SetFarm(const char* path);

// --- Fault injection ---------------------------------------------------
// Counting starts at the call; nth is 1-based among later calls of that
// ordinal; nth 0 means every later call. Faults of one ordinal stack. These
// add to the fault plan (CONNSIM_FAULTS, ConnSim_SetFaultPlan; README.md).

// The call returns code without doing anything.
CONNSIM_EXPORT void ConnSim_FailCall(uint32_t ordinal, uint32_t nth, uint32_t code);
// The call sleeps for milliseconds first, then does its work.
CONNSIM_EXPORT void ConnSim_DelayCall(uint32_t ordinal, uint32_t nth, uint32_t milliseconds);
// The phone named by the file system handle in use vanishes (detached, as if
// pulled out) in the middle of the call: after the first progress report of a
// copy, or before a listing step. The call then fails as the library would.
CONNSIM_EXPORT void ConnSim_VanishDuringCall(uint32_t ordinal, uint32_t nth);
// Drops every fault, those of CONNSIM_FAULTS and of ConnSim_SetFaultPlan too
// (call counts go on).
CONNSIM_EXPORT void ConnSim_ClearFaults(void);
// Replaces the whole fault plan (ordinal faults, listings, unreadable paths)
// with the entries of plan, in the syntax of CONNSIM_FAULTS ("@FILE" too);
// counting starts at this call. Returns 1; on an entry that is not understood
// it writes one line naming it to stderr, returns 0 and changes nothing.
CONNSIM_EXPORT int ConnSim_SetFaultPlan(const char* plan);

// --- Trace -------------------------------------------------------------
// Every entry point call is recorded with its arguments as texts: numbers in
// decimal, UTF-16 texts converted to UTF-8, null pointers as "(null)".
CONNSIM_EXPORT size_t ConnSim_TraceCount(void);
CONNSIM_EXPORT uint32_t ConnSim_TraceOrdinal(size_t index);
CONNSIM_EXPORT size_t ConnSim_TraceArgCount(size_t index);
// Copies argument arg of entry index, NUL-terminated; returns its full length.
CONNSIM_EXPORT size_t ConnSim_TraceArg(size_t index, size_t arg, char* buffer, size_t capacity);
CONNSIM_EXPORT void ConnSim_ClearTrace(void);
// Result the call of entry index returned (for ordinal 100 the value);
// 0xFFFFFFFF while the call has not returned.
CONNSIM_EXPORT uint32_t ConnSim_TraceResult(size_t index);
// Recording on (the default; CONNSIM_TRACE=0 starts with it off) or off.
CONNSIM_EXPORT void ConnSim_EnableTrace(int enabled);

// --- Phones ------------------------------------------------------------
// A phone attached through the control interface, with no folder on disk
// unless the farm has one of that identifier. connectionKind is the
// library's value (2, 4, 8, 16, ...). listed 0 gives an entry whose word at
// offset 16 is 0. Arrival and removal are notified like farm changes.
CONNSIM_EXPORT void ConnSim_Attach(const FxChar* identifier, const FxChar* name, uint32_t connectionKind, int listed);
CONNSIM_EXPORT void ConnSim_Detach(const FxChar* identifier);

// Calls every registered device notification routine with status and
// identifier, from a thread of the library's own; returns once all calls
// returned.
CONNSIM_EXPORT void ConnSim_FireDeviceNotification(uint32_t status, const FxChar* identifier);

// Number of device notification routines registered now (ordinal 208).
CONNSIM_EXPORT uint32_t ConnSim_DeviceRoutineCount(void);
// Number of file notification routines registered now (ordinal 302).
CONNSIM_EXPORT uint32_t ConnSim_FileRoutineCount(void);

// Waits until no device notification is queued or being delivered; 1 when
// that happened within milliseconds, else 0.
CONNSIM_EXPORT int ConnSim_WaitIdle(uint32_t milliseconds);
// Scans the farm now, notifying arrivals and removals, instead of waiting for
// the watcher.
CONNSIM_EXPORT void ConnSim_Refresh(void);

// Handles open now (device managers, file systems, searches).
CONNSIM_EXPORT size_t ConnSim_OpenHandleCount(void);
// Texts and data handed out by ordinals 203, 309, 310 and 320 and not yet
// handed back with 205, 324, 323 or 326. Ordinal 11 keeps them counted; only
// ConnSim_Reset frees them.
CONNSIM_EXPORT size_t ConnSim_OutstandingCount(void);

// --- Files -------------------------------------------------------------
// Capability object served for every phone instead of the phone's own or
// the generated one: length bytes, taken as they are (may hold NULs). Null
// data: back to normal.
CONNSIM_EXPORT void ConnSim_SetCapability(const uint8_t* data, size_t length);
// Raw folder listing served for the next searches instead of the disk:
// "D:name" or "F:name:size" lines separated by '\n'. Null: back to disk.
CONNSIM_EXPORT void ConnSim_SetListing(const char* entries);

}  // extern "C"
