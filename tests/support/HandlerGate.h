// Holds the SDK thread before the handler of one request code until the test
// opens the gate, so that a request lasts exactly as long as a test needs and
// no case depends on how fast the machine runs its threads.
//
// Threading: the test thread calls Hold, Open, Release and WaitEntered; the
// SDK thread passes through the hook (Pass) and may wait there; a progress
// callback may call Open on the waiting caller's thread. mutex_ guards every
// member.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/SDKWrapper.h"

namespace fxtest {

class HandlerGate {
public:
    // Closes the gate for the next handler of `code` (and later ones, until opened).
    void Hold(uint32_t code) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            code_ = code;
            open_ = false;
            entered_ = false;
        }
        CSDKWrapper::SetHandlerHookForTesting([this](uint32_t c) { Pass(c); });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Opens the gate and takes the hook away; for a fixture's TearDown.
    void Release() {
        Open();
        CSDKWrapper::SetHandlerHookForTesting(nullptr);
    }
    // Returns once the SDK thread waits at the gate.
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return entered_; });
    }

private:
    void Pass(uint32_t c) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (c != code_) return;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    uint32_t code_ = 0;
    bool open_ = true;
    bool entered_ = false;
};

// The one gate of a test program: progress callbacks are plain functions.
inline HandlerGate& Gate() {
    static HandlerGate gate;
    return gate;
}

}  // namespace fxtest
