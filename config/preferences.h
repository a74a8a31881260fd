// The program-wide preferences: 24 settings with their defaults, read from and written to
// "<data folder>/ini/wc_prefs.txt" in the item form of settings_file.h, the thread-pool
// count that the command line overrides, the event beep and the file-dialog gate.
//
// Threads: the process-wide record is written on the main thread (start-up and the
// preferences editor) and read from any thread; every access copies the record under a lock,
// so a reader never sees a half-changed text. Preferences values themselves are plain data
// and may be used freely on the thread that holds them. The event beep may be sounded from
// any thread.
//
// Results: reading 0, or 2 when the file cannot be opened or read (the record is then left as
// it was: the defaults stay). Writing 0, 5 when the file cannot be created, else the errno of
// the first failed write; the old file survives every failure (settings_file.h).
#pragma once

#include "platform/prompt.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace config {

class SettingsText;

inline constexpr uint32_t kPreferenceCount = 24;

// Table indexes; the index decides how a value is read and written.
inline constexpr uint32_t kPrefDockedTiny = 0; // .. kPrefDockedHuge = 4
inline constexpr uint32_t kPrefDockedHuge = 4;
inline constexpr uint32_t kPrefLockAspect = 5;
inline constexpr uint32_t kPrefPlaybackFps = 6;
inline constexpr uint32_t kPrefEventLogEps = 7;
inline constexpr uint32_t kPrefSnapshotPath = 8;
inline constexpr uint32_t kPrefDawn = 9; // DAWN, DAY, DUSK, NIGHT = 9 .. 12
inline constexpr uint32_t kPrefNight = 12;
inline constexpr uint32_t kPrefUtcCorrection = 13;
inline constexpr uint32_t kPrefBeepOnEvent = 14;
inline constexpr uint32_t kPrefFileDialogs = 15;
inline constexpr uint32_t kPrefPromptAtClose = 16;
inline constexpr uint32_t kPrefCredentialStars = 17;
inline constexpr uint32_t kPrefExpungeRemoteSrd = 18;
inline constexpr uint32_t kPrefExpungeAt = 19;
inline constexpr uint32_t kPrefModetectAddress = 20;
inline constexpr uint32_t kPrefListFont = 21;
inline constexpr uint32_t kPrefTreeFont = 22;
inline constexpr uint32_t kPrefThreadPool = 23;

inline constexpr int32_t kNoUtcCorrection = -32768;   // "default": times are shown uncorrected
inline constexpr int32_t kPoolRequestNotGiven = 666;  // no "-pool=" (app::kPoolNotGiven)
inline constexpr size_t kMaxModetectAddress = 79;     // characters
inline constexpr uint32_t kBeepHoldOffMs = 300000;    // "Disable beep (5 min.)"
inline constexpr uint32_t kBeepHoldOffStepMs = 10000; // taken off by every scheduler tick

struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const WindowSize &) const = default;
};

struct TimeOfDay {
    uint32_t hours = 0;   // 0 to 23
    uint32_t minutes = 0; // 0 to 59
    bool operator==(const TimeOfDay &) const = default;
};

// One value per table entry, defaults as a fresh start has them.
struct Preferences {
    // 0-4: docked camera-window sizes in the equal layout: tiny, small, medium, large, huge.
    std::array<WindowSize, 5> dockedSizes{{{160, 120}, {320, 240}, {480, 360}, {640, 480}, {944, 708}}};
    bool lockAspectFloating = false;      // 5
    uint32_t maxPlaybackFps = 120;        // 6: 30 to 200
    uint32_t maxEventLogEps = 6;          // 7: 1 to 30
    std::string snapshotPath = "default"; // 8: "default" = the data folder's "snapshots"
    // 9-12: DAWN, DAY, DUSK, NIGHT as schedule lists use them.
    std::array<TimeOfDay, 4> sunPhases{{{7, 0}, {8, 0}, {17, 0}, {19, 0}}};
    // 13: -839 to 839, or kNoUtcCorrection. Written as hours and minutes, "%d:%u" ("-5:30" is
    // -330); a correction of less than an hour behind UTC is written "-0:30" and read back
    // negative (the sign of the text counts, not the sign of the hours).
    int32_t utcCorrectionMinutes = kNoUtcCorrection;
    uint32_t beepKind = 0;                         // 14: 0 none, 1 speaker, 2-7 system sounds
    uint32_t fileDialogs = 1;                      // 15: 0 forbidden, 1 allowed, 2 owner mode
    bool promptAtClose = true;                     // 16
    uint32_t credentialStars = 1;                  // 17: 0 plain, 1 user and password, 2 password only
    bool expungeRemoteSrd = false;                 // 18
    TimeOfDay expungeAt{23, 45};                   // 19: 00:00 = the job never starts by itself
    std::string modetectAddress = "INADDR_ANY:80"; // 20: "off" disables the server
    uint32_t listFontPercent = 100;                // 21: 80 to 200
    uint32_t treeFontPercent = 100;                // 22: 80 to 200
    int32_t threadPoolCount = 0;                   // 23: -1 off, 0 one per core, 1 to 16

    // Not stored in the file: the command line gave a pool count, so the file's one is not read.
    bool poolCountFromCommandLine = false;

