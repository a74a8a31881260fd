/*
 * Holds the three menu tables as constant arrays in menu order and hands them out as spans over
 * the whole array, which stay valid for the whole run. The state functions map one command
 * identifier, plus a snapshot of the window's or pane's state and the feature flags, to an enabled
 * and checked pair. The max-ring helpers convert between the "&Max-ring" items and periods, so a
 * CamWin's ring period both selects and check-marks its item.
 */
#include "ui/model/menus.h"

#include "ui/model/max_ring.h"

#include <array>

namespace ui {

namespace {

using enum EntryType;

// The five docked-size items use consecutive identifiers from kDockTiny to kDockHuge, which
// dockSizeOfCommand relies on; "&WC" is the right-justified popup.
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

// The final popup has empty text and is right-justified; the pane's name is put in when the menu
// bar is built.
constexpr MenuEntry kTreePaneMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "Open &group...", cmd::kOpenGroup},
    {1, Item, "New group...", cmd::kNewGroup},
    {1, Item, "Save group", cmd::kSaveGroup},
    {1, Item, "Save group as...", cmd::kSaveGroupAs},
    {1, Item, "Remove group", cmd::kRemoveGroup},
    {1, Item, "Pause group recordings", cmd::kPauseGroupRecordings},
    {1, Item, "Resume group recordings", cmd::kResumeGroupRecordings},
    {1, Separator, "", 0},
    {1, Item, "Create camera template...", cmd::kCreateTemplate},
    {1, Item, "Add camera to group...", cmd::kAddCamera},
    {1, Item, "Remove camera from group", cmd::kRemoveCamera},
    {1, Item, "Pause camera recording", cmd::kPauseCameraRecording},
    {1, Item, "Reload camera configuration", cmd::kReloadCamera},
    {1, Item, "Save all groups", cmd::kSaveAllGroups},
    {1, Item, "Pause all recordings", cmd::kPauseAllRecordings},
    {1, Item, "Resume all recordings", cmd::kResumeAllRecordings},
    {0, Popup, "&Edit", cmd::kPopup},
    {1, Item, "&Group settings...", cmd::kGroupSettings},
    {1, Item, "&Camera configuration...", cmd::kCameraConfiguration},
    {1, Item, "&SRD configuration...", cmd::kSrdConfiguration},
    {1, Item, "&RVRD configuration...", cmd::kRvrdConfiguration},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "Group restart all cameras", cmd::kGroupRestart},
    {1, Item, "Group stop all cameras", cmd::kGroupStop},
    {1, Item, "Group close all cameras", cmd::kGroupClose},
    {1, Item, "Camera restart", cmd::kCameraRestart},
    {1, Item, "Camera stop", cmd::kCameraStop},
    {1, Item, "Camera close", cmd::kCameraClose},
    {1, Item, "Camera disable viewing", cmd::kCameraDisableViewing},
    {1, Item, "Recording stats", cmd::kTreeRecordingStats},
    {1, Item, "Event stats", cmd::kTreeEventStats},
    {1, Item, "Event log", cmd::kTreeEventLog},
    {1, Item, "&Snapshot folder", cmd::kSnapshotFolder},
    {1, Item, "&Error logs folder", cmd::kErrorLogsFolder},
    {1, Popup, "&UPnP monitor", cmd::kPopup},
    {2, Item, "&List cameras", cmd::kUpnpList},
    {2, Item, "&Enable scan", cmd::kUpnpEnable},
    {1, Popup, "All cameras", cmd::kPopup},
    {2, Item, "Restart all cameras", cmd::kRestartAll},
    {2, Item, "Stop all cameras", cmd::kStopAll},
    {2, Item, "Close all cameras", cmd::kCloseAll},
    {2, Item, "Stop listening all cameras", cmd::kStopListeningAll},
    {2, Item, "Clear M A D all cameras", cmd::kClearIndicatorsAll},
    {2, Item, "Disable beep (5 min.) all cameras", cmd::kBeepPauseAll},
    {0, Popup, "", cmd::kPopup, true},
    {1, Item, "&Float", cmd::kTreeFloat},
    {1, Item, "Dock on left", cmd::kTreeDockLeft},
    {1, Item, "&Hide menubar", cmd::kTreeHideMenubar},
};

