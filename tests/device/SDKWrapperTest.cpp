// The SDK thread and its request channel: start, requests, time limits,
// progress and cancel, listeners, shutdown.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "device/RequestClaim.h"
#include "device/SDKWrapper.h"
#include "platform/Sync.h"
#include "tests/support/HandlerGate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using fxtest::DebugCapture;
using fxtest::TraceOf;

fxtest::HandlerGate& g_gate = fxtest::Gate();

class SDKWrapperTest : public fxtest::SimulatorTest {
protected:
    void TearDown() override {
        g_gate.Release();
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
    // The generous bound only keeps a broken build from hanging.
    static void WaitIdle(CSDKWrapper& s) {
        for (int i = 0; i < 60000 && s.StateForTesting() != 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(s.StateForTesting(), 0);
    }
    static void WaitThreadEnded(CSDKWrapper& s) {
        for (int i = 0; i < 60000 && s.StateForTesting() != -1; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(s.StateForTesting(), -1);
    }
    // A request as a host's request routine makes it: under a claim.
    static bool Send(CSDKWrapper& s, uint32_t code, uint32_t limitMs, ProgressCallback callback) {
        CSDKWrapper::RequestClaim claim(s);
        return claim && s.SendRequest(code, limitMs, callback);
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
std::atomic<int> g_refuseCalls{0};         // answer false this many times, then true
std::atomic<int> g_openGateAfter{0};       // open g_gate at this many calls (0: never)
std::atomic<bool> g_gateNeedsWrap{false};  // ... and not before a call saw the tick counter wrapped
std::atomic<bool> g_sawTickWrap{false};

bool FXAPI RecordProgress(ProgressInfo* info) {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress.push_back(*info);
    if (plat::TickCount() < 0x80000000u) g_sawTickWrap = true;
    if (g_openGateAfter > 0 && static_cast<int>(g_progress.size()) >= g_openGateAfter &&
        (!g_gateNeedsWrap || g_sawTickWrap))
        g_gate.Open();
    if (g_refuseCalls > 0) {
        --g_refuseCalls;
        return false;
    }
    return true;
}

std::vector<ProgressInfo> TakeProgress() {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_openGateAfter = 0;
    g_gateNeedsWrap = false;
    g_sawTickWrap = false;
    return std::exchange(g_progress, {});
}

// Holds the next device listing at the gate until the progress callback has
// been called `calls` times.
void HoldListingFor(int calls) {
    TakeProgress();
    g_openGateAfter = calls;
    g_gate.Hold(SDK_OP_ENUM_DEVICES);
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
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, &RecordProgress));
    // A loaded machine may poll before the listing is done; the final call
    // comes once, last.
    auto calls = TakeProgress();
    ASSERT_FALSE(calls.empty());
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_NE(calls[i].percent, 100) << "call " << i;
    EXPECT_EQ(calls.back().percent, 100);
    EXPECT_EQ(calls.back().flag, 1);
}

TEST_F(SDKWrapperTest, CancelStaysSetForTheRequestAndClearsForTheNext) {
    CSDKWrapper& s = Started();
    HoldListingFor(3);
    g_refuseCalls = 1;
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, &RecordProgress));
    auto calls = TakeProgress();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].flag, 0);  // before the refusal
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].flag, 1) << "call " << i;
    EXPECT_EQ(calls.back().percent, 100);
    EXPECT_EQ(calls.back().flag, 1);  // the last answer was true

    HoldListingFor(2);
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, &RecordProgress));
    calls = TakeProgress();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].flag, 0);
}

TEST_F(SDKWrapperTest, FinalCallFlagIsZeroWhenTheLastAnswerWasNo) {
    CSDKWrapper& s = Started();
    HoldListingFor(2);
    g_refuseCalls = 1000000;
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, &RecordProgress));
    g_refuseCalls = 0;
    auto calls = TakeProgress();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back().percent, 100);
    EXPECT_EQ(calls.back().flag, 0);
}

