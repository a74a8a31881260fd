// The menus of the main window and of a CamWin as one declarative table each, the command
// identifiers, and the rules that enable, disable and check-mark the CamWin's items.
//
// A table is a flat list in menu order; `depth` says where an entry sits (0 top level, 1 in
// a top-level popup, 2 in a sub-popup), as a menu template lists its items. The Qt layer
// builds the menu bars and the CamWin context menu from the same table, so the items, their
// order and identifiers cannot drift apart. Pure data and functions, no Qt.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ui {

namespace cmd {
// Main window (28958 to 29109).
inline constexpr uint16_t kExit = 28958;
inline constexpr uint16_t kAbout = 28959;
inline constexpr uint16_t kCameras = 28960;
inline constexpr uint16_t kPreferences = 28969;
inline constexpr uint16_t kFloatAllVisible = 29089;
inline constexpr uint16_t kDockAllVarying = 29090;
inline constexpr uint16_t kShowAllMenubars = 29091;
inline constexpr uint16_t kHideAllMenubars = 29092;
inline constexpr uint16_t kDockTiny = 29105; // .. kDockHuge: Tiny, Small, Medium, Large, Huge
inline constexpr uint16_t kDockHuge = 29109;
// Camera-tree pane (32784 to 32985).
inline constexpr uint16_t kOpenGroup = 32784;
inline constexpr uint16_t kNewGroup = 32785;
inline constexpr uint16_t kSaveGroup = 32786;
inline constexpr uint16_t kSaveGroupAs = 32787;
inline constexpr uint16_t kRemoveGroup = 32788;
inline constexpr uint16_t kPauseGroupRecordings = 32789;
inline constexpr uint16_t kResumeGroupRecordings = 32790;
inline constexpr uint16_t kCreateTemplate = 32791;
inline constexpr uint16_t kAddCamera = 32792;
inline constexpr uint16_t kRemoveCamera = 32794;
inline constexpr uint16_t kPauseCameraRecording = 32795;
inline constexpr uint16_t kReloadCamera = 32796;
inline constexpr uint16_t kSaveAllGroups = 32797;
inline constexpr uint16_t kPauseAllRecordings = 32798;
inline constexpr uint16_t kResumeAllRecordings = 32799;
inline constexpr uint16_t kGroupSettings = 32816;
inline constexpr uint16_t kCameraConfiguration = 32817;
inline constexpr uint16_t kSrdConfiguration = 32818;
inline constexpr uint16_t kRvrdConfiguration = 32819;
inline constexpr uint16_t kGroupRestart = 32833;
inline constexpr uint16_t kGroupStop = 32834;
inline constexpr uint16_t kGroupClose = 32835;
inline constexpr uint16_t kCameraRestart = 32837;
inline constexpr uint16_t kCameraStop = 32838;
inline constexpr uint16_t kCameraClose = 32839;
inline constexpr uint16_t kCameraDisableViewing = 32840;
inline constexpr uint16_t kTreeRecordingStats = 32841;
inline constexpr uint16_t kTreeEventStats = 32842;
inline constexpr uint16_t kTreeEventLog = 32843;
inline constexpr uint16_t kSnapshotFolder = 32846;
inline constexpr uint16_t kErrorLogsFolder = 32847;
inline constexpr uint16_t kUpnpList = 32848;
inline constexpr uint16_t kUpnpEnable = 32849;
inline constexpr uint16_t kRestartAll = 32864;
inline constexpr uint16_t kStopAll = 32865;
inline constexpr uint16_t kCloseAll = 32866;
inline constexpr uint16_t kStopListeningAll = 32867;
inline constexpr uint16_t kClearIndicatorsAll = 32868;
inline constexpr uint16_t kBeepPauseAll = 32869;
inline constexpr uint16_t kTreeFloat = 32976;
inline constexpr uint16_t kTreeDockLeft = 32983;
inline constexpr uint16_t kTreeHideMenubar = 32985;
// CamWin (33041 to 33103).
inline constexpr uint16_t kSnapshot = 33041;
inline constexpr uint16_t kRecordPause = 33045;
inline constexpr uint16_t kRecordResume = 33046;
inline constexpr uint16_t kRecordingStats = 33047;
inline constexpr uint16_t kExportExcerpt = 33049;
inline constexpr uint16_t kExecMacro = 33056;
inline constexpr uint16_t kMacroSlot1 = 33057; // .. kMacroSlot9
inline constexpr uint16_t kMacroSlot9 = 33065;
inline constexpr uint16_t kMacroLoad = 33066;
inline constexpr uint16_t kStartCamera = 33073;
inline constexpr uint16_t kStopCamera = 33074;
inline constexpr uint16_t kCloseCamWin = 33075;
inline constexpr uint16_t kEventStats = 33076;
inline constexpr uint16_t kEventLog = 33077;
inline constexpr uint16_t kDisableViewing = 33078;
inline constexpr uint16_t kListen = 33079;
inline constexpr uint16_t kBeepOnEvent = 33080;
inline constexpr uint16_t kFloat = 33088;
inline constexpr uint16_t kFloatTrueSize = 33089;
inline constexpr uint16_t kMaxRingDefault = 33091;
inline constexpr uint16_t kMaxRing15 = 33092;
inline constexpr uint16_t kMaxRing10 = 33093;
inline constexpr uint16_t kMaxRing5 = 33094;
inline constexpr uint16_t kMaxRingOff = 33095;
inline constexpr uint16_t kTrueSize = 33097;
inline constexpr uint16_t kHideMenubar = 33103;
// Window (system) menu items of a floating CamWin.
inline constexpr uint16_t kOnTop = 33248;
inline constexpr uint16_t kSystemSnapshot = 33264;
// Popups carry no command.
inline constexpr uint16_t kPopup = 65535;
} // namespace cmd