    bool operator==(const Preferences &) const = default;
};

// The entry's item name ("DAWN", ...); null for an index of 24 or more.
const char *preferenceName(uint32_t index);

// The entry's value text as the file holds it (without "v:"), as the editor shows it.
std::string preferenceValueText(const Preferences &prefs, uint32_t index);

// Applies a value text by the entry's reading rule (the text is cut at a line break and
// trimmed first). False, with the setting unchanged, when the value fails the rule or the
// index is out of range. The pool count is applied here whatever its current value; the
// file reader adds the rule that only a count still 0 is replaced.
bool applyPreferenceValue(Preferences &prefs, uint32_t index, std::string_view value);

// The entry an "i:" text selects: the first name of the table, in table order, that occurs
// anywhere in the text, ignoring case; nullopt when none does.
std::optional<uint32_t> selectPreference(std::string_view itemText);

// One pass over the lines: applies every item whose name selects an entry; unknown items,
// values that fail their rule, continuations and values with no item open are ignored. The
// whole "i:" line (up to 259 characters) is searched for a name, not only the 39 characters
// a template item name keeps: the longest name has 40.
void readPreferences(const SettingsText &text, Preferences &prefs);
// The same from a file: 0, or 2 when it cannot be opened (prefs unchanged).
uint32_t readPreferences(const std::string &path, Preferences &prefs);

// The file text: all 24 entries in table order, "i:<name>\n" then "v:<value>\n".
std::string formatPreferences(const Preferences &prefs);
// Writes formatPreferences to path: 0, 5, or the errno of the failed write.
uint32_t writePreferences(const std::string &path, const Preferences &prefs);

// "<data folder>/ini/wc_prefs.txt"
std::string preferencesPath();

// The command line's "-pool=" request (kPoolRequestNotGiven, or -1 to 16) before the file
// is read: a given count becomes the setting and the file's count is then not read. Any
// other number counts as not given.
void applyPoolRequest(Preferences &prefs, int32_t request);

// The process-wide record.
Preferences preferences();                     // a copy
void setPreferences(const Preferences &prefs); // main thread
// Start-up: defaults, the command line's pool request, then the file. 0 or 2.
uint32_t loadPreferencesAtStartup(int32_t poolRequest);
// Reads the file into the process-wide record: 0 or 2.
uint32_t loadPreferences();
// Writes the process-wide record to the file: 0, 5 or the errno of the failed write.
uint32_t savePreferences();

// The event beep. The hold-off counter (milliseconds) silences it while above zero.
class EventBeeper {
public:
    // kind: 1 speaker (hz, ms given), 2 OK, 3 error, 4 question, 5 warning, 6 information,
    // 7 the simple default beep (hz and ms 0 for kinds 2 to 7). Called on any thread.
    using SoundSink = std::function<void(uint32_t kind, uint32_t hz, uint32_t ms)>;
    // The camera window's own copy of the beep kind; nullopt when camWin names no valid window.
    using CamWinKind = std::function<std::optional<uint32_t>(uint32_t camWin)>;

    EventBeeper();

    // An empty sink restores the default, the terminal bell on stderr.
    void setSoundSink(SoundSink sink);
    void setCamWinKind(CamWinKind lookup);

    // Menu command: 0 becomes kBeepHoldOffMs, anything above 0 becomes 0.
    void toggleHoldOff();
    // Scheduler tick: kBeepHoldOffStepMs less, not below 0.
    void tick();
    uint32_t holdOffMs() const { return m_holdOff.load(); }

    // Sounds the kind of camWin (its own copy for a valid window, else programKind). Kind 1
    // plays on a short detached thread of idle priority (SCHED_IDLE): 440 Hz for 500 ms for a
    // camera's event (camWin not 0), 220 Hz for 333 ms otherwise. Returns the kind sounded, 0
    // when nothing sounds (hold-off running, kind 0 or unknown, or the beep thread could not
    // start). The camera-window lookup runs on the calling thread.
    uint32_t beep(uint32_t camWin, uint32_t programKind);

private:
    std::atomic<uint32_t> m_holdOff{0};
    mutable std::mutex m_mutex; // guards the two callbacks
    SoundSink m_sink;
    CamWinKind m_camWinKind;
};

// The process's beeper (the desktop installs its sound sink and the camera-window lookup).
EventBeeper &eventBeeper();
// Beep on event with the process-wide kind: camWin is a camera window number or 0.
uint32_t BeepOnEvent(uint32_t camWin);

// Every flow that asks for a file goes through here. While the setting forbids system file
// dialogs, shows "Access to system file dialogs is not enabled in Preferences  " (stop icon,
// OK) and returns a Failed choice; otherwise opens the dialog in "<data folder>/<subFolder>"
// (subFolder: "ini", "templates", "groups", "cameras" or "snapshots"). Main thread.
platform::FileChoice chooseFileIfAllowed(platform::Prompt &prompt, const Preferences &prefs, platform::FileDialog kind,
                                         std::string_view title, std::string_view subFolder);
// The same with the process-wide setting.
platform::FileChoice chooseFileIfAllowed(platform::Prompt &prompt, platform::FileDialog kind, std::string_view title,
                                         std::string_view subFolder);

} // namespace config
