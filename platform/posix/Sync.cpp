// POSIX backend of the kernel objects: handles are boxes around shared
// objects so that a thread may end after its handle was closed, as on Windows.
#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "platform/posix/Futex.h"
#include "platform/posix/ThreadRegistry.h"

namespace plat {
namespace {

struct KernelObject {
    virtual ~KernelObject() = default;
    virtual WaitResult Wait(uint32_t milliseconds) = 0;
};

// Auto-reset: a successful wait consumes the signal. A word the kernel
// sleeps on (platform/posix/Futex.h says why no condition variable).
struct EventObject final : KernelObject {
    std::atomic<uint32_t> signaled{0};
    // Waiters that may sleep: Set calls the kernel only when there is one.
    std::atomic<uint32_t> sleepers{0};

    void Set() {
        signaled.store(1);
        // A waiter counted after this load looks at `signaled` before it sleeps.
        if (sleepers.load() != 0) posix::FutexWakeOne(signaled);
    }
    bool Consume() {
        uint32_t expected = 1;
        return signaled.compare_exchange_strong(expected, 0);
    }
    WaitResult Wait(uint32_t ms) override {
        if (Consume()) return WaitResult::Signaled;
        if (ms == 0) return WaitResult::TimedOut;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        sleepers.fetch_add(1);
        WaitResult result = WaitResult::TimedOut;
        for (;;) {
            if (Consume()) {
                result = WaitResult::Signaled;
                break;
            }
            if (ms == kInfinite) {
                posix::FutexWait(signaled, 0, nullptr);
                continue;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            posix::FutexWait(signaled, 0, &limit);
        }
        sleepers.fetch_sub(1);
        return result;
    }
};

// The end of a thread, as the thread itself reports it, and where it may run.
struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;

    // The thread says itself when it starts and stops running (under
    // placeMutex), so that a change of its processors never reaches a thread
    // that has gone, nor another that took its system identifier since.
    std::mutex placeMutex;
    bool running = false;
    pthread_t native{};
    cpu_set_t freeSet{};  // its own set before it was first bound
    bool haveFreeSet = false;
    // The processor it is bound to, -1 when free; changed under placeMutex.
    std::atomic<int> boundTo{-1};

    void Mark() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        cv.notify_all();
    }

    void Running(bool now) {
        std::lock_guard<std::mutex> lock(placeMutex);
        running = now;
        if (now) native = pthread_self();
    }

    bool BindTo(int cpu) {
        if (boundTo.load(std::memory_order_relaxed) == cpu) return true;
        std::lock_guard<std::mutex> lock(placeMutex);
        if (!running) return false;
        if (!haveFreeSet) {
            CPU_ZERO(&freeSet);
            if (pthread_getaffinity_np(native, sizeof freeSet, &freeSet) != 0) return false;
            haveFreeSet = true;
        }
        if (cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (pthread_setaffinity_np(native, sizeof one, &one) != 0) return false;
        } else if (pthread_setaffinity_np(native, sizeof freeSet, &freeSet) != 0) {
            return false;
        }
        boundTo.store(cpu, std::memory_order_relaxed);
        return true;
    }
};

// Manual-reset on its end: every wait after the end succeeds. A wait that
// sees the end also joins the thread, so that once it returns the thread has
// left every instruction of the module: a host may unload the module then.
struct ThreadObject final : KernelObject {
    std::shared_ptr<ThreadEnd> end = std::make_shared<ThreadEnd>();
    std::mutex joinMutex;
    std::thread thread;

    ~ThreadObject() override {
        std::lock_guard<std::mutex> lock(joinMutex);
        // A handle closed without a wait: the thread finishes on its own.
        if (thread.joinable()) thread.detach();
    }
    WaitResult Wait(uint32_t ms) override {
        {
            std::unique_lock<std::mutex> lock(end->mutex);
            if (ms == kInfinite) {
                end->cv.wait(lock, [this] { return end->ended; });
            } else if (!end->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return end->ended; })) {
                return WaitResult::TimedOut;
            }
        }
        std::lock_guard<std::mutex> lock(joinMutex);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        return WaitResult::Signaled;
    }
};

struct HandleBox {
    std::shared_ptr<KernelObject> object;
};

KernelObject* Resolve(Handle h) { return h ? static_cast<HandleBox*>(h)->object.get() : nullptr; }

std::atomic<uint32_t> g_tickOffset{0};

}  // namespace

namespace {

// The module's threads take no signal meant for the process (Ctrl-C, a
// terminate, a child's end): those are the host's, for its own threads, and
// one that lands on a thread asleep on its queue interrupts nothing the host
// waits in. Faults still reach the thread that makes them.
void BlockProcessSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH})
        sigaddset(&set, s);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

Handle StartThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    auto object = std::make_shared<ThreadObject>();
    // The handle is made first: a thread must never run without one, or its
    // owner could not wait for it and would go while it runs.
    std::unique_ptr<HandleBox> box(new (std::nothrow) HandleBox{object});
    if (!box) return nullptr;
    const uint32_t id = posix::AllocateThreadId();
    try {
        // The thread holds only its end, never the object that owns it.
        std::lock_guard<std::mutex> lock(object->joinMutex);
        object->thread = std::thread([end = object->end, registry = posix::HoldRegistry(), proc, argument, id] {
            BlockProcessSignals();
            posix::BindCurrentThreadId(id);
            end->Running(true);
            proc(argument);
            end->Running(false);
            posix::ReleaseCurrentThread(*registry);
            end->Mark();
        });
    } catch (...) {
        return nullptr;
    }
    if (threadId) *threadId = id;
    return box.release();
}

uint32_t CurrentThreadId() { return posix::CurrentThreadId(); }

Handle CreateAutoResetEvent() { return new (std::nothrow) HandleBox{std::make_shared<EventObject>()}; }

bool SignalEvent(Handle event) {
    // A waiter that sees the signal may close its handle at once; the event
    // lives on until this call is done with it.
    const std::shared_ptr<KernelObject> held = event ? static_cast<HandleBox*>(event)->object : nullptr;
    auto* e = dynamic_cast<EventObject*>(held.get());
    if (!e) return false;
    e->Set();
    return true;
}

WaitResult WaitFor(Handle object, uint32_t milliseconds) {
    KernelObject* o = Resolve(object);
    return o ? o->Wait(milliseconds) : WaitResult::Failed;
}

bool PreferCallersProcessor(Handle thread) {
    auto* t = dynamic_cast<ThreadObject*>(Resolve(thread));
    const int cpu = sched_getcpu();
    return t && cpu >= 0 && t->end->BindTo(cpu);
}

bool ReleaseProcessorPreference(Handle thread) {
    auto* t = dynamic_cast<ThreadObject*>(Resolve(thread));
    return t && t->end->BindTo(-1);
}

void CloseKernelHandle(Handle object) { delete static_cast<HandleBox*>(object); }

CriticalSection::CriticalSection() {
    static_assert(sizeof(std::recursive_mutex) <= sizeof(storage_));
    new (storage_) std::recursive_mutex();
}
CriticalSection::~CriticalSection() {
    std::launder(reinterpret_cast<std::recursive_mutex*>(storage_))->~recursive_mutex();
}
void CriticalSection::Enter() { std::launder(reinterpret_cast<std::recursive_mutex*>(storage_))->lock(); }
void CriticalSection::Leave() { std::launder(reinterpret_cast<std::recursive_mutex*>(storage_))->unlock(); }

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + g_tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTesting(uint32_t offset) { g_tickOffset.store(offset, std::memory_order_relaxed); }

}  // namespace plat
