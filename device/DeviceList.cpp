// The list of connected phones, opening one phone's file system, and the
// device notification that tells the host's listeners of arriving phones.
#include <cstring>

#include "device/RequestClaim.h"
#include "device/SDKWrapper.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "host/PluginConstants.h"

namespace {

// Module-wide: survives the service. The whole identifier is kept, so that two
// phones whose long identifiers share a prefix are never taken for one another.
std::mutex& LastIdMutex() {
    static std::mutex m;
    return m;
}
std::u16string& LastId() {
    static std::u16string id;
    return id;
}

constexpr char16_t kDefaultName[] = u"Vevaz Ovevud Ederi";
constexpr char16_t kDescription[] = u"Vevaz Ovevud Ederi.";
constexpr char16_t kManufacturer[] = u"Zuvud";

// The library and the record number the connection kinds differently, so each value is mapped by
// itself. A combination such as 6 gives 0.
uint32_t ConnectionTypeOf(uint32_t libraryKind) {
    switch (libraryKind) {
    case 2: return 4;
    case 4: return 8;
    case 8: return 2;
    case 16: return 1;
    default: return 0;
    }
}

// The fields both forms share; identifier cut to 259 characters.
void FillCommon(DeviceRecord& record, const FxChar* identifier) {
    // The callers fill only their own fields: a listing sets no connectionType and an event no
    // name, so both must start as zero.
    std::memset(&record, 0, sizeof(record));
    plat::CopyToFixed(record.identifier, 260, plat::FromFx(identifier));
    plat::CopyToFixed(record.description, 1024, kDescription);
    plat::CopyToFixed(record.manufacturer, 260, kManufacturer);
    record.sourceKind = FX_DEVICE_SOURCE_KIND;
    record.flags = FX_DEVICE_RECORD_FLAGS;
    record.pluginId = PLUGIN_ID;
}

}  // namespace

// Gives a copy made under the lock, since the SDK thread may replace the text. The id is stored
// before the opening is tried, so it may name a phone that failed to open.
std::u16string CSDKWrapper::LastDeviceId() {
    std::lock_guard<std::mutex> lock(LastIdMutex());
    return LastId();
}

bool CSDKWrapper::GetDevices(std::vector<DeviceRecord>& devices) {
    RequestClaim claim(*this);
    if (!claim) return false;
    // SendRequest tells whether the request completed in time, m_result what the handler answered;
    // both must hold. The claim lasts past the copy below, so no other request can refill
    // m_devices meanwhile.
    if (!SendRequest(SDK_OP_ENUM_DEVICES, SDK_LIMIT_DEFAULT_MS, nullptr) || !m_result) return false;
    if (&devices != &m_devices) devices = m_devices;
    return true;
}

bool CSDKWrapper::OpenDevice(const std::u16string& deviceId) {
    RequestClaim claim(*this);
    if (!claim) return false;
    m_argument1 = deviceId;
    return SendRequest(SDK_OP_OPEN_DEVICE, SDK_LIMIT_DEFAULT_MS, nullptr) && m_result;
}

// Works through a manager handle of its own, closed before returning; m_deviceManager stays with
// the notifications. A failed count or listing still answers true with an empty list.
bool CSDKWrapper::OnEnumDevices() {
    AssertOnSdkThread();
    if (!m_libraryReady) return false;
    uint32_t manager = 0;
    if (conn::OpenDeviceManager(&manager) != 0) return false;
    m_devices.clear();

    uint32_t count = 0;
    if (conn::CountDevices(manager, &count) == 0) {
        if (count == 0) {
            plat::DebugOutput(u"DuzazIduduzi:No Devices found.");
        } else {
            std::vector<ConnDeviceEntry> entries(count);
            uint32_t filled = count;
            if (conn::ListDevices(manager, &filled, entries.data()) == 0) {
                // Never trust the library to stay inside the array it was given.
                const uint32_t n = filled < count ? filled : count;
                for (uint32_t i = 0; i < n; ++i) {
                    const ConnDeviceEntry& entry = entries[i];
                    if (entry.listed == 0) continue;
                    DeviceRecord record;
                    FillCommon(record, entry.identifier);
                    record.tag = FX_DEVICE_RECORD_LISTED_TAG;
                    record.size = FX_DEVICE_RECORD_LISTED_SIZE;
                    const std::u16string name = plat::FromFx(entry.name);
                    plat::CopyToFixed(record.name, 260, name.empty() ? std::u16string_view(kDefaultName) : name);
                    m_devices.push_back(record);
                }
                // Covers the n entries, the skipped ones included, and comes after their texts
                // have been copied into the records.
                conn::ReleaseDeviceList(n, entries.data());
            }
        }
    }
    conn::CloseDeviceManager(manager);
    return true;
}

