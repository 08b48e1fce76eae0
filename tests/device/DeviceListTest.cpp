// The connected phones as DeviceRecords, opening a phone, and device events.
#include <cstring>
#include <thread>
#include <vector>

#include "device/SDKWrapper.h"
#include "platform/Text.h"
#include "host/PluginConstants.h"
#include "tests/support/TestSupport.h"

namespace {

using fxtest::DebugCapture;
using fxtest::Fx;
using fxtest::TraceOf;

// Checks how the service turns the simulator's phones and device events into DeviceRecords, and
// when opening a phone reaches the library at all. Tests attach phones or fire events through the
// simulator's control calls, drive the CSDKWrapper instance, then compare the records, the debug
// text and the traced library calls, which are looked up by ordinal. The fixture clears the trace
// after starting the service, so counts cover only the test's own calls, and it shuts the service
// down before the base fixture goes. EventListener gathers event records under a lock, as they can
// come from another thread.
class DeviceListTest : public fxtest::SimulatorTest {
protected:
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        service = CSDKWrapper::Instance();
        ASSERT_TRUE(service->Start());
        ConnSim_ClearTrace();
    }
    void TearDown() override {
        EXPECT_TRUE(CSDKWrapper::Shutdown());
        fxtest::SimulatorTest::TearDown();
    }
    // Waits until the simulator is idle, so the arrival event has been delivered before the test
    // goes on. With listed false the phone is attached but stays out of the enumeration.
    static void Attach(const std::u16string& id, const std::u16string& name, uint32_t kind = 16, bool listed = true) {
        ConnSim_Attach(Fx(id), Fx(name), kind, listed ? 1 : 0);
        EXPECT_TRUE(ConnSim_WaitIdle(fxtest::kSettleLimitMs));
    }
    // Expects the enumeration itself to succeed, so an empty result means no phones. Tests of a
    // failing enumeration call GetDevices directly.
    std::vector<DeviceRecord> Devices() {
        std::vector<DeviceRecord> devices;
        EXPECT_TRUE(service->GetDevices(devices));
        return devices;
    }
    CSDKWrapper* service = nullptr;
};

std::u16string Text(const FxChar* field, size_t units) { return plat::FromFx(field, units); }

