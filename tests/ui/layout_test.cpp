// The docked layout, the docked sizes, resizing with the aspect lock, "Float all visible" and
// remembered rectangles on the screens of today.
#include "ui/model/layout.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

// Every tile in the tests that use equal() has this frame, so the row arithmetic below steps 482
// across and 410 down.
const Size kMedium = frameSizeFor({480, 360}, true); // 482 x 410

// Builds count identical DockedEqual entries. The frame defaults to kMedium, but a test can pass a
// larger one, as the wide-frame test does.
std::vector<LayoutEntry> equal(int count, Size frame = kMedium)
{
    return std::vector<LayoutEntry>(static_cast<size_t>(count), LayoutEntry{LayoutMode::DockedEqual, frame});
}

// The area reads as client width 1000, top 0, and a tree pane on the left that is 300 wide. So
// rows begin at x 300 and must end by 1000.
TEST(DockedLayout, MediumTilesInAThousandPixelClientWrapAfterTheTreePane)
{
    const LayoutArea area{1000, 0, TreeSide::Left, 300};
    const std::vector<Rect> r = layoutDocked(area, equal(3));
    EXPECT_EQ(r[0], (Rect{300, 0, 482, 410})) << "the first CamWin starts right of the tree pane";
    EXPECT_EQ(r[1], (Rect{300, 410, 482, 410})) << "300 + 2 x 482 passes 1000: the second starts a new row";
    EXPECT_EQ(r[2], (Rect{300, 820, 482, 410}));
    // The extent is the far right and far bottom of the tiles, measured from the client origin
    // with the tree pane included: 300 + 482 = 782 across and 3 x 410 = 1230 down.
    EXPECT_EQ(layoutExtent(area, r), (Size{782, 1230}));
}

// One tree placement per case, with the x where every row starts and how many medium tiles fit on
// a row.
struct SideCase {
    const char *name;
    TreeSide tree;
    int firstX;
    int perRow;
};

class DockedLayoutSides : public testing::TestWithParam<SideCase> {};

// Five medium tiles in a 1300-wide client with a 300-wide tree pane. The loop checks each tile
// against the one before it rather than against fixed positions.
TEST_P(DockedLayoutSides, RowsStartAtTheLeftStartAndEndAtTheRightLimit)
{
    const SideCase &c = GetParam();
    const std::vector<Rect> r = layoutDocked({1300, 0, c.tree, 300}, equal(5));
    EXPECT_EQ(r[0].x, c.firstX);
    for (int i = 1; i < 5; ++i) {
        // A tile opens a new row at each multiple of perRow; with perRow 2 that is tiles 2 and 4.
        const bool newRow = i % c.perRow == 0;
        // Inside a row a tile starts at the previous right edge. A new row goes back to firstX,
        // below the previous tile.
        EXPECT_EQ(r[i].x, newRow ? c.firstX : r[i - 1].right()) << i;
        EXPECT_EQ(r[i].y, newRow ? r[i - 1].bottom() : r[i - 1].y) << i;
    }
}