enum class EntryType : uint8_t { Item, Separator, Popup };

struct MenuEntry {
    uint8_t depth;
    EntryType type;
    const char *text;            // '&' marks the access key; "\t" starts the key text
    uint16_t id;                 // cmd::kPopup for popups, 0 for separators
    bool rightJustified = false; // the window's last top-level popup
};

// The main window's menu bar: "&File", "&Edit" and the right-justified "&WC".
std::span<const MenuEntry> mainWindowMenu();
// A CamWin's menu bar. The last popup's text is empty: it takes the CamWin's short name
// ("CW 1") with its first letter as access key (camWinPopupText).
std::span<const MenuEntry> camWinMenu();
// The camera-tree pane's menu bar; its last popup takes the pane's name ("Cameras").
std::span<const MenuEntry> treePaneMenu();
std::string camWinPopupText(const std::string &shortName);

// The entry of a command in a table (null when the table has none).
const MenuEntry *findEntry(std::span<const MenuEntry> table, uint16_t id);
// The docked size of a "Dock all equal" item (0 Tiny .. 4 Huge), -1 for another command.
int dockSizeOfCommand(uint16_t id);
// The max-ring period of a "&Max-ring" item in seconds; 0 for "&Off", -1 for another command.
int maxRingPeriodOfCommand(uint16_t id);
// The "&Max-ring" item that shows a period (0: not in the ring).
uint16_t maxRingCommandOfPeriod(uint32_t seconds);

// Features of later parts of the program. Items that need one stay disabled until it exists.
struct Features {
    bool snapshots = false;
    bool macros = false;
    bool recorder = false; // recorder commands, recording views, listening
    bool preferencesEditor = false;
    bool editors = false;    // the camera configuration and group settings editors
    bool fileDialogs = true; // "Allow system file dialogs"
};

// What the CamWin's items depend on, as it stands when its menu opens.
struct CamWinMenuInputs {
    bool cameraAttached = false; // a camera sits in the CamWin
    bool running = false;        // its camera thread exists
    uint32_t status = 0;         // camera status (0 idle, 9 stopped, 6 stream, ...)
    bool videoWindow = true;     // the CamWin's video area exists
    bool decoded = false;        // at least one picture was decoded in this run
    bool videoShown = false;     // a picture is shown now
    bool viewingDisabled = false;
    bool beepOn = false;
    bool macroRunning = false;
    uint32_t camWinCount = 1;
    bool floating = false;
    bool dockedVarying = false;
    uint32_t maxRingPeriod = 0; // seconds, 0 when not in the ring
};

struct ItemState {
    bool enabled = true;
    bool checked = false;
    bool operator==(const ItemState &) const = default;
};

// The enabled and check-marked state of a CamWin command (the same in its menu bar and its
// context menu).
ItemState camWinItemState(uint16_t id, const CamWinMenuInputs &in, const Features &features);
// What the tree pane's items depend on: the selected node and, for a camera node, the state
// of its camera in its CamWin.
enum class TreeNodeKind : uint8_t {
    None = 255, // nothing selected
    Root = 0,
    Group = 1,
    Camera = 2,
    Device = 3, // a server recording device
    Recordings = 18,
    Year = 19,
    Month = 20,
    Day = 21,
    Recording = 22,
};
struct TreePaneMenuInputs {
    TreeNodeKind selected = TreeNodeKind::None;
    bool cameraAttached = false; // the selected camera sits in a CamWin
    bool running = false;
    uint32_t status = 0;
    bool viewingDisabled = false;
    bool upnpResults = false;
    bool upnpScanning = false;
    bool upnpEnabled = false;
    bool floating = false;   // the pane floats
    bool dockedLeft = true;  // docked on the left, or floats after having been there
    bool beepPaused = false; // the 5-minute beep pause runs
    bool upnp = false;       // discovery exists in this program
};
ItemState treePaneItemState(uint16_t id, const TreePaneMenuInputs &in, const Features &features);

// The main window's items: the size item of the current docked size is check-marked.
ItemState mainItemState(uint16_t id, int dockedSizeIndex, const Features &features);

} // namespace ui
