// EnumSources and the source enumerator: a snapshot of the phones.
#include <cstring>
#include <thread>
#include <vector>

#include "device/SDKWrapper.h"
#include "platform/Text.h"
#include "tests/support/HandlerGate.h"
#include "tests/support/TestSupport.h"

// Exercises the source manager's enumerator through the plug-in entry point, with simulated phones
// in place of real ones. The fixture creates a plug-in, asks it for the source manager and
// initializes that before each test body. Tests then attach phones, take an enumerator and read
// raw record bytes from it, checking that its contents stay fixed from creation on. The last two
// tests put the shared service into a busy or unloaded state and expect creation to fail with the
// out pointer untouched.
extern "C" bool FXCDECL FxPluginMain(IFxPlugin** out);

namespace {

using fxtest::Fx;

class EnumSourceTest : public fxtest::SimulatorTest {
protected:
    void SetUp() override {
        fxtest::SimulatorTest::SetUp();
        ASSERT_TRUE(FxPluginMain(&plugin));
        void* out = nullptr;
        ASSERT_TRUE(plugin->QueryInterface(FX_IF_SOURCE_MANAGER, &out));
        manager = static_cast<ISourceManager*>(out);
        ASSERT_EQ(manager->Initialize(), FX_OK);
    }
    // Gives back both references the fixture holds, one from FxPluginMain and one added by
    // QueryInterface. Unload runs while the objects are still referenced.
    void TearDown() override {
        fxtest::Gate().Release();
        plugin->Unload();
        manager->Release();
        plugin->Release();
        fxtest::SimulatorTest::TearDown();
    }
    // Waits for the simulator to go idle, so an arrival has been handled before the test
    // continues. Without the wait, counts and the order of phones would depend on timing.
    static void Attach(const std::u16string& id) {
        ConnSim_Attach(Fx(id), Fx(u"Phone"), 16, 1);
        EXPECT_TRUE(ConnSim_WaitIdle(fxtest::kSettleLimitMs));
    }
    IFxPlugin* plugin = nullptr;
    ISourceManager* manager = nullptr;
};

std::u16string IdOf(const std::vector<uint8_t>& buffer) {
    DeviceRecord r;
    // Copies just the listed part of the record, since Next fills no more than that. The buffer
    // must hold at least this many bytes.
    std::memcpy(&r, buffer.data(), FX_DEVICE_RECORD_LISTED_SIZE);
    return plat::FromFx(r.identifier, 260);
}

TEST_F(EnumSourceTest, EmptySnapshot) {
    IEnumSource* e = nullptr;
    ASSERT_EQ(manager->EnumSources(&e), FX_OK);
    // The odd start value shows that GetCount really wrote the zero.
    int32_t count = -5;
    EXPECT_EQ(e->GetCount(&count), FX_OK);
    EXPECT_EQ(count, 0);
    std::vector<uint8_t> buffer(3644, 0xAB);
    EXPECT_EQ(e->Next(buffer.data()), FX_E_FAIL);
    EXPECT_EQ(buffer, std::vector<uint8_t>(3644, 0xAB));
    EXPECT_EQ(e->Release(), 0);
}

TEST_F(EnumSourceTest, SnapshotResetAndEnd) {
    Attach(u"usb\\one");
    Attach(u"usb\\two");
    IEnumSource* e = nullptr;
    ASSERT_EQ(manager->EnumSources(&e), FX_OK);
    Attach(u"usb\\late");  // not in this snapshot

    int32_t count = 0;
    EXPECT_EQ(e->GetCount(&count), FX_OK);
    EXPECT_EQ(count, 2);

    // The caller's buffer is overwritten whole, its own tag and size too, and
    // nothing past the listed record's 3640 bytes.
    std::vector<uint8_t> buffer(3644, 0xAB);
    ASSERT_EQ(e->Next(buffer.data()), FX_OK);
    EXPECT_EQ(IdOf(buffer), u"usb\\one");
    uint32_t tag = 0, size = 0;
    std::memcpy(&tag, buffer.data(), 4);
    std::memcpy(&size, buffer.data() + 4, 4);
    EXPECT_EQ(tag, 2u);
    EXPECT_EQ(size, 3640u);
    for (size_t i = 3640; i < 3644; ++i) EXPECT_EQ(buffer[i], 0xAB);
    ASSERT_EQ(e->Next(buffer.data()), FX_OK);
    EXPECT_EQ(IdOf(buffer), u"usb\\two");
    EXPECT_EQ(e->Next(buffer.data()), FX_E_FAIL);

    // Reset rewinds the same snapshot and does not take a new one: the count stays 2 although a
    // third phone is attached by now.
    EXPECT_EQ(e->Reset(), FX_OK);
    EXPECT_EQ(e->GetCount(&count), FX_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(e->Next(buffer.data()), FX_OK);
    EXPECT_EQ(IdOf(buffer), u"usb\\one");

    void* out = reinterpret_cast<void*>(0x1);
    // A refused query leaves the out pointer as it was, unlike the plug-in object, which sets it
    // to null.
    for (int32_t n : {0, 1, 2, 3, 99}) EXPECT_FALSE(e->QueryInterface(n, &out));
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(e->AddRef(), 2);
    EXPECT_EQ(e->Release(), 1);
    EXPECT_EQ(e->Release(), 0);
}

TEST_F(EnumSourceTest, RefusedWhileTheServiceIsBusy) {
    fxtest::Gate().Hold(SDK_OP_ENUM_DEVICES);
    std::thread busy([] {
        std::vector<DeviceRecord> devices;
        (void)CSDKWrapper::Instance()->GetDevices(devices);  // only keeps the service busy
    });
    while (CSDKWrapper::Instance()->StateForTesting() != SDK_OP_ENUM_DEVICES) std::this_thread::yield();
    IEnumSource* e = reinterpret_cast<IEnumSource*>(0x1);
    EXPECT_EQ(manager->EnumSources(&e), FX_E_FAIL);
    EXPECT_EQ(e, reinterpret_cast<IEnumSource*>(0x1));
    // The gate must open before the join, because the worker cannot finish GetDevices while the
    // operation is held.
    fxtest::Gate().Open();
    busy.join();
}

TEST_F(EnumSourceTest, FailsWithoutARunningThread) {
    // TearDown unloads once more after this, so a repeated Unload has to be harmless here.
    plugin->Unload();  // a new service is made on demand, but not started
    IEnumSource* e = nullptr;
    EXPECT_EQ(manager->EnumSources(&e), FX_E_FAIL);
    EXPECT_EQ(e, nullptr);
}

}  // namespace
