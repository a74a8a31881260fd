// The menu tables (identifiers, order, the right-justified popup) and the enable/check rules
// of the CamWin's items over camera states.
#include "ui/model/menus.h"

#include "ui/model/max_ring.h"
#include "ui/model/windows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using namespace ui;

// Walks a menu table in order and checks its nesting, its top level and its identifiers. low and
// high bound the identifiers of Item entries only.
void checkTable(std::span<const MenuEntry> table, uint16_t low, uint16_t high)
{
    std::set<uint16_t> seen;
    const MenuEntry *lastTopPopup = nullptr;
    int deepestAllowed = 0; // an entry sits at most one level inside the popup before it
    for (const MenuEntry &e : table) {
        EXPECT_LE(e.depth, deepestAllowed) << e.text;
        // A popup lets the next entry go one level deeper; any other entry keeps the limit at its
        // own depth. So after an item at depth 1 the next entry may sit at depth 1 or shallower,
        // but not at 2.
        deepestAllowed = e.type == EntryType::Popup ? e.depth + 1 : e.depth;
        // Every top-level entry must be a popup. The last one seen is kept for the second pass.
        if (e.depth == 0) {
            EXPECT_EQ(e.type, EntryType::Popup) << e.text;
            lastTopPopup = &e;
        }
        if (e.type == EntryType::Item) {
            EXPECT_GE(e.id, low) << e.text;
            EXPECT_LE(e.id, high) << e.text;
            // set::insert gives false in second when the identifier is already there, which
            // catches reuse.
            EXPECT_TRUE(seen.insert(e.id).second) << "identifier used twice: " << e.id;
        }
    }
    // The entries are compared by address, so only that one entry may carry the flag, even if
    // another has the same text. A table with no top-level popup expects no flag at all.
    for (const MenuEntry &e : table)
        EXPECT_EQ(e.rightJustified, &e == lastTopPopup)
            << e.text << ": only the last top-level popup is right-justified";
}

// Each window's menu has its own range: 28958..29109 for the main window and 33041..33103 for a
// CamWin.
TEST(MenuTables, IdentifiersInTheirWindowsRangesOnceEachAndTheLastPopupOnTheRight)
{
    checkTable(mainWindowMenu(), 28958, 29109);
    checkTable(camWinMenu(), 33041, 33103);
}

// Collects every item's text and identifier. Comparing whole maps fails on a missing item, an
// extra one or a changed identifier.
TEST(MenuTables, MainWindowItemsAndIdentifiers)
{
    const std::map<std::string, uint16_t> expected = {{"E&xit", 28958},
                                                      {"&About", 28959},
                                                      {"&Cameras", 28960},
                                                      {"&Preferences...", 28969},
                                                      {"Tiny", 29105},
                                                      {"Small", 29106},
                                                      {"Medium", 29107},
                                                      {"Large", 29108},
                                                      {"Huge", 29109},
                                                      {"Dock all &varying", 29090},
                                                      {"&Float all visible", 29089},
                                                      {"&Show all menubars\tShift+F10", 29091},
                                                      {"&Hide all menubars\tCtrl+F10", 29092}};
    std::map<std::string, uint16_t> found;
    // A repeated text would overwrite its earlier identifier here, so the texts are expected to be
    // distinct.
    for (const MenuEntry &e : mainWindowMenu())
        if (e.type == EntryType::Item)
            found[e.text] = e.id;
    EXPECT_EQ(found, expected);
    // The menubar items end the table, with a separator before the last.
    EXPECT_STREQ(mainWindowMenu().back().text, "&Hide all menubars\tCtrl+F10");
    EXPECT_EQ(mainWindowMenu()[mainWindowMenu().size() - 2].type, EntryType::Separator);
}

TEST(MenuTables, CamWinItemsAndTheShortNamePopup)
{
    // A spot check of identifiers against their texts; the table holds more items than these.
    const std::map<uint16_t, std::string> some = {{33041, "Snapshot"},
                                                  {33056, "Exec. macro"},
                                                  {33066, "&Load..."},
                                                  {33073, "Start camera"},
                                                  {33074, "Stop camera"},
                                                  {33075, "Close CamWin"},
                                                  {33078, "Disable camera viewing"},
                                                  {33080, "Beep on event"},
                                                  {33088, "Float"},
                                                  {33089, "&Float true size"},
                                                  {33091, "&Default"},
                                                  {33095, "&Off"},
                                                  {33097, "&True size"},
                                                  {33103, "&Hide menubar"}};
    for (const auto &[id, text] : some) {
        const MenuEntry *e = findEntry(camWinMenu(), id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->text, text);
    }
    // The popup's text gets & before the name, so its first letter becomes the access key.
    EXPECT_EQ(camWinPopupText("CW 12"), "&CW 12") << "the first letter is the access key";
    // 33042 lies inside the range but is not in the table, so findEntry answers nullptr.
    EXPECT_EQ(findEntry(camWinMenu(), 33042), nullptr);
}

