/*
 * Checks conversions between 64-bit file times (100-ns units counted from 1 January 1601) and
 * calendar fields, the millisecond clocks, and local-time conversion under fixed time zones.
 * Calendar cases run through fileTimeToCalendar and calendarToFileTime in both directions, with
 * the show() string as the comparison key so that a mismatch prints every field. The LocalTime
 * fixture sets TZ through a scoped environment override and calls tzset after each change and at
 * tear-down, so each test sees only its own zone. Local results are checked by building a UTC
 * instant from fields and reading back the shifted fields.
 */
#include "platform/clock.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace platform;

namespace {

// One known instant: its file time and the fields it must convert to. dayOfWeek counts Sunday as
// 0, so 1601-01-01, a Monday, is 1 and 1970-01-01, a Thursday, is 4.
struct CalendarCase {
    const char *name;
    uint64_t fileTime;
    CalendarTime fields; // year, month, dayOfWeek, day, hour, minute, second, ms
};

// Puts all eight fields into one string, so a single EXPECT_EQ compares every field and prints
// both sides readably on failure; the day of week goes in parentheses after the date.
std::string show(const CalendarTime &c)
{
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u (%u) %02u:%02u:%02u.%03u", c.year, c.month, c.day, c.dayOfWeek, c.hour,
             c.minute, c.second, c.milliseconds);
    return text;
}

class CalendarConversion : public testing::TestWithParam<CalendarCase> {};

} // namespace

TEST_P(CalendarConversion, FileTimeToFieldsAndBack)
{
    const CalendarCase &c = GetParam();
    CalendarTime fields;
    ASSERT_TRUE(fileTimeToCalendar(c.fileTime, fields));
    EXPECT_EQ(show(fields), show(c.fields));

    // Starts nonzero so that the Origin1601 case, which must yield 0, fails if the conversion
    // reports success without writing its result.
    uint64_t back = 1;
    ASSERT_TRUE(calendarToFileTime(c.fields, back));
    // Fields hold whole milliseconds, so the expected value drops the 100-ns units below a
    // millisecond: for LastRepresentable, 9223372036854775807 becomes 9223372036854770000.
    EXPECT_EQ(back, c.fileTime / 10000 * 10000) << "whole milliseconds come back";
}

