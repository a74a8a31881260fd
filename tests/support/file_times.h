// Stored times for tests: the file time (100-ns units since 1601) of a UTC calendar moment.
#pragma once

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace testing_support {

inline uint64_t utcFileTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                            uint16_t second = 0)
{
    platform::CalendarTime c;
    c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute, c.second = second;
    uint64_t t = 0;
    EXPECT_TRUE(platform::calendarToFileTime(c, t));
    return t;
}

} // namespace testing_support
