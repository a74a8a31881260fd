// The network adapters discovery searches from, read from the system's interface list
// (getifaddrs: names, addresses, prefixes) and /sys/class/net (type, wireless, MTU, MAC,
// operational state, alias, driver). Where a sysfs file is missing (another network namespace,
// a minimal container) the link-layer entry of getifaddrs stands in for type and MAC, and the
// interface flags for the state.
//
// Types: ARPHRD_ETHER is Ethernet (6), or IEEE 802.11 (71) when the interface has "wireless/"
// or "phy80211"; loopback is 24; anything else 1 (other). Bridges, veths and bonds are
// Ethernet to the kernel and so are searched from, as a Windows host searches from its virtual
// Ethernet adapters. States are the kernel's operstate words, which are RFC 2863's.
//
// Any thread; no shared state.
#pragma once

#include "upnp_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace upnp {

inline constexpr const char *kSysClassNet = "/sys/class/net";

// Every interface with its record, in interface-index order. 0, or the system's error when
// the interface list cannot be read (all is then empty).
uint32_t readInterfaces(std::vector<Adapter> &all, const std::string &sysClassNet = kSysClassNet);

// The usable adapters (at most kMaxAdapters), in interface-index order: see isUsable.
uint32_t readAdapters(std::vector<Adapter> &usable, const std::string &sysClassNet = kSysClassNet);

// Ethernet or IEEE 802.11, an IPv4 unicast address (discovery binds to it), and up or in the
// unknown state.
bool isUsable(const Adapter &adapter);

// Pure pieces, for the reader and its tests.
uint32_t interfaceTypeOf(uint32_t arpType, bool wireless);
uint32_t operStatusOf(std::string_view operstate);
// "192.168.1/24": the network's octets as the prefix length keeps them (24 three, 16 two,
// 8 one, any other all four of the masked address), then "/%u".
std::string ipv4NetworkText(uint32_t address, uint32_t prefixLength);
// "AA-BB-CC-DD-EE-FF" from the kernel's "aa:bb:cc:dd:ee:ff"; the zero address when the text
// does not hold six bytes.
std::string macTextOfSysfs(std::string_view text);

} // namespace upnp