// Left: rows start at 300, and two tiles end at 1264, within 1300, while three would end at 1746.
// Right: the pane takes the last 300, so the limit is 1000 and two tiles (964) fit from 0. Away:
// all 1300 is usable, and three tiles (1446) still do not fit. The lambda turns each case's name
// into its test name.
INSTANTIATE_TEST_SUITE_P(Sides, DockedLayoutSides,
                         testing::Values(SideCase{"TreeLeft_TwoFitFrom300To1264", TreeSide::Left, 300, 2},
                                         SideCase{"TreeRight_LimitIs1000", TreeSide::Right, 0, 2},
                                         SideCase{"TreeAway_WholeWidthTakesTwo", TreeSide::Away, 0, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two wrap rules meet here. An equal tile wraps below the CamWin just before it; a varying one
// wraps below the bottom furthest down in the row before. Mixing the modes shows which rule each
// one uses.
TEST(DockedLayout, EqualRowsFollowThePreviousCamWinVaryingRowsTheLowestOfTheRow)
{
    const std::vector<LayoutEntry> entries = {
        {LayoutMode::DockedVarying, {200, 300}},
        {LayoutMode::DockedEqual, {200, 100}},
        {LayoutMode::DockedEqual, {200, 100}}, // wraps below the previous CamWin: y 100
        {LayoutMode::DockedVarying, {200, 50}},
        {LayoutMode::DockedVarying, {250, 50}}, // wraps below the row's lowest: y 200
    };
    // Tree Away with width 0 leaves the whole 450 for tiles, so two 200-wide tiles fit on a row
    // and a third wraps.
    const std::vector<Rect> r = layoutDocked({450, 0, TreeSide::Away, 0}, entries);
    EXPECT_EQ(r[1], (Rect{200, 0, 200, 100}));
    // Tile 2 would end at 600, past 450. It wraps below tile 1 (bottom 100), even though tile 0
    // reaches down to 300.
    EXPECT_EQ(r[2], (Rect{0, 100, 200, 100}));
    // Tile 3 stays on tile 2's row, because 200 + 200 = 400 fits in 450.
    EXPECT_EQ(r[3], (Rect{200, 100, 200, 50}));
    // Tile 4 would end at 650. The row before holds tiles 2 and 3, with bottoms 200 and 150, so it
    // starts at 200.
    EXPECT_EQ(r[4], (Rect{0, 200, 250, 50})) << "the lowest bottom of the row before (CamWin 3 ends at 200)";
}

// A Huge video's frame is 946 x 758, wider than the 800 client, so no two fit on a row.
TEST(DockedLayout, FloatingCamWinsAreSkippedAndWideOnesGetTheirOwnRow)
{
    std::vector<LayoutEntry> entries = equal(4, frameSizeFor({944, 708}, true));
    entries[1].mode = LayoutMode::Floating;
    // Top 24 starts the first row 24 down. The floating entry keeps its slot in the result, so
    // indices still match the entries.
    const std::vector<Rect> r = layoutDocked({800, 24, TreeSide::Away, 0}, entries);
    EXPECT_EQ(r[0], (Rect{0, 24, 946, 758})) << "below the tool strip; wider than the client, still placed";
    EXPECT_TRUE(r[1].empty()) << "floating: not part of the layout";
    // Tile 2 follows tile 0 directly because the floating tile 1 takes no place.
    EXPECT_EQ(r[2].y, r[0].bottom()) << "a CamWin never leaves a row empty";
    EXPECT_EQ(r[3].y, r[2].bottom());
}

// Sizes are looked up by DockedSize index. The second entry, Small, is edited to a height of 100,
// below Tiny's 120.
TEST(DockedSizes, SizeItemsBelowTheSmallestUseTheSmallest)
{
    DockedSizes sizes = defaultDockedSizes();
    EXPECT_EQ(dockedVideoSize(sizes, DockedSize::Medium), (Size{480, 360}));
    EXPECT_EQ(dockedVideoSize(sizes, DockedSize::Huge), (Size{944, 708}));
    sizes[1] = {320, 100}; // "Small" now lower than "Tiny"
    // The smallest stays Tiny's 160 x 120 even though the edited 320 x 100 is lower. An item below
    // it, like Small here, is answered with the smallest.
    EXPECT_EQ(smallestDockedSize(sizes), (Size{160, 120}));
    EXPECT_EQ(dockedVideoSize(sizes, DockedSize::Small), (Size{160, 120}));
    // An index past the table (9) gets the last entry, Huge.
    EXPECT_EQ(dockedVideoSize(sizes, static_cast<DockedSize>(9)), (Size{944, 708})) << "out of range: the last";
}

// Docked with a menu bar, the frame adds 2 across and 50 down; without one it adds 26 down, so the
// menu bar is 24. A floating frame (third argument false) adds only the 24 of the menu bar.
TEST(DockedSizes, FrameAddsCaptionMenuBarAndBorderAndBack)
{
    EXPECT_EQ(frameSizeFor({480, 360}, true), (Size{482, 410}));
    EXPECT_EQ(frameSizeFor({480, 360}, false), (Size{482, 386}));
    EXPECT_EQ(frameSizeFor({480, 360}, true, false), (Size{480, 384})) << "floating: the window manager's caption";
    // videoSizeFor undoes frameSizeFor. It is checked on odd numbers so that no round size hides a
    // difference.
    EXPECT_EQ(videoSizeFor(frameSizeFor({321, 123}, true), true), (Size{321, 123}));
    // A zero frame gives zero rather than the frame parts subtracted into negative sizes.
    EXPECT_EQ(videoSizeFor({0, 0}, true), (Size{0, 0})) << "a CamWin resized to nothing has no video area";
}

// Floating rules: the window manager draws the caption; the menu bar (24) is not part of the
// ratio. Video 640x480 (4:3); before: a 320x240 video at (100, 100).
struct ResizeCase {
    const char *name;
    Edge edge;
    // The rectangle the drag asks for, before any rule is applied.
    Rect proposed;
    bool lockPreference;
    // Ctrl turns the lock preference over, as the two Ctrl cases show.
    bool ctrl;
    // The video whose ratio the lock keeps. Both 0 x 0 and 100 x 500 turn the lock off.
    Size video;
    Rect expected;
};

class ResizeFrame : public testing::TestWithParam<ResizeCase> {};

// With rules.caption false, the frame's height is the video's plus the 24 menu bar. A lock keeps
// the video part at 4:3.
TEST_P(ResizeFrame, KeepsTheRatioAndTheMinimum)
{
    const ResizeCase &c = GetParam();
    ResizeRules rules;
    rules.mode = LayoutMode::Floating;
    rules.lockAspectPreference = c.lockPreference;
    rules.ctrlHeld = c.ctrl;
    rules.video = c.video;
    // A 160 x 120 video gives a 160 x 144 frame, which is the floor in two cases.
    rules.minimumVideo = {160, 120};
    rules.caption = false;
    // A 320 x 240 video at (100, 100) plus the menu bar, so the right edge is 420 and the bottom
    // 364.
    const Rect before{100, 100, 320, 264};
    EXPECT_EQ(resizeFrame(before, c.proposed, c.edge, rules), c.expected);
}

// Right: 640 wide gives a video 480 tall and a frame 504 tall. Left and Top keep the opposite
// edge: x = 420 - 640 = -220 and y = 364 - 504 = -140. TopLeft asks for 20 x 64, is raised to 160
// x 144 and stays anchored bottom-right: 420 - 160 = 260 and 364 - 144 = 220. When the lock is
// off, the proposal stands unless it falls below the minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeFrame,
    testing::Values(
        ResizeCase{"RightEdge_HeightFollowsWidth",
                   Edge::Right,
                   {100, 100, 640, 264},
                   true,
                   false,
                   {640, 480},
                   {100, 100, 640, 504}},
        ResizeCase{
            "LeftEdge_RightStays", Edge::Left, {-220, 100, 640, 264}, true, false, {640, 480}, {-220, 100, 640, 504}},
        ResizeCase{"BottomEdge_WidthFollowsHeight",
                   Edge::Bottom,
                   {100, 100, 320, 504},
                   true,
                   false,
                   {640, 480},
                   {100, 100, 640, 504}},
        ResizeCase{
            "TopEdge_BottomStays", Edge::Top, {100, -140, 320, 504}, true, false, {640, 480}, {100, -140, 640, 504}},
        ResizeCase{"TopLeftCorner_HeightFloorIsTheSmallestSize",
                   Edge::TopLeft,
                   {400, 300, 20, 64},
                   true,
                   false,
                   {640, 480},
                   {260, 220, 160, 144}},
        ResizeCase{
            "CtrlTurnsTheLockOn", Edge::Right, {100, 100, 640, 264}, false, true, {640, 480}, {100, 100, 640, 504}},
        ResizeCase{
            "CtrlTurnsTheLockOff", Edge::Right, {100, 100, 640, 264}, true, true, {640, 480}, {100, 100, 640, 264}},
        ResizeCase{"NoVideo_NoLock", Edge::Right, {100, 100, 640, 264}, true, false, {0, 0}, {100, 100, 640, 264}},
        ResizeCase{
            "ThinVideo_NoLock", Edge::Right, {100, 100, 640, 264}, true, false, {100, 500}, {100, 100, 640, 264}},
        ResizeCase{"DraggedToNothing_StaysAtTheMinimum",
                   Edge::BottomRight,
                   {100, 100, 0, 0},
                   false,
                   false,
                   {640, 480},
                   {100, 100, 160, 144}}),
    [](const auto &info) { return std::string(info.param.name); });

// A DockedEqual CamWin returns its old rectangle whatever is proposed. A maximised floating one
// reports no lock, even with the preference on and a 4:3 video.
TEST(ResizeFrame, DockedEqualKeepsItsRectangleAndMaximisedHasNoLock)
{
    ResizeRules rules;
    rules.mode = LayoutMode::DockedEqual;
    const Rect before{0, 0, 482, 410};
    EXPECT_EQ(resizeFrame(before, {0, 0, 900, 900}, Edge::BottomRight, rules), before);
    rules.mode = LayoutMode::Floating;
    rules.lockAspectPreference = true;
    rules.video = {640, 480};
    rules.maximised = true;
    EXPECT_FALSE(aspectLockOn(rules));
}

// The edge is read from which sides moved. A changed x means the left side, a changed y the top,
// and growth without a move the right or bottom. Combining both axes gives the corners.
TEST(DraggedEdge, FromTheRectanglesBeforeAndAfter)
{
    const Rect b{100, 100, 200, 200};
    EXPECT_EQ(draggedEdge(b, {100, 100, 250, 200}), Edge::Right);
    EXPECT_EQ(draggedEdge(b, {50, 100, 250, 200}), Edge::Left);
    EXPECT_EQ(draggedEdge(b, {100, 50, 200, 250}), Edge::Top);
    EXPECT_EQ(draggedEdge(b, {100, 100, 200, 250}), Edge::Bottom);
    EXPECT_EQ(draggedEdge(b, {50, 50, 250, 250}), Edge::TopLeft);
    EXPECT_EQ(draggedEdge(b, {100, 50, 250, 250}), Edge::TopRight);
    EXPECT_EQ(draggedEdge(b, {50, 100, 250, 250}), Edge::BottomLeft);
    EXPECT_EQ(draggedEdge(b, {100, 100, 250, 250}), Edge::BottomRight);
}

// Half of 482 x 410 is 241 x 205. Reaching it on both axes is enough, one pixel less on either
// axis is not, and an empty rectangle never counts.
TEST(FloatAllVisible, VisibleWhenNotEmptyAndAtLeastHalfEachWay)
{
    const Size client{482, 410};
    EXPECT_FALSE(visibleEnoughToFloat({}, client));
    EXPECT_TRUE(visibleEnoughToFloat({0, 0, 482, 410}, client));
    EXPECT_TRUE(visibleEnoughToFloat({0, 0, 241, 205}, client)) << "exactly half";
    EXPECT_FALSE(visibleEnoughToFloat({0, 0, 240, 410}, client));
    EXPECT_FALSE(visibleEnoughToFloat({0, 0, 482, 204}, client));
}

// Kept rectangles are checked against the screens given. Anything lost is centred on the first
// screen, 1920 x 1040.
TEST(PlaceOnScreens, RectanglesOfScreensThatAreGoneComeBack)
{
    const std::vector<Rect> screens = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(placeOnScreens({2000, 100, 640, 480}, screens, {}), (Rect{2000, 100, 640, 480})) << "second screen";
    const std::vector<Rect> one = {{0, 0, 1920, 1040}};
    // Centring: (1920 - 640) / 2 = 640 and (1040 - 480) / 2 = 280.
    EXPECT_EQ(placeOnScreens({2000, 100, 640, 480}, one, {}), (Rect{640, 280, 640, 480}))
        << "the screen is gone: centred on the first";
    EXPECT_EQ(placeOnScreens({1900, 100, 640, 480}, one, {}), (Rect{640, 280, 640, 480}))
        << "20 pixels showing is not enough to grab";
    // Visible enough to keep, it is moved in until its right and bottom meet the screen's: 1920 -
    // 640 = 1280 and 1040 - 480 = 560.
    EXPECT_EQ(placeOnScreens({1800, 900, 640, 480}, one, {}), (Rect{1280, 560, 640, 480})) << "pulled fully on";
    EXPECT_EQ(placeOnScreens({-50, -50, 5000, 3000}, one, {}), (Rect{0, 0, 1920, 1040})) << "cut to the screen";
    // An empty kept rectangle takes the fallback size, centred: (1920 - 400) / 2 = 760 and (1040 -
    // 300) / 2 = 370.
    EXPECT_EQ(placeOnScreens({}, one, {400, 300}), (Rect{760, 370, 400, 300})) << "none kept: centred fallback";
    // With no screen list, the rectangle comes back unchanged and the fallback size goes unused.
    EXPECT_EQ(placeOnScreens({5, 5, 10, 10}, {}, {400, 300}), (Rect{5, 5, 10, 10})) << "no screen known";
}

// The arguments are the asked width, the client width and the minimum. The upper bound is half the
// client, 500 here. The minimum wins when the half is smaller, as with a 120 client whose half is
// 60.
TEST(TreePane, WidthBetweenItsMinimumAndHalfTheClient)
{
    EXPECT_EQ(clampTreeWidth(300, 1000, 100), 300);
    EXPECT_EQ(clampTreeWidth(900, 1000, 100), 500);
    EXPECT_EQ(clampTreeWidth(20, 1000, 100), 100);
    EXPECT_EQ(clampTreeWidth(300, 120, 100), 100) << "a tiny client never pushes below the minimum";
}

} // namespace
