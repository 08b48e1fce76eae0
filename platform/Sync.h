// Threads, auto-reset events, waits and the critical section. Each call maps one
// to one onto a Windows kernel service: StartThread -> CreateThread,
// CreateAutoResetEvent -> CreateEventW(auto-reset, unset, unnamed), SignalEvent
// -> SetEvent, WaitFor -> WaitForSingleObject, CloseKernelHandle -> CloseHandle,
// CriticalSection -> CRITICAL_SECTION (re-entrant on its owning thread).
#pragma once

#include <cstdint>
#include <utility>

namespace plat {

using Handle = void*;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, TimedOut, Failed };

using ThreadProc = uint32_t (*)(void* argument);

// Starts a thread running at once; stores its identifier. Null on failure.
Handle StartThread(ThreadProc proc, void* argument, uint32_t* threadId);
uint32_t CurrentThreadId();

Handle CreateAutoResetEvent();
[[nodiscard]] bool SignalEvent(Handle event);

// SetThreadIdealProcessor(thread, GetCurrentProcessorNumber()): the thread
// should run on the processor the caller runs on. For a thread that answers
// the caller's requests while the caller waits: the answer is then computed
// on the processor the waiting caller leaves idle, and handing a request over
// and back wakes nobody on another processor (tens of microseconds each on a
// virtual machine). POSIX has no such hint: the thread is bound to the
// caller's processor until ReleaseProcessorPreference. False when the system
// refuses; the thread then runs wherever the system puts it.
[[nodiscard]] bool PreferCallersProcessor(Handle thread);
// The thread may run on any of the process's processors again; a request
// that runs long gives the system back its choice. True when there was
// nothing to undo.
[[nodiscard]] bool ReleaseProcessorPreference(Handle thread);

// Waits for an event to be set (consuming it) or a thread to end.
WaitResult WaitFor(Handle object, uint32_t milliseconds);
void CloseKernelHandle(Handle object);

// Owns one kernel handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : handle_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(Handle h = nullptr) {
        if (handle_) CloseKernelHandle(handle_);
        handle_ = h;
    }

private:
    Handle handle_ = nullptr;
};

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    alignas(8) unsigned char storage_[48];
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionLock() { cs_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& cs_;
};

// Milliseconds since an arbitrary start; wraps after 2^32 ms like GetTickCount.
uint32_t TickCount();
// Moves the tick counter, so that tests can make it wrap soon.
void SetTickOffsetForTesting(uint32_t offset);

}  // namespace plat
