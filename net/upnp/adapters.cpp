/*
 * Builds the list of network adapters from getifaddrs and sysfs. getifaddrs gives several entries
 * per interface, one per address family, and readInterfaces merges them by name into Collected
 * records that keep the first IPv4 address, the first IPv6 address that converts, and the
 * link-layer type and MAC. Each record is then completed from the interface's folder under
 * sysClassNet, which supplies type, MTU, MAC, state and description, with getifaddrs data used
 * when a file is missing. The list is sorted by interface index, and readAdapters keeps only the
 * Ethernet and wireless adapters that are up and have an IPv4 address.
 */
#include "adapters.h"

#include "ssdp_parse.h"

#include "platform/ascii.h"
#include "platform/errno_map.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>

namespace upnp {

namespace {

constexpr const char *kZeroMac = "00-00-00-00-00-00";

// The first line of a small sysfs file, without its line break; nothing when it cannot be read.
std::optional<std::string> readLine(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    // On an empty file getline sets both eof and fail; only a failure without eof counts as
    // unreadable, so an empty file gives an empty string.
    if (!in && !in.eof())
        return std::nullopt;
    // getline has already dropped the '\n'; trailing '\r' and spaces are removed here.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<uint32_t> readNumber(const std::filesystem::path &path)
{
    const std::optional<std::string> line = readLine(path);
    if (!line || line->empty())
        return std::nullopt;
    uint32_t value = 0;
    for (char c : *line) {
        // Stopping above 429496728 keeps value*10+9 within 32 bits: 429496728 becomes at most
        // 4294967289. Any non-digit, including a sign or a blank, fails the read.
        if (c < '0' || c > '9' || value > 429496728u)
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

uint32_t prefixOf(const uint8_t *mask, size_t bytes)
{
    uint32_t length = 0;
    for (size_t i = 0; i < bytes; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (!(mask[i] & (1u << bit)))
                return length;
            ++length;
        }
    }
    return length;
}

// What getifaddrs says of one interface.
struct Collected {
    Adapter adapter;
    bool haveLink = false;
    uint32_t linkType = 0;
    // Stays all zeros when no link-layer entry has a six-byte address.
    std::string linkMac = kZeroMac;
    // The interface flags of all its entries, ORed together.
    unsigned flags = 0;
    bool haveIpv4 = false;
    bool haveIpv6 = false;
};

void takeIpv4(Collected &c, const ifaddrs &entry)
{
    // Only the first IPv4 entry of an interface is used; later ones are ignored.
    if (c.haveIpv4)
        return;
    const auto *addr = reinterpret_cast<const sockaddr_in *>(entry.ifa_addr);
    c.haveIpv4 = true;
    // Stored in host byte order, the form ipv4NetworkText takes.
    c.adapter.ipv4Address = ntohl(addr->sin_addr.s_addr);
    c.adapter.ipv4 = ipv4Text(c.adapter.ipv4Address);
    // Without an IPv4 netmask the address counts as a single host, /32.
    uint32_t prefix = 32;
    if (entry.ifa_netmask && entry.ifa_netmask->sa_family == AF_INET) {
        const auto *mask = reinterpret_cast<const sockaddr_in *>(entry.ifa_netmask);
        prefix = prefixOf(reinterpret_cast<const uint8_t *>(&mask->sin_addr), 4);
    }
    c.adapter.ipv4PrefixLength = prefix;
    c.adapter.ipv4Network = ipv4NetworkText(c.adapter.ipv4Address, prefix);
}

void takeIpv6(Collected &c, const ifaddrs &entry)
{
    if (c.haveIpv6)
        return;
    const auto *addr = reinterpret_cast<const sockaddr_in6 *>(entry.ifa_addr);
    char text[INET6_ADDRSTRLEN] = {};
    // An address that does not convert is skipped, so a later IPv6 entry can still be taken.
    if (!::inet_ntop(AF_INET6, &addr->sin6_addr, text, sizeof text))
        return;
    c.haveIpv6 = true;
    c.adapter.ipv6 = cutText(text, kIpv6TextMax);
    uint32_t prefix = 128;
    if (entry.ifa_netmask && entry.ifa_netmask->sa_family == AF_INET6) {
        const auto *mask = reinterpret_cast<const sockaddr_in6 *>(entry.ifa_netmask);
        prefix = prefixOf(mask->sin6_addr.s6_addr, 16);
    }
    in6_addr network = addr->sin6_addr;
    for (uint32_t i = 0; i < 16; ++i) {
        // Bits kept in byte i: with prefix 20, bytes 0 and 1 keep 8, byte 2 keeps 4 (mask 0xF0),
        // and the rest are cleared.
        const uint32_t keep = prefix > i * 8 ? std::min<uint32_t>(8, prefix - i * 8) : 0;
        network.s6_addr[i] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
    }
    char networkText[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &network, networkText, sizeof networkText);
    c.adapter.ipv6Network = std::string(networkText) + "/" + std::to_string(prefix);
}

void takeLink(Collected &c, const ifaddrs &entry)
{
    const auto *link = reinterpret_cast<const sockaddr_ll *>(entry.ifa_addr);
    c.haveLink = true;
    // The hardware type is kept even without a usable MAC, for the type fallback in
    // completeFromSysfs.
    c.linkType = link->sll_hatype;
    // Only the first six bytes are formatted; a shorter hardware address leaves the zero MAC.
    if (link->sll_halen >= 6) {
        char text[18];
        std::snprintf(text, sizeof text, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", link->sll_addr[0], link->sll_addr[1],
                      link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
        c.linkMac = text;
    }
}

// The sysfs side of one interface, with getifaddrs' view where sysfs has nothing.
void completeFromSysfs(Collected &c, const std::filesystem::path &folder)
{
    Adapter &a = c.adapter;
    std::error_code error;
    const std::optional<uint32_t> arpType = readNumber(folder / "type");
    // Wireless interfaces report the Ethernet ARP type, and the presence of either of these
    // folders tells them apart; a check that fails counts as absent.
    const bool wireless =
        std::filesystem::exists(folder / "wireless", error) || std::filesystem::exists(folder / "phy80211", error);
    // The type comes from the sysfs ARP type, then from getifaddrs' hardware type, then from the
    // loopback flag.
    if (arpType)
        a.type = interfaceTypeOf(*arpType, wireless);
    else
        a.type = c.haveLink ? interfaceTypeOf(c.linkType, wireless)
                            : ((c.flags & IFF_LOOPBACK) ? kTypeLoopback : kTypeOther);
    // MTU is 0 when sysfs has no readable number.
    a.mtu = readNumber(folder / "mtu").value_or(0);
    const std::optional<std::string> mac = readLine(folder / "address");
    a.mac = mac ? macTextOfSysfs(*mac) : c.linkMac;
    if (const std::optional<std::string> state = readLine(folder / "operstate"))
        a.operStatus = operStatusOf(*state);
    else
        a.operStatus = (c.flags & IFF_UP) && (c.flags & IFF_RUNNING) ? kOperUp : kOperDown;
    std::string description = readLine(folder / "ifalias").value_or("");
    // The description comes from ifalias, then from the driver's name behind the device link, then
    // from the friendly name.
    if (description.empty()) {
        const std::filesystem::path driver = std::filesystem::read_symlink(folder / "device" / "driver", error);
        if (!error)
            description = driver.filename().string();
    }
    a.description = cutText(description.empty() ? a.friendlyName : description, kAdapterDescriptionMax);
}

} // namespace

uint32_t interfaceTypeOf(uint32_t arpType, bool wireless)
{
    // ARPHRD_ETHER also covers wireless interfaces, hence the wireless flag.
    switch (arpType) {
    case ARPHRD_ETHER:
        return wireless ? kTypeIeee80211 : kTypeEthernet;
    case ARPHRD_IEEE80211:
        return kTypeIeee80211;
    case ARPHRD_LOOPBACK:
        return kTypeLoopback;
    default:
        return kTypeOther;
    }
}

uint32_t operStatusOf(std::string_view operstate)
{
    static constexpr struct {
        std::string_view word;
        uint32_t status;
    } kStates[] = {{"up", kOperUp},
                   {"down", kOperDown},
                   {"testing", kOperTesting},
                   {"unknown", kOperUnknown},
                   {"dormant", kOperDormant},
                   {"notpresent", kOperNotPresent},
                   {"lowerlayerdown", kOperLowerLayerDown}};
    for (const auto &s : kStates) {
        // Case is ignored; any other word, including an empty one, gives unknown.
        if (platform::equalsIgnoringAsciiCase(operstate, s.word))
            return s.status;
    }
    return kOperUnknown;
}

std::string ipv4NetworkText(uint32_t address, uint32_t prefixLength)
{
    // Prefixes 0 and 32 or more are handled apart so the shift never runs 32 bits, which C++
    // leaves undefined.
    const uint32_t mask = prefixLength == 0 ? 0 : (prefixLength >= 32 ? ~0u : ~0u << (32 - prefixLength));
    const uint32_t network = address & mask;
    const uint32_t o1 = network >> 24, o2 = (network >> 16) & 0xFF, o3 = (network >> 8) & 0xFF, o4 = network & 0xFF;
    char text[32];
    switch (prefixLength) {
    case 24:
        std::snprintf(text, sizeof text, "%u.%u.%u/%u", o1, o2, o3, prefixLength);
        break;
    case 16:
        std::snprintf(text, sizeof text, "%u.%u/%u", o1, o2, prefixLength);
        break;
    case 8:
        std::snprintf(text, sizeof text, "%u/%u", o1, prefixLength);
        break;
    default:
        std::snprintf(text, sizeof text, "%u.%u.%u.%u/%u", o1, o2, o3, o4, prefixLength);
        break;
    }
    return text;
}

std::string macTextOfSysfs(std::string_view text)
{
    uint8_t bytes[6];
    size_t pos = 0;
    // Expects six two-digit hex pairs joined by colons, as in "aa:bb:cc:dd:ee:ff", which becomes
    // "AA-BB-CC-DD-EE-FF"; any other form gives the zero MAC. Text after the sixth pair is not
    // read.
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':')
                return kZeroMac;
            ++pos;
        }
        if (pos + 2 > text.size())
            return kZeroMac;
        const int high = platform::asciiHexValue(text[pos]);
        const int low = platform::asciiHexValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return kZeroMac;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
        pos += 2;
    }
    char out[18];
    std::snprintf(out, sizeof out, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return out;
}

uint32_t readInterfaces(std::vector<Adapter> &all, const std::string &sysClassNet)
{
    // all is emptied first, so it stays empty when getifaddrs fails.
    all.clear();
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return platform::lastErrorRc();
    std::vector<Collected> found;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        // Entries are grouped by name; the first entry of each name creates its record, so records
        // follow getifaddrs' order.
        auto it = std::find_if(found.begin(), found.end(),
                               [&](const Collected &c) { return c.adapter.friendlyName == entry->ifa_name; });
        if (it == found.end()) {
            Collected c;
            c.adapter.friendlyName = cutText(entry->ifa_name, kAdapterNameMax);
            // 0 when the name has no index.
            c.adapter.index = ::if_nametoindex(entry->ifa_name);
            found.push_back(std::move(c));
            it = found.end() - 1;
        }
        // Flags are gathered before the address check, so entries without an address still add
        // theirs.
        it->flags |= entry->ifa_flags;
        if (!entry->ifa_addr)
            continue;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET:
            takeIpv4(*it, *entry);
            break;
        case AF_INET6:
            takeIpv6(*it, *entry);
            break;
        case AF_PACKET:
            takeLink(*it, *entry);
            break;
        default:
            break;
        }
    }
    ::freeifaddrs(list);