TEST_F(SDKWrapperTest, TimeOutThenBusyThenLateCompletionDoesNotConfuseTheNextRequest) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    g_gate.Hold(SDK_OP_ENUM_DEVICES);
    EXPECT_FALSE(Send(s, SDK_OP_ENUM_DEVICES, 50, nullptr));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));

    std::vector<DeviceRecord> devices;
    EXPECT_FALSE(s.GetDevices(devices));  // still busy with the abandoned request
    g_gate.Open();
    WaitIdle(s);

    // The next request's handler is held until its caller waits. Had the late
    // completion been left signalled, that wait would end at once with the
    // request still running, and fail.
    g_gate.Hold(SDK_OP_ENUM_DEVICES);
    std::thread opener([] {
        g_gate.WaitEntered();
        g_gate.Open();
    });
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, nullptr));
    opener.join();
    EXPECT_EQ(s.StateForTesting(), 0);
}

TEST_F(SDKWrapperTest, TimeOutWithCallbackAndZeroLimitGivesUpAtOnce) {
    DebugCapture debug;
    CSDKWrapper& s = Started();
    g_gate.Hold(SDK_OP_ENUM_DEVICES);
    TakeProgress();
    EXPECT_FALSE(Send(s, SDK_OP_ENUM_DEVICES, 0, &RecordProgress));
    EXPECT_TRUE(TakeProgress().empty());
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));
    g_gate.Open();
    WaitIdle(s);
}

TEST_F(SDKWrapperTest, TickCounterWrapDoesNotEndTheWaitEarly) {
    CSDKWrapper& s = Started();
    // The counter wraps 250 ms from now, within the request: the listing is
    // held until a progress call has seen the wrapped counter and three calls
    // were made. A wait that took the wrap for its end would give up instead.
    HoldListingFor(3);
    g_gateNeedsWrap = true;
    plat::SetTickOffsetForTesting(0u - plat::TickCount() - 250u);
    EXPECT_TRUE(Send(s, SDK_OP_ENUM_DEVICES, 60000, &RecordProgress));
    EXPECT_TRUE(g_sawTickWrap.load());
    EXPECT_GE(TakeProgress().size(), 4u);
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
    std::atomic<bool> result{false}, returned{false};
    std::thread caller([&] {
        std::vector<DeviceRecord> devices;
        result = s.GetDevices(devices);
        returned = true;
    });
    // The request runs for 300 ms; a test thread held off longer than that
    // finds it done and shuts down after it, which must hold as well.
    while (s.StateForTesting() != SDK_OP_ENUM_DEVICES && !returned) std::this_thread::yield();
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
    EXPECT_FALSE(Send(s, SDK_OP_ENUM_DEVICES, 200, nullptr));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:Operation timed out."));
    // The thread's last words come after the waiter gave up; wait for its end.
    WaitThreadEnded(s);
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Unhandled exception in SDK thread in func 5"));
    EXPECT_TRUE(debug.Contains(u"DuzazIduduzi:SDKThread:Wrapping up SDK Thread"));
    EXPECT_FALSE(s.Start());
    std::vector<DeviceRecord> devices;
    EXPECT_FALSE(s.GetDevices(devices));
}

TEST_F(SDKWrapperTest, RequestWithoutAClaimIsRefusedWithoutPosting) {
    CSDKWrapper& s = Started();
    ConnSim_ClearTrace();
    EXPECT_FALSE(s.SendRequest(SDK_OP_ENUM_DEVICES, 60000, nullptr));
    EXPECT_EQ(ConnSim_TraceCount(), 0u);
    // The channel is as free as before.
    std::vector<DeviceRecord> devices;
    EXPECT_TRUE(s.GetDevices(devices));
}

TEST_F(SDKWrapperTest, HandlerOffTheSdkThreadEndsADebugBuild) {
#if defined(NDEBUG)
    GTEST_SKIP() << "the thread rule is checked in debug and sanitizer builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSDKWrapper& s = Started();
    EXPECT_DEATH(s.RunHandlerOffThreadForTesting(SDK_OP_ENUM_DEVICES), "SDK-thread handler runs on another thread");
#endif
}

}  // namespace
