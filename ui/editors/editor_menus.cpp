/*
 * Defines the three editors' menu tables and the rule for their items' state. Each entry gives a
 * level (0 for a popup, 1 for an item under it), a type, its text and a command. The "&Edit"
 * popups carry a trailing true, which marks the last popup as right-justified. The accessors
 * return the static arrays as spans.
 */
#include "ui/editors/editor_menus.h"

namespace ui {

namespace {

using enum EntryType;

constexpr MenuEntry kCameraConfigMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Save", cmd::kCfgSave},
    {1, Item, "Save &as...", cmd::kCfgSaveAs},
    {1, Separator, "", 0},
    {1, Item, "&Close", cmd::kCfgClose},
    {0, Popup, "&Edit", cmd::kPopup, true},
    {1, Item, "&Enable value change", cmd::kCfgEnableChange},
};

constexpr MenuEntry kGroupSettingsMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Save", cmd::kGroupSettingsSave},
    {1, Separator, "", 0},
    {1, Item, "&Close", cmd::kGroupSettingsClose},
    {0, Popup, "&Edit", cmd::kPopup, true},
    {1, Item, "&Enable settings change", cmd::kGroupSettingsEnableChange},
};

constexpr MenuEntry kPreferencesMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Save", cmd::kPrefSave},
    {1, Item, "&Close", cmd::kPrefClose},
    {0, Popup, "&Edit", cmd::kPopup, true},
    {1, Item, "&Enable value change", cmd::kPrefEnableChange},
};

} // namespace

std::span<const MenuEntry> cameraConfigMenu()
{
    return kCameraConfigMenu;
}

std::span<const MenuEntry> groupSettingsMenu()
{
    return kGroupSettingsMenu;
}

std::span<const MenuEntry> preferencesMenu()
{
    return kPreferencesMenu;
}

// The pair reads {enabled, checked}. For example, with unchanged content and changes allowed,
// "&Save" gives {false, false} and "&Enable value change" gives {true, true}; "&Close" falls to
// the default and stays enabled.
ItemState editorItemState(uint16_t id, const EditorMenuInputs &in)
{
    switch (id) {
    case cmd::kCfgSave:
    case cmd::kGroupSettingsSave:
    case cmd::kPrefSave:
        return {in.changed, false};
    case cmd::kCfgSaveAs:
        return {in.fileDialogs, false};
    case cmd::kCfgEnableChange:
    case cmd::kGroupSettingsEnableChange:
    case cmd::kPrefEnableChange:
        return {true, in.changeAllowed};
    case cmd::kPrefOnTop:
        return {true, in.onTop};
    default:
        return {true, false};
    }
}

} // namespace ui