    for (Collected &c : found) {
        Adapter &a = c.adapter;
        // The IPv6 index is set only for interfaces with an IPv6 address.
        a.ipv6Index = c.haveIpv6 ? a.index : 0;
        a.zones = {0, a.index, a.index, a.index};
        completeFromSysfs(c, std::filesystem::path(sysClassNet) / a.friendlyName);
        all.push_back(std::move(a));
    }
    // stable_sort keeps getifaddrs' order among equal indices, such as several at 0.
    std::stable_sort(all.begin(), all.end(), [](const Adapter &x, const Adapter &y) { return x.index < y.index; });
    return 0;
}

bool isUsable(const Adapter &adapter)
{
    return (adapter.type == kTypeEthernet || adapter.type == kTypeIeee80211) && adapter.ipv4Address != 0 &&
           (adapter.operStatus == kOperUp || adapter.operStatus == kOperUnknown);
}

uint32_t readAdapters(std::vector<Adapter> &usable, const std::string &sysClassNet)
{
    usable.clear();
    std::vector<Adapter> all;
    const uint32_t code = readInterfaces(all, sysClassNet);
    if (code != 0)
        return code;
    for (Adapter &a : all) {
        // The limit applies in index order, so the lowest-indexed usable adapters are the ones
        // kept.
        if (usable.size() < kMaxAdapters && isUsable(a))
            usable.push_back(std::move(a));
    }
    return 0;
}

} // namespace upnp
