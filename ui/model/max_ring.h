// The max-ring: the CamWins that take turns to be shown maximised, each for its own period.
//
// Members rotate in CamWin number order (wrapping). The rotation runs on the main window's
// timer 8002: every 500 ms while at least two CamWins are in the ring; after an advance the
// next tick comes after 2,000 ms; when removing leaves one CamWin or none, the timer stops.
// The ring only decides: the caller starts and stops the timer and maximises the CamWin that
// tick() and add() name. Main thread; the clock is passed in (milliseconds, monotonic).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace ui {

inline constexpr uint32_t kMaxRingMinSeconds = 2;
inline constexpr uint32_t kMaxRingMaxSeconds = 60;
inline constexpr uint32_t kMaxRingDefaultSeconds = 30; // "&Default"
inline constexpr uint32_t kMaxRingTickMs = 500;
inline constexpr uint32_t kMaxRingAfterAdvanceMs = 2000;

// 2 to 60 seconds; values outside are clamped.
uint32_t clampMaxRingPeriod(uint32_t seconds);

class MaxRing {
public:
    // What the caller does with timer 8002 after an operation.
    enum class Timer : uint8_t { Leave, Start, Stop };
    struct Change {
        Timer timer = Timer::Leave;
        uint32_t intervalMs = 0;      // with Start
        std::optional<uint32_t> show; // the CamWin to show maximised now
    };

    // Adds camWin (or changes its period when it is in the ring already). The first member
    // is shown at once; a second one starts the timer.
    Change add(uint32_t camWin, uint32_t periodSeconds, uint64_t nowMs);
    // Removes camWin; when it was the one shown, the next member is shown. Fewer than two
    // members left stops the timer.
    Change remove(uint32_t camWin, uint64_t nowMs);
    // The member's period in seconds, nullopt when camWin is not in the ring.
    std::optional<uint32_t> query(uint32_t camWin) const;
    // Changes a member's period (clamped); false when camWin is not in the ring.
    bool setPeriod(uint32_t camWin, uint32_t periodSeconds);
    // Shows the next member at once (the timer's next tick then comes after 2,000 ms).
    Change advance(uint64_t nowMs);
    // Timer 8002: advances when the shown member's period has run out.
    Change tick(uint64_t nowMs);

    size_t size() const { return m_members.size(); }
    bool empty() const { return m_members.empty(); }
    // The member shown now (0 when none) and the one after it (0 when none).
    uint32_t current() const { return m_current; }
    uint32_t next() const;
    void clear();

private:
    uint32_t after(uint32_t camWin) const;
    Change show(uint32_t camWin, uint64_t nowMs);

    std::map<uint32_t, uint32_t> m_members; // CamWin -> period (s)
    uint32_t m_current = 0;
    uint64_t m_shownAtMs = 0;
};

} // namespace ui
