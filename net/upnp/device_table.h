// The devices one run of the discovery thread knows: what an SSDP answer or a Toshiba
// announcement changes, what a fetched description sets, and the camera list that is published.
// Pure data; the discovery thread owns its table.
#pragma once

#include "ssdp_parse.h"
#include "upnp_records.h"

#include <cstdint>
#include <vector>

namespace upnp {

enum class TableChange : uint8_t {
    Added,
    Seen,        // a known device, nothing to fetch again
    Moved,       // a known device on a new address or adapter: name and HTTP address cleared
    Full,        // kMaxDevices are known: the newcomer is dropped
    ForeignHost, // the location names another host than the one that answered: dropped
};

class DeviceTable {
public:
    // An SSDP answer from sender (host order) that came in on the adapter with that index. Only
    // a location on the sender's own IPv4 address is taken: discovery fetches descriptions, and
    // an answer must not send it to any other host.
    TableChange takeAnswer(const SsdpAnswer &answer, uint32_t sender, uint32_t adapter, uint64_t now);
    // A Toshiba announcement; adapter is the one whose network holds the sender (0: none).
    TableChange takeToshiba(const ToshibaAnnouncement &announcement, uint32_t adapter, uint64_t now);

    bool full() const { return m_devices.size() >= kMaxDevices; }
    std::vector<Device> &devices() { return m_devices; }
    const std::vector<Device> &devices() const { return m_devices; }

private:
    Device *find(const Identifier &id);

    std::vector<Device> m_devices;
};

// A description fetched from host (dotted) sets the device: HTTP address host, port 80, and
// for a camera the flag, the name and the presentation URL's host and port. A description that
// does not mention a camera clears the flag.
void applyDescription(Device &device, const std::string &host, const DescriptionFacts &facts);

// The devices with the camera flag, in the published order.
std::vector<Device> cameraList(const std::vector<Device> &devices);

} // namespace upnp
