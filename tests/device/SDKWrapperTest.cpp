// The SDK thread and its request channel: start, requests, time limits,
// progress and cancel, listeners, shutdown.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/SDKWrapper.h"
#include "platform/Sync.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using fxtest::DebugCapture;
using fxtest::TraceOf;

class SDKWrapperTest : public fxtest::SimulatorTest {
protected:
    void TearDown() override {
        CSDKWrapper::SetHandlerHookForTesting(nullptr);
        EXPECT_TRUE(CSDKWrapper::Shutdown());
        plat::SetTickOffsetForTesting(0);
        fxtest::SimulatorTest::TearDown();
    }
    CSDKWrapper& Started() {
        CSDKWrapper* s = CSDKWrapper::Instance();
        EXPECT_NE(s, nullptr);
        EXPECT_TRUE(s->Start());
        return *s;
    }
    static void WaitIdle(CSDKWrapper& s) {
        for (int i = 0; i < 500 && s.StateForTesting() != 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(s.StateForTesting(), 0);
    }
};

// A host listener that counts its references and events.
struct CountingListener final : ISourceNotify {
    std::atomic<int32_t> refs{1};
    std::atomic<int> events{0};
    bool FXAPI QueryInterface(int32_t, void**) override { return false; }
    int32_t FXAPI AddRef() override { return ++refs; }
    int32_t FXAPI Release() override { return --refs; }
    FxResult FXAPI OnSourceEvent(int32_t, DeviceRecord*) override {
        ++events;
        return FX_OK;
    }
};

// Progress callbacks are plain functions: they record into these.
std::mutex g_progressMutex;
std::vector<ProgressInfo> g_progress;
std::atomic<int> g_refuseCalls{0};  // answer false this many times, then true

bool FXAPI RecordProgress(ProgressInfo* info) {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress.push_back(*info);
    if (g_refuseCalls > 0) {
        --g_refuseCalls;
        return false;
    }
    return true;
}

std::vector<ProgressInfo> TakeProgress() {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    return std::exchange(g_progress, {});
}

TEST_F(SDKWrapperTest, StartTwiceInitialisesOnce) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    EXPECT_TRUE(s.Start());
    EXPECT_EQ(TraceOf(10).size(), 1u);
    EXPECT_EQ(TraceOf(200).size(), 1u);
    ASSERT_EQ(TraceOf(208).size(), 1u);
    EXPECT_EQ(TraceOf(208)[0].args[1], "0");
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Processing message 1.\n"));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Done Processing message 1, result = 1 [0].\n"));
}

TEST_F(SDKWrapperTest, FailedInitLeavesThreadRunningAndIsRetriedByOpen) {
    ConnSim_FailCall(10, 1, 0x80000001u);
    CSDKWrapper* s = CSDKWrapper::Instance();
    EXPECT_FALSE(s->Start());
    EXPECT_EQ(s->StateForTesting(), 0);
    EXPECT_TRUE(s->Start());  // at once: no second initialisation
    EXPECT_EQ(TraceOf(10).size(), 1u);
    EXPECT_FALSE(s->LibraryReadyForTesting());

    std::vector<DeviceRecord> devices;
    EXPECT_FALSE(s->GetDevices(devices));
    EXPECT_TRUE(TraceOf(200).empty());

    EXPECT_FALSE(s->OpenDevice(u"no-such-phone"));  // tries the initialisation again
    EXPECT_EQ(TraceOf(10).size(), 2u);
    EXPECT_TRUE(s->LibraryReadyForTesting());
}

TEST_F(SDKWrapperTest, FailedDeviceEventRegistrationOnlyWritesALine) {
    DebugCapture debug;
    ConnSim_FailCall(208, 1, 0x80000001u);
    EXPECT_TRUE(Started().LibraryReadyForTesting());
    EXPECT_TRUE(debug.Contains(u"Registeration for device events failed...\n"));
}

