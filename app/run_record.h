// The run record: which version made it, when the latest run started and when one last ended
// cleanly, and where the data folder is. At start-up it tells whether the previous run ended
// properly and finds or creates the data folder with its sub-folders.
#pragma once

#include "platform/prompt.h"
#include "platform/run_record_store.h"

#include <cstdint>
#include <functional>
#include <string>

namespace app {

inline constexpr uint32_t kRunRecordStart = 0;
inline constexpr uint32_t kRunRecordEnd = 1;
inline constexpr const char *kRecordVersion = "2.01.029";
inline constexpr const char *kDataSubFolders[] = {"templates", "groups", "cameras", "ini", "snapshots", "errorlogs"};

class RunRecord {
public:
    // store: where the values live; now: the system clock (100-ns UTC file time), injectable.
    explicit RunRecord(platform::RunRecordStore store, std::function<uint64_t()> now = nullptr);

    // code 0 at start-up, 1 at the clean end. Returns 0, 1 when a report code was set (or the
    // data folder path is too long), 87 for another code. *report receives 9001 to 9004 or 0.
    // Start-up sets the process's data folder (platform::setDataFolder).
    uint32_t run(uint32_t code, uint32_t *report);

    const std::string &previousStartText() const { return m_previousStart; }
    const std::string &previousEndText() const { return m_previousEnd; }
    const std::string &keyPath() const { return m_store.path(); }
    const std::string &dataFolder() const { return m_dataFolder; }
    uint64_t startTime() const { return m_startTime; }

private:
    uint32_t start(uint32_t &report);
    bool createDataFolder(uint32_t &report, uint32_t &result);
    bool makeSubFolders();

    platform::RunRecordStore m_store;
    std::function<uint64_t()> m_now;
    uint64_t m_startTime = 0;
    std::string m_previousStart = "unk-PSTi";
    std::string m_previousEnd = "unk-PETi";
    std::string m_dataFolder;
};

// What start-up shows and logs when the run record reports a problem.
struct StartupMessage {
    std::string logLine;
    std::string boxText;
    platform::Icon icon = platform::Icon::Warning;
    platform::Answer defaultAnswer = platform::Answer::Ok;
};

StartupMessage composeStartupMessage(uint32_t result, uint32_t report, const RunRecord &record);

// "YYYYMMDD hh:mm UTC" of a file time; empty when it does not convert.
std::string runTimeText(uint64_t fileTime);

} // namespace app