// Every unit after the terminator up to the field's end is zero.
bool ZeroFilledAfterText(const FxChar* field, size_t units) {
    const auto* p = reinterpret_cast<const char16_t*>(field);
    // A field filled to its last unit has nothing after its text: i then reaches units and the
    // answer is true.
    size_t i = 0;
    while (i < units && p[i] != 0) ++i;
    // Starts on the terminator itself. For "ab" in a field of 5 units, i is 2 and units 2 to 4
    // must be zero.
    for (; i < units; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Stores a copy of each record, because tests read them after the callback has returned. The
// reference counts are fixed numbers and Release deletes nothing: the listener lives on the test's
// stack, so it must be removed from the service before it goes out of scope.
struct EventListener final : ISourceNotify {
    std::mutex mutex;
    std::vector<DeviceRecord> records;
    bool FXAPI QueryInterface(int32_t, void**) override { return false; }
    int32_t FXAPI AddRef() override { return 2; }
    int32_t FXAPI Release() override { return 1; }
    FxResult FXAPI OnSourceEvent(int32_t zero, DeviceRecord* record) override {
        EXPECT_EQ(zero, 0);
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(*record);
        return FX_OK;
    }
    // Takes the records and empties the list under one lock, so each call returns only what came
    // since the last one.
    std::vector<DeviceRecord> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(records, {});
    }
};

// With no phone the service logs a line and skips the entries call (203), yet GetDevices still
// succeeds.
TEST_F(DeviceListTest, NoPhone) {
    DebugCapture debug;
    EXPECT_TRUE(Devices().empty());
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:No Devices found."));
    EXPECT_TRUE(TraceOf(203).empty());
}

TEST_F(DeviceListTest, PhonesInLibraryOrderWithoutUnlistedOnes) {
    // Attached with b before a, so a list sorted by identifier would fail the test.
    Attach(u"usb\\phone-b", u"Bee");
    Attach(u"usb\\hidden", u"Hidden", 16, false);
    Attach(u"usb\\phone-a", u"");
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(Text(devices[0].identifier, 260), u"usb\\phone-b");
    EXPECT_EQ(Text(devices[0].name, 260), u"Bee");
    EXPECT_EQ(Text(devices[1].identifier, 260), u"usb\\phone-a");
    // This phone was attached with an empty name, so the record shows the fallback name.
    EXPECT_EQ(Text(devices[1].name, 260), u"Vevaz Ovevud Ederi");

    // One enumeration: its own handle, count, entries, entries back, close.
    std::vector<uint32_t> enumeration;
    for (uint32_t o : fxtest::TraceOrdinals())
        if (o >= 200 && o <= 205) enumeration.push_back(o);
    EXPECT_EQ(enumeration, (std::vector<uint32_t>{200, 202, 203, 205, 201}));
    EXPECT_EQ(ConnSim_OutstandingCount(), 0u);
}

TEST_F(DeviceListTest, ListedRecordBytes) {
    Attach(u"usb\\0001", u"My Phone");
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    const DeviceRecord& r = devices[0];
    EXPECT_EQ(r.tag, 2u);
    // A listed record has tag 2 and size 3640; one sent with an event has tag 0 and size 3644.
    EXPECT_EQ(r.size, 3640u);
    EXPECT_EQ(Text(r.identifier, 260), u"usb\\0001");
    EXPECT_EQ(Text(r.name, 260), u"My Phone");
    EXPECT_EQ(Text(r.description, 1024), u"Vevaz Ovevud Ederi.");
    EXPECT_EQ(Text(r.manufacturer, 260), u"Zuvud");
    // Comparing the texts stops at the terminator, so leftover units behind it would go unseen
    // without these checks.
    EXPECT_TRUE(ZeroFilledAfterText(r.identifier, 260));
    EXPECT_TRUE(ZeroFilledAfterText(r.name, 260));
    EXPECT_TRUE(ZeroFilledAfterText(r.description, 1024));
    EXPECT_TRUE(ZeroFilledAfterText(r.manufacturer, 260));
    EXPECT_EQ(r.sourceKind, 2u);
    EXPECT_EQ(r.flags, 7u);
    EXPECT_EQ(std::memcmp(&r.pluginId, &PLUGIN_ID, 16), 0);
}

TEST_F(DeviceListTest, LongIdentifierIsCutTo259) {
    // 4 units of prefix and 296 of x make 300. The field holds 260, so 259 units stay and index
    // 259 is the terminator.
    const std::u16string id = u"usb\\" + std::u16string(296, u'x');
    ASSERT_EQ(id.size(), 300u);
    Attach(id, u"Long");
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Text(devices[0].identifier, 260), id.substr(0, 259));
    EXPECT_EQ(devices[0].identifier[259], 0);
}

TEST_F(DeviceListTest, EnumerationFailsOnlyWithoutManager) {
    ConnSim_FailCall(200, 1, 0x80000001u);
    std::vector<DeviceRecord> devices(1);
    EXPECT_FALSE(service->GetDevices(devices));
    EXPECT_EQ(devices.size(), 1u);  // the caller's list is left alone

    Attach(u"usb\\1", u"One");
    // A failed entries call, unlike a failed manager call, still counts as success and gives an
    // empty list.
    ConnSim_FailCall(203, 1, 0x80000001u);
    EXPECT_TRUE(service->GetDevices(devices));
    EXPECT_TRUE(devices.empty());
    // The manager handle is closed even though the entries call failed. The earlier failure got no
    // handle, so there is one close in all.
    ASSERT_EQ(TraceOf(201).size(), 1u);
}

