/*
 * Holds the UPnP camera list's menu and column tables, and the rules that turn discovery data into
 * row texts, item states and the activity text. None of the functions keeps state.
 */
#include "upnp_list_model.h"

#include "net/upnp/ssdp_parse.h"

#include <cstdio>

namespace ui {

namespace {

constexpr auto Item = EntryType::Item;
constexpr auto Popup = EntryType::Popup;

// Level 0 entries are popups; level 1 items belong to the popup above them.
constexpr MenuEntry kMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Close", upnpcmd::kClose},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "&Refresh", upnpcmd::kRefresh},
    {1, Item, "&Enable scan", upnpcmd::kEnableScan},
};

// Seven columns. The first has an empty header and width 0, and the six row texts fill the rest.
constexpr UpnpListColumn kColumns[] = {
    {"", 0, false},     {" #", 56, false},          {" Name", 300, false}, {" HTTP address", 188, false},
    {"Port", 72, true}, {"MAC address", 200, true}, {"If#", 56, true},
};

} // namespace

std::span<const MenuEntry> upnpListMenu()
{
    return kMenu;
}

std::span<const UpnpListColumn> upnpListColumns()
{
    return kColumns;
}

std::array<std::string, 6> upnpRowTexts(const upnp::Device &camera, size_t row)
{
    char number[16];
    // Rows count from 0 but are shown from 1 with a leading space: row 0 gives " 1".
    std::snprintf(number, sizeof number, " %u", static_cast<unsigned>(row + 1));
    return {number,
            camera.name,
            camera.httpAddress,
            std::to_string(camera.httpPort),
            upnp::macText(camera.id),
            std::to_string(camera.adapter)};
}

ItemState upnpListItemState(uint16_t id, const UpnpListInputs &in)
{
    switch (id) {
    case upnpcmd::kRefresh:
        return {!in.scanning, false};
    case upnpcmd::kEnableScan:
        return {true, in.enabled};
    default:
        return {true, false};
    }
}

std::string upnpActivityText(bool enabled, uint32_t state, const upnp::Progress &progress, size_t shown)
{
    // While enabled, the first pass wins over fetching, and fetching wins over list-wanted.
    // Otherwise it counts cameras: 1 shown while off gives "1 camera (scan off)".
    if (enabled && progress.firstPass)
        return "searching the local networks";
    if (enabled && (state == upnp::kStateFetching || state == upnp::kStateFetchingNames))
        return "reading device descriptions";
    if (enabled && state == upnp::kStateListWanted)
        return "searching";
    char text[64];
    std::snprintf(text, sizeof text, "%u camera%s%s", static_cast<unsigned>(shown), shown == 1 ? "" : "s",
                  enabled ? "" : " (scan off)");
    return text;
}

} // namespace ui
