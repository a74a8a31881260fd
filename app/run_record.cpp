/*
 * Keeps the run record across runs: run(0) at start-up and run(1) at the clean end. Start-up takes
 * the start time, then reads the stored version; a missing version means a first run, which writes
 * the version and creates the data folder. Otherwise it compares the stored start and end times to
 * judge the previous run, reuses the stored data folder after normalising its separators, or
 * creates one when none is stored. Problems land in a single report code, which
 * composeStartupMessage turns into a log line and dialog text.
 */
#include "run_record.h"

#include "bundled_drivers.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/strings.h"
#include "platform/utf.h"

#include <cstdio>

namespace app {

std::string runTimeText(uint64_t fileTime)
{
    platform::CalendarTime t;
    if (!platform::fileTimeToCalendar(fileTime, t))
        return {};
    // Each field is zero-padded to its width, so month 3 and minute 7 print as 03 and 07.
    return platform::formatText("%4.4u%2.2u%2.2u %2.2u:%2.2u UTC", unsigned(t.year), unsigned(t.month), unsigned(t.day),
                                unsigned(t.hour), unsigned(t.minute));
}

RunRecord::RunRecord(platform::RunRecordStore store, std::function<uint64_t()> now)
    : m_store(std::move(store)), m_now(now ? std::move(now) : std::function<uint64_t()>(platform::fileTimeNow))
{
}

uint32_t RunRecord::run(uint32_t code, uint32_t *report)
{
    uint32_t local = 0;
    // A null report pointer is allowed; the codes then go to a local and only the return value is
    // seen.
    uint32_t &rep = report ? *report : local;
    if (code == kRunRecordStart) {
        rep = 0;
        return start(rep);
    }
    if (code == kRunRecordEnd) {
        rep = 0;
        // The clean end is only the end time under "append"; a failed write returns 1 with the
        // report set.
        if (m_store.writeU64("append", m_now()) != 0) {
            rep = rc::RunRecordNotWritten;
            return 1;
        }
        return 0;
    }
    // Any code other than 0 or 1 returns rc::InvalidParameter and leaves the report untouched.
    return rc::InvalidParameter;
}

bool RunRecord::makeSubFolders()
{
    bool all = true;
    // Every sub-folder is tried even after one fails, so as many as possible exist; one failure
    // makes the whole result false.
    for (const char *sub : kDataSubFolders)
        if (platform::MakeFolder(m_dataFolder + "/" + sub) != 0)
            all = false;
    return all;
}

// Creates <data home>/Tallpines/Wardhouse2_RAVO with its sub-folders and records it as
// "appdata". False when the path is too long (the data folder is then empty).
bool RunRecord::createDataFolder(uint32_t &report, uint32_t &result)
{
    std::string path = platform::xdgDataHome() + "/" + platform::kVendorFolder;
    // The vendor folder's result is ignored; if it could not be made, the product folder below it
    // fails and is reported there.
    platform::MakeFolder(path);
    path += std::string("/") + platform::kProductName;
    const bool created = platform::MakeFolder(path) == 0;
    // The folder is kept even when creation failed, so the start-up message can name the path that
    // failed.
    m_dataFolder = path;
    if (!created || !makeSubFolders())
        report = rc::DataFolderNotCreated;
    // A failed write of the path only becomes the report when nothing else was reported first.
    if (m_store.writeText("appdata", path) != 0 && report == 0)
        report = rc::RunRecordNotWritten;
    // The length check comes after the path is stored. A too-long path clears the folder and sets
    // result 1, possibly with report still 0, which composeStartupMessage shows as its
    // unknown-error text.
    if (platform::utf8Length(path) >= platform::kMaxPath) {
        m_dataFolder.clear();
        result = 1;
        return false;
    }
    return true;
}

uint32_t RunRecord::start(uint32_t &report)
{
    uint32_t result = 0;
    // Only the first start-up call stamps the time; a repeated start keeps the original value.
    if (m_startTime == 0)
        m_startTime = m_now();

    std::string version;
    // A failed read of the version, for any reason, is treated as a first run.
    const bool firstRun = m_store.readText("version", version, 64) != 0;
    if (firstRun) {
        if (m_store.writeText("version", kRecordVersion) != 0)
            report = rc::RunRecordNotWritten;
        createDataFolder(report, result);
    } else {
        uint64_t appStart = 0;
        uint64_t appEnd = 0;
        // An unreadable time counts as 0, meaning no value stored.
        if (m_store.readU64("appstart", appStart) != 0)
            appStart = 0;
        if (m_store.readU64("append", appEnd) != 0)
            appEnd = 0;
        // An end with no start is bad times. A start whose end is earlier, or whose upper 32 bits
        // are zero, means the last run never wrote its end. For example, a stored start of 1000
        // with end 900 gives RunImproperEnd. Both zero gives no report.
        if (appStart == 0 && appEnd != 0)
            report = rc::RunBadTimes;
        else if (appStart != 0 && ((appEnd >> 32) == 0 || appEnd < appStart))
            report = rc::RunImproperEnd;
        // The placeholder texts stay when a time is absent or does not convert.
        if (appStart != 0)
            if (std::string t = runTimeText(appStart); !t.empty())
                m_previousStart = t;
        if (appEnd != 0)
            if (std::string t = runTimeText(appEnd); !t.empty())
                m_previousEnd = t;

        std::string appData;
        if (m_store.readText("appdata", appData, 4 * platform::kMaxPath) == 0 && !appData.empty()) {
            // Stored paths may hold '\' from elsewhere: we use '/', without a trailing separator.
            bool changed = false;
            for (char &c : appData)
                if (c == '\\') {
                    c = '/';
                    changed = true;
                }
            // A lone "/" keeps its separator; only a longer path loses the trailing one.
            if (appData.size() > 1 && appData.back() == '/') {
                appData.pop_back();
                changed = true;
            }
            // The normalised path is written back only when something changed.
            if (changed && m_store.writeText("appdata", appData) != 0 && report == 0)
                report = rc::RunRecordNotWritten;
            m_dataFolder = appData;
            // A data folder we cannot create is reported, not left for every later save to trip over.
            if (!makeSubFolders() && report == 0)
                report = rc::DataFolderNotCreated;
        } else {
            createDataFolder(report, result);
        }
    }

    // The drivers installed with the program join the user's cameras folder where it has none
    // of that name.
    installBundledDriversAtStartup(m_dataFolder);
    platform::setDataFolder(m_dataFolder);

    // The new start time is written last. Until run(1) writes a later end, the next start-up sees
    // this run as ended improperly.
    if (m_store.writeU64("appstart", m_startTime) != 0 && report == 0)
        report = rc::RunRecordNotWritten;
    // Any report code makes the result 1, whatever else happened.
    if (report != 0)
        result = 1;
    return result;
}

StartupMessage composeStartupMessage(uint32_t result, uint32_t report, const RunRecord &record)
{
    using platform::Answer;
    using platform::Icon;
    StartupMessage m;
    // These pointers point into the record's strings, so the record must outlive the formatting
    // below and stay unchanged.
    const char *start = record.previousStartText().c_str();
    const char *end = record.previousEndText().c_str();
    const char *key = record.keyPath().c_str();
    const char *folder = record.dataFolder().c_str();
    // Only the data-folder case and unknown codes switch to the stop icon with Cancel as default;
    // the rest keep the warning icon and OK.
    switch (report) {
    case rc::RunImproperEnd:
        m.logLine = platform::formatText(
            "Reg [%u]: There was not a proper shutdown last start, start:%s same as end:%s  ", report, start, start);
        m.boxText = platform::formatText(
            "Reg [%u]\r\nThere was not a proper shutdown last start  \r\n\r\nstart:\t%s (same as)\r\n"
            "end:\t%s\r\n\r\n OK to ignore\tCancel to exit",
            report, start, start);
        break;
    case rc::RunBadTimes:
        m.logLine = platform::formatText(
            "Reg [%u]: The start or end time of the last run is not correct, start: %s  end: %s", report, start, end);
        m.boxText = platform::formatText(
            "Reg [%u]\r\nThe start or end time of the last run is not correct  \r\n\r\nstart:\t%s\r\n"
            "end:\t%s\r\n\r\n OK to ignore\tCancel to exit",
            report, start, end);
        break;
    case rc::RunRecordNotWritten:
        m.logLine = platform::formatText("Reg [%u]: Could not write to the registry key, <%s>", report, key);
        m.boxText = platform::formatText(
            "Reg [%u]\r\nCould not write to the registry key  \r\n\r\n<%s>  \r\n\r\n OK to ignore\tCancel to exit",
            report, key);
        break;
    case rc::DataFolderNotCreated:
        m.logLine = platform::formatText("Reg [%u]: Could not create the AppData path, <%s>", report, folder);
        m.boxText = platform::formatText(
            "Reg [%u]\r\nCould not create the AppData path  \r\n\r\n<%s>  \r\n\r\n OK to ignore\tCancel to exit",
            report, folder);
        m.icon = Icon::Stop;
        m.defaultAnswer = Answer::Cancel;
        break;
    default:
        // This also covers report 0 with result 1, as from the too-long data folder path.
        m.logLine = platform::formatText("Unknown error at startup, rc= %u (0x%X)  deferRC= %u (0x%X)", result, result,
                                         report, report);
        m.boxText = m.logLine + "\r\n";
        m.icon = Icon::Stop;
        m.defaultAnswer = Answer::Cancel;
        break;
    }
    return m;
}

} // namespace app
