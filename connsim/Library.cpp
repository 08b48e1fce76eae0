// The connectivity library's entry points. Each call is traced, meets the
// faults planned for its ordinal, and never lets an exception out.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connsim/Codes.h"
#include "connsim/ConnSimControl.h"
#include "connsim/Simulator.h"
#include "connsim/Text.h"

namespace {

using connsim::CallContext;
using connsim::Sim;

std::string Num(uint32_t value) { return std::to_string(value); }
// A null pointer is traced as "(null)", so it can be told from an empty text. Anything else is
// read, so the pointer must still be good when the arguments are traced.
std::string Text(const FxChar* text) { return text ? connsim::ToUtf8(connsim::FromFx(text)) : "(null)"; }
// The pointer's value in decimal, for example 4096 for 0x1000. What it points to is not read, so
// this also suits a block that is stale or not the library's.
std::string Address(const void* p) { return p ? std::to_string(reinterpret_cast<uintptr_t>(p)) : "(null)"; }
// A template because the notify routines differ in type and a function pointer does not convert to
// the const void* that Address takes.
template <class R>
std::string Routine(R routine) {
    return routine ? std::to_string(reinterpret_cast<uintptr_t>(routine)) : "(null)";
}
// A pointer the library only writes through.
std::string Out(const void* p) { return p ? "(out)" : "(null)"; }
// A pointer to a value the library reads.
std::string In(const uint32_t* p) { return p ? std::to_string(*p) : "(null)"; }
// A record handed back: its name when the library handed it out and still owns
// it; a text handed back twice or not the library's is not read.
std::string RecordName(const FxChar* const* name) {
    // Covers both a missing record, for which the callers pass a null name, and a record whose
    // name is null.
    if (!name || !*name) return "(null)";
    // Ownership is asked by pointer before Text reads a character; the other way round, a text
    // already released would be read.
    return Sim().OwnsText(*name) ? Text(*name) : "(unknown)";
}
// The whole request becomes one trace argument: name "a", length 5 and type 2 with zeros in
// reserved give "{name=a reserved=0,0,0 length=5 type=2}".
std::string Request(const ConnObjectRequest* r) {
    if (!r) return "(null)";
    return "{name=" + Text(r->name) + " reserved=" + Num(r->reserved[0]) + "," + Num(r->reserved[1]) + "," +
           Num(r->reserved[2]) + " length=" + Num(r->length) + " type=" + Num(r->type) + "}";
}

// Nothing is for the calls that must also run while the simulator is not ready: 10, 11 and 100.
// With Init, such a call is answered kNotInitialised and its body is not run.
enum class Needs { Nothing, Init };

template <class Args, class Body>
uint32_t Call(uint32_t ordinal, Needs needs, Args&& args, Body&& body) noexcept {
    try {
        connsim::Simulator& sim = Sim();
        connsim::Trace& trace = sim.TraceLog();
        const bool tracing = trace.Enabled();
        const size_t index = tracing ? trace.Begin(ordinal, args()) : 0;
        const connsim::Faults::Plan plan = sim.FaultPlan().Take(ordinal);
        if (plan.delayMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMilliseconds));
        uint32_t result = 0;
        if (plan.fail) {
            result = plan.code;
        } else if (needs == Needs::Init && !sim.IsReady()) {
            result = connsim::kNotInitialised;
        } else {
            const CallContext ctx{plan.vanish, plan.resize, plan.stallMilliseconds};
            result = body(ctx);
        }
        if (tracing) trace.End(index, result);
        return result;
    } catch (...) {
        return connsim::kInternal;
    }
}

using Args = std::vector<std::string>;

}  // namespace

