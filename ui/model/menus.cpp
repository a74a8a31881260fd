#include "ui/model/menus.h"

#include "ui/model/max_ring.h"

#include <array>

namespace ui {

namespace {

using enum EntryType;

constexpr MenuEntry kMainWindowMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "E&xit", cmd::kExit},
    {1, Item, "&About", cmd::kAbout},
    {0, Popup, "&Edit", cmd::kPopup},
    {1, Item, "&Cameras", cmd::kCameras},
    {1, Item, "&Preferences...", cmd::kPreferences},
    {0, Popup, "&WC", cmd::kPopup, true},
    {1, Popup, "Dock all &equal...", cmd::kPopup},
    {2, Item, "Tiny", cmd::kDockTiny},
    {2, Item, "Small", cmd::kDockTiny + 1},
    {2, Item, "Medium", cmd::kDockTiny + 2},
    {2, Item, "Large", cmd::kDockTiny + 3},
    {2, Item, "Huge", cmd::kDockHuge},
    {1, Item, "Dock all &varying", cmd::kDockAllVarying},
    {1, Item, "&Float all visible", cmd::kFloatAllVisible},
    {1, Item, "&Show all menubars\tShift+F10", cmd::kShowAllMenubars},
    {1, Separator, "", 0},
    {1, Item, "&Hide all menubars\tCtrl+F10", cmd::kHideAllMenubars},
};

constexpr MenuEntry kCamWinMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "Snapshot", cmd::kSnapshot},
    {1, Separator, "", 0},
    {1, Item, "Record pause", cmd::kRecordPause},
    {1, Item, "Record resume", cmd::kRecordResume},
    {1, Item, "Recording stats", cmd::kRecordingStats},
    {1, Item, "Export excerpt...", cmd::kExportExcerpt},
    {1, Popup, "Exec. macro", cmd::kExecMacro},
    {2, Item, "1", cmd::kMacroSlot1},
    {2, Item, "2", cmd::kMacroSlot1 + 1},
    {2, Item, "3", cmd::kMacroSlot1 + 2},
    {2, Item, "4", cmd::kMacroSlot1 + 3},
    {2, Item, "5", cmd::kMacroSlot1 + 4},
    {2, Item, "6", cmd::kMacroSlot1 + 5},
    {2, Item, "7", cmd::kMacroSlot1 + 6},
    {2, Item, "8", cmd::kMacroSlot1 + 7},
    {2, Item, "9", cmd::kMacroSlot9},
    {2, Item, "&Load...", cmd::kMacroLoad},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "Start camera", cmd::kStartCamera},
    {1, Item, "Stop camera", cmd::kStopCamera},
    {1, Item, "Close CamWin", cmd::kCloseCamWin},
    {1, Item, "Event stats", cmd::kEventStats},
    {1, Item, "Event log", cmd::kEventLog},
    {1, Item, "Disable camera viewing", cmd::kDisableViewing},
    {1, Item, "Listen", cmd::kListen},
    {1, Item, "Beep on event", cmd::kBeepOnEvent},
    {0, Popup, "", cmd::kPopup, true},
    {1, Item, "Float", cmd::kFloat},
    {1, Item, "&Float true size", cmd::kFloatTrueSize},
    {1, Popup, "&Max-ring", cmd::kPopup},
    {2, Item, "&Default", cmd::kMaxRingDefault},
    {2, Item, "15 seconds", cmd::kMaxRing15},
    {2, Item, "10 seconds", cmd::kMaxRing10},
    {2, Item, "5 seconds", cmd::kMaxRing5},
    {2, Item, "&Off", cmd::kMaxRingOff},
    {1, Item, "&True size", cmd::kTrueSize},
    {1, Item, "&Hide menubar", cmd::kHideMenubar},
};

