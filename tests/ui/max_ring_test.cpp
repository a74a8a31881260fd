// The max-ring: periods clamped to 2..60 s, rotation in CamWin order, and what the rotation
// timer does (500 ms ticks with two or more members, 2,000 ms after an advance, stopped below
// two members).
#include "ui/model/max_ring.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using ui::MaxRing;

// Each pair is a given period and the one kept. Both add and setPeriod clamp; setPeriod is checked
// with given + 1, which for UINT32_MAX wraps to 0 and comes back as 2.
TEST(MaxRing, PeriodsAreClampedToTwoToSixtySeconds)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 2},   {1, 2},   {2, 2},          {15, 15},
                                                   {60, 60}, {90, 60}, {UINT32_MAX, 60}};
    for (auto [given, taken] : cases) {
        MaxRing ring;
        ring.add(4, given, 0);
        EXPECT_EQ(ring.query(4), taken) << given;
        EXPECT_TRUE(ring.setPeriod(4, given + 1));
        EXPECT_EQ(*ring.query(4), ui::clampMaxRingPeriod(given + 1));
    }
    MaxRing ring;
    // setPeriod on a CamWin outside the ring reports false and adds nothing, as the query after it
    // shows.
    EXPECT_FALSE(ring.setPeriod(3, 10)) << "not a member";
    EXPECT_EQ(ring.query(3), std::nullopt);
}

// Members are added at time 0, so each period counts from there until an advance restarts the
// count for the newly shown CamWin.
TEST(MaxRing, RotatesInCamWinOrderWithTheTimerRules)
{
    MaxRing ring;
    MaxRing::Change c = ring.add(5, 5, 0);
    EXPECT_EQ(c.show, 5u) << "the first member is shown at once";
    EXPECT_EQ(c.timer, MaxRing::Timer::Leave) << "one member: no rotation";
    c = ring.add(2, 10, 0);
    EXPECT_EQ(c.timer, MaxRing::Timer::Start);
    EXPECT_EQ(c.intervalMs, 500u);
    EXPECT_FALSE(c.show);
    ring.add(9, 2, 0);
    // Adding keeps the shown CamWin. Next is the following CamWin number, 9 after 5, not the order
    // of adding.
    EXPECT_EQ(ring.current(), 5u);
    EXPECT_EQ(ring.next(), 9u);

    c = ring.tick(4999);
    EXPECT_FALSE(c.show) << "CamWin 5's 5 seconds have not run out";
    EXPECT_EQ(c.intervalMs, 500u);
    // 5000 ms is exactly CamWin 5's period of 5 s, so this tick advances.
    c = ring.tick(5000);
    EXPECT_EQ(c.show, 9u);
    EXPECT_EQ(c.intervalMs, 2000u) << "after an advance the next tick comes after 2,000 ms";
    EXPECT_EQ(ring.next(), 2u) << "wraps to the lowest CamWin";
    // CamWin 9 was shown at 5000 with a period of 2 s, so it is due at 7000.
    c = ring.tick(7000);
    EXPECT_EQ(c.show, 2u) << "CamWin 9's 2 seconds ran out";
    // advance moves on at once, without waiting for CamWin 2's 10 s.
    c = ring.advance(7100);
    EXPECT_EQ(c.show, 5u);
}

// Three members with the same period. Removing the shown one moves the showing on, and only
// dropping below two members stops the timer.
TEST(MaxRing, RemovingTheShownOneShowsTheNextAndBelowTwoStopsTheTimer)
{
    MaxRing ring;
    ring.add(1, 5, 0);
    ring.add(3, 5, 0);
    ring.add(7, 5, 0);
    MaxRing::Change c = ring.remove(1, 100);
    EXPECT_EQ(c.show, 3u);
    EXPECT_EQ(c.timer, MaxRing::Timer::Leave);
    c = ring.remove(7, 200);
    EXPECT_EQ(c.timer, MaxRing::Timer::Stop);
    EXPECT_FALSE(c.show) << "CamWin 3 stays shown";
    EXPECT_EQ(ring.current(), 3u);
    // With one member there is no next, reported as 0.
    EXPECT_EQ(ring.next(), 0u);
    c = ring.remove(3, 300);
    EXPECT_EQ(c.timer, MaxRing::Timer::Stop);
    EXPECT_EQ(ring.current(), 0u);
    EXPECT_EQ(ring.remove(3, 400).timer, MaxRing::Timer::Leave) << "not a member: nothing changes";
    EXPECT_EQ(ring.tick(500).timer, MaxRing::Timer::Stop) << "a stray tick stops the timer";
}

// The fixed seed makes every run play the same 2000 commands. CamWins 1..6 and periods 0..99 make
// repeats, removals of non-members and clamped periods frequent.
TEST(MaxRing, HundredsOfRapidCommandsKeepItConsistent)
{
    std::mt19937 random(7);
    MaxRing ring;
    // Follows the timer only through the Start and Stop it is told, as the owner of a real timer
    // would.
    bool timerRunning = false;
    uint64_t now = 0;
    for (int i = 0; i < 2000; ++i) {
        now += random() % 700;
        const uint32_t camWin = 1 + random() % 6;
        MaxRing::Change c;
        switch (random() % 4) {
        case 0:
            c = ring.add(camWin, random() % 100, now);
            break;
        case 1:
            c = ring.remove(camWin, now);
            break;
        case 2:
            c = ring.advance(now);
            break;
        default:
            c = ring.tick(now);
            break;
        }
        if (c.timer == MaxRing::Timer::Start)
            timerRunning = true;
        if (c.timer == MaxRing::Timer::Stop)
            timerRunning = false;
        // current is 0 only for an empty ring; otherwise it names a member.
        ASSERT_TRUE(ring.current() == 0 ? ring.empty() : ring.query(ring.current()).has_value()) << i;
        ASSERT_EQ(timerRunning, ring.size() >= 2) << "the timer runs exactly while two or more take turns; " << i;
        if (c.show) {
            ASSERT_TRUE(ring.query(*c.show).has_value()) << i;
        }
    }
}

} // namespace
