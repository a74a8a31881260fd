// Window geometry and layout across runs: the main window's rectangle and state, the docked
// size, the tree pane's side and width, and each CamWin's mode, remembered rectangles, menu
// bar, "On top" and max-ring period. Kept in "<data folder>/ini/wh2_layout.txt" in the item
// form of the settings files (the preferences file keeps only its 24 entries, which its
// editor writes back whole). Written at the end of a run, read at start-up; values that do
// not parse or are out of range are ignored and the defaults stay. Rectangles are checked
// against the screens that exist when they are used (layout.h placeOnScreens), not here.
#pragma once

#include "ui/model/geometry.h"
#include "ui/model/windows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

inline constexpr const char *kLayoutFileName = "wh2_layout.txt";

struct SavedCamWin {
    LayoutMode mode = LayoutMode::DockedEqual;
    LayoutMode dockMode = LayoutMode::DockedEqual;
    Rect floatRect;
    Rect varyingRect;
    bool menuBar = true;
    bool onTop = false;
    uint32_t maxRingPeriod = 0;
    bool operator==(const SavedCamWin &) const = default;
};

struct SavedLayout {
    std::optional<Rect> mainWindow;
    bool maximised = false;
    bool fullScreen = false;
    int dockedSize = 2; // Medium
    LayoutMode treeMode = LayoutMode::TreeLeft;
    LayoutMode treeSide = LayoutMode::TreeLeft; // side it docks back to
    int treeWidth = kTreePaneDefaultWidth;
    Rect treeFloatRect;
    bool treeVisible = true;
    std::array<std::optional<SavedCamWin>, kMaxCamWins + 1> camWins; // index 0 unused
    bool operator==(const SavedLayout &) const = default;
};

std::string formatLayout(const SavedLayout &layout);
SavedLayout parseLayout(std::string_view fileText);

// "<data folder>/ini/wh2_layout.txt"
std::string layoutPath();
// Reads the file (a missing or unreadable file gives the defaults).
SavedLayout loadLayout(const std::string &path);
// 0, or the settings writer's code; the old file survives a failure.
uint32_t saveLayout(const std::string &path, const SavedLayout &layout);

} // namespace ui