TEST_F(SDKWrapperTest, RequestsBeforeStartAreRefusedWithoutPosting) {
    CSDKWrapper* s = CSDKWrapper::Instance();
    EXPECT_TRUE(s->IsBusy());
    std::vector<DeviceRecord> devices;
    std::vector<FileSystemEntry> entries;
    std::u16string text;
    EXPECT_FALSE(s->GetDevices(devices));
    EXPECT_FALSE(s->OpenDevice(u"x"));
    EXPECT_FALSE(s->ListFolder(u"", entries));
    EXPECT_FALSE(s->CopyFromPhone(u"C:\\a.jpg", u"/tmp", nullptr));
    EXPECT_FALSE(s->DeletePhoneFile(u"C:\\a.jpg"));
    EXPECT_FALSE(s->CopyToPhone(u"/tmp/a.jpg", u"C:\\Data", nullptr));
    EXPECT_FALSE(s->GetCapability(text));
    EXPECT_EQ(ConnSim_TraceCount(), 0u);
}

TEST_F(SDKWrapperTest, FastRequestWithCallbackMakesOneFinalCall) {
    CSDKWrapper& s = Started();
    TakeProgress();
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 5000, &RecordProgress));
    auto calls = TakeProgress();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].percent, 100);
    EXPECT_EQ(calls[0].flag, 1);
}

TEST_F(SDKWrapperTest, CancelStaysSetForTheRequestAndClearsForTheNext) {
    CSDKWrapper& s = Started();
    ConnSim_DelayCall(200, 1, 450);
    TakeProgress();
    g_refuseCalls = 1;
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 5000, &RecordProgress));
    auto calls = TakeProgress();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].flag, 0);  // before the refusal
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].flag, 1) << "call " << i;
    EXPECT_EQ(calls.back().percent, 100);
    EXPECT_EQ(calls.back().flag, 1);  // the last answer was true

    ConnSim_DelayCall(200, 1, 250);
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 5000, &RecordProgress));
    calls = TakeProgress();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].flag, 0);
}

TEST_F(SDKWrapperTest, FinalCallFlagIsZeroWhenTheLastAnswerWasNo) {
    CSDKWrapper& s = Started();
    ConnSim_DelayCall(200, 1, 250);
    TakeProgress();
    g_refuseCalls = 100;
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 5000, &RecordProgress));
    g_refuseCalls = 0;
    auto calls = TakeProgress();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().percent, 100);
    EXPECT_EQ(calls.back().flag, 0);
}

TEST_F(SDKWrapperTest, TimeOutThenBusyThenLateCompletionDoesNotConfuseTheNextRequest) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    ConnSim_DelayCall(200, 1, 400);
    EXPECT_FALSE(s.SendRequest(SDK_OP_ENUM_DEVICES, 50, nullptr));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));

    std::vector<DeviceRecord> devices;
    EXPECT_FALSE(s.GetDevices(devices));  // still busy with the abandoned request
    WaitIdle(s);

    // Had the late completion been left signalled, this wait would end at once,
    // long before the delayed handler finished.
    ConnSim_DelayCall(200, 1, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 5000, nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(s.StateForTesting(), 0);
}

TEST_F(SDKWrapperTest, TimeOutWithCallbackAndZeroLimitGivesUpAtOnce) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    ConnSim_DelayCall(200, 1, 200);
    TakeProgress();
    EXPECT_FALSE(s.SendRequest(SDK_OP_ENUM_DEVICES, 0, &RecordProgress));
    EXPECT_TRUE(TakeProgress().empty());
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));
    WaitIdle(s);
}

TEST_F(SDKWrapperTest, TickCounterWrapDoesNotEndTheWaitEarly) {
    CSDKWrapper& s = Started();
    plat::SetTickOffsetForTesting(0u - plat::TickCount() - 100u);  // wraps 100 ms from now
    ConnSim_DelayCall(200, 1, 400);
    TakeProgress();
    EXPECT_TRUE(s.SendRequest(SDK_OP_ENUM_DEVICES, 3000, &RecordProgress));
    EXPECT_GE(TakeProgress().size(), 3u);
}

