/*
 * Runs macros, files of camera GET and POST requests, for camera windows on service threads, and
 * drives the periodic housekeeping. A macro starts in one of two ways: from the "Exec. macro" menu
 * or a picked file (runMenuMacro), which first claims the window's atomic marker with the slot
 * number; or from a due schedule entry (checkSchedules). Both go through startMacro to
 * processMacro, which resolves the file, and then to runLines, which sends requests until one
 * fails. Schedule entries and marker paths are shared with those threads under m_mutex. Each tick
 * keeps the host awake, ticks the event beeper, and checks the daily expunge and the schedules
 * against one local clock reading.
 */
#include "automation.h"

#include "camera_requests.h"
#include "service_threads.h"

#include "config/preferences.h"
#include "config/settings_file.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/utf.h"

#include <cstdio>

namespace services {

namespace {

constexpr uint64_t kSecond = platform::kFileTimePerSecond;
constexpr uint64_t kMinute = 60 * kSecond;
// Local file times count kFileTimePerSecond units per second, so now % kDay is the time since
// local midnight.
constexpr uint64_t kDay = 24 * 60 * kMinute;
constexpr uint32_t kDeclined = rc::RequestDeclined;
constexpr size_t kShownLineChars = 200;
constexpr uint32_t kDestructorWaitMs = 3000;

// Absolute difference, so the repeat guards hold whether the clock moved forward or back.
uint64_t distance(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// The local file time of today's hh:mm:00.000.
uint64_t todayAt(uint64_t now, uint32_t hour, uint32_t minute)
{
    // now rounded down to a multiple of kDay (local midnight) plus the given minutes; hour 2,
    // minute 30 adds 150 * kMinute.
    return now - now % kDay + (static_cast<uint64_t>(hour) * 60 + minute) * kMinute;
}

uint32_t currentHour(uint64_t now)
{
    // Whole hours since local midnight, 0 to 23.
    return static_cast<uint32_t>(now % kDay / (60 * kMinute));
}

uint64_t systemLocalNow()
{
    // UTC now shifted by the local offset in signed arithmetic, so a negative offset moves it
    // back.
    const int64_t offset = static_cast<int64_t>(platform::localUtcOffsetMinutes()) * static_cast<int64_t>(kMinute);
    return static_cast<uint64_t>(static_cast<int64_t>(platform::fileTimeNow()) + offset);
}

// The file name part of a path, for the "still running" notice.
std::string namePart(const std::string &path)
{
    // Both separators count, so either path style gives its last component.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Automation::Automation(AutomationHost &host, MacroRequests requests)
    : m_host(host), m_requests(std::move(requests)), m_localClock(systemLocalNow)
{
    // Callers that pass no request functions get the camera request calls.
    if (!m_requests.get)
        m_requests.get = [](uint32_t camWin, const char *path) { return CameraGet(camWin, path, nullptr, nullptr); };
    if (!m_requests.post)
        m_requests.post = [](uint32_t camWin, const char *path, const char *body, uint32_t length) {
            return CameraPost(camWin, path, body, length);
        };
}

Automation::~Automation()
{
    // Waits at most 3 seconds for macro threads still running; the calling thread is never waited
    // on.
    waitForMacros(kDestructorWaitMs);
}

void Automation::setLocalClock(std::function<uint64_t()> clock)
{
    // An empty function restores the system clock, so localNow always has a clock to call.
    m_localClock = clock ? std::move(clock) : std::function<uint64_t()>(systemLocalNow);
}

uint64_t Automation::localNow() const
{
    return m_localClock();
}

Automation::CamWinState *Automation::state(uint32_t camWin)
{
    // Only windows 1 to kMaxCamWins have state. Any other number gives null, which each caller
    // checks.
    return camWin >= 1 && camWin <= kMaxCamWins ? &m_states[camWin] : nullptr;
}

const Automation::CamWinState *Automation::state(uint32_t camWin) const
{
    return camWin >= 1 && camWin <= kMaxCamWins ? &m_states[camWin] : nullptr;
}

// ---- schedule lists -----------------------------------------------------------------------

uint32_t Automation::loadSchedule(uint32_t camWin)
{
    CamWinState *s = state(camWin);
    if (!s)
        return rc::InvalidParameter;
    std::vector<ScheduleEntry> entries;
    // The list is loaded without the lock and swapped in under it, so readers never see a
    // half-built list. It replaces the old list whatever result the load gives.
    const uint32_t result =
        loadScheduleList(m_host.templateOf(camWin), config::preferences().sunPhases, camWin, &entries);
    std::lock_guard lock(m_mutex);
    s->entries = std::move(entries);
    return result;
}

void Automation::clearSchedule(uint32_t camWin)
{
    if (CamWinState *s = state(camWin)) {
        std::lock_guard lock(m_mutex);
        s->entries.clear();
    }
}

std::vector<ScheduleEntry> Automation::schedule(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    if (!s)
        return {};
    std::lock_guard lock(m_mutex);
    return s->entries;
}

// ---- the "Exec. macro" menu -----------------------------------------------------------------

std::vector<MacroMenuItem> Automation::macroMenuItems(uint32_t camWin)
{
    std::string folder;
    MacroMenu menu;
    if (macrosFolder(m_host.templateOf(camWin), &folder) == 0)
        menu = listMacroMenu(folder);
    // A window whose macros folder cannot be had gets the items of an empty menu.
    return services::macroMenuItems(menu, config::preferences().fileDialogs != 0);
}

uint32_t Automation::runMenuMacro(uint32_t camWin, uint32_t slot, platform::Prompt &prompt)
{
    CamWinState *s = state(camWin);
    if (!s || slot < 1 || slot > kLoadSlot)
        return rc::InvalidParameter;
    // A nonzero marker means a menu macro is still running in this window. The user is told its
    // file name, and nothing starts.
    if (s->marker.load() != 0) {
        std::string running;
        {
            std::lock_guard lock(m_mutex);
            running = namePart(s->markerPath);
        }
        prompt.ask(platform::kCaption,
                   "Macro <" + running + "> is still running\r\nCannot start another macro until that ends",
                   platform::Buttons::Ok, platform::Icon::Information, platform::Answer::Ok);
        return kDeclined;
    }

    std::string folder;
    const uint32_t folderResult = macrosFolder(m_host.templateOf(camWin), &folder);
    std::string markerPath;
    if (slot == kLoadSlot) {
        // FileNotFound or AccessDenied from the folder lookup means no folder to browse. Other
        // results still reach the dialog.
        if (folderResult == rc::FileNotFound || folderResult == rc::AccessDenied) {
            prompt.ask(platform::kCaption, "There is no 'Macros folder' item specified in the camera template",
                       platform::Buttons::Ok, platform::Icon::Information, platform::Answer::Ok);
            return rc::FileNotFound;
        }
        const config::Preferences prefs = config::preferences();
        if (prefs.fileDialogs == 0) {
            prompt.ask(platform::kCaption, "Access to system file dialogs is not enabled in Preferences  ",
                       platform::Buttons::Ok, platform::Icon::Stop, platform::Answer::Ok);
            return kDeclined;
        }
        const platform::FileChoice choice =
            prompt.chooseFile(platform::FileDialog::Open, "Macros folder - select the macro file to execute ", folder);
        if (choice.result != platform::FileChoice::Result::Chosen)
            return kDeclined;
        const std::string file = namePart(choice.path);
        // The schedule list is not a runnable macro; the names are compared ignoring case.
        if (config::equalsIgnoringCase(file, kScheduleListName)) {
            prompt.ask(platform::kCaption, "File " + file + " is the schedule list which is not an Exec. macro  ",
                       platform::Buttons::Ok, platform::Icon::Information, platform::Answer::Ok);
            return kDeclined;
        }
        // The directory part, separator included, shown in the confirmation, whose default answer
        // is No.
        const std::string in = choice.path.substr(0, choice.path.size() - file.size());
        if (prompt.ask(platform::kCaption, "Exec. macro: \r\n\r\n<" + file + "> \r\n   in \r\n<" + in + ">  ",
                       platform::Buttons::YesNo, platform::Icon::Question,
                       platform::Answer::No) != platform::Answer::Yes)
            return kDeclined;
        markerPath = choice.path;
    } else {
        // The menu is listed again now, so the slot maps to the file present at this moment; an
        // empty slot declines.
        const MacroMenu menu = folderResult == 0 ? listMacroMenu(folder) : MacroMenu{};
        if (menu.files[slot - 1].empty())
            return kDeclined;
        markerPath = menu.files[slot - 1];
    }

    uint32_t expected = 0;
    // The marker is claimed by a compare-exchange from 0, so if two starts pass the check above,
    // only one proceeds.
    if (!s->marker.compare_exchange_strong(expected, slot))
        return kDeclined;
    {
        std::lock_guard lock(m_mutex);
        // markerPath is stored before the thread starts, since processMacro reads it.
        s->markerPath = markerPath;
    }
    const uint32_t started = startMacro(camWin, 0);
    // A thread that fails to start releases the marker; otherwise the window could never start
    // another menu macro.
    if (started != 0)
        s->marker.store(0);
    return started;
}

uint32_t Automation::runningMarker(uint32_t camWin) const
{
    const CamWinState *s = state(camWin);
    return s ? s->marker.load() : 0;
}

// ---- the process-macro thread -------------------------------------------------------------

uint32_t Automation::startMacro(uint32_t camWin, uint32_t entryPlusOne)
{
    uint32_t result = 0;
    auto thread = startServiceThread([this, camWin, entryPlusOne] { return processMacro(camWin, entryPlusOne); },
                                     "wh2-macro", &result);
    // Without a thread, the service-thread result is returned, or NotEnoughMemory when it gave
    // none.
    if (!thread)
        return result != 0 ? result : rc::NotEnoughMemory;
    std::lock_guard lock(m_mutex);
    // Finished threads are dropped as each new one is kept, so the list holds only threads that
    // may still run.
    std::erase_if(m_threads, [](const std::shared_ptr<platform::Thread> &t) { return t->finished(); });
    m_threads.push_back(std::move(thread));
    return 0;
}

uint32_t Automation::waitForMacros(uint32_t timeoutMs)
{
    std::vector<std::shared_ptr<platform::Thread>> threads;
    {
        std::lock_guard lock(m_mutex);
        // The handles are copied under the lock and waited on outside it, so startMacro is not
        // blocked meanwhile. Skipping the current thread keeps a macro thread from waiting on
        // itself.
        threads = m_threads;
    }
    std::vector<platform::Thread *> raw;
    for (const auto &t : threads) {
        if (!t->isCurrent())
            raw.push_back(t.get());
    }
    return platform::waitForAll(raw, timeoutMs);
}

uint32_t Automation::processMacro(uint32_t camWin, uint32_t entryPlusOne)
{
    CamWinState *s = state(camWin);
    // A window beyond the host's current count is refused too.
    if (!s || camWin > m_host.camWinCount())
        return rc::MacroBadCamWin;

    char context[64];
    std::string name;
    uint32_t marker = 0;
    // entryPlusOne is the 1-based schedule entry, and 0 means the file in markerPath. An entry
    // index past the current list leaves name empty.
    if (entryPlusOne != 0) {
        std::snprintf(context, sizeof context, ", sch_list entry# %u ", entryPlusOne);
        std::lock_guard lock(m_mutex);
        if (entryPlusOne <= s->entries.size())
            name = s->entries[entryPlusOne - 1].file;
    } else {
        marker = s->marker.load();
        std::snprintf(context, sizeof context, ", macro id: %d ", static_cast<int>(marker));
        std::lock_guard lock(m_mutex);
        name = s->markerPath;
    }

    // Every end but 88 clears the marker, a scheduled macro's too.
    const auto fail = [&](uint32_t result, const std::string &path) {
        platform::PostErrorLog(camWin, "Process macro failed (rc= %u) %s <%s>%s (CW %u%s)", result,
                               "(no line details available)", path.c_str(), " (macro file row# 0)", camWin, context);
        s->marker.store(0);
        return result;
    };

    std::string path;
    // A file picked with "&Load..." runs from its own path; any other is resolved inside the
    // window's macros folder.
    if (entryPlusOne == 0 && marker == kLoadSlot) {
        // The file the user picked with "&Load...", wherever it is.
        path = name;
    } else {
        const config::TemplateRecord *record = m_host.templateOf(camWin);
        if (!record)
            return fail(rc::AccessDenied, path);
        std::string folder;
        const uint32_t r = macrosFolder(record, &folder);
        // No macros folder ends quietly, with no error log entry.
        if (r == rc::FileNotFound) {
            s->marker.store(0);
            return r;
        }
        // The folder lookup's parameter and access errors are reported as MacroFolderRejected.
        if (r == rc::InvalidParameter || r == rc::AccessDenied)
            return fail(rc::MacroFolderRejected, path);
        if (r != 0)
            return fail(r, path);
        path = macroPathIn(folder, name);
        if (path.empty() || !macroFileInside(folder, path)) {
            // A name (or a link) that leads out of the macros folder is never opened.
            platform::PostErrorLog(camWin, "Process macro failed (rc= 2), cannot open macro file <%s>  (CW %u%s)",
                                   (folder + name).c_str(), camWin, context);
            s->marker.store(0);
            return rc::FileNotFound;
        }
    }
    const uint32_t result = runLines(camWin, path, context);
    s->marker.store(0);
    return result;
}

uint32_t Automation::runLines(uint32_t camWin, const std::string &path, const std::string &context)
{
    config::SettingsText text;
    // A macro file that cannot be read is logged with rc 2 and gives FileNotFound.
    if (text.read(path) != 0) {
        platform::PostErrorLog(camWin, "Process macro failed (rc= 2), cannot open macro file <%s>  (CW %u%s)",
                               path.c_str(), camWin, context.c_str());
        return rc::FileNotFound;
    }
    uint32_t result = 0;
    uint32_t row = 0;
    std::string failing;
    // row counts every line handed over, so the logged row number is the failing line's 1-based
    // position.
    for (const std::string &line : macroFileLines(text)) {
        ++row;
        // A closing window or an exiting process stops the macro between requests and returns 0.
        if (m_host.closing(camWin) || platform::exiting())
            return 0;
        const MacroCommand command = parseMacroLine(line);
        if (command.kind == MacroCommand::Kind::End)
            break;
        // Only Get and Post send requests. Other commands leave result at 0, since any nonzero
        // result has already ended the loop.
        if (command.kind == MacroCommand::Kind::Get)
            result = m_requests.get(camWin, command.path.c_str());
        else if (command.kind == MacroCommand::Kind::Post)
            result = m_requests.post(camWin, command.path.c_str(), command.body.c_str(),
                                     static_cast<uint32_t>(command.body.size()));
        // The first failing request ends the macro, and no later line is sent.
        if (result != 0) {
            failing = line;
            break;
        }
    }
    // A FileNotFound result is returned without this entry. Failing lines longer than 200 UTF-8
    // characters are cut and end in "...".
    if (result != 0 && result != rc::FileNotFound) {
        std::string shown = platform::utf8Length(failing) > kShownLineChars
                                ? std::string(platform::utf8Prefix(failing, kShownLineChars)) + "..."
                                : failing;
        platform::PostErrorLog(camWin, "Process macro failed (rc= %u) %s <%s> (macro file row# %u) (CW %u%s)", result,
                               shown.c_str(), path.c_str(), row, camWin, context.c_str());
    }
    return result;
}

// ---- the housekeeping tick --------------------------------------------------------------------

void Automation::tick()
{
    m_host.keepAwake();
    config::eventBeeper().tick();
    // One clock reading serves both checks, after the wake and beeper calls.
    const uint64_t now = localNow();
    checkExpunge(now);
    checkSchedules(now);
}

void Automation::checkExpunge(uint64_t now)
{
    const config::TimeOfDay at = config::preferences().expungeAt;
    // An expunge time of 00:00 turns the daily expunge off.
    if (at.hours == 0 && at.minutes == 0)
        return;
    // An expunge started less than kExpungeRepeatMinutes before now, or that far after now when
    // the clock went back, blocks another.
    if (m_lastExpungeStart != 0 && distance(now, m_lastExpungeStart) < kExpungeRepeatMinutes * kMinute)
        return;
    const uint64_t start = todayAt(now, at.hours, at.minutes);
    // The expunge starts only strictly after today's expunge time and within kExpungeWindowMinutes
    // of it. A tick at exactly hh:mm:00 does nothing and a later tick in the window starts it; a
    // tick a whole window late misses that day.
    if (now > start && now - start < kExpungeWindowMinutes * kMinute) {
        m_lastExpungeStart = now;
        m_host.startExpunge();
    }
}

void Automation::checkSchedules(uint64_t now)
{
    // Checks run at most once per kScheduleCheckSeconds. A clock that went back (now before the
    // last check) gets a check at once.
    if (m_lastScheduleCheck != 0 && now >= m_lastScheduleCheck &&
        now - m_lastScheduleCheck < kScheduleCheckSeconds * kSecond)
        return;
    m_lastScheduleCheck = now;
    const uint32_t hour = currentHour(now);
    // Only windows that both the host and the state array have are checked.
    const uint32_t count = std::min(m_host.camWinCount(), kMaxCamWins);
    for (uint32_t camWin = 1; camWin <= count; ++camWin) {
        if (!m_host.schedulable(camWin))
            continue;
        CamWinState &s = m_states[camWin];
        std::vector<std::pair<uint32_t, ScheduleEntry>> due;
        {
            std::lock_guard lock(m_mutex);
            for (uint32_t i = 0; i < s.entries.size() && i < kMaxScheduleEntries; ++i) {
                ScheduleEntry &e = s.entries[i];
                // A run less than 12 hours away either way: a clock set back does not repeat it.
                if (e.lastRun != 0 && distance(now, e.lastRun) < kScheduleRepeatMinutes * kMinute)
                    continue;
                // An entry is due only in its own hour, from its hh:mm:00 to
                // kScheduleWindowSeconds after it.
                if (e.hour != hour)
                    continue;
                const uint64_t start = todayAt(now, e.hour, e.minute);
                if (now < start || now - start > kScheduleWindowSeconds * kSecond)
                    continue;
                // lastRun is set before the start is tried, so a failed start is logged once and
                // not retried on the next checks.
                e.lastRun = now;
                // Entries are copied out with their indexes, and the macros start after the lock
                // is released, since startMacro takes m_mutex itself.
                due.emplace_back(i, e);
            }
        }
        for (const auto &[i, e] : due) {
            // The entry index goes in 1-based. A failure to start is logged with the entry's time
            // and file.
            if (const uint32_t r = startMacro(camWin, i + 1))
                platform::PostErrorLog(camWin, "Scheduled (%2.2u:%2.2u) process macro failed (rc= %u) <%s>  (CW %u)",
                                       e.hour, e.minute, r, e.file.c_str(), camWin);
        }
    }
}

} // namespace services