TEST_F(DeviceListTest, OpenTwiceWithCaseChangedTouchesTheLibraryOnce) {
    DebugCapture debug;
    Attach(u"USB\\Phone-1", u"One");
    EXPECT_TRUE(service->OpenDevice(u"USB\\Phone-1"));
    EXPECT_TRUE(service->OpenDevice(u"usb\\phone-1"));
    // Both opens succeed, but the second is answered from memory, since identifiers are compared
    // without regard to case.
    EXPECT_EQ(TraceOf(300).size(), 1u);
    ASSERT_EQ(TraceOf(302).size(), 1u);
    EXPECT_EQ(TraceOf(302)[0].args[1], "0");
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi: Device IDs same, no need for re-init..."));
}

TEST_F(DeviceListTest, LongIdentifiersSharingAPrefixAreDifferentPhones) {
    const std::u16string prefix = u"usb\\bus-0001-port-0002-hub-0003-interface-0004-serial-";
    // The identifiers differ only after unit 50, so comparing just the first 50 would take them
    // for one phone and skip the second open.
    ASSERT_GT(prefix.size(), 50u);
    Attach(prefix + u"AAAA", u"A");
    Attach(prefix + u"BBBB", u"B");
    EXPECT_TRUE(service->OpenDevice(prefix + u"AAAA"));
    EXPECT_TRUE(service->OpenDevice(prefix + u"BBBB"));
    const auto opens = TraceOf(300);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].args[0], fxtest::Utf8(prefix + u"BBBB"));
    EXPECT_EQ(CSDKWrapper::LastDeviceId(), prefix + u"BBBB");
}

TEST_F(DeviceListTest, DropIsNoticedOnlyWithAListener) {
    struct Case {
        bool listener;
        std::u16string phone;
        size_t opensAfterDrop;
    };
    // Each round has its own phone: the first round leaves drop-1 open, and opening the same one
    // again would be answered from memory.
    for (const Case& c : {Case{true, u"usb\\drop-1", 1}, Case{false, u"usb\\drop-2", 0}}) {
        EventListener listener;
        if (c.listener) {
            EXPECT_TRUE(service->AddListener(&listener));
        }
        Attach(c.phone, u"Drop");
        ASSERT_TRUE(service->OpenDevice(c.phone));
        ConnSim_ClearTrace();
        // Discards the arrival event from Attach, so the last Take shows only what the drop
        // caused.
        listener.Take();
        DebugCapture debug;
        ConnSim_FireDeviceNotification(2, Fx(c.phone));
        EXPECT_EQ(debug.Contains(u"DuzazIduduzi:Device dropped...\n"), c.listener);
        // Without a listener the service still believes the phone is open, so the next OpenDevice
        // makes no library call.
        EXPECT_EQ(service->DeviceOpenForTesting(), !c.listener);
        EXPECT_TRUE(service->OpenDevice(c.phone));
        EXPECT_EQ(TraceOf(300).size(), c.opensAfterDrop) << "listener " << c.listener;
        // With the drop noticed, the old handle went first.
        EXPECT_EQ(TraceOf(301).size(), c.listener ? 1u : 0u);
        EXPECT_TRUE(listener.Take().empty());  // a drop is not passed on
        if (c.listener) {
            EXPECT_TRUE(service->RemoveListener(&listener));
        }
    }
}

TEST_F(DeviceListTest, FailedOpenAfterAnotherPhoneLeavesNoneOpen) {
    Attach(u"usb\\good", u"Good");
    ASSERT_TRUE(service->OpenDevice(u"usb\\good"));
    EXPECT_FALSE(service->OpenDevice(u"usb\\absent"));
    EXPECT_EQ(service->FileSystemForTesting(), 0u);
    EXPECT_FALSE(service->DeviceOpenForTesting());
    // The good phone's handle is closed although the open that replaced it failed.
    EXPECT_EQ(TraceOf(301).size(), 1u);
    EXPECT_FALSE(service->OpenDevice(u"usb\\absent"));  // tried again, not answered from memory
    // One open for the good phone and two for the absent one.
    EXPECT_EQ(TraceOf(300).size(), 3u);
}

