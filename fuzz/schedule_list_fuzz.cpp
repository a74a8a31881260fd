// The schedule list (sch_list.txt) over arbitrary file bytes, as a camera start reads it.
// Whatever the bytes, the list keeps its limits (28 entries, hours 0-23, minutes 0-59, file
// names of at most 31 characters), every log line it asks for fits an error-log message, and
// no entry's file name leads out of the macros folder. The seeds in corpus/schedule_list are
// replayed by the fuzz_replay_schedule_list test.
#include "config/settings_file.h"
#include "platform/utf.h"
#include "services/macros.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMaxInput = 64 * 1024; // lines are what matter, not bulk
constexpr size_t kLogMessageMax = 511;  // the error log takes 1 to 511 bytes
const std::string kFolder = "/data/macros/gate/";
const std::string kListPath = kFolder + services::kScheduleListName;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The path stays inside kFolder: it begins with it and no component after it is "..".
bool insideFolder(const std::string &path)
{
    if (path.compare(0, kFolder.size(), kFolder) != 0)
        return false;
    for (size_t from = kFolder.size(); from <= path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (path.compare(from, to - from, "..") == 0)
            return false;
        from = to + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    config::SettingsText text;
    text.parse(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::array<config::TimeOfDay, 4> sun = {config::TimeOfDay{7, 15}, config::TimeOfDay{9, 0},
                                                  config::TimeOfDay{18, 45}, config::TimeOfDay{23, 59}};
    std::vector<services::ScheduleEntry> entries;
    std::vector<std::string> logLines;
    services::parseScheduleList(text, sun, kListPath, &entries, &logLines);

    check(entries.size() <= services::kMaxScheduleEntries);
    for (const services::ScheduleEntry &entry : entries) {
        check(entry.hour < 24 && entry.minute < 60 && entry.lastRun == 0);
        check(platform::utf8Length(entry.file) <= services::kMaxMacroFileName);
        check(entry.file.find('\0') == std::string::npos);
        const std::string path = services::macroPathIn(kFolder, entry.file);
        check(path.empty() || insideFolder(path));
    }
    for (const std::string &line : logLines)
        check(!line.empty() && line.size() <= kLogMessageMax && line.find(kListPath) != std::string::npos);

    // The same bytes read the same way again.
    std::vector<services::ScheduleEntry> again;
    std::vector<std::string> againLines;
    services::parseScheduleList(text, sun, kListPath, &again, &againLines);
    check(again == entries && againLines == logLines);

    // The whole input as the text after an entry's '=' (a line holds at most 259 characters,
    // but the name rule must not rely on that).
    const std::string name = services::scheduleFileName(std::string_view(reinterpret_cast<const char *>(data), size));
    check(platform::utf8Length(name) <= services::kMaxMacroFileName);
    const std::string path = services::macroPathIn(kFolder, name);
    check(path.empty() || insideFolder(path));
    return 0;
}
