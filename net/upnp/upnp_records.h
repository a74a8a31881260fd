// The records UPnP discovery keeps and publishes: network adapters, devices found by SSDP or by
// Toshiba announcements, and the device identifier. Plain values, copied across threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace upnp {

inline constexpr uint32_t kMaxAdapters = 8;
inline constexpr uint32_t kMaxDevices = 128; // per run of the discovery thread

// Capacities in characters (UTF-8 text is cut at whole characters).
inline constexpr size_t kIpv4TextMax = 15;
inline constexpr size_t kIpv6TextMax = 47;
inline constexpr size_t kAdapterNameMax = 63;
inline constexpr size_t kAdapterDescriptionMax = 128;
inline constexpr size_t kLocationLineMax = 254; // taken from an answer's LOCATION line
inline constexpr size_t kLocationMax = 126;     // kept for a device; longer ones are not stored
inline constexpr size_t kNameMax = 63;
inline constexpr size_t kHttpAddressMax = 127;

// Interface types and operational states as the adapter list reports them (the numbers of
// the IANA ifType and RFC 2863 ifOperStatus tables).
inline constexpr uint32_t kTypeOther = 1;
inline constexpr uint32_t kTypeEthernet = 6;
inline constexpr uint32_t kTypeLoopback = 24;
inline constexpr uint32_t kTypeIeee80211 = 71;
inline constexpr uint32_t kOperUp = 1;
inline constexpr uint32_t kOperDown = 2;
inline constexpr uint32_t kOperTesting = 3;
inline constexpr uint32_t kOperUnknown = 4; // what Linux says of most virtual interfaces that are up
inline constexpr uint32_t kOperDormant = 5;
inline constexpr uint32_t kOperNotPresent = 6;
inline constexpr uint32_t kOperLowerLayerDown = 7;

struct Adapter {
    uint32_t index = 0;       // interface index
    std::string ipv4;         // first IPv4 unicast address, dotted
    std::string ipv6;         // first IPv6 unicast address
    std::string friendlyName; // the interface name, e.g. "eth0"
    std::string description;  // its alias, else its driver, else its name
    std::string mac;          // "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X"
    uint32_t mtu = 0;
    uint32_t type = kTypeOther;
    uint32_t operStatus = kOperDown;
    uint32_t ipv6Index = 0;
    std::array<uint32_t, 4> zones{};
    std::string ipv4Network;  // e.g. "192.168.1/24"
    std::string ipv6Network;  // e.g. "fe80::/64"
    uint32_t ipv4Address = 0; // host byte order (0: none)
    uint32_t ipv4PrefixLength = 0;
};

// Eight bytes: for UPnP devices the six bytes of the 12 hexadecimal digits before "::" in the
// USN, the last pair first, and two zero bytes; for Toshiba announcements the little-endian
// words 0x67XXXXXX (six hexadecimal digits of the announcement) and 11.
struct Identifier {
    std::array<uint8_t, 8> bytes{};

    uint32_t firstWord() const
    {
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    // The list is sorted by this byte first.
    uint8_t sortByte() const { return bytes[3]; }
    bool operator==(const Identifier &) const = default;
};

inline constexpr uint32_t kToshibaTag = 0x67000000;
inline constexpr uint32_t kToshibaSecondWord = 11;

struct Device {
    Identifier id;
    uint32_t ipv4 = 0;     // host byte order
    uint64_t lastSeen = 0; // UTC, 100-ns units since 1601
    uint32_t adapter = 0;  // interface index (0: on none of our networks)
    uint32_t httpPort = 80;
    uint32_t camera = 0;  // 1: the device is a camera
    std::string location; // LOCATION of the SSDP answer (empty for Toshiba devices)
    std::string name;     // friendly name, "camera name unknown" or "Toshiba"
    std::string httpAddress;
};

} // namespace upnp
