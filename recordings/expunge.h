// The expunge job: deletes recordings older than the days a camera (or its group) keeps
// them, once a day at the time the preferences set.
//
// What it deletes: only a recording with a 20-character dated name below a real
// YEAR/MONTH/DAY folder of the camera's record folder, older than the camera's cutoff, and
// then that recording's events file (".whe") and companion (".whx"). It never deletes an
// exported excerpt (kind letter 'e'/'E'), a recording more than 3,650 days older than the
// cutoff, a name that is no date, or an events file whose recording is not there. A year,
// month or day folder is removed only when its listing found nothing in it (and rmdir
// removes only empty folders), so a folder emptied by one run goes at the next.
//
// Cutoff: the job time (UTC) minus the keep days and 23:59:59, taken back to the UTC
// midnight that begins that date (2011-03-10 23:45 with 1 day: 2011-03-08 00:00).
//
// Remote record folders (record_folder.h: isRemoteFolder) are left alone, unless the
// preferences allow it, when the camera's template file name begins with "sr_" (a server
// recording device's recordings); that also ends the walk of that camera's group.
//
// Log: every step is one error-log line "<group><camera>: ..."; the job sleeps 100 ms
// after each line so that the log writer keeps up (a run that deletes 1,000 recordings
// takes at least 100 s). Per camera, a statistics line follows a walk that deleted
// something or had failures; a camera with nothing to do logs nothing.
//
// When: the housekeeping tick (services/automation.h) decides, once a day at the preference's
// time, and calls startExpungeJob.
//
// Threads: ExpungeJob runs on the thread that calls it; startExpungeThread gives it a thread
// of its own at idle priority (SCHED_IDLE, or nice 19 where that is refused). The job reads
// only its ExpungeInput, a copy of the open groups and camera templates taken on the main
// thread when the job starts, so it shares nothing with the user interface. It ends early,
// between two steps, once the program is exiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Thread;
}
namespace config {
struct Preferences;
}

namespace recordings {

inline constexpr uint32_t kExpungePacingMs = 100;
inline constexpr uint32_t kTooOldDays = 3650;

// One camera of an open group, as the job needs it.
struct ExpungeCamera {
    uint32_t templateSlot = 0;
    bool slotValid = false;   // the template is loaded in that slot
    std::string cameraName;   // "Camera name" ("camname?" in log lines when empty)
    std::string recordFolder; // "Record folder"
    std::string keepDays;     // "Keep recordings, days" as written
    std::string templateFile; // the template's file name as the group lists it
};

struct ExpungeGroup {
    std::string name;
    std::string basePath;  // "Record base path"
    uint32_t keepDays = 0; // 0: the group sets none
    std::vector<ExpungeCamera> cameras;
};

struct ExpungeInput {
    std::vector<ExpungeGroup> groups;
    bool expungeRemoteSrd = false; // preference "Expunge remote SRD recordings"
};

// What the job uses of the world. An empty member takes the real one: lines go to
// PostErrorLogText, sleep is platform::sleepMs, the clock is fileTimeNow, deletion is
// deleteRecordingFile, the remote test is isRemoteFolder, and the job stops once
// platform::exiting() is set.
struct ExpungeEnvironment {
    std::function<void(const std::string &line)> log;
    std::function<void(uint32_t ms)> sleep;
    uint32_t pacingMs = kExpungePacingMs;
    std::function<uint64_t()> utcNow;
    std::function<uint32_t(const std::string &path)> deleteFile;
    std::function<bool(const std::string &folder)> isRemote;
    std::function<bool()> stopRequested;
};

// The job: "<><>: Expunge job: enter", each group's cameras in order, "<><>: Expunge job:
// exit", then the flush request "FFLUSH". Returns the last result code of the last camera
// walk (0 when all went well).
uint32_t ExpungeJob(const ExpungeInput &input, const ExpungeEnvironment &env = {});

// The UTC midnight before which a camera's recordings go (see above); 0 when the keep days
// reach back before 1601 (nothing is that old).
uint64_t expungeCutoff(uint64_t jobTime, uint32_t keepDays);

// The keep days of a camera: a template text that begins with a decimal number (after
// blanks) decides, 0 meaning never; otherwise the group's count. 0: the camera is skipped.
uint32_t cameraKeepDays(std::string_view templateText, uint32_t groupKeepDays);

// Deletes a recording file: 32 (the file is in use) while another open file holds a write
// lock on it, as a recorder writing it does; else unlink(2) with its code.
uint32_t deleteRecordingFile(const std::string &path);

// Runs ExpungeJob on a new thread at idle priority. Null (and *rc set) when the thread
// cannot be started.
std::shared_ptr<platform::Thread> startExpungeThread(ExpungeInput input, ExpungeEnvironment env = {},
                                                     uint32_t *rc = nullptr);

// What the housekeeping tick's expunge start (services::AutomationHost::startExpunge, on the
// main thread) does: copies the open groups (snapshotOpenGroups) and starts the job's thread.
// A thread that cannot start is not reported. True when the job was started.
bool startExpungeJob(const config::Preferences &prefs);

// The job's copy of the open groups, in slot order, with the items of each camera's
// template. Main thread only (it reads the group and template slots).
ExpungeInput snapshotOpenGroups(const config::Preferences &prefs);

} // namespace recordings
