// Macros at work: the per-CamWin schedule state and running marker, the process-macro thread,
// running a macro from the "Exec. macro" menu, and the housekeeping tick (main window timer
// 8000, every 9999 ms) that keeps the session awake, lowers the beep hold-off, starts the daily
// expunge job and fires the schedule entries.
//
// Threads: everything is called on the main thread except processMacro, which runs on a macro
// thread of its own (one per running macro; a CamWin may have a menu macro and scheduled ones
// running at once). The per-CamWin state is guarded by one mutex; the running marker is an
// atomic word taken from 0 by a compare-exchange, so two menu macros never run at once on one
// CamWin. Scheduled macros run whatever the marker says and clear it when they end.
//
// Lifetime: the Automation and its host must outlive every macro thread; the destructor waits
// up to 3000 ms for them (a request in flight ends early once the program is exiting).
//
// Log lines (PostErrorLog, wParam the CamWin):
//   "Process macro failed (rc= 2), cannot open macro file <path>  (CW n, context)"
//   "Process macro failed (rc= r) <line or (no line details available)> <path> (macro file row# k) (CW n, context)"
//   "Scheduled (hh:mm) process macro failed (rc= r) <file>  (CW n)"
// where the context is ", sch_list entry# e " or ", macro id: m ". A result of 0 or 2 is not
// logged by the second form; 88 (CamWin out of range) is never logged.
#pragma once

#include "services/macros.h"

#include "platform/prompt.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace config {
struct TemplateRecord;
}

namespace services {

inline constexpr uint32_t kMaxCamWins = 25;
inline constexpr uint32_t kTickMs = 9999;
inline constexpr uint64_t kScheduleCheckSeconds = 30;
inline constexpr uint64_t kScheduleWindowSeconds = 50;
inline constexpr uint64_t kScheduleRepeatMinutes = 720;
inline constexpr uint64_t kExpungeWindowMinutes = 3;
inline constexpr uint64_t kExpungeRepeatMinutes = 15;

// What the automation asks of the rest of the program.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    // CamWins 1..camWinCount() exist. Any thread.
    virtual uint32_t camWinCount() const = 0;
    // The template of the CamWin's camera, null when it has none. Any thread (the template
    // stays loaded while the camera runs).
    virtual const config::TemplateRecord *templateOf(uint32_t camWin) const = 0;
    // Main thread: the CamWin's camera runs from a template in a valid slot, is not closed and
    // no start, stop or close of it is under way.
    virtual bool schedulable(uint32_t camWin) const = 0;
    // Any thread: the CamWin is being closed (a running macro stops before its next line).
    virtual bool closing(uint32_t camWin) const = 0;
    // Main thread: starts the expunge job on a thread of its own (run-as-thread). A failure to
    // start is not reported.
    virtual void startExpunge() = 0;
    // Main thread, every tick: tells the session that the system and the display are in use.
    virtual void keepAwake() {}
};

// The requests a macro sends to its CamWin's camera (default: CameraGet and CameraPost).
struct MacroRequests {
    std::function<uint32_t(uint32_t camWin, const char *path)> get;
    std::function<uint32_t(uint32_t camWin, const char *path, const char *body, uint32_t length)> post;
};

class Automation {
public:
    explicit Automation(AutomationHost &host, MacroRequests requests = {});
    ~Automation();
    Automation(const Automation &) = delete;
    Automation &operator=(const Automation &) = delete;

    // The local time as a file time (100-ns units since 1601, local wall clock); tests put in
    // their own clock.
    void setLocalClock(std::function<uint64_t()> clock);

    // ---- schedule lists ---------------------------------------------------------------
    // Rebuilds the CamWin's schedule state from its macros folder's "sch_list.txt" (its camera
    // started, its template was reloaded), with the sun-phase times the preferences hold now.
    // loadScheduleList's results; 87 for a CamWin out of range. On failure the CamWin has no
    // entries.
    uint32_t loadSchedule(uint32_t camWin);
    void clearSchedule(uint32_t camWin);
    std::vector<ScheduleEntry> schedule(uint32_t camWin) const;

    // ---- the "Exec. macro" menu -------------------------------------------------------
    // The items of the menu as it opens (the macros folder is read again each time).
    std::vector<MacroMenuItem> macroMenuItems(uint32_t camWin);
    // A menu choice: slot 1-9, or kLoadSlot for "&Load..." (its dialog and questions go through
    // prompt). 0 when the macro thread started; 6667 when a macro of this menu still runs (the
    // user is told), the user declined, or the slot is empty; 2 without a "Macros folder" item
    // (for "&Load..."); the system's error when the thread could not start (marker cleared).
    uint32_t runMenuMacro(uint32_t camWin, uint32_t slot, platform::Prompt &prompt);
    // 0 none, 1-9 the running menu slot, 10 a loaded file.
    uint32_t runningMarker(uint32_t camWin) const;

    // ---- the process-macro thread -----------------------------------------------------
    // Starts processMacro on a thread of its own: 0, or the system's error.
    uint32_t startMacro(uint32_t camWin, uint32_t entryPlusOne);
    // The thread body. entryPlusOne: the schedule entry's number plus one, or 0 for the menu
    // macro. Results: 0; 88 CamWin out of range; 5 no template; 2 no "Macros folder" item or the
    // file cannot be opened; 89 the folder cannot be formed; 90 the folder is too short;
    // otherwise the failing request's result.
    uint32_t processMacro(uint32_t camWin, uint32_t entryPlusOne);
    // Waits for the macro threads started so far (tests, the end of the run): 0 or 258.
    uint32_t waitForMacros(uint32_t timeoutMs);

    // ---- the housekeeping tick ----------------------------------------------------------
    void tick();

private:
    struct CamWinState {
        std::vector<ScheduleEntry> entries;
        std::atomic<uint32_t> marker{0};
        std::string markerPath; // the full path of the running menu macro
    };
    CamWinState *state(uint32_t camWin);
    const CamWinState *state(uint32_t camWin) const;
    uint64_t localNow() const;
    void checkExpunge(uint64_t now);
    void checkSchedules(uint64_t now);
    uint32_t runLines(uint32_t camWin, const std::string &path, const std::string &context);

    AutomationHost &m_host;
    MacroRequests m_requests;
    std::function<uint64_t()> m_localClock;
    mutable std::mutex m_mutex;                        // the CamWin states' entries and paths, the thread list
    std::array<CamWinState, kMaxCamWins + 1> m_states; // index 0 unused
    uint64_t m_lastScheduleCheck = 0;
    uint64_t m_lastExpungeStart = 0;
    std::vector<std::shared_ptr<platform::Thread>> m_threads;
};

} // namespace services
