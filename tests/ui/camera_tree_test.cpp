// The camera tree's rules without Qt: node data, labels, tooltips, questions, the relabel
// characters, the newest-first order and the pane's item states.
#include "ui/model/camera_tree.h"

#include <gtest/gtest.h>

namespace {

using ui::TreeNode;
using ui::TreeNodeKind;

// Each node is packed into its integer data and unpacked back. The camera case traces as kind 0x02
// in the low byte, group 3 as 0x04 and camera 24 as 0x19, so both indexes are kept one higher.
// That is how the group node's camera -1 becomes 0 in 0x101.
TEST(CameraTreeModel, NodeDataHoldsKindGroupAndCamera)
{
    const TreeNode camera{TreeNodeKind::Camera, 3, 24};
    EXPECT_EQ(ui::nodeData(camera), 0x190402u);
    EXPECT_EQ(ui::nodeOf(0x190402u), camera);
    const TreeNode group{TreeNodeKind::Group, 0, -1};
    EXPECT_EQ(ui::nodeData(group), 0x101u);
    EXPECT_EQ(ui::nodeOf(0x101u), group);
    // Only the kind is checked on the way back, for a recording node with group 15 and camera 0.
    EXPECT_EQ(ui::nodeOf(ui::nodeData(TreeNode{TreeNodeKind::Recording, 15, 0})).kind, TreeNodeKind::Recording);
}

TEST(CameraTreeModel, CameraLabelAndRelabelCharacters)
{
    // The first argument decides validity: with false, even a good name gets the fixed invalid
    // text. A leading tab or an empty name also gets that text.
    EXPECT_EQ(ui::cameraNodeLabel(true, "Front door"), "Front door");
    EXPECT_EQ(ui::cameraNodeLabel(false, "Front door"), "invalid camera name from CFG");
    EXPECT_EQ(ui::cameraNodeLabel(true, "\tTab"), "invalid camera name from CFG");
    EXPECT_EQ(ui::cameraNodeLabel(true, ""), "invalid camera name from CFG");

    // Letters, digits, space, '-', '.', '@' and '_' are accepted. An empty name, '#', a non-ASCII
    // UTF-8 letter, '/', a tab and ':' are each refused.
    for (const char *good : {"Front door", "cam-1.b@home_2", "A"})
        EXPECT_TRUE(ui::relabelAllowed(good)) << good;
    for (const char *bad : {"", "Door #2", "Caf\xc3\xa9", "a/b", "tab\there", "x:y"})
        EXPECT_FALSE(ui::relabelAllowed(bad)) << bad;
}

TEST(CameraTreeModel, DiskSpaceTipPicksGigabytesOnlyWithAGigabyteFree)
{
    // Binary units, so 4000 GB traces to 4096000.0 MB when the MB form is chosen.
    constexpr uint64_t kMB = 1048576, kGB = 1073741824;
    // With 2.5 GB free the GB form is used, with free and total each to one decimal, after a
    // newline and a space.
    EXPECT_EQ(ui::diskSpaceTipText({0, 2 * kGB + kGB / 2, 100 * kGB}), "\n 2.5 GB free of 100.0 GB total");
    EXPECT_EQ(ui::diskSpaceTipText({0, 500 * kMB, 4000 * kGB}), "\n 500.0 MB avail. of 4096000.0 MB total")
        << "500 MB free on a large drive: the MB form";
    // A nonzero rc replaces both sizes with the code, in decimal and then hex.
    EXPECT_EQ(ui::diskSpaceTipText({2, 0, 0}), "\n base path doesn't exist, rc= 2 (0x2)");
    // diskSpaceOf asks the real file system: a missing path gives a nonzero rc and the root gives
    // zero.
    EXPECT_NE(ui::diskSpaceOf("/nonexistent/path/here").rc, 0u);
    EXPECT_EQ(ui::diskSpaceOf("/").rc, 0u);
}

TEST(CameraTreeModel, CameraTooltipForms)
{
    ui::CameraTipInputs in;
    // Default inputs, with no CamWin, give an empty tooltip.
    EXPECT_EQ(ui::cameraTooltip(in), "") << "a camera in no CamWin";
    in.camWin = 3;
    in.fps = 4.5;
    in.bitsPerSecond = 750000;
    in.videoWidth = 320, in.videoHeight = 240;
    in.pictureWidth = 1920, in.pictureHeight = 1080;
    in.keyFrameInterval = 30;
    // This is about 150.98 KB, yet it shows as 150 KB, so the kilobytes are cut, not rounded.
    in.lastFrameBytes = 150 * 1024 + 1000;
    in.authKinds[0] = 2;
    // With every field set, the lines come in this order, each after "\r\n ", and the CamWin is
    // repeated at the end. 4.5 fps shows two decimals and 750000 b/s shows as 0.75 Mbps.
    EXPECT_EQ(ui::cameraTooltip(in), "CW 3\r\n 4.50 fps\r\n 0.75 Mbps\r\n v: 320 x 240\r\n c: 1920 x 1080"
                                     "\r\n I-F:  1 : 30\r\n LFS:  150 KB\r\n Auth:  D/none  \r\n CW 3  ");
    // 12.34 fps shows one decimal and 4.56e6 b/s shows as 4.6 Mbps. Width 40 with picture width 0
    // drops both size lines, and auth kind 9 shows as "?".
    in.fps = 12.34, in.bitsPerSecond = 4.56e6, in.videoWidth = 40, in.pictureWidth = 0, in.authKinds[1] = 9;
    EXPECT_EQ(ui::cameraTooltip(in), "CW 3\r\n 12.3 fps\r\n 4.6 Mbps\r\n I-F:  1 : 30\r\n LFS:  150 KB"
                                     "\r\n Auth:  D/?  \r\n CW 3  ");
    in.inError = true, in.lastResult = 10061, in.device = true;
    // In error the statistics give way to the result code in decimal and hex (10061 is 0x274D),
    // and the device flag adds the server recording device line.
    EXPECT_EQ(ui::cameraTooltip(in), "CW 3 (rc=10061  0x274D) \r\n Server recording device   \r\n CW 3  ");
}

TEST(CameraTreeModel, QuestionsCountAndNameTheStoppedOnes)
{
    // A count of one takes "is" and the singular, and zero stopped adds no clause. The question
    // text follows after "\r\n".
    EXPECT_EQ(ui::activeCamerasQuestion(1, 0, "Stop all active cameras in group Yard?  "),
              "There is 1 active camera  \r\nStop all active cameras in group Yard?  ");
    // Three cameras with two stopped take the plural and the "(2 of which are stopped)" clause.
    EXPECT_EQ(ui::activeCamerasQuestion(3, 2, "Stop all active cameras in all groups?  "),
              "There are 3 active cameras (2 of which are stopped)  \r\nStop all active cameras in all groups?  ");
    // One stopped takes "is" inside the clause.
    EXPECT_EQ(ui::activeCamerasQuestion(2, 1, "x"), "There are 2 active cameras (1 of which is stopped)  \r\nx");
    // countQuestion takes a count, a noun to pluralise and a suffix placed after the noun.
    EXPECT_EQ(ui::countQuestion(2, "recording", " paused", "Resume all paused recordings in all groups?  "),
              "There are 2 recordings paused  \r\nResume all paused recordings in all groups?  ");
    EXPECT_EQ(ui::countQuestion(1, "active camera", "", "Stop and close all active cameras in group Yard?  "),
              "There is 1 active camera  \r\nStop and close all active cameras in group Yard?  ");
}

TEST(CameraTreeModel, NewestFirstByCharacterCodes)
{
    // The names are ordered by descending character codes, not by number.
    std::vector<std::string> names{"2010", "2011", "2009"};
    ui::sortNewestFirst(names);
    EXPECT_EQ(names, (std::vector<std::string>{"2011", "2010", "2009"}));
    // Names of equal length compare by code, so "12" outranks "10" before the 'r' or 'e' letter is
    // reached.
    std::vector<std::string> files{"20100512_090000r.whr", "20100512_120000r.whr", "20100512_100000e.whr"};
    ui::sortNewestFirst(files);
    EXPECT_EQ(files.front(), "20100512_120000r.whr");
}

TEST(CameraTreeModel, PaneItemsFollowTheSelection)
{
    using namespace ui::cmd;
    ui::Features f;
    // Each call sets the selected kind on its own copy of the inputs, so one case cannot leak into
    // the next.
    const auto enabled = [&](TreeNodeKind kind, uint16_t id, ui::TreePaneMenuInputs in = {}) {
        in.selected = kind;
        return ui::treePaneItemState(id, in, f).enabled;
    };
    struct Case {
        uint16_t id;
        TreeNodeKind enabledFor;
    };
    // Each command here is enabled for exactly one of the six kinds tried in the loop below, and
    // disabled for the other five.
    const Case cases[] = {
        {kSaveGroup, TreeNodeKind::Group},
        {kRemoveGroup, TreeNodeKind::Group},
        {kAddCamera, TreeNodeKind::Group},
        {kGroupStop, TreeNodeKind::Group},
        {kRemoveCamera, TreeNodeKind::Camera},
        {kReloadCamera, TreeNodeKind::Camera},
        {kCameraConfiguration, TreeNodeKind::Camera},
        {kSaveAllGroups, TreeNodeKind::Root},
        {kStopAll, TreeNodeKind::Root},
        {kTreeEventLog, TreeNodeKind::Recording},
    };
    for (const Case &c : cases)
        for (TreeNodeKind k : {TreeNodeKind::None, TreeNodeKind::Root, TreeNodeKind::Group, TreeNodeKind::Camera,
                               TreeNodeKind::Year, TreeNodeKind::Recording})
            EXPECT_EQ(enabled(k, c.id), k == c.enabledFor) << c.id << " with node kind " << int(k);
    // A Device node enables remove and SRD configuration, but not camera configuration.
    EXPECT_TRUE(enabled(TreeNodeKind::Device, kRemoveCamera));
    EXPECT_FALSE(enabled(TreeNodeKind::Device, kCameraConfiguration));
    EXPECT_TRUE(enabled(TreeNodeKind::Device, kSrdConfiguration));

    // The camera items follow the camera in its CamWin.
    ui::TreePaneMenuInputs streaming;
    // Attached, running and status 6 enable Stop but not Restart. Attached, not running and status
    // 9 give the reverse.
    streaming.cameraAttached = true, streaming.running = true, streaming.status = 6;
    EXPECT_TRUE(enabled(TreeNodeKind::Camera, kCameraStop, streaming));
    EXPECT_FALSE(enabled(TreeNodeKind::Camera, kCameraRestart, streaming));
    ui::TreePaneMenuInputs stopped;
    stopped.cameraAttached = true, stopped.status = 9;
    EXPECT_TRUE(enabled(TreeNodeKind::Camera, kCameraRestart, stopped));
    EXPECT_FALSE(enabled(TreeNodeKind::Camera, kCameraStop, stopped));
    // Default inputs leave the camera unattached.
    EXPECT_FALSE(enabled(TreeNodeKind::Camera, kCameraClose)) << "not in a CamWin";
    // Clearing all indicators needs no selection.
    EXPECT_TRUE(enabled(TreeNodeKind::None, kClearIndicatorsAll));
    EXPECT_FALSE(enabled(TreeNodeKind::Group, kPauseGroupRecordings)) << "no recorder";

    ui::TreePaneMenuInputs paused;
    paused.beepPaused = true;
    // The checked mark follows beepPaused.
    EXPECT_TRUE(ui::treePaneItemState(kBeepPauseAll, paused, f).checked);
    paused.viewingDisabled = true, paused.cameraAttached = true, paused.status = 6,
    paused.selected = TreeNodeKind::Camera;
    // With a camera selected and attached, the disable-viewing check follows viewingDisabled.
    EXPECT_TRUE(ui::treePaneItemState(kCameraDisableViewing, paused, f).checked);
}

} // namespace
