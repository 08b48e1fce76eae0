#include "fxhost/import/TestHooks.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "fxhost/base/Paths.h"
#include "fxhost/base/Platform.h"

namespace fxhost::importing {

namespace fs = std::filesystem;

// Test hooks, so that a test can pull the phone out or press Ctrl-C in the
// middle of an import: FXHOST_TEST_DELAY_MS pauses before each copy;
// FXHOST_TEST_HOLD names a file, and while it exists every copy after the
// first waits for the test to remove it (Ctrl-C ends the wait too).
void TestPause() {
    static const int ms = [] {
        const char* v = std::getenv("FXHOST_TEST_DELAY_MS");
        return v ? std::atoi(v) : 0;
    }();
    static const char* const hold = std::getenv("FXHOST_TEST_HOLD");
    static int copies = 0;
    if (hold && *hold && copies++ > 0) {
        const fs::path file = PathFromUtf8(hold);
        std::error_code ec;
        while (!Interrupted() && fs::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Test hook: the import stops before its N-th copy (from 0) and waits there
// until it is killed or interrupted, so that a test can kill it at a point
// the import cannot have passed.
bool TestHoldsAt(uint64_t copyIndex) {
    static const long long at = [] {
        const char* v = std::getenv("FXHOST_TEST_HOLD_AT");
        return v ? std::atoll(v) : -1LL;
    }();
    return at >= 0 && copyIndex == static_cast<uint64_t>(at);
}
// Benchmark hook: FXHOST_TEST_COUNT_ONLY makes the import end after its
// count, so that the count can be timed on its own.
bool TestCountOnly() {
    static const bool only = std::getenv("FXHOST_TEST_COUNT_ONLY") != nullptr;
    return only;
}

void TestHold(uint64_t copyIndex) {
    if (!TestHoldsAt(copyIndex)) return;
    while (!Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Test hooks of the backups' copies: FXHOST_TEST_BACKUP_HOLD_AT=N has the
// N-th backup copy (from 0) stop after its first block and wait there until
// it is killed or interrupted; FXHOST_TEST_BACKUP_ROOM=BYTES is all the room
// the backups have, so that one fills up as a full disk does.
bool TestBackupHolds() {
    static const long long at = [] {
        const char* v = std::getenv("FXHOST_TEST_BACKUP_HOLD_AT");
        return v ? std::atoll(v) : -1LL;
    }();
    static long long copies = 0;
    return at >= 0 && copies++ == at;
}

void TestBackupHold() {
    while (!Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool TestBackupRoom(uint64_t bytes) {
    static const char* const v = std::getenv("FXHOST_TEST_BACKUP_ROOM");
    static uint64_t room = v ? std::strtoull(v, nullptr, 10) : UINT64_MAX;
    if (bytes > room) return false;
    room -= bytes;
    return true;
}

}  // namespace fxhost::importing
