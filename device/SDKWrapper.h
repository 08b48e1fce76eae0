// CSDKWrapper: the process-wide device access service. It owns the
// connectivity library's handles and the SDK thread, the one thread that calls
// the library.
//
// Threading:
// - Host threads call the request routines (GetDevices, OpenDevice, the file
//   operations, Start). Each claims the request channel, stores its arguments,
//   posts the request code to the SDK thread and waits for completion. The
//   channel admits one request at a time; a second caller is refused as busy.
// - Every SendRequest caller holds a RequestClaim (device/RequestClaim.h) for
//   the request, as the request routines do; without one it is refused.
// - The SDK thread runs ThreadMain and the On* handlers; only it writes
//   m_state and the request outputs (m_result, m_devices, m_entries,
//   m_resultText, m_lastError) while a request is in progress.
// - The library enters OnDeviceNotification and OnFileNotification on its own
//   threads. m_listeners is guarded by m_lock; m_progress and m_cancel are
//   atomic words shared with the waiting caller.
// Debug and sanitizer builds check the SDK-thread rule: a handler entered on
// any other thread ends the process at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "connapi/ConnApi.h"
#include "device/FileSystemEntry.h"
#include "host/FxHost.h"
#include "host/Ref.h"
#include "platform/MessageQueue.h"
#include "platform/Sync.h"

// Request codes, carried in the message's second parameter.
enum SdkOp : uint32_t {
    SDK_OP_INIT = 1,
    SDK_OP_COPY_FROM_PHONE = 2,
    SDK_OP_DELETE_FILE = 3,
    SDK_OP_LIST_FOLDER = 4,
    SDK_OP_ENUM_DEVICES = 5,
    SDK_OP_OPEN_DEVICE = 6,
    SDK_OP_COPY_TO_PHONE = 7,
    SDK_OP_GET_CAPABILITY = 8,
    SDK_OP_SHUTDOWN = 11,
};

constexpr uint32_t WM_SDK_REQUEST = 6124;

constexpr uint32_t SDK_LIMIT_DEFAULT_MS = 60000;
constexpr uint32_t SDK_LIMIT_LIST_MS = 600000;
constexpr uint32_t SDK_LIMIT_COPY_MS = 3600000;

class CSDKWrapper {
public:
    // The singleton, created on first use; null when it cannot be created.
    static CSDKWrapper* Instance();
    // The singleton if one exists; never creates it.
    static CSDKWrapper* Current();
    // Sends the shutdown request, waits for the thread to end and destroys
    // the service. True also when there was no service.
    [[nodiscard]] static bool Shutdown();

    // Holds the request channel for one request: every caller of SendRequest
    // but the shutdown holds one for the request's duration.
    class RequestClaim;

    [[nodiscard]] bool Start();
    [[nodiscard]] bool SendRequest(uint32_t code, uint32_t limitMs, ProgressCallback callback);
    [[nodiscard]] bool IsBusy() const;
    uint32_t GetLibraryError() const { return m_lastError.load(); }
    void SetCopyFlags(uint32_t flags) { m_copyFlags = flags; }

    [[nodiscard]] bool AddListener(ISourceNotify* listener);
    [[nodiscard]] bool RemoveListener(ISourceNotify* listener);

    // Device list and opening a phone.
    [[nodiscard]] bool GetDevices(std::vector<DeviceRecord>& devices);
    [[nodiscard]] bool OpenDevice(const std::u16string& deviceId);

    // File-system operations on the open phone.
    [[nodiscard]] bool ListFolder(const std::u16string& folder, std::vector<FileSystemEntry>& entries);
    [[nodiscard]] bool CopyFromPhone(const std::u16string& phonePath, const std::u16string& pcPath,
                                     ProgressCallback callback);
    [[nodiscard]] bool DeletePhoneFile(const std::u16string& phonePath);
    [[nodiscard]] bool CopyToPhone(const std::u16string& pcPath, const std::u16string& phoneFolder,
                                   ProgressCallback callback);
    [[nodiscard]] bool GetCapability(std::u16string& text);

