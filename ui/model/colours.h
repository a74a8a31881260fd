// The colours the desktop paints with: the 31 system colours (indices 0 to 30, Windows
// numbering, values 0x00BBGGRR), taken from the optional user-interface library when it
// provides both colour exports (per colour, falling back to the system's when its brush is 0),
// then the command line's "-colorbg=" and "-colorfg=" in place of the window colour (5) and
// the window-text colour (8). "-colorwin=sys" (both options 0xFFFFFFFF) keeps the system's.
//
// The user-interface library, "tpwh2_ui.so" (a template may still say "tpwh2_ui.dll"), is
// loaded once on first need from the candidates given (the program's own folder, then the
// data folder); a failed load is remembered and never retried. Exports are looked up by their
// decorated name first, then the plain one:
//   uint32_t  ui_GetSysColor(uint32_t index)        a colour 0x00BBGGRR
//   uintptr_t ui_GetSysColorBrush(uint32_t index)   0: use the system's colour for this index
// Menus are drawn by the toolkit: ui_MeasureItem and ui_DrawItem are not used (nor probed), and
// ui_CustomDraw and ui_GetMenubarBrush are not used either. Main thread.
#pragma once

#include "platform/library.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

inline constexpr uint32_t kSystemColourCount = 31;
inline constexpr uint32_t kColourWindow = 5;
inline constexpr uint32_t kColourWindowText = 8;
inline constexpr uint32_t kColourOptionSystem = 0xFFFFFFFFu;
inline constexpr const char *kUiLibraryName = "tpwh2_ui.so";

// 0x00BBGGRR (a Windows colour) to 0xRRGGBB and back.
uint32_t rgbOf(uint32_t colorRef);
uint32_t colorRefOf(uint32_t rgb);

class UiLibrary {
public:
    // Paths tried in order on the first colours() call.
    explicit UiLibrary(std::vector<std::string> candidates);

    // Loads on first call; true when both colour exports were found.
    bool coloursAvailable();
    // The library's colour for an index, or nullopt (no library, or its brush is 0).
    std::optional<uint32_t> colour(uint32_t index);
    bool loadTried() const { return m_tried; }
    bool loaded() const { return m_library.loaded(); }
    const std::string &path() const { return m_library.path(); }

private:
    using GetSysColor = uint32_t (*)(uint32_t);
    using GetSysColorBrush = uintptr_t (*)(uint32_t);
    void load();

    std::vector<std::string> m_candidates;
    platform::Library m_library;
    bool m_tried = false;
    GetSysColor m_getColour = nullptr;
    GetSysColorBrush m_getBrush = nullptr;
};

class ColourTable {
public:
    using SystemColour = std::function<uint32_t(uint32_t index)>; // 0x00BBGGRR
    // background and foreground: the command line's values (0x00BBGGRR) or 0xFFFFFFFF.
    ColourTable(SystemColour system, UiLibrary *library, uint32_t background, uint32_t foreground);

    // The colour in force for an index (0x00BBGGRR); 0 for an index of 31 or more. Filled on
    // first use.
    uint32_t colour(uint32_t index);
    bool fromLibrary(uint32_t index);

private:
    void fill();

    SystemColour m_system;
    UiLibrary *m_library;
    uint32_t m_background;
    uint32_t m_foreground;
    bool m_filled = false;
    std::array<uint32_t, kSystemColourCount> m_colours{};
    std::array<bool, kSystemColourCount> m_fromLibrary{};
};

} // namespace ui
