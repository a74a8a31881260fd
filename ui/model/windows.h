// The window records every part of the desktop shares: one per frame window (the camera-tree
// pane, each CamWin, each tool window), with its kind and index, layout mode, rectangles,
// menu-bar state, names, and for a CamWin its overlay state and max-ring period.
//
// Plain data, owned by the main thread (the desktop keeps one WindowRecords for the run; the
// Qt widgets render the records and write user changes back). No Qt here, so the rules that
// read and change records are tested without a display.
#pragma once

#include "ui/model/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

enum class WindowKind : uint8_t {
    TreePane,
    CamWin,
    CameraConfig,  // A..D
    GroupSettings, // A..D
    UpnpList,
    RecordingStats, // A..D
    EventStats,     // A..D
    EventLog,       // A..D
    Preferences,
};

// Layout modes; the numbers are the ones the program has always stored.
enum class LayoutMode : int {
    TreeLeft = 0,       // tree pane docked on the left of the main window's client area
    TreeRight = 1,      // on the right
    DockedEqual = 10,   // CamWin docked, all of the current docked size
    DockedVarying = 20, // CamWin docked at its own rectangle
    Floating = 99,      // an independent top-level window
};

inline constexpr uint32_t kMaxCamWins = 25;
inline constexpr uint32_t kDefaultCamWins = 25; // "-maxcw=" not given
inline constexpr int kTreePaneDefaultWidth = 300;
inline constexpr int kTreePaneMaxPercent = 50; // of the main window's client width

// What a CamWin paints over its video (see overlay.h for the rules).
struct CamWinOverlay {
    bool motion = false;       // M
    bool digitalInput = false; // D
    bool altInput = false;     // A
    uint64_t snapshotAtMs = 0; // monotonic time of the last snapshot, 0 none
};

struct WindowRecord {
    WindowKind kind = WindowKind::CamWin;
    uint32_t index = 0; // CamWin 1..N; tool windows 0..3 (A..D); tree pane 0
    bool inUse = false; // CamWin: a camera (or a played recording) is attached
    LayoutMode mode = LayoutMode::DockedEqual;
    Rect rect;                                      // frame rectangle: client coordinates docked, screen floating
    Rect floatRect;                                 // remembered floating rectangle (empty: none yet)
    Rect varyingRect;                               // remembered docked-varying rectangle (empty: none yet)
    LayoutMode dockMode = LayoutMode::DockedEqual;  // what a floating CamWin docks back to
    LayoutMode lastTreeSide = LayoutMode::TreeLeft; // tree pane: side it was last docked on
    bool menuBarShown = true;
    bool visible = false; // tool windows start hidden
    bool onTop = false;   // floating CamWin: kept above other windows
    std::string title;
    std::string shortName;
    std::string className;
    Size initialSize; // tool windows' first frame size
    // CamWin only.
    CamWinOverlay overlay;
    uint32_t maxRingPeriod = 0; // seconds while in the max-ring, 0 when not

    bool isCamWin() const { return kind == WindowKind::CamWin; }
    bool floating() const { return mode == LayoutMode::Floating; }
};

// One row of the start-up window table: the class, title and short name formats, how many,
// the first frame size, and the message shown when creating it fails.
struct WindowSpec {
    WindowKind kind;
    const char *classFormat; // "%c" letter, "%2.2u" number, "%s" letter text
    const char *titleFormat;
    const char *shortFormat;
    uint32_t count;
    Size initialSize;    // tool windows; 0x0 for the tree pane and the CamWins
    const char *failure; // "CC_CreateWindow() failed [CC_PREF]"
};

// The tool windows in creation order (after the tree pane and the CamWins).
const std::vector<WindowSpec> &toolWindowSpecs();
const WindowSpec &treePaneSpec();
const WindowSpec &camWinSpec();

// "CamWin %u" and "CW %u".
std::string camWinTitle(uint32_t camWin);
std::string camWinShortName(uint32_t camWin);

// The camera windows to create for a "-maxcw=" value: 1 to 25, 25 when out of range.
uint32_t camWinCountFor(uint32_t requested);

// Every record in creation order: the tree pane, CamWins 1..camWins, then the tool windows of
// toolWindowSpecs(). CamWins start docked equal and visible; the tree pane docked on the left
// and visible; tool windows hidden at their initial sizes.
class WindowRecords {
public:
    explicit WindowRecords(uint32_t camWins);

    uint32_t camWinCount() const { return m_camWins; }
    WindowRecord &treePane() { return m_records.front(); }
    const WindowRecord &treePane() const { return m_records.front(); }
    // camWin 1..camWinCount(); null otherwise.
    WindowRecord *camWin(uint32_t camWin);
    const WindowRecord *camWin(uint32_t camWin) const;
    // The n-th window of a kind (tool windows: 0..3).
    WindowRecord *find(WindowKind kind, uint32_t index);

    std::vector<WindowRecord> &all() { return m_records; }
    const std::vector<WindowRecord> &all() const { return m_records; }

private:
    uint32_t m_camWins;
    std::vector<WindowRecord> m_records;
};

// Formats one of the table's texts for window n (0-based for lettered windows, 1-based for
// CamWins): "%c" gives 'A' + n, "%2.2u" and "%u" give n, "%s" the letter as text.
std::string formatWindowText(const char *format, uint32_t n);

} // namespace ui
