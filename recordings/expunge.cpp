/*
 * Walks each open group's cameras and, for each one, the year, month and day folders of its record
 * folder. It deletes recordings dated before the camera's cutoff together with their companion
 * files, and removes day, month and year folders found empty. Job holds the per-camera state: the
 * group and camera names for the log prefix, the cutoff, the last result code and the failure
 * counters. walkCamera resets this state, and walkYear, walkMonth, walkDay and fileStep update it
 * as they descend. Every action goes through the ExpungeEnvironment, whose empty members
 * withDefaults fills before the job runs, so logging, sleeping, the clock, deletion, the remote
 * test and stopping can each be replaced.
 */
#include "expunge.h"

#include "record_files.h"
#include "record_folder.h"

#include "config/preferences.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace recordings {

namespace {

// Multiples of kDay counted from the file-time origin fall on UTC midnights, which expungeCutoff
// relies on when it rounds down.
constexpr uint64_t kDay = 86400ULL * platform::kFileTimePerSecond;       // 864,000,000,000
// Added to the keep days so that a whole further day must pass before a date's recordings go.
constexpr uint64_t kAlmostDay = 86399ULL * platform::kFileTimePerSecond; // 23:59:59

// At most maxBytes of text, never ending inside a UTF-8 character.
std::string_view bytePrefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) at the cut, so a character that would be
    // split is dropped whole. With maxBytes 3 and text "ab" followed by a two-byte character,
    // text[3] is a continuation byte and the result is "ab".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

ExpungeEnvironment withDefaults(ExpungeEnvironment env)
{
    // Each empty std::function is replaced by the real service and filled members are kept, so a
    // caller may replace any subset.
    if (!env.log)
        env.log = [](const std::string &line) { platform::PostErrorLogText(0, line); };
    if (!env.sleep)
        env.sleep = [](uint32_t ms) { platform::sleepMs(ms); };
    if (!env.utcNow)
        env.utcNow = [] { return platform::fileTimeNow(); };
    if (!env.deleteFile)
        env.deleteFile = deleteRecordingFile;
    if (!env.isRemote)
        env.isRemote = isRemoteFolder;
    if (!env.stopRequested)
        env.stopRequested = [] { return platform::exiting(); };
    return env;
}

// Failures of one camera's walk below the year level, shown in its statistics line.
struct WalkCounters {
    uint32_t deleted = 0;
    uint32_t monthListings = 0;
    uint32_t dayListings = 0;
    uint32_t fileListings = 0;
    uint32_t deletes = 0;
    // Counts listings and deletes that failed; deletions alone are not a failure.
    bool anyFailure() const { return monthListings || dayListings || fileListings || deletes; }
};

class Job {
public:
    Job(const ExpungeInput &input, const ExpungeEnvironment &env) : m_input(input), m_env(env) {}

    uint32_t run()
    {
        // The clock is read once, so every camera's cutoff is counted from the same moment.
        m_jobTime = m_env.utcNow();
        log("<><>: Expunge job: enter");
        for (const ExpungeGroup &group : m_input.groups) {
            for (const ExpungeCamera &camera : group.cameras) {
                // On a stop request the job returns at once, without the exit and FFLUSH lines.
                if (stopping())
                    return m_rc;
                // A false result ends only the inner loop, so the next group's cameras are still
                // walked.
                if (!walkCamera(group, camera))
                    break; // a remote SRD folder ends the walk of its group
            }
        }
        if (stopping())
            return m_rc;
        log("<><>: Expunge job: exit");
        log("FFLUSH");
        return m_rc;
    }

private:
    bool stopping() const { return m_env.stopRequested(); }

    // One line to the error log, then the pause that keeps the writer ahead. The writer
    // takes at most 511 bytes: a longer line (a very long path) is cut, never dropped.
    void log(const std::string &text)
    {
        // A pacingMs of 0 skips the sleep.
        m_env.log(std::string(bytePrefix(text, platform::kLogMaxText)));
        if (m_env.pacingMs)
            m_env.sleep(m_env.pacingMs);
    }

    std::string prefix() const { return "<" + m_group + "><" + m_camera + ">: "; }

    // "<group><camera>: message (rc= %u (0x%X))"
    void logResult(const std::string &message)
    {
        log(prefix() + message + platform::formatText(" (rc= %u (0x%X))", m_rc, m_rc));
    }