    // Reduces every run of backslashes to one.
    static void CollapseBackslashes(std::u16string& text);

    // The identifier named by the last open request; kept for the life of
    // the module, across shutdowns.
    static std::u16string LastDeviceId();

    // Library routines; the library calls them on its own account.
    static uint32_t CONNAPI DeviceNotificationRoutine(uint32_t status, const FxChar* identifier);
    static uint32_t CONNAPI FileNotificationRoutine(uint32_t event, uint32_t value, uint32_t, uint32_t);

    // Runs on the SDK thread before each handler; a test makes it throw.
    static void SetHandlerHookForTesting(std::function<void(uint32_t code)> hook);

    int32_t StateForTesting() const { return m_state.load(); }
    [[nodiscard]] bool LibraryReadyForTesting() const { return m_libraryReady; }
    uint32_t FileSystemForTesting() const { return m_fileSystem; }
    [[nodiscard]] bool DeviceOpenForTesting() const { return m_deviceOpen.load(); }
    int32_t ProgressForTesting() const { return m_progress.load(); }
    // Runs a request's handler on the calling thread, which only the SDK
    // thread may do: a test shows that debug builds refuse it.
    bool RunHandlerOffThreadForTesting(uint32_t code) { return RunHandler(code); }

    CSDKWrapper(const CSDKWrapper&) = delete;
    CSDKWrapper& operator=(const CSDKWrapper&) = delete;

private:
    CSDKWrapper();
    ~CSDKWrapper();

    enum Channel : int { kFree = 0, kClaimed = 1, kDone = 2, kAbandoned = 3 };

    static uint32_t ThreadMain(void* self);
    [[nodiscard]] bool RunHandler(uint32_t code);
    // Debug and sanitizer builds: aborts unless called on the SDK thread.
    void AssertOnSdkThread() const;
    void CompleteRequest();

    [[nodiscard]] bool OnInit();
    void OnShutdown();
    [[nodiscard]] bool OnEnumDevices();
    [[nodiscard]] bool OnOpenDevice(const std::u16string& deviceId);
    uint32_t OnDeviceNotification(uint32_t status, const FxChar* identifier);
    [[nodiscard]] bool OnListFolder();
    [[nodiscard]] bool OnCopyFromPhone();
    [[nodiscard]] bool OnDeletePhoneFile();
    [[nodiscard]] bool OnCopyToPhone();
    [[nodiscard]] bool OnGetCapability();
    uint32_t OnFileNotification(uint32_t event, uint32_t value);
    void CloseFileSystem();

    uint32_t m_fileSystem = 0;
    uint32_t m_deviceManager = 0;
    std::vector<Ref<ISourceNotify>> m_listeners;
    std::atomic<size_t> m_listenerCount{0};
    std::atomic<int32_t> m_progress{0};
    std::atomic<int32_t> m_cancel{0};
    uint32_t m_copyFlags = 0;
    std::atomic<bool> m_deviceOpen{false};
    bool m_result = false;
    std::u16string m_argument1;
    std::u16string m_argument2;
    std::u16string m_resultText;
    std::vector<DeviceRecord> m_devices;
    std::vector<FileSystemEntry> m_entries;
    std::atomic<int32_t> m_state{-1};
    plat::UniqueHandle m_thread;
    uint32_t m_threadId = 0;
    // The SDK thread's queue, found once it has one.
    plat::ThreadQueue m_queue;
    plat::UniqueHandle m_doneEvent;
    plat::UniqueHandle m_startedEvent;
    plat::CriticalSection m_lock;
    std::atomic<uint32_t> m_lastError{0};
    bool m_libraryReady = false;

    std::atomic<int> m_channel{kFree};
    std::atomic<RequestClaim*> m_activeClaim{nullptr};
    std::atomic<uint32_t> m_claimOwner{0};
    // Request routines between their claim and their return.
    std::atomic<int> m_callers{0};
    std::mutex m_startMutex;
};