TEST_F(SDKWrapperTest, ConcurrentCallersNeverShareTheChannel) {
    CSDKWrapper& s = Started();
    ConnSim_Attach(fxtest::Fx(u"phone-1"), fxtest::Fx(u"One"), 16, 1);
    std::atomic<int> succeeded{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                std::vector<DeviceRecord> devices;
                if (s.GetDevices(devices)) {
                    ++succeeded;
                    EXPECT_EQ(devices.size(), 1u);
                } else {
                    ++refused;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(succeeded.load(), 0);
    EXPECT_EQ(succeeded + refused, 240);
}

TEST_F(SDKWrapperTest, InstanceIsOneServiceForRacingThreads) {
    std::vector<CSDKWrapper*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = CSDKWrapper::Instance(); });
    for (auto& t : threads) t.join();
    for (CSDKWrapper* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(SDKWrapperTest, ListenersHoldOneReferencePerRegistration) {
    CSDKWrapper* s = CSDKWrapper::Instance();
    CountingListener a, b;
    EXPECT_TRUE(s->AddListener(&a));
    EXPECT_TRUE(s->AddListener(&a));
    EXPECT_TRUE(s->AddListener(&b));
    EXPECT_EQ(a.refs, 3);
    EXPECT_TRUE(s->RemoveListener(&a));
    EXPECT_EQ(a.refs, 2);
    CountingListener never;
    EXPECT_FALSE(s->RemoveListener(&never));
    EXPECT_EQ(never.refs, 1);

    EXPECT_TRUE(s->Start());
    EXPECT_TRUE(CSDKWrapper::Shutdown());
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
}

TEST_F(SDKWrapperTest, ServiceThatNeverStartedStillReleasesItsListeners) {
    DebugCapture debug;
    CountingListener a;
    EXPECT_TRUE(CSDKWrapper::Instance()->AddListener(&a));
    EXPECT_TRUE(CSDKWrapper::Shutdown());
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(CSDKWrapper::Current(), nullptr);
    EXPECT_TRUE(debug.Contains(u"Deleteing the SDK Wrapper object.\n"));
    EXPECT_EQ(ConnSim_TraceCount(), 0u);
    EXPECT_TRUE(CSDKWrapper::Shutdown());  // nothing left to do
}

TEST_F(SDKWrapperTest, ShutdownRunsTheShutdownRequestInOrder) {
    DebugCapture debug;
    Started();
    EXPECT_TRUE(CSDKWrapper::Shutdown());
    const auto ordinals = fxtest::TraceOrdinals();
    ASSERT_GE(ordinals.size(), 2u);
    EXPECT_EQ(ordinals[ordinals.size() - 2], 208u);
    EXPECT_EQ(ordinals.back(), 11u);
    EXPECT_EQ(TraceOf(208).back().args[1], "1");
    EXPECT_EQ(ConnSim_DeviceRoutineCount(), 0u);
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Processing message 11.\n"));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Wrapping up SDK Thread"));
    EXPECT_FALSE(debug.Contains(u"DuzazIduduzi:SDKThread:Done Processing message 11, result = 0 [0].\n"));

    // A new service can start again.
    EXPECT_TRUE(CSDKWrapper::Instance()->Start());
}

TEST_F(SDKWrapperTest, ShutdownDuringARequestWaitsForIt) {
    CSDKWrapper& s = Started();
    ConnSim_DelayCall(200, 1, 300);
    std::atomic<bool> result{false};
    std::thread caller([&] {
        std::vector<DeviceRecord> devices;
        result = s.GetDevices(devices);
    });
    while (s.StateForTesting() != SDK_OP_ENUM_DEVICES) std::this_thread::yield();
    EXPECT_TRUE(CSDKWrapper::Shutdown());
    caller.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(fxtest::TraceOrdinals().back(), 11u);
}

TEST_F(SDKWrapperTest, HandlerExceptionEndsTheThread) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    CSDKWrapper::SetHandlerHookForTesting([](uint32_t code) {
        if (code == SDK_OP_ENUM_DEVICES) throw std::runtime_error("handler failed");
    });
    EXPECT_FALSE(s.SendRequest(SDK_OP_ENUM_DEVICES, 200, nullptr));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Unhandled exception in SDK thread in func 5"));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));
    for (int i = 0; i < 200 && s.StateForTesting() != -1; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(s.StateForTesting(), -1);
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Wrapping up SDK Thread"));
    EXPECT_FALSE(s.Start());
    std::vector<DeviceRecord> devices;
    EXPECT_FALSE(s.GetDevices(devices));
}

}  // namespace
