// The window records made at start-up: the tree pane, the CamWins of "-maxcw=" and the tool
// windows with their titles, short names, classes and first sizes.
#include "ui/model/windows.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

TEST(WindowRecords, EveryWindowOfTheStartWithItsNames)
{
    WindowRecords records(4);
    EXPECT_EQ(records.camWinCount(), 4u);
    // The total is fixed kind by kind: one tree pane, the CamWins of the count given, and each
    // tool kind's windows. A kind gaining or losing a window changes this sum first.
    EXPECT_EQ(records.all().size(), 1u + 4u + 4 + 4 + 1 + 4 + 4 + 4 + 1);
    EXPECT_EQ(records.treePane().mode, LayoutMode::TreeLeft);
    EXPECT_EQ(records.treePane().rect.width, 300);
    const WindowRecord *cw = records.camWin(3);
    ASSERT_NE(cw, nullptr);
    EXPECT_EQ(cw->title, "CamWin 3");
    EXPECT_EQ(cw->shortName, "CW 3");
    EXPECT_EQ(cw->className, "wh2_cc03_parent");
    EXPECT_EQ(cw->mode, LayoutMode::DockedEqual);
    // CamWins are numbered from 1 up to the count, so 0 and count + 1 both find no record.
    EXPECT_EQ(records.camWin(0), nullptr);
    EXPECT_EQ(records.camWin(5), nullptr);

    // Tool indexes count from 0 and map to letters in titles and class names: index 1 is B and
    // index 3 is D.
    struct Tool {
        WindowKind kind;
        uint32_t index;
        const char *title, *shortName, *className;
        Size size;
    } tools[] = {
        {WindowKind::CameraConfig, 0, "CFG-A", "C-A", "wh2_cfgA_parent", {1100, 400}},
        {WindowKind::GroupSettings, 3, "GROUP-D", "G-D", "wh2_groupD_parent", {800, 400}},
        {WindowKind::UpnpList, 0, "UPnP Camera List", "LIST UPNP", "wh2_listupnp_parent", {896, 400}},
        {WindowKind::RecordingStats, 1, "RSTATS-B", "R-B", "wh2_recstatsB_parent", {704, 400}},
        {WindowKind::EventStats, 2, "ESTATS-C", "E-C", "wh2_eventstatsC_parent", {672, 328}},
        {WindowKind::EventLog, 0, "ELOG-A", "L-A", "wh2_eventlogA_parent", {460, 400}},
        {WindowKind::Preferences, 0, "PREF-A", "P-A", "wh2_prefA_parent", {920, 400}},
    };
    for (const Tool &t : tools) {
        const WindowRecord *w = records.find(t.kind, t.index);
        ASSERT_NE(w, nullptr) << t.title;
        EXPECT_EQ(w->title, t.title);
        EXPECT_EQ(w->shortName, t.shortName);
        EXPECT_EQ(w->className, t.className);
        EXPECT_EQ(w->initialSize, t.size) << t.title;
        EXPECT_FALSE(w->visible) << t.title << " starts hidden";
    }
    // With four windows of the kind, indexes run from 0 to 3, so index 4 finds nothing.
    EXPECT_EQ(records.find(WindowKind::EventLog, 4), nullptr);
}

TEST(WindowRecords, CamWinCountFromTheCommandLine)
{
    // Counts from 1 to 25 are kept as given, while 0 and 26 fall back to kDefaultCamWins.
    // Constructing the records with 99 instead keeps 25 CamWins.
    EXPECT_EQ(camWinCountFor(1), 1u);
    EXPECT_EQ(camWinCountFor(25), 25u);
    EXPECT_EQ(camWinCountFor(0), kDefaultCamWins);
    EXPECT_EQ(camWinCountFor(26), kDefaultCamWins);
    EXPECT_EQ(WindowRecords(99).camWinCount(), 25u);
    // "%2.2u" writes at least two digits, so 7 becomes "07", the same form as the
    // "wh2_cc03_parent" class checked above.
    EXPECT_EQ(formatWindowText("wh2_cc%2.2u_parent", 7), "wh2_cc07_parent");
}

} // namespace