TEST_F(DeviceListTest, EventRecordAndConnectionTypes) {
    EventListener listener;
    EXPECT_TRUE(service->AddListener(&listener));
    struct Case {
        uint32_t libraryKind;
        uint32_t connectionType;
    };
    for (const Case c : {Case{2, 4}, Case{4, 8}, Case{8, 2}, Case{16, 1}, Case{32, 0}, Case{0, 0}}) {
        // The value packs the event kind in the low bits, a detail from bit 16 and the connection
        // kind from bit 24. Library kind 2 gives 0x02010001.
        ConnSim_FireDeviceNotification(1 | (1u << 16) | (c.libraryKind << 24), Fx(u"usb\\event"));
        const auto records = listener.Take();
        ASSERT_EQ(records.size(), 1u) << "kind " << c.libraryKind;
        const DeviceRecord& r = records[0];
        EXPECT_EQ(r.connectionType, c.connectionType) << "kind " << c.libraryKind;
        EXPECT_EQ(r.tag, 0u);
        EXPECT_EQ(r.size, 3644u);
        EXPECT_EQ(Text(r.identifier, 260), u"usb\\event");
        // The name stays empty here, while the description and manufacturer carry the same texts
        // as a listed record.
        EXPECT_EQ(r.name[0], 0);
        EXPECT_TRUE(ZeroFilledAfterText(r.name, 260));
        EXPECT_EQ(Text(r.description, 1024), u"Vevaz Ovevud Ederi.");
        EXPECT_EQ(Text(r.manufacturer, 260), u"Zuvud");
        EXPECT_EQ(r.sourceKind, 2u);
        EXPECT_EQ(r.flags, 7u);
        EXPECT_EQ(std::memcmp(&r.pluginId, &PLUGIN_ID, 16), 0);
    }
    EXPECT_TRUE(service->RemoveListener(&listener));
}

TEST_F(DeviceListTest, EventsReachEachRegistrationOnce) {
    EventListener twice, once;
    EXPECT_TRUE(service->AddListener(&twice));
    // Adding a listener again makes a second registration: it gets two records for each event and
    // needs two removals.
    EXPECT_TRUE(service->AddListener(&twice));
    EXPECT_TRUE(service->AddListener(&once));
    struct Case {
        uint32_t kind, detail;
        bool delivered;
    };
    // Only kinds 1 and 4 with detail 1 are passed on; the same kinds with detail 2 are not.
    for (const Case c : {Case{1, 1, true}, Case{4, 1, true}, Case{1, 2, false}, Case{4, 2, false}, Case{3, 1, false}}) {
        ConnSim_FireDeviceNotification(c.kind | (c.detail << 16) | (16u << 24), Fx(u"usb\\x"));
        EXPECT_EQ(twice.Take().size(), c.delivered ? 2u : 0u) << "kind " << c.kind << " detail " << c.detail;
        EXPECT_EQ(once.Take().size(), c.delivered ? 1u : 0u) << "kind " << c.kind << " detail " << c.detail;
    }
    EXPECT_TRUE(service->RemoveListener(&twice));
    EXPECT_TRUE(service->RemoveListener(&twice));
    EXPECT_TRUE(service->RemoveListener(&once));
}

TEST_F(DeviceListTest, ArrivingPhoneReachesTheListenerFromTheLibrarysThread) {
    EventListener listener;
    EXPECT_TRUE(service->AddListener(&listener));
    Attach(u"usb\\arrives", u"New", 8);
    // No polling is needed, as Attach has already waited for the library's thread to deliver the
    // event.
    const auto records = listener.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Text(records[0].identifier, 260), u"usb\\arrives");
    EXPECT_EQ(records[0].connectionType, 2u);
    EXPECT_TRUE(service->RemoveListener(&listener));
}

}  // namespace