extern "C" {

uint32_t CONNAPI ConnAPI_10(uint32_t version, uint32_t reserved1, uint32_t reserved2) {
    return Call(
        10, Needs::Nothing,
        [&] {
            return Args{Num(version), Num(reserved1), Num(reserved2)};
        },
        [&](const CallContext&) { return Sim().Init(version); });
}

uint32_t CONNAPI ConnAPI_11(uint32_t reserved) {
    return Call(
        11, Needs::Nothing, [&] { return Args{Num(reserved)}; }, [&](const CallContext&) { return Sim().Terminate(); });
}

uint32_t CONNAPI ConnAPI_100(const FxChar* typeName) {
    return Call(
        100, Needs::Nothing, [&] { return Args{Text(typeName)}; },
        [&](const CallContext&) { return Sim().TypeValue(typeName); });
}

uint32_t CONNAPI ConnAPI_200(uint32_t* deviceManager) {
    return Call(
        200, Needs::Init, [&] { return Args{Out(deviceManager)}; },
        [&](const CallContext&) { return Sim().OpenDeviceManager(deviceManager); });
}

uint32_t CONNAPI ConnAPI_201(uint32_t deviceManager) {
    return Call(
        201, Needs::Init, [&] { return Args{Num(deviceManager)}; },
        [&](const CallContext&) { return Sim().CloseDeviceManager(deviceManager); });
}

uint32_t CONNAPI ConnAPI_202(uint32_t deviceManager, uint32_t* count) {
    return Call(
        202, Needs::Init,
        [&] {
            return Args{Num(deviceManager), Out(count)};
        },
        [&](const CallContext&) { return Sim().DeviceCount(deviceManager, count); });
}

uint32_t CONNAPI ConnAPI_203(uint32_t deviceManager, uint32_t* count, ConnDeviceEntry* entries) {
    return Call(
        203, Needs::Init,
        [&] {
            return Args{Num(deviceManager), In(count), Out(entries)};
        },
        [&](const CallContext&) { return Sim().DeviceEntries(deviceManager, count, entries); });
}

uint32_t CONNAPI ConnAPI_205(uint32_t count, ConnDeviceEntry* entries) {
    return Call(
        205, Needs::Init,
        [&] {
            return Args{Num(count), Address(entries)};
        },
        [&](const CallContext&) { return Sim().ReleaseEntries(count, entries); });
}

uint32_t CONNAPI ConnAPI_208(uint32_t deviceManager, uint32_t remove, ConnDeviceNotify routine) {
    return Call(
        208, Needs::Init,
        [&] {
            return Args{Num(deviceManager), Num(remove), Routine(routine)};
        },
        [&](const CallContext&) { return Sim().DeviceRoutine(deviceManager, remove, routine); });
}

uint32_t CONNAPI ConnAPI_300(const FxChar* identifier, uint32_t* one, uint32_t* fileSystem, uint32_t* zero) {
    return Call(
        300, Needs::Init,
        [&] {
            return Args{Text(identifier), In(one), Out(fileSystem), In(zero)};
        },
        [&](const CallContext& ctx) { return Sim().OpenFileSystem(ctx, identifier, fileSystem); });
}

uint32_t CONNAPI ConnAPI_301(uint32_t fileSystem) {
    return Call(
        301, Needs::Init, [&] { return Args{Num(fileSystem)}; },
        [&](const CallContext& ctx) { return Sim().CloseFileSystem(ctx, fileSystem); });
}

uint32_t CONNAPI ConnAPI_302(uint32_t fileSystem, uint32_t remove, ConnFileNotify routine) {
    return Call(
        302, Needs::Init,
        [&] {
            return Args{Num(fileSystem), Num(remove), Routine(routine)};
        },
        [&](const CallContext& ctx) { return Sim().FileRoutine(ctx, fileSystem, remove, routine); });
}

uint32_t CONNAPI ConnAPI_308(uint32_t fileSystem, uint32_t zero, uint32_t* search, const FxChar* libraryPath) {
    return Call(
        308, Needs::Init,
        [&] {
            return Args{Num(fileSystem), Num(zero), Out(search), Text(libraryPath)};
        },
        [&](const CallContext& ctx) { return Sim().FindBegin(ctx, fileSystem, search, libraryPath); });
}

uint32_t CONNAPI ConnAPI_309(uint32_t search, ConnFolderInfo* info) {
    return Call(
        309, Needs::Init,
        [&] {
            return Args{Num(search), Out(info)};
        },
        [&](const CallContext& ctx) { return Sim().FindFolder(ctx, search, info); });
}

uint32_t CONNAPI ConnAPI_310(uint32_t search, ConnFileInfo* info) {
    return Call(
        310, Needs::Init,
        [&] {
            return Args{Num(search), Out(info)};
        },
        [&](const CallContext& ctx) { return Sim().FindFile(ctx, search, info); });
}

uint32_t CONNAPI ConnAPI_311(uint32_t search) {
    return Call(
        311, Needs::Init, [&] { return Args{Num(search)}; },
        [&](const CallContext& ctx) { return Sim().FindEnd(ctx, search); });
}

uint32_t CONNAPI ConnAPI_316(uint32_t fileSystem, const FxChar* fileName, const FxChar* folder) {
    return Call(
        316, Needs::Init,
        [&] {
            return Args{Num(fileSystem), Text(fileName), Text(folder)};
        },
        [&](const CallContext& ctx) { return Sim().Delete(ctx, fileSystem, fileName, folder); });
}

uint32_t CONNAPI ConnAPI_318(uint32_t fileSystem, uint32_t options, const FxChar* fileName, const FxChar* sourceFolder,
                             const FxChar* target) {
    return Call(
        318, Needs::Init,
        [&] {
            return Args{Num(fileSystem), Num(options), Text(fileName), Text(sourceFolder), Text(target)};
        },
        [&](const CallContext& ctx) { return Sim().Copy(ctx, fileSystem, options, fileName, sourceFolder, target); });
}

uint32_t CONNAPI ConnAPI_320(uint32_t fileSystem, ConnObjectRequest* request, uint8_t** data, uint32_t zero,
                             void* reserved) {
    return Call(
        320, Needs::Init,
        [&] {
            return Args{Num(fileSystem), Request(request), Out(data), Num(zero), Address(reserved)};
        },
        [&](const CallContext& ctx) { return Sim().GetObject(ctx, fileSystem, request, data); });
}

uint32_t CONNAPI ConnAPI_323(ConnFileInfo* info) {
    return Call(
        323, Needs::Init, [&] { return Args{RecordName(info ? &info->name : nullptr)}; },
        [&](const CallContext&) { return Sim().ReleaseFileRecord(info); });
}

uint32_t CONNAPI ConnAPI_324(ConnFolderInfo* info) {
    return Call(
        324, Needs::Init, [&] { return Args{RecordName(info ? &info->name : nullptr)}; },
        [&](const CallContext&) { return Sim().ReleaseFolderRecord(info); });
}

uint32_t CONNAPI ConnAPI_326(uint8_t* data) {
    return Call(
        326, Needs::Init, [&] { return Args{Address(data)}; },
        [&](const CallContext&) { return Sim().ReleaseData(data); });
}

}  // extern "C"
