/*
 * Keeps one record per device identifier in a vector that is searched linearly. SSDP answers and
 * Toshiba announcements either add a record or update the known one, applyDescription fills in
 * what a fetched description says, and cameraList copies out the camera records in sorted order. A
 * known device is always updated before the table's limit is checked, so a full table still tracks
 * the devices it already holds.
 */
#include "device_table.h"

#include <algorithm>

namespace upnp {

// The returned pointer points into m_devices, so it is only used before the next push_back.
Device *DeviceTable::find(const Identifier &id)
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device &d) { return d.id == id; });
    return it == m_devices.end() ? nullptr : &*it;
}

TableChange DeviceTable::takeAnswer(const SsdpAnswer &answer, uint32_t sender, uint32_t adapter, uint64_t now)
{
    UrlParts url;
    // An unparsable location is dropped. So is a host that is not IPv4 text, which yields no value
    // and so never equals sender.
    if (!parseUrl(answer.location, url) || ipv4OfText(url.host) != sender)
        return TableChange::ForeignHost;
    // An overlong location is not stored, but the device is still added or refreshed; a known
    // device then keeps its older location.
    const bool storable = answer.location.size() <= kLocationMax;
    if (Device *known = find(answer.id)) {
        if (storable)
            known->location = answer.location;
        known->lastSeen = now;
        if (known->ipv4 == sender && known->adapter == adapter)
            return TableChange::Seen;
        known->ipv4 = sender;
        known->adapter = adapter;
        // Cleared because both belonged to the old address.
        known->name.clear();
        known->httpAddress.clear();
        return TableChange::Moved;
    }
    // Checked only after the lookup, so known devices are never refused.
    if (full())
        return TableChange::Full;
    Device d;
    d.id = answer.id;
    d.ipv4 = sender;
    d.adapter = adapter;
    d.lastSeen = now;
    if (storable)
        d.location = answer.location;
    m_devices.push_back(std::move(d));
    return TableChange::Added;
}

TableChange DeviceTable::takeToshiba(const ToshibaAnnouncement &announcement, uint32_t adapter, uint64_t now)
{
    if (Device *known = find(announcement.id)) {
        known->lastSeen = now;
        if (known->ipv4 == announcement.ipv4 && known->adapter == adapter && known->httpPort == announcement.port)
            return TableChange::Seen;
        known->ipv4 = announcement.ipv4;
        known->adapter = adapter;
        known->httpPort = announcement.port;
        known->httpAddress = ipv4Text(announcement.ipv4);
        return TableChange::Moved;
    }
    if (full())
        return TableChange::Full;
    Device d;
    d.id = announcement.id;
    d.ipv4 = announcement.ipv4;
    d.adapter = adapter;
    d.lastSeen = now;
    d.httpPort = announcement.port;
    // Toshiba records carry no location, so publishing never fetches a description for them and
    // this flag and name stay.
    d.camera = 1;
    d.name = kToshibaName;
    d.httpAddress = ipv4Text(announcement.ipv4);
    m_devices.push_back(std::move(d));
    return TableChange::Added;
}

void applyDescription(Device &device, const std::string &host, const DescriptionFacts &facts)
{
    device.httpAddress = cutText(host, kHttpAddressMax);
    device.httpPort = 80;
    // Only the flag is cleared; any earlier name is left in place.
    if (!facts.camera) {
        device.camera = 0;
        return;
    }
    device.camera = 1;
    device.name = facts.name;
    if (facts.presentation) {
        device.httpAddress = facts.httpAddress;
        // A port of 0 keeps the default 80.
        if (facts.httpPort != 0)
            device.httpPort = facts.httpPort;
    }
}

std::vector<Device> cameraList(const std::vector<Device> &devices)
{
    std::vector<Device> cameras;
    for (const Device &d : devices) {
        if (d.camera)
            cameras.push_back(d);
    }
    sortCameras(cameras);
    return cameras;
}

} // namespace upnp