// Each case is named by its name field, so a failure names the instant, such as LeapDay2000.
INSTANTIATE_TEST_SUITE_P(KnownTimes, CalendarConversion,
                         testing::Values(
                             // The origin of file times, a Monday.
                             CalendarCase{"Origin1601", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
                             CalendarCase{"UnixEpoch", 116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
                             CalendarCase{"Ordinary", 129332679301230000ULL, {2010, 11, 3, 3, 14, 25, 30, 123}},
                             // The last millisecond of a leap day.
                             CalendarCase{"LeapDay2000", 125963423999990000ULL, {2000, 2, 2, 29, 23, 59, 59, 999}},
                             // 1900 is not a leap year: 28 February is followed by 1 March.
                             CalendarCase{"CenturyNotLeap", 94405392000000000ULL, {1900, 2, 3, 28, 12, 0, 0, 0}},
                             // One second past the end of a 32-bit time_t.
                             CalendarCase{"Past2038", 137919572480000000ULL, {2038, 1, 2, 19, 3, 14, 8, 0}},
                             CalendarCase{"Year9999", 2650467743999990000ULL, {9999, 12, 5, 31, 23, 59, 59, 999}},
                             // The last value below 0x8000000000000000; the 100-ns units below a millisecond drop.
                             CalendarCase{
                                 "LastRepresentable", 0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}}),
                         [](const testing::TestParamInfo<CalendarCase> &info) { return std::string(info.param.name); });

// Both the UTC and the local conversion refuse values with the top bit set, from the smallest such
// value to the largest.
TEST(Calendar, FileTimesFromTheSignBitUpAreRefused)
{
    CalendarTime fields;
    EXPECT_FALSE(fileTimeToCalendar(0x8000000000000000ULL, fields));
    EXPECT_FALSE(fileTimeToCalendar(0xFFFFFFFFFFFFFFFFULL, fields));
    EXPECT_FALSE(fileTimeToLocalCalendar(0x8000000000000000ULL, fields));
}

TEST(Calendar, FieldsOutOfRangeAreRefused)
{
    // dayOfWeek is 0 although 3 November 2010 is a Wednesday, and converting these fields still
    // succeeds, so conversion to a file time ignores that field.
    const CalendarTime valid{2010, 11, 0, 3, 14, 25, 30, 123};
    struct Change {
        const char *what;
        void (*apply)(CalendarTime &);
    };
    const Change changes[] = {
        {"year before 1601", [](CalendarTime &c) { c.year = 1600; }},
        {"month 0", [](CalendarTime &c) { c.month = 0; }},
        {"month 13", [](CalendarTime &c) { c.month = 13; }},
        {"day 0", [](CalendarTime &c) { c.day = 0; }},
        {"31 November", [](CalendarTime &c) { c.day = 31; }},
        {"29 February 1900",
         [](CalendarTime &c) {
             c.year = 1900;
             c.month = 2;
             c.day = 29;
         }},
        {"hour 24", [](CalendarTime &c) { c.hour = 24; }},
        {"minute 60", [](CalendarTime &c) { c.minute = 60; }},
        {"second 60", [](CalendarTime &c) { c.second = 60; }},
        {"1000 ms", [](CalendarTime &c) { c.milliseconds = 1000; }},
        {"past the last file time",
         [](CalendarTime &c) {
             c.year = 30828;
             c.month = 9;
             c.day = 14;
             c.hour = 2;
             c.minute = 48;
             c.second = 5;
             // 478 ms is one past the 477 of LastRepresentable, so this is the first instant
             // beyond the range.
             c.milliseconds = 478;
         }},
        {"year 65535", [](CalendarTime &c) { c.year = 65535; }},
    };
    uint64_t fileTime = 0;
    // Converting the unchanged fields first shows that each refusal below comes from its one
    // change alone.
    ASSERT_TRUE(calendarToFileTime(valid, fileTime));
    for (const Change &change : changes) {
        CalendarTime c = valid;
        change.apply(c);
        // The sentinel shows that a refused conversion leaves the output as it was.
        uint64_t untouched = 12345;
        EXPECT_FALSE(calendarToFileTime(c, untouched)) << change.what;
        EXPECT_EQ(untouched, 12345u) << change.what;
    }
    // The same day in 2024, a year divisible by 4 but not by 100, is accepted, unlike in 1900.
    CalendarTime leap = valid;
    leap.year = 2024;
    leap.month = 2;
    leap.day = 29;
    EXPECT_TRUE(calendarToFileTime(leap, fileTime));
}

TEST(Calendar, EveryDayOverFourCenturiesRoundTrips)
{
    // 1899-12-31 to 2300: covers each leap-year rule; a wandering time of day checks the
    // fields below a day on the way.
    uint64_t fileTime = 94353984000000000ULL;
    // One day in 100-ns units: 86400 s × 10,000,000.
    const uint64_t day = 864000000000ULL;
    CalendarTime previous;
    ASSERT_TRUE(fileTimeToCalendar(fileTime, previous));
    // 146097 days is one full 400-year Gregorian cycle; the extra 366 continue past it.
    for (int i = 1; i < 146097 + 366; ++i) {
        // The start is a midnight and the added time of day, (i × 7919) mod 86400000 ms, is always
        // less than a day, so t falls in the i-th day after the start and its date advances by
        // exactly one each step. For example, i = 1 gives 00:00:07.919. Because t is a whole
        // number of milliseconds, the round trip must be exact.
        const uint64_t t = fileTime + i * day + (i * 7919ULL % 86400000ULL) * 10000;
        CalendarTime fields;
        ASSERT_TRUE(fileTimeToCalendar(t, fields)) << t;
        uint64_t back = 0;
        ASSERT_TRUE(calendarToFileTime(fields, back)) << show(fields);
        ASSERT_EQ(back, t) << show(fields);
        // The day of week is checked against the previous day, wrapping from Saturday (6) to
        // Sunday (0).
        ASSERT_EQ(fields.dayOfWeek, (previous.dayOfWeek + 1) % 7) << show(fields);
        previous = fields;
    }
}

TEST(Clock, TickIsTheMonotonicMillisecondsWrappedAt32Bits)
{
    // tickMs is read between two monotonicMs calls, so its value must lie between their low 32
    // bits.
    const uint64_t before = monotonicMs();
    const uint32_t tick = tickMs();
    const uint64_t after = monotonicMs();
    EXPECT_LE(before, after);
    // Subtracting in uint32_t keeps the check valid even if the 32-bit tick wraps between the
    // reads.
    EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before)), after - before);

    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // monotonicMs must follow CLOCK_MONOTONIC in whole milliseconds: this reading, taken
    // afterwards, is not earlier and is less than a second later.
    const uint64_t direct = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    EXPECT_LE(after, direct);
    EXPECT_LT(direct - after, 1000u);
}

TEST(Clock, FileTimeNowFollowsTheSystemClock)
{
    // The precise wall clock on both sides (time() reads a coarse clock that may lag behind).
    const auto fileTimeOf = [](const timespec &ts) {
        // Converts a CLOCK_REALTIME reading to a file time, truncating the nanoseconds to 100-ns
        // units.
        return kUnixEpochFileTime + static_cast<uint64_t>(ts.tv_sec) * kFileTimePerSecond +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
    };
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const uint64_t now = fileTimeNow();
    clock_gettime(CLOCK_REALTIME, &after);
    // The slack of one unit on each side allows for that truncation.
    EXPECT_GE(now + 1, fileTimeOf(before));
    EXPECT_LE(now, fileTimeOf(after) + 1);
}