bool isRecorderItem(uint16_t id)
{
    switch (id) {
    case cmd::kRecordPause:
    case cmd::kRecordResume:
    case cmd::kRecordingStats:
    case cmd::kExportExcerpt:
    case cmd::kEventStats:
    case cmd::kEventLog:
    case cmd::kListen:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t kStatusIdle = 0;
constexpr uint32_t kStatusStopped = 9;

} // namespace

std::span<const MenuEntry> mainWindowMenu()
{
    return kMainWindowMenu;
}
std::span<const MenuEntry> camWinMenu()
{
    return kCamWinMenu;
}

std::string camWinPopupText(const std::string &shortName)
{
    return "&" + shortName;
}

const MenuEntry *findEntry(std::span<const MenuEntry> table, uint16_t id)
{
    for (const MenuEntry &e : table)
        if (e.id == id && e.type != EntryType::Separator)
            return &e;
    return nullptr;
}

int dockSizeOfCommand(uint16_t id)
{
    return id >= cmd::kDockTiny && id <= cmd::kDockHuge ? id - cmd::kDockTiny : -1;
}

int maxRingPeriodOfCommand(uint16_t id)
{
    switch (id) {
    case cmd::kMaxRingDefault:
        return static_cast<int>(kMaxRingDefaultSeconds);
    case cmd::kMaxRing15:
        return 15;
    case cmd::kMaxRing10:
        return 10;
    case cmd::kMaxRing5:
        return 5;
    case cmd::kMaxRingOff:
        return 0;
    default:
        return -1;
    }
}

uint16_t maxRingCommandOfPeriod(uint32_t seconds)
{
    switch (seconds) {
    case 0:
        return cmd::kMaxRingOff;
    case 15:
        return cmd::kMaxRing15;
    case 10:
        return cmd::kMaxRing10;
    case 5:
        return cmd::kMaxRing5;
    default:
        return cmd::kMaxRingDefault;
    }
}

ItemState camWinItemState(uint16_t id, const CamWinMenuInputs &in, const Features &f)
{
    const bool idleOrStopped = in.status == kStatusIdle || in.status == kStatusStopped;
    if (isRecorderItem(id))
        return {f.recorder, false};
    if (id >= cmd::kMacroSlot1 && id <= cmd::kMacroSlot9)
        return {f.macros, false};
    if (maxRingPeriodOfCommand(id) >= 0)
        return {in.camWinCount > 1, maxRingCommandOfPeriod(in.maxRingPeriod) == id};
    switch (id) {
    case cmd::kSnapshot:
        return {f.snapshots && in.cameraAttached && in.videoWindow && !idleOrStopped, false};
    case cmd::kExecMacro:
        return {f.macros && in.cameraAttached && !in.macroRunning, false};
    case cmd::kMacroLoad:
        return {f.macros && f.fileDialogs, false};
    case cmd::kTrueSize:
        return {in.videoShown && in.decoded && !in.viewingDisabled && (in.dockedVarying || in.floating), false};
    case cmd::kFloatTrueSize:
        return {in.videoShown && in.decoded && !in.viewingDisabled, false};
    case cmd::kStartCamera:
        return {in.cameraAttached && !in.running && in.status == kStatusStopped, false};
    case cmd::kStopCamera:
        return {in.cameraAttached && in.running && !idleOrStopped, false};
    case cmd::kCloseCamWin:
        return {in.cameraAttached, false};
    case cmd::kDisableViewing:
        return {true, in.viewingDisabled};
    case cmd::kBeepOnEvent:
        return {in.cameraAttached && in.status != kStatusIdle, in.beepOn};
    case cmd::kFloat:
        return {true, in.floating};
    default:
        return {true, false};
    }
}

ItemState mainItemState(uint16_t id, int dockedSizeIndex, const Features &features)
{
    if (const int size = dockSizeOfCommand(id); size >= 0)
        return {true, size == dockedSizeIndex};
    if (id == cmd::kPreferences)
        return {features.preferencesEditor, false};
    return {true, false};
}

} // namespace ui
