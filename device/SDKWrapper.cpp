// The service object, its lifetime, the SDK thread and the request channel.
#include "device/SDKWrapper.h"

#include "device/RequestClaim.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "platform/Debug.h"
#include "platform/MessageQueue.h"
#include "platform/Text.h"

namespace {

// A request still running after this long is no quick answer: its thread
// may run wherever the system finds room.
constexpr uint32_t kShortRequestMs = 100;

using plat::DebugOutput;
using plat::Decimal;

std::mutex& InstanceMutex() {
    static std::mutex m;
    return m;
}

std::atomic<CSDKWrapper*> g_instance{nullptr};

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}
std::function<void(uint32_t)>& HandlerHook() {
    static std::function<void(uint32_t)> hook;
    return hook;
}

}  // namespace

CSDKWrapper* CSDKWrapper::Instance() {
    if (CSDKWrapper* s = g_instance.load()) return s;
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (CSDKWrapper* s = g_instance.load()) return s;
    CSDKWrapper* created = new (std::nothrow) CSDKWrapper();
    g_instance.store(created);
    return created;
}

CSDKWrapper* CSDKWrapper::Current() { return g_instance.load(); }

CSDKWrapper::CSDKWrapper() = default;

CSDKWrapper::~CSDKWrapper() {
    // A service whose thread never ran its shutdown still holds the
    // references of its listeners.
    {
        plat::CriticalSectionLock lock(m_lock);
        m_listeners.clear();
        m_listenerCount.store(0);
    }
    // Spelt as this line has always read: log watchers match it whole.
    DebugOutput(u"Deleteing the SDK Wrapper object.\n");
}

bool CSDKWrapper::Shutdown() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    CSDKWrapper* service = g_instance.load();
    if (!service) return true;
    // The service goes whatever the request answers: a thread that cannot
    // run it has ended already.
    (void)service->SendRequest(SDK_OP_SHUTDOWN, 0, nullptr);
    if (service->m_thread) plat::WaitFor(service->m_thread.get(), plat::kInfinite);
    // A caller still inside a request routine must leave it before the service
    // goes. One whose request will never complete is woken and fails.
    while (service->m_callers.load() > 0) {
        if (service->m_doneEvent) (void)plat::SignalEvent(service->m_doneEvent.get());  // tried again below
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service->m_doneEvent.reset();
    service->m_thread.reset();
    // Nobody may reach the service through the singleton while it goes.
    g_instance.store(nullptr);
    delete service;
    return true;
}

bool CSDKWrapper::IsBusy() const { return m_state.load() != 0; }

bool CSDKWrapper::Start() {
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (m_state.load() == 0) return true;
    if (m_state.load() != -1 || m_thread) return false;

    plat::UniqueHandle started(plat::CreateAutoResetEvent());
    plat::UniqueHandle done(plat::CreateAutoResetEvent());
    if (!started || !done) return false;
    m_startedEvent = std::move(started);
    m_doneEvent = std::move(done);

    uint32_t id = 0;
    plat::UniqueHandle thread(plat::StartThread(&CSDKWrapper::ThreadMain, this, &id));
    if (!thread) return false;
    m_threadId = id;
    m_thread = std::move(thread);

    plat::WaitFor(m_startedEvent.get(), plat::kInfinite);
    m_startedEvent.reset();
    m_queue = plat::ThreadQueue::Of(m_threadId);

    RequestClaim claim(*this);
    if (!claim) return false;
    return SendRequest(SDK_OP_INIT, SDK_LIMIT_DEFAULT_MS, nullptr) && m_result;
}