// "Exec. macro" is a popup that carries kExecMacro instead of cmd::kPopup, so findEntry can find
// it and camWinItemState can disable the whole submenu. The slots 2 to 8 are kMacroSlot1 plus an
// offset, and kMacroSlot9 is kMacroSlot1 + 8, so the range test in camWinItemState covers all
// nine.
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

// These CamWin commands depend only on the recorder feature, whatever the camera's state.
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

// The two status values the enable rules compare with the status fields of CamWinMenuInputs and
// TreePaneMenuInputs.
constexpr uint32_t kStatusIdle = 0;
constexpr uint32_t kStatusStopped = 9;

} // namespace

std::span<const MenuEntry> mainWindowMenu()
{
    return kMainWindowMenu;
}
std::span<const MenuEntry> treePaneMenu()
{
    return kTreePaneMenu;
}

std::span<const MenuEntry> camWinMenu()
{
    return kCamWinMenu;
}

// The '&' makes the first letter of the short name the access key: "CW 1" becomes "&CW 1".
std::string camWinPopupText(const std::string &shortName)
{
    return "&" + shortName;
}

// Linear search that returns the first match. Separators are skipped even when searching for 0,
// and searching for cmd::kPopup gives the table's first popup.
const MenuEntry *findEntry(std::span<const MenuEntry> table, uint16_t id)
{
    for (const MenuEntry &e : table)
        if (e.id == id && e.type != EntryType::Separator)
            return &e;
    return nullptr;
}

int dockSizeOfCommand(uint16_t id)
{
    // Offset from kDockTiny: 29107 gives 2 (Medium); any identifier outside 29105 to 29109 gives
    // -1.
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

// The inverse of maxRingPeriodOfCommand for 0, 5, 10 and 15. Every other period, including 30, a
// clamped 2 or 60, or any value in between, maps to "&Default", so some item is always
// check-marked.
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

// The order of the tests matters. Recorder items and macro slots are decided by their features
// alone and never check-marked. The "&Max-ring" items are enabled only when more than one CamWin
// exists, and the one matching the period is checked: a period of 10 checks "10 seconds", and 0
// checks "&Off".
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
        // A snapshot needs the video area and a status other than idle or stopped.
        return {f.snapshots && in.cameraAttached && in.videoWindow && !idleOrStopped, false};
    case cmd::kExecMacro:
        return {f.macros && in.cameraAttached && !in.macroRunning, false};
    case cmd::kMacroLoad:
        return {f.macros && f.fileDialogs, false};
    case cmd::kTrueSize:
        // "&True size" also needs the CamWin to be docked varying or floating; "&Float true size"
        // below does not.
        return {in.videoShown && in.decoded && !in.viewingDisabled && (in.dockedVarying || in.floating), false};
    case cmd::kFloatTrueSize:
        return {in.videoShown && in.decoded && !in.viewingDisabled, false};
    case cmd::kStartCamera:
        // Start needs both no camera thread and the stopped status, so an idle camera cannot be
        // started here.
        return {in.cameraAttached && !in.running && in.status == kStatusStopped, false};
    case cmd::kStopCamera:
        return {in.cameraAttached && in.running && !idleOrStopped, false};
    case cmd::kCloseCamWin:
        return {in.cameraAttached, false};
    case cmd::kDisableViewing:
        return {true, in.viewingDisabled};
    case cmd::kBeepOnEvent:
        // The check mark follows beepOn even while the item is disabled.
        return {in.cameraAttached && in.status != kStatusIdle, in.beepOn};
    case cmd::kFloat:
        return {true, in.floating};
    default:
        // Any other identifier is enabled and unchecked, including "Float" parents, "Listen"-free
        // items such as "&Hide menubar", and identifiers that are in no table.
        return {true, false};
    }
}

