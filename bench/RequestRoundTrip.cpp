// One request's round trip through the SDK thread (post, handler, completion)
// against a bare two-thread ping-pong on a mutex and a condition variable.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/RatioReporter.h"
#include "device/SDKWrapper.h"

namespace {

void BM_RequestRoundTrip(benchmark::State& state) {
    CSDKWrapper* service = CSDKWrapper::Instance();
    if (!service || !service->Start()) {
        state.SkipWithError("the SDK thread did not start");
        return;
    }
    // The library is ready, so the initialisation request returns at once:
    // what is measured is the channel itself.
    for (auto _ : state)
        if (!service->SendRequest(SDK_OP_INIT, SDK_LIMIT_DEFAULT_MS, nullptr)) state.SkipWithError("request failed");
    (void)CSDKWrapper::Shutdown();  // always completes
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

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
    for (auto _ : state) {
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
BENCHMARK(BM_MutexPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RatioReporter& reporter = RunBenchmarks(argc, argv);
    reporter.PrintRatio("request round trip vs ping-pong", "BM_RequestRoundTrip", "BM_MutexPingPong", 2.0);
    return 0;
}
