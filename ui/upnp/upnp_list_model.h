// The UPnP camera list's pure side: its menu table and command identifiers, its columns, the
// texts of a row, the rule that enables and check-marks its items, and the status texts.
// No Qt; the window (upnp_list_window.h) renders these.
#pragma once

#include "net/upnp/discovery.h"
#include "net/upnp/upnp_records.h"
#include "ui/model/menus.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ui {

namespace upnpcmd {
inline constexpr uint16_t kClose = 33810;
inline constexpr uint16_t kRefresh = 33840;
// The camera tree's "&UPnP monitor" / "&Enable scan" command, offered in the list too.
inline constexpr uint16_t kEnableScan = 32849;
} // namespace upnpcmd

// "&File" with "&Close"; "&View" with "&Refresh" and "&Enable scan".
std::span<const MenuEntry> upnpListMenu();

struct UpnpListColumn {
    const char *header;
    int width; // pixels
    bool centred;
};
// The list's columns in order; the first is hidden (width 0).
std::span<const UpnpListColumn> upnpListColumns();

// The texts of the list's columns after the hidden one for the camera in row `row` (from 0):
// " %u" (row + 1), name, HTTP address, port "%u", MAC address, interface number "%u".
std::array<std::string, 6> upnpRowTexts(const upnp::Device &camera, size_t row);

struct UpnpListInputs {
    bool enabled = false;  // discovery is switched on
    bool scanning = false; // a list is wanted or being made (state 1, 2 or 3)
};
// "&Refresh" is disabled while a scan runs; "&Enable scan" is check-marked while discovery is
// on; "&Close" is always enabled.
ItemState upnpListItemState(uint16_t id, const UpnpListInputs &in);

// The status bar: the list's own text, and what discovery is doing.
inline constexpr const char *kUpnpListStatus = "UPnP cameras";
std::string upnpActivityText(bool enabled, uint32_t state, const upnp::Progress &progress, size_t shown);

} // namespace ui