ItemState mainItemState(uint16_t id, int dockedSizeIndex, const Features &features)
{
    // The size whose index equals dockedSizeIndex is checked: index 2 checks "Medium". An index
    // outside 0 to 4 checks none.
    if (const int size = dockSizeOfCommand(id); size >= 0)
        return {true, size == dockedSizeIndex};
    if (id == cmd::kPreferences)
        return {features.preferencesEditor, false};
    return {true, false};
}

// Most items depend on the kind of node selected. "camera" covers both camera and device nodes,
// while the configuration editors split them: Camera configuration is for a camera node only, SRD
// and RVRD configuration for a device node only.
ItemState treePaneItemState(uint16_t id, const TreePaneMenuInputs &in, const Features &f)
{
    using K = TreeNodeKind;
    const K k = in.selected;
    const bool group = k == K::Group;
    const bool camera = k == K::Camera || k == K::Device;
    const bool idle = in.status == kStatusIdle;
    const bool idleOrStopped = idle || in.status == kStatusStopped;
    switch (id) {
    case cmd::kPauseGroupRecordings:
    case cmd::kResumeGroupRecordings:
    case cmd::kPauseCameraRecording:
    case cmd::kPauseAllRecordings:
    case cmd::kResumeAllRecordings:
    case cmd::kStopListeningAll:
        return {f.recorder, false};
    case cmd::kSaveGroup:
    case cmd::kSaveGroupAs:
    case cmd::kRemoveGroup:
    case cmd::kAddCamera:
    case cmd::kGroupSettings:
    case cmd::kGroupRestart:
    case cmd::kGroupStop:
    case cmd::kGroupClose:
        return {group, false};
    case cmd::kRemoveCamera:
    case cmd::kReloadCamera:
        return {camera, false};
    case cmd::kCameraConfiguration:
        return {k == K::Camera, false};
    case cmd::kSrdConfiguration:
    case cmd::kRvrdConfiguration:
        return {k == K::Device, false};
    case cmd::kSaveAllGroups:
    case cmd::kRestartAll:
    case cmd::kStopAll:
    case cmd::kCloseAll:
        // These "all" commands are enabled only with the root selected, not with nothing selected.
        return {k == K::Root, false};
    case cmd::kCameraRestart:
        return {camera && in.cameraAttached && !in.running && in.status == kStatusStopped, false};
    case cmd::kCameraStop:
        return {camera && in.cameraAttached && in.running && !idleOrStopped, false};
    case cmd::kCameraClose:
        // Close and disable viewing need a status other than idle, but stopped is allowed.
        return {camera && in.cameraAttached && !idle, false};
    case cmd::kCameraDisableViewing:
        // The check mark is shown only for a camera node, so a stale viewingDisabled has no effect
        // elsewhere.
        return {camera && in.cameraAttached && !idle, camera && in.viewingDisabled};
    case cmd::kTreeRecordingStats:
    case cmd::kTreeEventStats:
    case cmd::kTreeEventLog:
        // Only a single recording node, not the Recordings, Year, Month or Day nodes above it.
        return {k == K::Recording, false};
    case cmd::kUpnpList:
        // Listing needs discovery, results to list and no scan running at the moment.
        return {in.upnp && in.upnpResults && !in.upnpScanning, false};
    case cmd::kUpnpEnable:
        return {in.upnp, in.upnpEnabled};
    case cmd::kBeepPauseAll:
        return {true, in.beepPaused};
    case cmd::kTreeFloat:
        return {true, in.floating};
    case cmd::kTreeDockLeft:
        return {true, in.dockedLeft};
    case cmd::kCreateTemplate:
    case cmd::kNewGroup:
        // Both open editors that need the editors feature; "Open &group..." is not gated and falls
        // to the default.
        return {f.editors, false};
    default:
        // Any other identifier is enabled and unchecked, for example "Open &group...", the folder
        // items, "Clear M A D all cameras" and "&Hide menubar".
        return {true, false};
    }
}

} // namespace ui
