// Test hooks of the import's copies (TestHooks.cpp says what each does).
#pragma once

#include <cstdint>

namespace fxhost::importing {

void TestPause();
bool TestHoldsAt(uint64_t copyIndex);
void TestHold(uint64_t copyIndex);
bool TestCountOnly();

}  // namespace fxhost::importing
