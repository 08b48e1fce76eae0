// Windows backend of the kernel objects: each call is the Win32 service named
// in Sync.h. A Handle is the kernel HANDLE itself.
#include "platform/Sync.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>

namespace plat {
namespace {

static_assert(sizeof(Handle) == sizeof(HANDLE));

// What the new thread needs; it owns this from its first instruction on.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    return start->proc(start->argument);
}

std::atomic<uint32_t> g_tickOffset{0};

CRITICAL_SECTION* Native(unsigned char* storage) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage)); }

}  // namespace

Handle StartThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    if (!proc) return nullptr;
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{proc, argument});
    if (!start) return nullptr;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, start.get(), 0, &id);
    if (!thread) return nullptr;
    start.release();  // the thread has it now
    if (threadId) *threadId = id;
    return thread;
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

Handle CreateAutoResetEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

bool SignalEvent(Handle event) { return event && SetEvent(event) != FALSE; }

WaitResult WaitFor(Handle object, uint32_t milliseconds) {
    if (!object) return WaitResult::Failed;
    switch (WaitForSingleObject(object, milliseconds)) {
    case WAIT_OBJECT_0: return WaitResult::Signaled;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
    }
}

bool PreferCallersProcessor(Handle thread) {
    return thread && SetThreadIdealProcessor(thread, GetCurrentProcessorNumber()) != static_cast<DWORD>(-1);
}

// The ideal processor is only a hint that Windows may overrule: nothing to undo.
bool ReleaseProcessorPreference(Handle thread) { return thread != nullptr; }

void CloseKernelHandle(Handle object) {
    if (object) CloseHandle(object);
}

CriticalSection::CriticalSection() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "CRITICAL_SECTION fits the storage");
    static_assert(alignof(CRITICAL_SECTION) <= 8, "CRITICAL_SECTION alignment");
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
CriticalSection::~CriticalSection() { DeleteCriticalSection(Native(storage_)); }
void CriticalSection::Enter() { EnterCriticalSection(Native(storage_)); }
void CriticalSection::Leave() { LeaveCriticalSection(Native(storage_)); }

uint32_t TickCount() { return GetTickCount() + g_tickOffset.load(std::memory_order_relaxed); }

void SetTickOffsetForTesting(uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }

}  // namespace plat