bool CSDKWrapper::OnOpenDevice(const std::u16string& deviceId) {
    AssertOnSdkThread();
    {
        std::lock_guard<std::mutex> lock(LastIdMutex());
        // The id alone is not enough: a dropped phone clears m_deviceOpen but leaves the id, so
        // the same phone is opened afresh when it returns.
        if (m_deviceOpen.load() && plat::AsciiEqualNoCase(deviceId, LastId())) {
            plat::DebugOutput(u"DuzazIduduzi: Device IDs same, no need for re-init...");
            return true;
        }
        LastId() = deviceId;
    }
    if (!m_libraryReady && !OnInit()) return false;
    // The handle can outlive the flag, because a drop clears only m_deviceOpen. The old file
    // system is closed here before its handle is overwritten.
    if (m_fileSystem != 0) {
        CloseFileSystem();
        m_deviceOpen.store(false);
    }
    uint32_t one = 1;
    uint32_t zero = 0;
    uint32_t handle = 0;
    if (conn::OpenFileSystem(plat::AsFx(deviceId.c_str()), &one, &handle, &zero) != 0) return false;
    m_fileSystem = handle;
    // CloseFileSystem removes this registration again. Progress values and the answer that cancels
    // a copy pass through it.
    conn::FileNotification(m_fileSystem, conn::kNotifyRegister, &CSDKWrapper::FileNotificationRoutine);
    m_deviceOpen.store(true);
    return true;
}

// The library calls a plain function, so the service is looked up here. Current never creates one,
// and without a service the event is answered with 0.
uint32_t CONNAPI CSDKWrapper::DeviceNotificationRoutine(uint32_t status, const FxChar* identifier) {
    try {
        if (CSDKWrapper* service = Current()) return service->OnDeviceNotification(status, identifier);
    } catch (...) {
        // Nothing may unwind into the library.
    }
    return 0;
}

uint32_t CSDKWrapper::OnDeviceNotification(uint32_t status, const FxChar* identifier) {
    if (m_listenerCount.load() == 0) return 0;
    // The status packs three values: the kind in the low 16 bits, a byte that must be 1 for an
    // arrival, and the connection in the top byte. 0x04010001 is kind 1 with library connection 4,
    // which the record carries as 8.
    const uint32_t kind = status & 0xFFFF;
    if (kind == 1 || kind == 4) {
        if (((status >> 16) & 0xFF) != 1) return 0;
        DeviceRecord record;
        FillCommon(record, identifier);
        record.tag = FX_DEVICE_RECORD_EVENT_TAG;
        record.size = FX_DEVICE_RECORD_EVENT_SIZE;
        record.connectionType = ConnectionTypeOf(status >> 24);
        // Held through all callbacks, so another thread's AddListener or RemoveListener waits
        // until they are done. The record is a local: its pointer is good only during the call.
        plat::CriticalSectionLock lock(m_lock);
        // By index: a listener may add or remove listeners from its callback.
        for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->OnSourceEvent(0, &record);
    } else if (kind == 2) {
        plat::DebugOutput(u"DuzazIduduzi:Device dropped...\n");
        // Only the flag changes here. The handle belongs to the SDK thread, which closes it at the
        // next opening or at shutdown.
        m_deviceOpen.store(false);
    }
    return 0;
}