    // False when the walk of the group is to end.
    bool walkCamera(const ExpungeGroup &group, const ExpungeCamera &camera)
    {
        // All per-camera state is reset here, so counters, the cutoff and the once-per-camera
        // cutoff line never carry over from the previous camera.
        m_group = group.name;
        m_camera = "camname?";
        m_rc = rc::Ok;
        m_counters = {};
        m_cutoffLogged = false;

        // A camera whose template slot is invalid is logged with the slot number and skipped, and
        // the walk goes on.
        if (!camera.slotValid) {
            m_rc = rc::InvalidParameter;
            logResult(platform::formatText("Expunge found camcfg slot (# %u) out of bounds (continuing)",
                                           camera.templateSlot));
            return true;
        }
        if (!camera.cameraName.empty())
            m_camera = camera.cameraName;
        if (camera.recordFolder.empty()) {
            m_rc = rc::InvalidParameter;
            logResult("Expunge found an empty Record folder value in the camera template (continuing)");
            return true;
        }
        // The template text overrides the group's count; 0 from either means the camera keeps
        // everything, and nothing is logged for it.
        const uint32_t keepDays = cameraKeepDays(camera.keepDays, group.keepDays);
        if (keepDays == 0)
            return true; // this camera keeps its recordings
        m_cutoff = expungeCutoff(m_jobTime, keepDays);

        // An empty result means a relative folder with no base path to resolve it against.
        const std::string folder = resolveRecordFolder(camera.recordFolder, group.basePath);
        if (folder.empty()) {
            m_rc = rc::InvalidParameter;
            logResult("Expunge found a relative Record folder path in the camera template but no group base path "
                      "(continuing)");
            return true;
        }
        // The walk stops here only when the preference is off, the template file name begins with
        // "sr_" ignoring case, and the folder tests remote; returning false ends this group's
        // walk.
        if (!m_input.expungeRemoteSrd && platform::startsWithIgnoringAsciiCase(templateName(camera), "sr_") &&
            m_env.isRemote(folder)) {
            logResult("Expunge NOT PERFORMED on REMOTE SRD folder " + folder);
            return false;
        }

        std::vector<std::string> years;
        // m_rc is overwritten by each listing and deletion below, so the statistics line reports
        // the code of the last step.
        m_rc =
            ListRecordingFolder(folder, static_cast<uint32_t>(ListKind::Years), years, kYearCapacity, kYearEntryWidth);
        if (m_rc != rc::Ok) {
            logResult("Expunge NOT PERFORMED (Get YEARS failed) in  " + folder);
            return true;
        }
        // Years are walked depth first, and a stop request ends the camera's walk between years.
        for (const std::string &year : years) {
            if (stopping())
                return true;
            walkYear(folder + year);
        }

        std::string stats;
        // Failures give the full counts, deletions alone give the short form, and a camera with
        // neither returns without a line.
        if (m_counters.anyFailure())
            stats = platform::formatText(
                "deleted: %u pr whr/whe files (count of failed: months=%u days=%u files=%u deletes=%u)",
                m_counters.deleted, m_counters.monthListings, m_counters.dayListings, m_counters.fileListings,
                m_counters.deletes);
        else if (m_counters.deleted > 0)
            stats = platform::formatText("deleted: %u pr whr/whe files", m_counters.deleted);
        else
            return true;
        logResult("Expunge stats: " + stats);
        return true;
    }

    static std::string_view templateName(const ExpungeCamera &camera)
    {
        // Takes the last path component after '/' or '\', which is what the "sr_" test looks at.
        std::string_view name = camera.templateFile;
        const size_t cut = name.find_last_of("/\\");
        return cut == std::string_view::npos ? name : name.substr(cut + 1);
    }

    // Removes a folder whose listing found nothing; a folder that will not go (not empty
    // after all, gone already, refused) stays without a word.
    void removeEmpty(const std::string &path, const char *level)
    {
        // Only a successful removal is logged.
        if (RemoveFolderChecked(path) == rc::Ok)
            log(prefix() + "Expunge removed empty " + level + " folder " + path);
    }