TEST(MainMenuState, OnlyTheChosenDockedSizeIsCheckMarked)
{
    const Features features;
    // The five size commands are consecutive from kDockTiny to kDockHuge, and the chosen size is
    // an index 0..4 into them. Every combination is checked, so each choice gets exactly one check
    // mark.
    for (int chosen = 0; chosen < 5; ++chosen)
        for (uint16_t id = cmd::kDockTiny; id <= cmd::kDockHuge; ++id)
            EXPECT_EQ(mainItemState(id, chosen, features).checked, id - cmd::kDockTiny == chosen)
                << chosen << " " << id;
    EXPECT_FALSE(mainItemState(cmd::kPreferences, 2, features).enabled) << "the editor is not built yet";
    EXPECT_TRUE(mainItemState(cmd::kExit, 2, features).enabled);
    // dockSizeOfCommand inverts that mapping and gives -1 for a command that is not a size.
    EXPECT_EQ(dockSizeOfCommand(cmd::kDockTiny + 2), 2);
    EXPECT_EQ(dockSizeOfCommand(cmd::kExit), -1);
}

// One row per camera state; the items' expected enabled states (checked noted apart).
struct StateRow {
    const char *name;
    CamWinMenuInputs in;
    // Each bool is the expected enabled state of one command, in the order the test body checks
    // them.
    bool start, stop, close, snapshot, beep, trueSize, floatTrueSize;
};

// decoded and videoShown are set together, so a row either has a picture or has none. camWinCount
// 4 leaves room for the count-dependent items. The mode is folded into two flags, and DockedEqual
// leaves both false.
CamWinMenuInputs inputs(bool attached, bool running, uint32_t status, bool shown = false,
                        LayoutMode mode = LayoutMode::DockedEqual)
{
    CamWinMenuInputs in;
    in.cameraAttached = attached;
    in.running = running;
    in.status = status;
    in.decoded = shown;
    in.videoShown = shown;
    in.camWinCount = 4;
    in.floating = mode == LayoutMode::Floating;
    in.dockedVarying = mode == LayoutMode::DockedVarying;
    return in;
}

class CamWinMenuState : public testing::TestWithParam<StateRow> {};

TEST_P(CamWinMenuState, ItemsFollowTheCamera)
{
    const StateRow &r = GetParam();
    // Snapshots and macros are switched on, so the snapshot item depends on the camera state
    // alone.
    Features f;
    f.snapshots = true;
    f.macros = true;
    EXPECT_EQ(camWinItemState(cmd::kStartCamera, r.in, f).enabled, r.start);
    EXPECT_EQ(camWinItemState(cmd::kStopCamera, r.in, f).enabled, r.stop);
    EXPECT_EQ(camWinItemState(cmd::kCloseCamWin, r.in, f).enabled, r.close);
    EXPECT_EQ(camWinItemState(cmd::kSnapshot, r.in, f).enabled, r.snapshot);
    EXPECT_EQ(camWinItemState(cmd::kBeepOnEvent, r.in, f).enabled, r.beep);
    EXPECT_EQ(camWinItemState(cmd::kTrueSize, r.in, f).enabled, r.trueSize);
    EXPECT_EQ(camWinItemState(cmd::kFloatTrueSize, r.in, f).enabled, r.floatTrueSize);
    // Float and Disable viewing are expected to be enabled in every row.
    EXPECT_TRUE(camWinItemState(cmd::kFloat, r.in, f).enabled);
    EXPECT_TRUE(camWinItemState(cmd::kDisableViewing, r.in, f).enabled);
}

