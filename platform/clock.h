// Clocks: a millisecond tick and the 100-ns file time (since 1601-01-01 UTC) in which every
// stored time is kept, with conversions to calendar fields.
#pragma once

#include <cstdint>

namespace platform {

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
inline constexpr uint64_t kFileTimePerSecond = 10000000ULL;

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like a multimedia time.
uint32_t tickMs();
// Milliseconds of CLOCK_MONOTONIC, not wrapping.
uint64_t monotonicMs();
// The current system time, UTC, in 100-ns units since 1601.
uint64_t fileTimeNow();

// Calendar fields (the shape of a Windows SYSTEMTIME): month 1-12, dayOfWeek 0 = Sunday.
struct CalendarTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// UTC calendar fields of a file time; false when the time is out of range (at or above
// 0x8000000000000000, as Windows refuses).
bool fileTimeToCalendar(uint64_t fileTime, CalendarTime &out);
// Local calendar fields in the system's time zone; false when out of range.
bool fileTimeToLocalCalendar(uint64_t fileTime, CalendarTime &out);
// Calendar fields (taken as UTC) to a file time; false for fields out of range.
bool calendarToFileTime(const CalendarTime &in, uint64_t &fileTime);

// The current local time as calendar fields.
CalendarTime localNow();

// The system's current offset from UTC in minutes (east positive), e.g. 60 in CET winter.
int32_t localUtcOffsetMinutes();

} // namespace platform
