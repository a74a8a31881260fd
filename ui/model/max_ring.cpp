/*
 * Keeps the max-ring as a map from CamWin number to period in seconds, plus the member shown now
 * and the time it was shown. Each operation updates that state and returns a Change saying what to
 * do with the timer and which CamWin to maximise; the ring never acts on the window itself.
 * Rotation follows the map's ascending key order and wraps from the highest number back to the
 * lowest.
 */
#include "ui/model/max_ring.h"

#include <algorithm>

namespace ui {

uint32_t clampMaxRingPeriod(uint32_t seconds)
{
    return std::clamp(seconds, kMaxRingMinSeconds, kMaxRingMaxSeconds);
}

// upper_bound gives the first member above camWin, so camWin need not be a member itself; with
// members {2, 5, 7}, after(5) is 7 and after(7) wraps to 2.
uint32_t MaxRing::after(uint32_t camWin) const
{
    if (m_members.empty())
        return 0;
    auto it = m_members.upper_bound(camWin);
    return it == m_members.end() ? m_members.begin()->first : it->first;
}

uint32_t MaxRing::next() const
{
    if (m_members.size() < 2)
        return 0;
    return after(m_current);
}

MaxRing::Change MaxRing::show(uint32_t camWin, uint64_t nowMs)
{
    Change c;
    m_current = camWin;
    m_shownAtMs = nowMs;
    if (camWin != 0)
        c.show = camWin;
    return c;
}

MaxRing::Change MaxRing::add(uint32_t camWin, uint32_t periodSeconds, uint64_t nowMs)
{
    // Checked before the insert so that re-adding a member only updates its period and cannot
    // start the timer a second time.
    const bool wasMember = m_members.count(camWin) != 0;
    m_members[camWin] = clampMaxRingPeriod(periodSeconds);
    Change c;
    if (m_current == 0)
        c = show(camWin, nowMs);
    if (!wasMember && m_members.size() == 2) {
        c.timer = Timer::Start;
        c.intervalMs = kMaxRingTickMs;
    }
    return c;
}

MaxRing::Change MaxRing::remove(uint32_t camWin, uint64_t nowMs)
{
    Change c;
    if (m_members.erase(camWin) == 0)
        return c;
    if (m_current == camWin)
        c = show(m_members.empty() ? 0 : after(camWin), nowMs);
    if (m_members.size() < 2)
        c.timer = Timer::Stop;
    return c;
}

std::optional<uint32_t> MaxRing::query(uint32_t camWin) const
{
    auto it = m_members.find(camWin);
    if (it == m_members.end())
        return std::nullopt;
    return it->second;
}

bool MaxRing::setPeriod(uint32_t camWin, uint32_t periodSeconds)
{
    auto it = m_members.find(camWin);
    if (it == m_members.end())
        return false;
    it->second = clampMaxRingPeriod(periodSeconds);
    return true;
}

MaxRing::Change MaxRing::advance(uint64_t nowMs)
{
    if (m_members.size() < 2)
        return {};
    Change c = show(after(m_current), nowMs);
    c.timer = Timer::Start;
    c.intervalMs = kMaxRingAfterAdvanceMs;
    return c;
}

MaxRing::Change MaxRing::tick(uint64_t nowMs)
{
    if (m_members.size() < 2)
        return {Timer::Stop, 0, std::nullopt};
    const auto it = m_members.find(m_current);
    // A current CamWin that is not a member gives a period of 0, so the next tick advances at
    // once.
    const uint64_t periodMs = it == m_members.end() ? 0 : uint64_t(it->second) * 1000;
    // Unsigned subtraction; the clock is monotonic, so nowMs is not below m_shownAtMs.
    if (nowMs - m_shownAtMs >= periodMs)
        return advance(nowMs);
    // Back to the ordinary tick after the quiet period that follows an advance.
    return {Timer::Start, kMaxRingTickMs, std::nullopt};
}

void MaxRing::clear()
{
    m_members.clear();
    m_current = 0;
    m_shownAtMs = 0;
}

} // namespace ui
