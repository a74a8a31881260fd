/*
 * Checks that rc::describe gives a text for known result codes and a fixed fallback for any other
 * number.
 */
#include "platform/rc.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ResultCodes, KnownCodesHaveTextsAndUnknownOnesAFallback)
{
    EXPECT_STREQ(rc::describe(rc::TooManyPosts), "too many posts to a semaphore");
    EXPECT_STREQ(rc::describe(rc::ExcAccessViolation), "access violation");
    EXPECT_STREQ(rc::describe(4242), "unknown result");
}