bool CSDKWrapper::SendRequest(uint32_t code, uint32_t limitMs, ProgressCallback callback) {
    const bool shutdown = code == SDK_OP_SHUTDOWN;
    // The caller's claim; shutdown needs none, it queues behind whatever runs
    // and is never completed. A caller without a claim could take another's
    // completion for its own, so it is refused.
    RequestClaim* claim = m_claimOwner.load() == plat::CurrentThreadId() ? m_activeClaim.load() : nullptr;
    if (!shutdown && !claim) return false;

    // A shutdown must not clear the cancel of a transfer it waits behind.
    if (!shutdown) m_cancel.store(0);
    // The caller only waits while the request runs: the SDK thread takes it on
    // the caller's processor, and a wait that runs long hands the choice back.
    // Refused, the request still runs, only dearer. Only the requests made per
    // folder and per file, short and many, are handed over so; the few others
    // (starting the library, opening a phone) may start threads of the
    // library's own, which would inherit the binding.
    const bool perItem = code == SDK_OP_LIST_FOLDER || code == SDK_OP_COPY_FROM_PHONE || code == SDK_OP_COPY_TO_PHONE ||
                         code == SDK_OP_DELETE_FILE;
    bool bound = perItem && plat::PreferCallersProcessor(m_thread.get());
    if (!perItem) (void)plat::ReleaseProcessorPreference(m_thread.get());
    auto runningLong = [&] {
        if (bound) bound = !plat::ReleaseProcessorPreference(m_thread.get());
    };
    if (!m_queue.Post(WM_SDK_REQUEST, 0, static_cast<intptr_t>(code))) return false;

    // Gives up the wait. Loses against a completion that has just happened,
    // in which case the completion is collected and counts.
    auto giveUp = [&]() -> bool {
        if (!shutdown) {
            int expected = kClaimed;
            if (!m_channel.compare_exchange_strong(expected, kAbandoned)) {
                plat::WaitFor(m_doneEvent.get(), plat::kInfinite);
                return false;
            }
            claim->HandOver();
        }
        DebugOutput(u"DuzazIduduzi:Operation timed out.");
        return true;
    };

    // Signalled only by the completion of this request, or by a shutdown that
    // found the thread gone with this request still pending.
    auto completed = [&] { return shutdown || m_channel.load() == kDone; };

    if (!callback) {
        const uint32_t first = std::min(limitMs, kShortRequestMs);
        plat::WaitResult waited = plat::WaitFor(m_doneEvent.get(), first);
        if (waited == plat::WaitResult::TimedOut && limitMs > first) {
            runningLong();
            waited = plat::WaitFor(m_doneEvent.get(), limitMs - first);
        }
        if (waited == plat::WaitResult::Signaled) return completed();
        return !giveUp();
    }

    const uint32_t start = plat::TickCount();
    bool lastAnswer = true;
    auto finalCall = [&] {
        ProgressInfo info{100, lastAnswer ? 1 : 0};
        callback(&info);
    };
    while (plat::TickCount() - start < limitMs) {
        if (plat::WaitFor(m_doneEvent.get(), 100) != plat::WaitResult::TimedOut) {
            if (!completed()) return false;
            finalCall();
            return true;
        }
        runningLong();
        ProgressInfo info{m_progress.load(), m_cancel.load()};
        lastAnswer = callback(&info);
        if (!lastAnswer) m_cancel.store(1);
    }
    if (giveUp()) return false;
    finalCall();
    return true;
}

void CSDKWrapper::CompleteRequest() {
    int expected = kClaimed;
    if (m_channel.compare_exchange_strong(expected, kDone)) {
        // Unsignalled, the waiter ends at its time limit and fails.
        (void)plat::SignalEvent(m_doneEvent.get());
    } else if (expected == kAbandoned) {
        // The waiter gave up: no signal, so that the next request cannot take
        // this completion for its own.
        m_channel.store(kFree);
    }
}

void CSDKWrapper::SetHandlerHookForTesting(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    HandlerHook() = std::move(hook);
}

void CSDKWrapper::AssertOnSdkThread() const {
    assert(plat::CurrentThreadId() == m_threadId && "an SDK-thread handler runs on another thread");
}

bool CSDKWrapper::RunHandler(uint32_t code) {
    AssertOnSdkThread();
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = HandlerHook();
    }
    if (hook) hook(code);
    switch (code) {
    case SDK_OP_INIT: return OnInit();
    case SDK_OP_COPY_FROM_PHONE: return OnCopyFromPhone();
    case SDK_OP_DELETE_FILE: return OnDeletePhoneFile();
    case SDK_OP_LIST_FOLDER: return OnListFolder();
    case SDK_OP_ENUM_DEVICES: return OnEnumDevices();
    case SDK_OP_OPEN_DEVICE: return OnOpenDevice(m_argument1);
    case SDK_OP_COPY_TO_PHONE: return OnCopyToPhone();
    case SDK_OP_GET_CAPABILITY: return OnGetCapability();
    default: return false;
    }
}