// Start needs an attached camera that is not running, which is why StoppedButThreadStillThere has
// it off, and Close needs only the camera. True size needs a decoded picture and a varying or
// floating layout, while Float true size needs only the picture.
INSTANTIATE_TEST_SUITE_P(
    Rows, CamWinMenuState,
    testing::Values(
        // name, inputs, start stop close snapshot beep trueSize floatTrueSize
        StateRow{"Free", inputs(false, false, 0), false, false, false, false, false, false, false},
        StateRow{"Stopped", inputs(true, false, 9), true, false, true, false, true, false, false},
        StateRow{"StoppedButThreadStillThere", inputs(true, true, 9), false, false, true, false, true, false, false},
        StateRow{"Connecting", inputs(true, true, 1), false, true, true, true, true, false, false},
        StateRow{"AttachedIdle", inputs(true, true, 0), false, false, true, false, false, false, false},
        StateRow{"StreamingDockedEqual", inputs(true, true, 6, true), false, true, true, true, true, false, true},
        StateRow{"StreamingDockedVarying", inputs(true, true, 6, true, LayoutMode::DockedVarying), false, true, true,
                 true, true, true, true},
        StateRow{"StreamingFloating", inputs(true, true, 6, true, LayoutMode::Floating), false, true, true, true, true,
                 true, true},
        StateRow{"StreamingNothingDecodedYet", inputs(true, true, 6, false, LayoutMode::Floating), false, true, true,
                 true, true, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CamWinMenuState, ChecksFollowTheirSwitches)
{
    // Default Features, since only the check marks and the size items are looked at here.
    Features f;
    CamWinMenuInputs in = inputs(true, true, 6, true, LayoutMode::Floating);
    in.viewingDisabled = true;
    in.beepOn = true;
    EXPECT_TRUE(camWinItemState(cmd::kDisableViewing, in, f).checked);
    // Turning viewing off removes the drawn picture, so both size items go off even though
    // videoShown is still true.
    EXPECT_FALSE(camWinItemState(cmd::kTrueSize, in, f).enabled) << "nothing is drawn while viewing is off";
    EXPECT_FALSE(camWinItemState(cmd::kFloatTrueSize, in, f).enabled);
    EXPECT_TRUE(camWinItemState(cmd::kBeepOnEvent, in, f).checked);
    EXPECT_TRUE(camWinItemState(cmd::kFloat, in, f).checked);
    in.floating = false;
    EXPECT_FALSE(camWinItemState(cmd::kFloat, in, f).checked);
}

TEST(CamWinMenuState, MaxRingItemsNeedTwoCamWinsAndMarkThePeriod)
{
    Features f;
    CamWinMenuInputs in = inputs(true, true, 6);
    in.camWinCount = 1;
    // The max-ring commands run consecutively from kMaxRingDefault to kMaxRingOff. With one CamWin
    // there is nothing to rotate with, so all of them are off.
    for (uint16_t id = cmd::kMaxRingDefault; id <= cmd::kMaxRingOff; ++id)
        EXPECT_FALSE(camWinItemState(id, in, f).enabled) << id;
    in.camWinCount = 2;
    // A period of 0, the default in the inputs, means the CamWin is outside the ring, which Off
    // marks.
    EXPECT_TRUE(camWinItemState(cmd::kMaxRingOff, in, f).checked) << "not in the ring";
    in.maxRingPeriod = 10;
    EXPECT_TRUE(camWinItemState(cmd::kMaxRing10, in, f).checked);
    EXPECT_FALSE(camWinItemState(cmd::kMaxRingOff, in, f).checked);
    in.maxRingPeriod = kMaxRingDefaultSeconds;
    EXPECT_TRUE(camWinItemState(cmd::kMaxRingDefault, in, f).checked);
    // maxRingPeriodOfCommand gives the seconds of a period command, 0 for Off and -1 for anything
    // else.
    EXPECT_EQ(maxRingPeriodOfCommand(cmd::kMaxRing5), 5);
    EXPECT_EQ(maxRingPeriodOfCommand(cmd::kMaxRingOff), 0);
    EXPECT_EQ(maxRingPeriodOfCommand(cmd::kFloat), -1);
}

TEST(CamWinMenuState, ItemsOfLaterPartsStayDisabledUntilTheirFeatureExists)
{
    const CamWinMenuInputs in = inputs(true, true, 6, true);
    // With default Features, every item tied to a later feature is off, even with a streaming
    // camera shown.
    Features none;
    for (uint16_t id :
         {cmd::kSnapshot, cmd::kExecMacro, cmd::kMacroLoad, cmd::kMacroSlot1, cmd::kRecordPause, cmd::kRecordResume,
          cmd::kRecordingStats, cmd::kExportExcerpt, cmd::kEventStats, cmd::kEventLog, cmd::kListen})
        EXPECT_FALSE(camWinItemState(id, in, none).enabled) << id;
    Features macros;
    macros.macros = true;
    EXPECT_TRUE(camWinItemState(cmd::kExecMacro, in, macros).enabled);
    CamWinMenuInputs busy = in;
    busy.macroRunning = true;
    // busy differs from in only by macroRunning.
    EXPECT_FALSE(camWinItemState(cmd::kExecMacro, busy, macros).enabled) << "one macro at a time";
    // Only fileDialogs changes between these checks, so Load... depends on it on top of macros.
    macros.fileDialogs = false;
    EXPECT_FALSE(camWinItemState(cmd::kMacroLoad, in, macros).enabled) << "file dialogs are off in the preferences";
}

} // namespace
