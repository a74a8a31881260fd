/*
 * Checks the files the demo writes into a data folder: the copied driver, the open-groups list,
 * the demo group with its five camera templates, and the macros those templates lead to. The demo
 * is started first so its ports are known. writeFiles is then given the data folder and the path
 * of a plain file to copy as the driver. Everything written is read back through the config and
 * macro readers.
 */
#include "app/demo.h"

#include "config/groups.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "services/macros.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(Demo, WritesTemplatesAGroupAndTheOpenGroupsForItsRunningCameras)
{
    testing_support::TempDir tmp;
    platform::setDataFolder(tmp.path());
    // Any file serves as the driver here, since the test only checks that its contents are copied.
    const std::string driver = tmp.file("built-jpgfeed.so");
    testing_support::writeFileOrDie(driver, "not really a driver");

    app::Demo demo;
    ASSERT_EQ(demo.start(), 0u);
    const std::vector<uint16_t> ports = demo.ports();
    // Five ports, matched below to the group's cameras in order.
    ASSERT_EQ(ports.size(), 5u);
    ASSERT_EQ(demo.writeFiles(tmp.path(), driver), 0u);

    EXPECT_EQ(testing_support::readFileOrEmpty(tmp.file("cameras/jpgfeed.so")), "not really a driver");
    // The open-groups list names five CamWins and the demo group file.
    EXPECT_EQ(testing_support::readFileOrEmpty(tmp.file("ini/open_groups.txt")), "*cw=5:1,2,3,4,5\ndemo.txt\n");

    config::GroupRecord group;
    ASSERT_EQ(config::readGroupFile(tmp.file("groups/demo.txt"), group), 0u);
    EXPECT_EQ(group.name, "Demo");
    ASSERT_EQ(group.cameraCount(), 5u);

    // Each template names its camera's port; the Digest camera's credentials read back.
    for (size_t i = 0; i < 5; ++i) {
        config::TemplateRecord t;
        ASSERT_EQ(config::readTemplate(tmp.file("templates/" + group.cameras[i].templateFile), false, t), 0u);
        std::string *port = nullptr;
        ASSERT_EQ(config::lookupItem(&t, 0, "Port", &port), 0u);
        // Camera i's template port matches port i.
        EXPECT_EQ(*port, std::to_string(ports[i]));
        // The third camera is expected to carry a password that reads back as demo.
        if (i == 2) {
            std::string *password = nullptr;
            ASSERT_EQ(config::lookupItem(&t, 0, "Password", &password), 0u);
            EXPECT_EQ(*password, "demo");
        }
    }
    // Every camera's "Exec. macro" menu and schedule list come from one macros folder.
    config::TemplateRecord first;
    ASSERT_EQ(config::readTemplate(tmp.file("templates/" + group.cameras[0].templateFile), false, first), 0u);
    std::string folder;
    // The macros folder is found from the first template alone.
    ASSERT_EQ(services::macrosFolder(&first, &folder), 0u);
    // Lists the folder's macros as menu items: ten are expected, each text led by its digit, with
    // the fourth greyed.
    const std::vector<services::MacroMenuItem> items = services::macroMenuItems(services::listMacroMenu(folder), true);
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0].text, "1pan left");
    EXPECT_EQ(items[2].text, "3preset home");
    EXPECT_TRUE(items[3].greyed);
    std::vector<services::ScheduleEntry> entries;
    // The schedule list holds one entry, the home-preset macro's file.
    EXPECT_EQ(services::loadScheduleList(&first, {}, 1, &entries), 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "3preset home.txt");
    demo.stop();
    platform::setDataFolder("");
}

} // namespace
