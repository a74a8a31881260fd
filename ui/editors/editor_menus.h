// The menus of the list-view editors as declarative tables (the form of ui/model/menus.h),
// their command identifiers, and the rule that enables and check-marks their items. Pure data
// and functions, no Qt.
#pragma once

#include "ui/model/menus.h"

#include <cstdint>
#include <span>

namespace ui {

namespace cmd {
// Camera configuration editor (33296 to 33312).
inline constexpr uint16_t kCfgSave = 33296;
inline constexpr uint16_t kCfgSaveAs = 33297;
inline constexpr uint16_t kCfgClose = 33298;
inline constexpr uint16_t kCfgEnableChange = 33312;
// Group settings editor (33552 to 33568).
inline constexpr uint16_t kGroupSettingsSave = 33552;
inline constexpr uint16_t kGroupSettingsClose = 33554;
inline constexpr uint16_t kGroupSettingsEnableChange = 33568;
// Preferences editor (34832 to 34848).
inline constexpr uint16_t kPrefSave = 34832;
inline constexpr uint16_t kPrefClose = 34834;
inline constexpr uint16_t kPrefEnableChange = 34848;
// The preferences editor's window-menu item "On top" (the number of the CamWin's one).
inline constexpr uint16_t kPrefOnTop = kOnTop;
} // namespace cmd

// "&File" with "&Save", "Save &as...", a separator and "&Close"; "&Edit" with "&Enable value
// change" (the last popup, right-justified).
std::span<const MenuEntry> cameraConfigMenu();
// "&File" with "&Save", a separator and "&Close"; "&Edit" with "&Enable settings change".
std::span<const MenuEntry> groupSettingsMenu();
// "&File" with "&Save" and "&Close"; "&Edit" with "&Enable value change".
std::span<const MenuEntry> preferencesMenu();

// What the editors' items depend on.
struct EditorMenuInputs {
    bool changed = false;       // the content was changed and not saved
    bool changeAllowed = false; // "&Enable ... change" is on
    bool fileDialogs = true;    // "Allow system file dialogs" allows them ("Save &as...")
    bool onTop = false;         // the preferences editor is kept above other windows
};

// "&Save" is enabled while the content is changed; "&Enable value change" and "&Enable
// settings change" are check-marked while changes are allowed; "Save &as..." needs the system
// file dialogs; "On top" is check-marked while on; anything else is enabled.
ItemState editorItemState(uint16_t id, const EditorMenuInputs &in);

} // namespace ui
