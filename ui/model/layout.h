// The CamWin layout rules: docked sizes, the docked layout (rows from the tree pane's edge,
// wrapping at the right limit), the tree pane's limits, resizing with the aspect lock, which
// CamWins "Float all visible" takes, and keeping remembered rectangles on screens that exist.
// Pure functions over plain data, main thread.
#pragma once

#include "ui/model/geometry.h"
#include "ui/model/windows.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ui {

// A CamWin frame around its video area: caption and menu bar take 48 pixels of height
// (24 each), the border one pixel on every side.
inline constexpr int kCaptionHeight = 24;
inline constexpr int kMenuBarHeight = 24;
inline constexpr int kFrameBorder = 1;
// The top strip of the video area that holds the time stamp and the indicators.
inline constexpr int kStripHeight = 24;

enum class DockedSize : uint8_t { Tiny = 0, Small, Medium, Large, Huge };
inline constexpr size_t kDockedSizeCount = 5;
inline constexpr DockedSize kDefaultDockedSize = DockedSize::Medium;
using DockedSizes = std::array<Size, kDockedSizeCount>;

// The preference sizes as they come out of the box.
DockedSizes defaultDockedSizes();
// The smallest of the five (by area; the first of equal ones): the floor of every docked size
// and the minimum video area of a CamWin.
Size smallestDockedSize(const DockedSizes &sizes);
// The video size "Dock all equal" uses for a size item: the item's preference size, or the
// smallest when the item's is below it in either side.
Size dockedVideoSize(const DockedSizes &sizes, DockedSize item);

// The frame around a video area, and back. A docked CamWin draws its own caption; a floating
// one leaves it to the window manager (caption false: the frame is the window's client area).
Size frameSizeFor(Size video, bool menuBar, bool caption = true);
Size videoSizeFor(Size frame, bool menuBar, bool caption = true);

// Where the tree pane is for the layout.
enum class TreeSide : uint8_t { Left, Right, Away }; // Away: floating or hidden

struct LayoutArea {
    int clientWidth = 0; // the main window's client width
    int top = 0;         // below a tool strip when one is shown
    TreeSide tree = TreeSide::Left;
    int treeWidth = kTreePaneDefaultWidth;
};

struct LayoutEntry {
    LayoutMode mode = LayoutMode::DockedEqual; // Floating entries are skipped (rect unchanged)
    Size frame;                                // the frame's size in this layout
};

// The docked layout, in CamWin order: the first docked CamWin at the top, at x = the tree
// pane's width when the tree is docked on the left (else 0); each next one right of the
// previous docked one; one that would pass the right limit (the client width, less the tree
// pane's width when it is docked on the right) starts a new row at the left start, unless it
// is the first of its row. A new row starts at the previous CamWin's bottom for a docked-equal
// CamWin, at the lowest bottom of the previous row for a docked-varying one. Returns one
// rectangle per entry (floating entries get an empty one).
std::vector<Rect> layoutDocked(const LayoutArea &area, const std::vector<LayoutEntry> &entries);

// The client size the main window needs to show every rectangle (the tree pane's width
// included when it is docked), at least minimum.
Size layoutExtent(const LayoutArea &area, const std::vector<Rect> &rects);

// The tree pane's width kept between its minimum and kTreePaneMaxPercent of the client width
// (never below the minimum), and its height at most the client height.
int clampTreeWidth(int width, int clientWidth, int minimum);

// Which edge or corner the user drags.
enum class Edge : uint8_t { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

struct ResizeRules {
    LayoutMode mode = LayoutMode::Floating;
    bool maximised = false;
    bool lockAspectPreference = false; // "Lock aspect ratio, floating"
    bool ctrlHeld = false;             // inverts the preference
    Size video;                        // the picture's size; 0x0 when there is no video
    Size minimumVideo;                 // the smallest docked size
    bool menuBar = true;
    bool caption = true; // the rectangles include a caption we draw
};

// Whether the aspect lock applies: a floating, not maximised CamWin with video, the preference
// inverted by Ctrl.
bool aspectLockOn(const ResizeRules &rules);

// The frame rectangle a CamWin takes while the user drags edge from `before` to `proposed`:
// docked equal keeps `before`; otherwise the frame never goes below the minimum video size;
// with the aspect lock on and a video ratio (width / height) above 0.25 the video area keeps
// the ratio: the left or right edge makes the height follow the width; the top, the bottom or
// the bottom-right corner make the width follow the height; the other corners follow the
// height with the smallest docked size as a floor. The 48 pixels of caption and menu bar are
// not part of the ratio. The edge opposite the dragged one stays where it was.
Rect resizeFrame(const Rect &before, const Rect &proposed, Edge edge, const ResizeRules &rules);

// The edge a window manager resize most likely dragged, from the rectangles before and after.
Edge draggedEdge(const Rect &before, const Rect &after);

// "Float all visible": a CamWin is floated when its visible part is not empty and, when that
// part is smaller than its client area, at least half the client width and half the height.
bool visibleEnoughToFloat(const Rect &visiblePart, Size client);

// A remembered rectangle on the screens that exist now: a rectangle that lies on no screen
// (less than 48x48 pixels of it showing), or is empty, is moved to the first screen's work
// area (centred) and cut to fit it; a rectangle larger than the screen it is on is cut to fit.
// fallbackSize is used for an empty rectangle.
Rect placeOnScreens(const Rect &rect, const std::vector<Rect> &workAreas, Size fallbackSize);

} // namespace ui
