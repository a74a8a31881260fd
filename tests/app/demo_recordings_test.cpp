// The demo's recordings: every demo camera has a record folder below the group's record base
// path, with about three days of recordings that the folder listing finds and the readers read.
#include "app/demo.h"

#include "config/groups.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "recordings/record_folder.h"
#include "recordings/record_text.h"
#include "recordings/view_reports.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every recording path below a record folder, as the camera tree walks it.
std::vector<std::string> recordingsBelow(const std::string &folder)
{
    std::vector<std::string> found;
    // list reads one level: kind 1 for years, 2 for months, 3 for days and 4 for recordings. A
    // failed listing is reported together with the folder it was reading.
    const auto list = [](const std::string &at, uint32_t kind) {
        std::vector<std::string> names;
        EXPECT_EQ(recordings::ListRecordingFolder(at, kind, names, 400, 261), 0u) << at;
        return names;
    };
    // Each level's path is the previous one plus a name and '/', so folder must already end in a
    // separator.
    for (const std::string &year : list(folder, 1))
        for (const std::string &month : list(folder + year + "/", 2))
            for (const std::string &day : list(folder + year + "/" + month + "/", 3)) {
                const std::string dayFolder = folder + year + "/" + month + "/" + day + "/";
                for (const std::string &name : list(dayFolder, 4))
                    found.push_back(dayFolder + name);
            }
    return found;
}

TEST(DemoRecordings, EveryCameraHasDaysOfRecordingsWithEvents)
{
    testing_support::TempDir tmp;
    // Points the data folder at the temp folder; it is reset to empty at the end.
    platform::setDataFolder(tmp.path());
    app::Demo demo;
    ASSERT_EQ(demo.start(), 0u);
    // An empty driver path writes the demo files without a driver.
    ASSERT_EQ(demo.writeFiles(tmp.path(), ""), 0u);

    config::GroupRecord group;
    ASSERT_EQ(config::readGroupFile(tmp.file("groups/demo.txt"), group), 0u);
    // The group's record base is the recordings folder below the data folder.
    EXPECT_EQ(group.basePath, tmp.file("recordings"));
    const uint64_t now = platform::fileTimeNow();
    std::vector<std::string> folders;
    for (const config::GroupCamera &camera : group.cameras) {
        config::TemplateRecord t;
        ASSERT_EQ(config::readTemplate(tmp.file("templates/" + camera.templateFile), false, t), 0u);
        std::string *folder = nullptr;
        ASSERT_EQ(config::lookupItem(&t, 0, "Record folder", &folder), 0u);
        std::string *name = nullptr;
        ASSERT_EQ(config::lookupItem(&t, 0, "Camera name", &name), 0u);
        // The template's record folder is resolved against the group's base path, as the camera
        // tree does.
        const std::string recordFolder = recordings::resolveRecordFolder(*folder, group.basePath);
        folders.push_back(recordFolder);

        const std::vector<std::string> found = recordingsBelow(recordFolder);
        // Fifteen recordings per camera.
        ASSERT_EQ(found.size(), 15u) << recordFolder;
        size_t withInputEvents = 0;
        for (const std::string &path : found) {
            // Dated, in the past, within the last four days.
            const std::string fileName = path.substr(path.rfind('/') + 1);
            const std::optional<uint64_t> start = recordings::dateRecordingName(fileName);
            ASSERT_TRUE(start) << path;
            EXPECT_LT(*start, now);
            // Four days in file-time units: 4 × 86400 seconds × kFileTimePerSecond.
            EXPECT_GT(*start, now - 4ULL * 86400 * platform::kFileTimePerSecond);

            recordings::RecordingHeader header;
            ASSERT_EQ(recordings::ReadRecordingHeader(path, header), 0u) << path;
            EXPECT_FALSE(header.inProgress);
            EXPECT_EQ(recordings::parseRecordingHeader(header.text).cameraName, *name);

            recordings::EventsFile events;
            // The events file sits beside the recording; its name is the recording's with the last
            // character changed to 'e'.
            ASSERT_EQ(recordings::ReadEventsFile(recordings::withLastCharacter(path, 'e'), events), 0u) << path;
            const recordings::EventScan scan = recordings::scanEvents(events.text);
            EXPECT_GE(scan.motionTotal(), 1u) << path;
            // Counts recordings with digital-input events. Every recording needs motion, but each
            // camera needs only one recording with input events.
            withInputEvents += scan.digitalTotal() > 0;
        }
        EXPECT_GT(withInputEvents, 0u);
    }
    // One folder per camera.
    std::sort(folders.begin(), folders.end());
    // After sorting, unique returns end only when no two folders are equal.
    EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
    demo.stop();
    platform::setDataFolder("");
}

} // namespace
