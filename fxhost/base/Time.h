// Times and the calendar, in one place: the FILETIME epoch and seconds since
// 1970 as a date.
#pragma once

#include <cstdint>
#include <ctime>

namespace fxhost {

// FILETIME counts 100 ns ticks since 1601-01-01; this many lie before 1970.
constexpr int64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kFileTimeEpochTicks = 11644473600LL * kFileTimeTicksPerSecond;

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};
// Seconds since 1970-01-01 as a date and time (proleptic Gregorian), for any
// count of seconds.
CivilTime CivilFromSeconds(int64_t seconds);

// The wall clock's local time of `t`, on either platform.
std::tm LocalTime(std::time_t t);

}  // namespace fxhost