uint32_t CSDKWrapper::ThreadMain(void* argument) {
    auto* self = static_cast<CSDKWrapper*>(argument);
    plat::Message message{};
    // Only makes the thread's queue: no message can be there yet.
    (void)plat::PeekThreadMessage(&message);
    self->m_state.exchange(0);
    // Unsignalled, Start ends at its time limit and fails.
    (void)plat::SignalEvent(self->m_startedEvent.get());

    uint32_t code = 0;
    try {
        for (;;) {
            const int got = plat::RetrieveMessage(&message);
            if (got == 0) break;
            if (got < 0) {
                DebugOutput(u"DuzazIduduzi:Error in GetMessage()");
                self->m_state.exchange(-1);
                return 1;
            }
            if (message.window) {
                plat::TranslateAndDispatch(&message);
                continue;
            }
            if (message.message != WM_SDK_REQUEST) continue;

            code = static_cast<uint32_t>(message.lParam);
            self->m_state.exchange(static_cast<int32_t>(code));
            // Built only for a listener: two lines per request are a share of a small copy.
            const bool traced = plat::DebugOutputWanted();
            if (traced) DebugOutput(u"DuzazIduduzi:SDKThread:Processing message " + Decimal(code) + u".\n");
            if (code == SDK_OP_SHUTDOWN) {
                self->OnShutdown();
                break;
            }
            self->m_result = self->RunHandler(code);
            if (traced)
                DebugOutput(u"DuzazIduduzi:SDKThread:Done Processing message " + Decimal(code) + u", result = " +
                            Decimal(self->m_result ? 1 : 0) + u" [" + plat::Hex(self->m_lastError.load()) + u"].\n");
            self->m_state.exchange(0);
            self->CompleteRequest();
        }
    } catch (...) {
        // The waiter is not signalled and runs into its limit; the service
        // takes no further request.
        DebugOutput(u"DuzazIduduzi:SDKThread:Unhandled exception in SDK thread in func " + Decimal(code));
    }
    DebugOutput(u"DuzazIduduzi:SDKThread:Wrapping up SDK Thread");
    self->m_state.exchange(-1);
    return 0;
}

bool CSDKWrapper::OnInit() {
    AssertOnSdkThread();
    if (m_libraryReady) return true;
    if (conn::Initialize(10, 0, 0) != 0) {
        m_libraryReady = false;
        return false;
    }
    if (m_deviceManager == 0) {
        if (conn::OpenDeviceManager(&m_deviceManager) != 0) {
            m_deviceManager = 0;
            m_libraryReady = false;
            return false;
        }
        if (conn::DeviceNotification(m_deviceManager, conn::kNotifyRegister, &CSDKWrapper::DeviceNotificationRoutine) !=
            0)
            DebugOutput(u"Registeration for device events failed...\n");  // spelt as it always read
    }
    m_libraryReady = true;
    return true;
}

void CSDKWrapper::CloseFileSystem() {
    AssertOnSdkThread();
    if (m_fileSystem == 0) return;
    conn::FileNotification(m_fileSystem, conn::kNotifyRemove, &CSDKWrapper::FileNotificationRoutine);
    conn::CloseFileSystem(m_fileSystem);
    m_fileSystem = 0;
}

void CSDKWrapper::OnShutdown() {
    AssertOnSdkThread();
    CloseFileSystem();
    {
        plat::CriticalSectionLock lock(m_lock);
        m_listeners.clear();
        m_listenerCount.store(0);
    }
    if (m_deviceManager != 0)
        conn::DeviceNotification(m_deviceManager, conn::kNotifyRemove, &CSDKWrapper::DeviceNotificationRoutine);
    conn::Terminate(0);
    m_libraryReady = false;
}

bool CSDKWrapper::AddListener(ISourceNotify* listener) {
    if (!listener) return true;
    plat::CriticalSectionLock lock(m_lock);
    m_listeners.push_back(Ref<ISourceNotify>::Share(listener));
    m_listenerCount.store(m_listeners.size());
    return true;
}

bool CSDKWrapper::RemoveListener(ISourceNotify* listener) {
    plat::CriticalSectionLock lock(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->Get() == listener) {
            const Ref<ISourceNotify> removed = std::move(*it);  // released once the list is updated
            m_listeners.erase(it);
            m_listenerCount.store(m_listeners.size());
            return true;
        }
    }
    return false;
}
