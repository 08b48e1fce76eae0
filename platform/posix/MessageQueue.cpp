#include "platform/MessageQueue.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/posix/Futex.h"
#include "platform/posix/ThreadRegistry.h"

namespace plat {
namespace posix {

struct MessageQueueObject {
    std::mutex mutex;
    std::deque<Message> messages;
    bool quit = false;
    int quitCode = 0;
    // Its thread has ended: a holder of the queue can post no more.
    bool closed = false;
    // Counts the changes a sleeping owner waits for, outside the mutex
    // (platform/posix/Futex.h says why no condition variable).
    std::atomic<uint32_t> changes{0};
    std::atomic<uint32_t> sleepers{0};

    bool Push(const Message& m) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return false;
            messages.push_back(m);
        }
        // Outside the lock: the woken thread takes it at once.
        Changed();
        return true;
    }
    // After the change, made under the mutex, is in place.
    void Changed() {
        changes.fetch_add(1);
        // An owner counted after this load sees the new count and does not sleep.
        if (sleepers.load() != 0) FutexWakeOne(changes);
    }
    // Blocks until `ready` holds, looked at under the mutex.
    template <class Ready>
    std::unique_lock<std::mutex> LockWhen(Ready ready) {
        for (;;) {
            const uint32_t seen = changes.load();
            std::unique_lock<std::mutex> lock(mutex);
            if (ready()) return lock;
            lock.unlock();
            sleepers.fetch_add(1);
            FutexWait(changes, seen, nullptr);
            sleepers.fetch_sub(1);
        }
    }
};

struct Registry {
    std::mutex mutex;
    // Starts at 1 because 0 in t_threadId means that the thread has no identifier yet.
    uint32_t nextId = 1;
    std::map<uint32_t, std::shared_ptr<MessageQueueObject>> queues;
};

namespace {

// Released when the module is unloaded, so that a host that loads and unloads
// it again and again leaks nothing; threads still running keep their hold.
std::shared_ptr<Registry>& RegistryHolder() {
    static std::shared_ptr<Registry> r = std::make_shared<Registry>();
    return r;
}

Registry& TheRegistry() { return *RegistryHolder(); }

thread_local uint32_t t_threadId = 0;

}  // namespace

uint32_t AllocateThreadId() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    uint32_t id = r.nextId++;
    // Windows thread identifiers are multiples of 4; keep that shape.
    return id * 4;
}

// Must run before the new thread first asks for its identifier; otherwise it would allocate
// another than the one its starter was told.
void BindCurrentThreadId(uint32_t id) { t_threadId = id; }

uint32_t CurrentThreadId() {
    if (t_threadId == 0) t_threadId = AllocateThreadId();
    return t_threadId;
}

// A started thread keeps this hold while it runs, so that it can still remove its queue after the
// static holder has gone.
std::shared_ptr<Registry> HoldRegistry() { return RegistryHolder(); }

void ReleaseCurrentThread(Registry& r) {
    std::shared_ptr<MessageQueueObject> q;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.queues.find(CurrentThreadId());
        if (it == r.queues.end()) return;
        q = std::move(it->second);
        r.queues.erase(it);
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    q->closed = true;
}

// This call is what makes a thread reachable: before it, FindQueue returns null for the thread and
// posting to it fails.
std::shared_ptr<MessageQueueObject> OwnQueue() {
    const uint32_t id = CurrentThreadId();
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& q = r.queues[id];
    if (!q) q = std::make_shared<MessageQueueObject>();
    return q;
}

std::shared_ptr<MessageQueueObject> FindQueue(uint32_t threadId) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

}  // namespace posix

namespace {

struct WindowObject {
    WindowProc proc;
    uint32_t ownerThread;
};

}  // namespace

bool PeekThreadMessage(Message* message) {
    auto q = posix::OwnQueue();
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->messages.empty()) return false;
    // The message stays in the queue; a null pointer merely asks whether one is waiting.
    if (message) *message = q->messages.front();
    return true;
}

int RetrieveMessage(Message* message) {
    if (!message) return -1;
    auto q = posix::OwnQueue();
    std::unique_lock<std::mutex> lock = q->LockWhen([&] { return !q->messages.empty() || q->quit; });
    if (!q->messages.empty()) {
        *message = q->messages.front();
        q->messages.pop_front();
        return 1;
    }
    // The quit message comes after everything posted before it.
    q->quit = false;
    *message = Message{nullptr, kQuitMessage, static_cast<uintptr_t>(q->quitCode), 0};
    return 0;
}

bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto q = posix::FindQueue(threadId);
    return q && q->Push(Message{nullptr, message, wParam, lParam});
}

ThreadQueue ThreadQueue::Of(uint32_t threadId) {
    ThreadQueue found;
    found.queue_ = posix::FindQueue(threadId);
    return found;
}

bool ThreadQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
    return queue_ && queue_->Push(Message{nullptr, message, wParam, lParam});
}

void TranslateAndDispatch(const Message* message) {
    if (!message || !message->window) return;
    auto* w = static_cast<WindowObject*>(message->window);
    if (w->proc) w->proc(message->window, message->message, message->wParam, message->lParam);
}

void PostQuit(int exitCode) {
    auto q = posix::OwnQueue();
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->Changed();
}

Window CreateMessageWindow(WindowProc proc) {
    // The queue must exist before the window is handed out, or another thread's PostToWindow would
    // find none.
    posix::OwnQueue();
    return new (std::nothrow) WindowObject{proc, posix::CurrentThreadId()};
}

void DestroyMessageWindow(Window window) { delete static_cast<WindowObject*>(window); }

bool PostToWindow(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) return false;
    auto q = posix::FindQueue(static_cast<WindowObject*>(window)->ownerThread);
    return q && q->Push(Message{window, message, wParam, lParam});
}

}  // namespace plat