    void walkYear(const std::string &yearPath)
    {
        std::vector<std::string> months;
        m_rc = ListRecordingFolder(yearPath, static_cast<uint32_t>(ListKind::Months), months, kMonthCapacity,
                                   kYearEntryWidth);
        // A failed listing is counted and that folder's subtree is skipped, while the walk
        // continues with its siblings.
        if (m_rc != rc::Ok) {
            ++m_counters.monthListings;
            return;
        }
        // An empty listing removes the folder. A folder emptied during this run is not listed
        // again, so it goes on a later run.
        if (months.empty()) {
            removeEmpty(yearPath, "YEAR");
            return;
        }
        for (const std::string &month : months) {
            if (stopping())
                return;
            walkMonth(yearPath + "/" + month);
        }
    }

    void walkMonth(const std::string &monthPath)
    {
        std::vector<std::string> days;
        m_rc =
            ListRecordingFolder(monthPath, static_cast<uint32_t>(ListKind::Days), days, kDayCapacity, kYearEntryWidth);
        if (m_rc != rc::Ok) {
            ++m_counters.dayListings;
            return;
        }
        if (days.empty()) {
            removeEmpty(monthPath, "MONTH");
            return;
        }
        for (const std::string &day : days) {
            if (stopping())
                return;
            walkDay(monthPath + "/" + day);
        }
    }

    void walkDay(const std::string &dayPath)
    {
        std::vector<std::string> files;
        m_rc = ListRecordingFolder(dayPath, static_cast<uint32_t>(ListKind::Recordings), files, kFileCapacity,
                                   kFileEntryWidth);
        if (m_rc != rc::Ok) {
            ++m_counters.fileListings;
            return;
        }
        if (files.empty()) {
            removeEmpty(dayPath, "DAY");
            return;
        }
        for (const std::string &name : files) {
            if (stopping())
                return;
            fileStep(dayPath, name);
        }
    }

    void fileStep(const std::string &dayPath, const std::string &name)
    {
        // Names of any other length are skipped silently, as are names dateRecordingName cannot
        // date and recordings dated at or after the cutoff.
        if (name.size() != 20)
            return;
        std::string path = dayPath + "/" + name;
        const std::optional<uint64_t> fileTime = dateRecordingName(name);
        if (!fileTime || *fileTime >= m_cutoff)
            return;
        // An excerpt is reached here only when it is older than the cutoff, and it is then logged
        // as skipped.
        if (isExcerptName(name)) {
            log(prefix() + "Expunge skipped (file is an exported excerpt) " + path);
            return;
        }
        // Counts whole days between the recording and the cutoff, not the job time: a recording
        // exactly 2 days before the cutoff gives 2. More than kTooOldDays is logged and kept.
        const uint64_t ageDays = (m_cutoff - *fileTime) / platform::kFileTimePerSecond / 86400;
        if (ageDays > kTooOldDays) {
            log(prefix() +
                platform::formatText("Expunge skipped (file too old: %u days) ", static_cast<uint32_t>(ageDays)) +
                path);
            return;
        }
        // Only a name ending in r or R is deleted; events and companion files go only with their
        // recording, so one without a recording stays.
        if (path.back() != 'r' && path.back() != 'R')
            return;
        // A failed delete is counted and logged, with a note for access denied or a sharing
        // violation (a recorder still writing, see deleteRecordingFile), and its events file
        // stays.
        m_rc = m_env.deleteFile(path);
        if (m_rc != rc::Ok) {
            ++m_counters.deletes;
            const char *note = m_rc == rc::AccessDenied       ? " access denied (marked as read-only)"
                               : m_rc == rc::SharingViolation ? " sharing violation"
                                                              : "";
            log(prefix() + platform::formatText("Expunge FAILED (rc=%u [0x%X]%s) for ", m_rc, m_rc, note) + path);
            return;
        }
        // Once the recording is gone, the events and companion files are deleted by swapping the
        // last character to e and then x. Their results are ignored, so a missing file is not an
        // error.
        path.back() = 'e';
        DeleteFileChecked(path);
        path.back() = 'x';
        DeleteFileChecked(path);
        // The path shown in the log ends in *, naming all three files at once.
        path.back() = '*';
        // The cutoff is logged once per camera, just before its first deletion line.
        if (!m_cutoffLogged) {
            platform::CalendarTime c;
            platform::fileTimeToCalendar(m_cutoff, c);
            log(prefix() + platform::formatText("Expunge cutoff UTC: %4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u", c.year,
                                                c.month, c.day, c.hour, c.minute, c.second));
            m_cutoffLogged = true;
        }
        ++m_counters.deleted;
        log(prefix() + "Expunged " + path);
    }