namespace {

// Runs with a fixed time zone; the system's is restored afterwards.
class LocalTime : public testing::Test {
protected:
    // Sets TZ for the rest of the test; tzset makes the C library reread it before the next
    // local-time conversion.
    void useZone(const char *zone)
    {
        m_zone.reset(); // restore first, so the next override saves the system's value
        m_zone = std::make_unique<testing_support::ScopedEnv>("TZ", zone);
        tzset();
    }
    void TearDown() override
    {
        // Dropping the override restores the saved TZ, and tzset must follow so that later tests
        // do not keep this zone's rules.
        m_zone.reset();
        tzset();
    }

private:
    std::unique_ptr<testing_support::ScopedEnv> m_zone;
};

// Seconds and dayOfWeek are always 0; the last argument is milliseconds.
CalendarTime utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t ms)
{
    return CalendarTime{year, month, 0, day, hour, minute, 0, ms};
}

// Uses EXPECT rather than ASSERT because the helper returns a value; a failed conversion yields 0.
uint64_t toFileTime(const CalendarTime &c)
{
    uint64_t t = 0;
    EXPECT_TRUE(calendarToFileTime(c, t));
    return t;
}

} // namespace

TEST_F(LocalTime, FollowsTheZoneRulesIncludingSummerTime)
{
    // POSIX rule: one hour east of UTC, with summer time from the last Sunday of March to the last
    // Sunday of October at 03:00.
    useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    CalendarTime local;
    // January has no summer time, so 12:00 UTC is 13:00. The added 9999 units are just under a
    // millisecond and are truncated, so .250 stays .250.
    ASSERT_TRUE(fileTimeToLocalCalendar(toFileTime(utc(2010, 1, 15, 12, 0, 250)) + 9999, local));
    EXPECT_EQ(show(local), "2010-01-15 (5) 13:00:00.250");
    // In July summer time applies, so 12:00 UTC becomes 14:00.
    ASSERT_TRUE(fileTimeToLocalCalendar(toFileTime(utc(2010, 7, 15, 12, 0, 0)), local));
    EXPECT_EQ(show(local), "2010-07-15 (4) 14:00:00.000");
    // New Year's Eve in UTC is already New Year's Day here.
    ASSERT_TRUE(fileTimeToLocalCalendar(toFileTime(utc(2010, 12, 31, 23, 30, 5)), local));
    EXPECT_EQ(show(local), "2011-01-01 (6) 00:30:00.005");
}

TEST_F(LocalTime, WorksBefore1970AndAfter2038)
{
    useZone("EST5");
    CalendarTime local;
    // 23:59 UTC on the last day before 1970, a negative Unix time, becomes 18:59 on the same day,
    // five hours west with no summer time.
    ASSERT_TRUE(fileTimeToLocalCalendar(toFileTime(utc(1969, 12, 31, 23, 59, 999)), local));
    EXPECT_EQ(show(local), "1969-12-31 (3) 18:59:00.999");
    // 2100 is not a leap year, so five hours before 1 March 03:00 is 28 February 22:00, a Sunday.
    ASSERT_TRUE(fileTimeToLocalCalendar(toFileTime(utc(2100, 3, 1, 3, 0, 0)), local));
    EXPECT_EQ(show(local), "2100-02-28 (0) 22:00:00.000");
}

TEST_F(LocalTime, OffsetFromUtcInMinutesEastPositive)
{
    // POSIX TZ strings count west as positive, while the result counts east as positive:
    // "IST-5:30" gives +330 and "EST5" gives -300.
    useZone("IST-5:30");
    EXPECT_EQ(localUtcOffsetMinutes(), 330);
    useZone("EST5");
    EXPECT_EQ(localUtcOffsetMinutes(), -300);
    useZone("UTC0");
    EXPECT_EQ(localUtcOffsetMinutes(), 0);
}

TEST_F(LocalTime, LocalNowIsTheCurrentTimeInTheZone)
{
    useZone("IST-5:30");
    const uint64_t before = fileTimeNow();
    const CalendarTime now = localNow();
    const uint64_t after = fileTimeNow();
    // 330 minutes in 100-ns units, the amount by which the local fields run ahead of UTC.
    const uint64_t shift = 330ULL * 60 * kFileTimePerSecond;
    const uint64_t asFileTime = toFileTime(now); // the local fields read as if they were UTC
    // The local fields hold whole milliseconds, so the lower bound rounds before+shift down to a
    // millisecond and allows one more.
    EXPECT_GE(asFileTime + 10000, (before + shift) / 10000 * 10000);
    EXPECT_LE(asFileTime, after + shift);
}
