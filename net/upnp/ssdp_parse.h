// What discovery reads from the network, as pure functions over bytes: SSDP answers, Toshiba
// announcements, device descriptions, the URLs in them, and the order of the published list.
//
// Everything from the network is untrusted. The functions never read past the size they are
// given, never allocate more than the capacities below, and treat a description as plain text:
// no XML parser, no entity or DTD processing (an "&amp;" in a friendly name stays "&amp;").
#pragma once

#include "upnp_records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upnp {

// The search sent from every adapter (98 bytes).
inline constexpr std::string_view kSearchText = "M-SEARCH * HTTP/1.1\r\n"
                                                "Host: 239.255.255.250:1900\r\n"
                                                "Man:\"ssdp:discover\"\r\n"
                                                "ST:upnp:rootdevice\r\n"
                                                "MX:1\r\n"
                                                "\r\n";
inline constexpr const char *kSearchAddress = "239.255.255.250";
inline constexpr const char *kSearchPort = "1900";
inline constexpr const char *kToshibaPort = "736";

inline constexpr uint32_t kDatagramCapacity = 8160;    // bytes of one datagram read
inline constexpr uint32_t kDescriptionCapacity = 8191; // bytes of a description answer read
inline constexpr size_t kToshibaMinSize = 66;          // the announcement's port ends at byte 65

inline constexpr const char *kUnknownCameraName = "camera name unknown";
inline constexpr const char *kToshibaName = "Toshiba";

enum class AnswerVerdict : uint8_t {
    Ok,
    NoLocation, // no "LOCATION:" line
    LinkLocal,  // the location is on 169.254.x.x
    NoUsn,      // no "USN: uuid:" line, or no "::" in it
    BadUsn,     // fewer than 12 hexadecimal digits before "::"
};

struct SsdpAnswer {
    std::string location; // the rest of the LOCATION line, at most kLocationLineMax characters
    Identifier id;
};

// Reads an SSDP answer. text holds size bytes; reading also stops at a NUL. Header names are
// matched at a line start without regard to case, with or without blanks after the colon.
AnswerVerdict parseSsdpAnswer(const char *text, size_t size, SsdpAnswer &out);

// The identifier in a USN value ("uuid:...<12 hex digits>[-x]::..."), or nothing.
std::optional<Identifier> identifierOfUsn(std::string_view usn);

struct ToshibaAnnouncement {
    Identifier id;
    uint32_t ipv4 = 0; // bytes 28 to 31, network order in the datagram; host order here
    uint32_t port = 0; // bytes 64 and 65
};

// Reads a Toshiba announcement: false when it is shorter than kToshibaMinSize or bytes 16 to
// 21 are not six hexadecimal digits.
bool parseToshiba(const uint8_t *data, size_t size, ToshibaAnnouncement &out);

// The parts of an "http://host[:port][/path]" URL (whatever precedes "//" is not looked at).
struct UrlParts {
    std::string host;
    uint32_t port = 80;
    std::string path = "/";
};
// False when there is no "//", the host is empty, or a port is given that is not a decimal
// number from 1 to 65535.
bool parseUrl(std::string_view url, UrlParts &out);

// A dotted IPv4 address (four decimal octets) in host byte order.
std::optional<uint32_t> ipv4OfText(std::string_view text);
std::string ipv4Text(uint32_t address);

// What a description says about the device.
struct DescriptionFacts {
    bool camera = false; // "Camera", "camera" or "CAMERA" appears
    std::string name;    // kUnknownCameraName, or the friendly name (at most kNameMax characters)
    bool presentation = false;
    std::string httpAddress; // host of the presentation URL (at most kHttpAddressMax characters)
    uint32_t httpPort = 0;   // its port; 0 when it names none
};
DescriptionFacts scanDescription(std::string_view body);

// The body of a description answer: the head removed, a chunked body decoded, a body cut to
// its Content-Length. Nothing when the head is not complete.
std::optional<std::string> descriptionBody(const char *answer, size_t size);

// True when the adapter's IPv4 network (prefix length 16 or 24; any other length counts as 24)
// holds address (host order).
bool networkContains(const Adapter &adapter, uint32_t address);

// The published order: by the identifier's sort byte, then by IPv4 address, both ascending;
// devices equal in both keep their order.
void sortCameras(std::vector<Device> &cameras);

// The MAC address column of the camera list: bytes 5 down to 0 of the identifier,
// "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x" (for a UPnP device the digits as its USN writes them).
std::string macText(const Identifier &id);

// Text cut to at most maxChars characters, never inside a UTF-8 sequence.
std::string cutText(std::string_view text, size_t maxChars);

} // namespace upnp
