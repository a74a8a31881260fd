/*
 * Reads the realtime and monotonic clocks and converts between the 100-ns file time since 1601,
 * calendar fields and the local time zone. UTC conversions run a civil-day count anchored at 1970,
 * shifted by the days between the two epochs. Local conversions go through localtime_r in whole
 * seconds and carry the fraction of a second across.
 */
#include "clock.h"

#include <ctime>

namespace platform {

namespace {

constexpr uint64_t kFileTimePerMs = 10000;
constexpr uint64_t kFileTimePerDay = 86400ULL * kFileTimePerSecond;
constexpr uint64_t kFileTimeLimit = 0x8000000000000000ULL; // first refused value
// 369 years with 89 leap days give 369 × 365 + 89 = 134774 days; times 86400 this is 11644473600
// seconds, which is kUnixEpochFileTime divided by 10^7.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kSecondsFrom1601To1970 = kDaysFrom1601To1970 * 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil-date
// algorithms): pure integer arithmetic, valid far beyond the range of a file time.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counting years from March puts the leap day at the end of a year, and eras are 400-year
    // cycles of 146097 days. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 584388 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    // This inverts daysFromCivil: month and day come from the March-based day of the year, and
    // January and February count toward the next year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(unsigned y, unsigned m)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; calendarToFileTime tests the month earlier in the same || chain, so the
    // table is only indexed with a checked month.
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

timespec now(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts;
}

} // namespace

uint64_t monotonicMs()
{
    const timespec ts = now(CLOCK_MONOTONIC);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint32_t tickMs()
{
    // The cast keeps the low 32 bits, so the tick wraps after about 49.7 days.
    return static_cast<uint32_t>(monotonicMs());
}

uint64_t fileTimeNow()
{
    const timespec ts = now(CLOCK_REALTIME);
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
    if (seconds < 0)
        return 0; // a clock set before 1601
    // tv_nsec / 100 turns nanoseconds into 100-ns units; a clock at 1970-01-01 00:00:00 gives
    // exactly kUnixEpochFileTime.
    return static_cast<uint64_t>(seconds) * kFileTimePerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

bool fileTimeToCalendar(uint64_t fileTime, CalendarTime &out)
{
    if (fileTime >= kFileTimeLimit)
        return false;
    const uint64_t days = fileTime / kFileTimePerDay;
    const uint64_t inDay = fileTime % kFileTimePerDay;
    int64_t year;
    unsigned month, day;
    civilFromDays(static_cast<int64_t>(days) - kDaysFrom1601To1970, year, month, day);

    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    // For kUnixEpochFileTime, days is 134774, civilFromDays(0) gives 1970-01-01, and (134774 + 1)
    // % 7 = 4, a Thursday.
    out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    const uint64_t ms = inDay / kFileTimePerMs;
    out.hour = static_cast<uint16_t>(ms / 3600000);
    out.minute = static_cast<uint16_t>(ms / 60000 % 60);
    out.second = static_cast<uint16_t>(ms / 1000 % 60);
    out.milliseconds = static_cast<uint16_t>(ms % 1000);
    return true;
}

bool calendarToFileTime(const CalendarTime &in, uint64_t &fileTime)
{
    // A year after 30828 would pass 2^63; the check after the sum refuses the end of that last
    // year.
    if (in.year < 1601 || in.year > 30828 || in.month < 1 || in.month > 12 || in.day < 1 ||
        in.day > daysInMonth(in.year, in.month) || in.hour > 23 || in.minute > 59 || in.second > 59 ||
        in.milliseconds > 999)
        return false;
    const int64_t days = daysFromCivil(in.year, in.month, in.day) + kDaysFrom1601To1970;
    const uint64_t ms = ((static_cast<uint64_t>(in.hour) * 60 + in.minute) * 60 + in.second) * 1000 + in.milliseconds;
    const uint64_t result = static_cast<uint64_t>(days) * kFileTimePerDay + ms * kFileTimePerMs;
    if (result >= kFileTimeLimit)
        return false; // past 30828-09-14 02:48:05.477
    fileTime = result;
    return true;
}

bool fileTimeToLocalCalendar(uint64_t fileTime, CalendarTime &out)
{
    if (fileTime >= kFileTimeLimit)
        return false;
    // The zone rules apply to whole seconds; the part below a second is carried over as is.
    const time_t unixSeconds =
        static_cast<time_t>(static_cast<int64_t>(fileTime / kFileTimePerSecond) - kSecondsFrom1601To1970);
    const uint64_t belowSecond = fileTime % kFileTimePerSecond;
    tm local{};
    if (!localtime_r(&unixSeconds, &local))
        return false;
    const int year = local.tm_year + 1900;
    if (year < 0 || year > 0xFFFF)
        return false;
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(local.tm_mon + 1);
    out.day = static_cast<uint16_t>(local.tm_mday);
    out.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out.hour = static_cast<uint16_t>(local.tm_hour);
    out.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second (tm_sec 60) in "right/" zones is shown as the last second of the minute.
    out.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out.milliseconds = static_cast<uint16_t>(belowSecond / kFileTimePerMs);
    return true;
}

CalendarTime localNow()
{
    CalendarTime result;
    // A failed conversion writes nothing, so result keeps all its fields at zero.
    fileTimeToLocalCalendar(fileTimeNow(), result);
    return result;
}

int32_t localUtcOffsetMinutes()
{
    const time_t current = time(nullptr);
    tm local{};
    // tm_gmtoff counts seconds east of UTC; a failed localtime_r gives an offset of 0.
    if (!localtime_r(&current, &local))
        return 0;
    return static_cast<int32_t>(local.tm_gmtoff / 60);
}

} // namespace platform
