// One request's round trip through the SDK thread (post, handler, completion)
// against a bare two-thread ping-pong on a mutex and a condition variable, on
// the wall clock and in CPU time of the whole process (both threads): a waiter
// that spins may win on the wall clock only by burning a core.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "device/SDKWrapper.h"

namespace {

// The request a walk or an import makes thousands of times: here a delete
// that the library refuses at once, since no phone is open, so that what is
// measured is the channel itself (claim, post, handler, completion).
void OneRequest(CSDKWrapper& service) { (void)service.DeletePhoneFile(u"C:\\Bench\\none.jpg"); }

void BM_RequestRoundTrip(benchmark::State& state) {
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) {
        state.SkipWithError("the SDK thread did not start");
        return;
    }
    for (auto _ : state) OneRequest(*service);
    (void)CSDKWrapper::Shutdown();  // always completes
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->MeasureProcessCPUTime();

// The same after the channel was idle a while: both threads sleep, so each
// round trip pays its wake-ups, as the ping-pong does.
constexpr auto kIdle = std::chrono::microseconds(200);

void BM_RequestRoundTripAfterIdle(benchmark::State& state) {
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) {
        state.SkipWithError("the SDK thread did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(kIdle);
        state.ResumeTiming();
        OneRequest(*service);
    }
    (void)CSDKWrapper::Shutdown();  // always completes
}
BENCHMARK(BM_RequestRoundTripAfterIdle)->UseRealTime()->MeasureProcessCPUTime();

void BM_MutexPingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int turn = 0;  // 0: caller's, 1: worker's, 2: stop
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return turn != 0; });
            if (turn == 2) return;
            turn = 0;
            cv.notify_all();
        }
    });
    const bool idle = state.range(0) != 0;
    for (auto _ : state) {
        if (idle) {
            state.PauseTiming();
            std::this_thread::sleep_for(kIdle);
            state.ResumeTiming();
        }
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        turn = 2;
    }
    cv.notify_all();
    worker.join();
}
BENCHMARK(BM_MutexPingPong)->Arg(0)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MutexPingPong)->Name("BM_MutexPingPongAfterIdle")->Arg(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in turn, so that a busy moment of the machine falls on both.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=7"),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    RatioReporter& reporter = RunBenchmarks(static_cast<int>(args.size()), args.data());
    using Clock = RatioReporter::Clock;
    reporter.PrintRatio("request round trip vs ping-pong", "BM_RequestRoundTrip", "BM_MutexPingPong", 1.5, Clock::Wall);
    reporter.PrintRatio("request round trip vs ping-pong", "BM_RequestRoundTrip", "BM_MutexPingPong", 1.2, Clock::Cpu);
    reporter.PrintRatio("after an idle moment, request round trip vs ping-pong", "BM_RequestRoundTripAfterIdle",
                        "BM_MutexPingPongAfterIdle", 1.5, Clock::Wall);
    reporter.PrintRatio("after an idle moment, request round trip vs ping-pong", "BM_RequestRoundTripAfterIdle",
                        "BM_MutexPingPongAfterIdle", 1.2, Clock::Cpu);
    return 0;
}