    const ExpungeInput &m_input;
    // Both members are references, so a Job must not outlive the input and environment it was
    // built with; ExpungeJob runs it inside its own frame.
    const ExpungeEnvironment &m_env;
    uint64_t m_jobTime = 0;
    uint64_t m_cutoff = 0;
    uint32_t m_rc = rc::Ok;
    std::string m_group;
    std::string m_camera;
    WalkCounters m_counters;
    bool m_cutoffLogged = false;
};

// The calling thread gives way to every other: SCHED_IDLE, or the lowest nice value.
void lowerToIdlePriority()
{
    // SCHED_IDLE requires a static priority of 0.
    sched_param param{};
    param.sched_priority = 0;
    // When SCHED_IDLE is refused, nice 19 is set on this thread's kernel id; on Linux,
    // PRIO_PROCESS with a thread id affects only that thread.
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

} // namespace

uint32_t ExpungeJob(const ExpungeInput &input, const ExpungeEnvironment &env)
{
    // full lives in this frame for the whole run, since Job keeps a reference to it.
    const ExpungeEnvironment full = withDefaults(env);
    return Job(input, full).run();
}

uint64_t expungeCutoff(uint64_t jobTime, uint32_t keepDays)
{
    // Example: a job at 2011-03-10 23:59:59 with 1 day goes back 47:59:59 to 2011-03-09 00:00:00,
    // already a midnight. One second earlier, it reaches 2011-03-08 23:59:59 and rounds down to
    // 2011-03-08 00:00.
    const uint64_t back = static_cast<uint64_t>(keepDays) * kDay + kAlmostDay;
    // A job time not past the span gives 0, and no file time is below 0, so nothing is deleted.
    if (jobTime <= back)
        return 0;
    return (jobTime - back) / kDay * kDay;
}

uint32_t cameraKeepDays(std::string_view templateText, uint32_t groupKeepDays)
{
    size_t i = 0;
    while (i < templateText.size() && (templateText[i] == ' ' || templateText[i] == '\t'))
        ++i;
    // A leading number decides even when it is 0, so "0" means never, while text without a leading
    // digit, such as "none", falls back to the group. Text after the digits is ignored, so " 30
    // days" gives 30.
    if (i < templateText.size() && templateText[i] >= '0' && templateText[i] <= '9') {
        uint64_t value = 0;
        for (; i < templateText.size() && templateText[i] >= '0' && templateText[i] <= '9'; ++i) {
            value = value * 10 + static_cast<uint64_t>(templateText[i] - '0');
            // The value saturates at the uint32_t maximum instead of wrapping, however many digits
            // follow.
            if (value > 0xFFFFFFFFull)
                value = 0xFFFFFFFFull;
        }
        return static_cast<uint32_t>(value);
    }
    return groupKeepDays;
}

uint32_t deleteRecordingFile(const std::string &path)
{
    RecorderFile file;
    file.fd = -1;
    int fd = -1;
    // The file is opened read-only, without blocking and without following a symbolic link. If it
    // cannot be opened, the lock test is skipped and deletion is still tried.
    if (OpenFileWithSize(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, &fd) == rc::Ok) {
        file.fd = fd;
        // A write lock held on the file makes the delete refuse with SharingViolation.
        if (writerHoldsLock(fd))
            return rc::SharingViolation;
    }
    return DeleteFileChecked(path);
}

std::shared_ptr<platform::Thread> startExpungeThread(ExpungeInput input, ExpungeEnvironment env, uint32_t *rc)
{
    platform::ThreadOptions options;
    options.name = "wh2-expunge";
    return platform::Thread::start(
        [input = std::move(input), env = std::move(env)]() -> uint32_t {
            // Priority is lowered on the new thread itself, before the job starts.
            lowerToIdlePriority();
            return ExpungeJob(input, env);
        },
        options, rc);
}

bool startExpungeJob(const config::Preferences &prefs)
{
    // The snapshot is taken on the calling thread before the job's thread starts; no rc is passed,
    // so a failed start yields only false.
    return startExpungeThread(snapshotOpenGroups(prefs)) != nullptr;
}

} // namespace recordings
