// Test hooks of the import's copies (TestHooks.cpp says what each does).
#pragma once

#include <cstdint>

namespace fxhost::importing {

void TestPause();
bool TestHoldsAt(uint64_t copyIndex);
void TestHold(uint64_t copyIndex);
bool TestCountOnly();
// The backups' copies: whether this one is to hold halfway, the hold, and
// whether the backups' disk has room for `bytes` more.
bool TestBackupHolds();
void TestBackupHold();
bool TestBackupRoom(uint64_t bytes);

}  // namespace fxhost::importing
