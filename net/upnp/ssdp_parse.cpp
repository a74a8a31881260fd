/*
 * Turns what discovery receives into checked values. SSDP answers become a location and an
 * eight-byte identifier, Toshiba datagrams become an identifier, an address and a port, and
 * description answers lose their HTTP head before being scanned as plain text for a camera word, a
 * friendly name and a presentation host. URLs and dotted IPv4 text are split by small digit-only
 * parsers. The remaining helpers test whether an address lies on an adapter's network, order the
 * camera list and turn identifiers and addresses into text.
 */
#include "ssdp_parse.h"

#include "net/http_answer.h"
#include "platform/ascii.h"
#include "platform/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace upnp {

namespace {

// The value of the first header line named `name` (any case) in the head of an answer, its
// leading blanks skipped and the line break left out. The head ends at the first empty line.
std::optional<std::string_view> headerValue(std::string_view text, std::string_view name)
{
    // pos always sits at a line start. An empty line at position 0 does not end the head, so a
    // leading line break is skipped.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (line.empty() && pos > 0)
            return std::nullopt;
        // name carries its colon, so "LOCATION:" never matches a "LOCATIONS:" line, and only the
        // first matching line counts.
        if (platform::startsWithIgnoringAsciiCase(line, name)) {
            std::string_view value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return value;
        }
        // One line break: "\r\n", "\n" or a lone "\r".
        pos = end;
        // A CR then an LF is consumed as one break, so in CR LF CR LF the second pair shows up as
        // an empty line and ends the head.
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return std::nullopt;
}

std::string_view trimTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Control characters never reach the list: a line break in a friendly name would break a row.
std::string printable(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences cut whole by cutText survive.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

bool isUrlText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

// A decimal port of 1 to 65535, digits only.
std::optional<uint32_t> portOfText(std::string_view text)
{
    // More than five digits is refused before the loop, so value stays at most 99999 and cannot
    // overflow; leading zeros pass, and "08080" gives 8080.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Identifier> identifierOfUsn(std::string_view usn)
{
    constexpr std::string_view kUuid = "uuid:";
    if (!platform::startsWithIgnoringAsciiCase(usn, kUuid))
        return std::nullopt;
    const size_t mark = usn.find("::", kUuid.size());
    if (mark == std::string_view::npos)
        return std::nullopt;
    size_t end = mark;
    // "...<mac>-1::": a one-character suffix after the address is skipped.
    if (end >= 2 && usn[end - 2] == '-')
        end -= 2;
    // Twelve characters must lie between "uuid:" and end, so all six pairs are read from inside
    // the value.
    if (end < kUuid.size() + 12)
        return std::nullopt;
    Identifier id;
    // Pairs are read backward from end: for "...001122334455::", bytes[0] is 0x55 and bytes[5] is
    // 0x00, which macText prints back as 00-11-22-33-44-55; bytes 6 and 7 stay zero.
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = end - 2 * (i + 1);
        const int high = platform::asciiHexValue(usn[at]);
        const int low = platform::asciiHexValue(usn[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return id;
}

AnswerVerdict parseSsdpAnswer(const char *text, size_t size, SsdpAnswer &out)
{
    if (!text)
        return AnswerVerdict::NoLocation;
    // strnlen stops at the first NUL or at size, whichever comes first.
    const std::string_view answer(text, ::strnlen(text, size));
    const std::optional<std::string_view> location = headerValue(answer, "LOCATION:");
    if (!location)
        return AnswerVerdict::NoLocation;
    // The value is cut to kLocationLineMax characters before trailing blanks are removed, and
    // "//169.254" may appear anywhere in it.
    const std::string_view value = trimTrailingBlanks(location->substr(0, kLocationLineMax));
    if (value.find("//169.254") != std::string_view::npos)
        return AnswerVerdict::LinkLocal;
    const std::optional<std::string_view> usn = headerValue(answer, "USN:");
    // Checking the shape here, apart from identifierOfUsn, separates a missing or shapeless USN
    // (NoUsn) from one with too few or non-hex digits (BadUsn).
    if (!usn || !platform::startsWithIgnoringAsciiCase(*usn, "uuid:") || usn->find("::") == std::string_view::npos)
        return AnswerVerdict::NoUsn;
    const std::optional<Identifier> id = identifierOfUsn(*usn);
    if (!id)
        return AnswerVerdict::BadUsn;
    // out is written only on Ok; every earlier return leaves it untouched.
    out.location = std::string(value);
    out.id = *id;
    return AnswerVerdict::Ok;
}

bool parseToshiba(const uint8_t *data, size_t size, ToshibaAnnouncement &out)
{
    // This one size check covers every byte read below, the highest being index 65.
    if (!data || size < kToshibaMinSize)
        return false;
    uint32_t digits = 0;
    for (size_t i = 16; i < 22; ++i) {
        const int v = platform::asciiHexValue(static_cast<char>(data[i]));
        if (v < 0)
            return false;
        digits = digits * 16 + static_cast<uint32_t>(v);
    }
    // digits is below 2^24, so the top byte stays 0x67: "ABCDEF" gives 0x67ABCDEF, stored as EF CD
    // AB 67, then 0B 00 00 00.
    const uint32_t first = kToshibaTag | digits;
    Identifier id;
    for (size_t i = 0; i < 4; ++i) {
        id.bytes[i] = static_cast<uint8_t>(first >> (8 * i));
        id.bytes[4 + i] = static_cast<uint8_t>(kToshibaSecondWord >> (8 * i));
    }
    out.id = id;
    // The bytes are big-endian in the datagram: C0 A8 01 14 gives 0xC0A80114, which is
    // 192.168.1.20.
    out.ipv4 = static_cast<uint32_t>(data[28]) << 24 | static_cast<uint32_t>(data[29]) << 16 |
               static_cast<uint32_t>(data[30]) << 8 | static_cast<uint32_t>(data[31]);
    out.port = static_cast<uint32_t>(data[64]) << 8 | static_cast<uint32_t>(data[65]);
    return true;
}

bool parseUrl(std::string_view url, UrlParts &out)
{
    const size_t slashes = url.find("//");
    if (slashes == std::string_view::npos)
        return false;
    const std::string_view rest = url.substr(slashes + 2);
    const size_t hostEnd = rest.find_first_of(":/");
    const std::string_view host = rest.substr(0, hostEnd);
    if (host.empty() || !isUrlText(host))
        return false;
    UrlParts parts;
    parts.host = std::string(host);
    std::string_view after = hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd);
    if (!after.empty() && after.front() == ':') {
        const size_t portEnd = after.find('/');
        const std::optional<uint32_t> port =
            portOfText(after.substr(1, portEnd == std::string_view::npos ? std::string_view::npos : portEnd - 1));
        if (!port)
            return false;
        parts.port = *port;
        after = portEnd == std::string_view::npos ? std::string_view() : after.substr(portEnd);
    }
    if (!after.empty()) {
        if (!isUrlText(after))
            return false;
        parts.path = std::string(after);
    }
    // parts is moved in last, so on every false return out keeps its old value; a missing port or
    // path keeps the defaults 80 and "/".
    out = std::move(parts);
    return true;
}

std::optional<uint32_t> ipv4OfText(std::string_view text)
{
    uint32_t address = 0;
    size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const size_t start = pos;
        uint32_t value = 0;
        // At most three digits are taken per octet, so "1234.0.0.1" stops at 123 and then fails on
        // the missing dot; "010" is read as 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
        if (pos == start || value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    if (pos != text.size())
        return std::nullopt;
    return address;
}

std::string ipv4Text(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

DescriptionFacts scanDescription(std::string_view body)
{
    DescriptionFacts facts;
    // The searches are case-sensitive, so "CaMeRa" does not mark a camera.
    facts.camera = body.find("Camera") != std::string_view::npos || body.find("camera") != std::string_view::npos ||
                   body.find("CAMERA") != std::string_view::npos;
    facts.name = kUnknownCameraName;
    constexpr std::string_view kNameOpen = "<friendlyName>";
    if (const size_t open = body.find(kNameOpen); open != std::string_view::npos) {
        const size_t start = open + kNameOpen.size();
        // The name ends at the next "</f" and is cut to kNameMax characters before control bytes
        // become spaces.
        if (const size_t close = body.find("</f", start); close != std::string_view::npos)
            facts.name = printable(cutText(body.substr(start, close - start), kNameMax));
    }
    constexpr std::string_view kUrlOpen = "<presentationURL>http://";
    if (const size_t open = body.find(kUrlOpen); open != std::string_view::npos) {
        const size_t start = open + kUrlOpen.size();
        if (const size_t close = body.find("</p", start); close != std::string_view::npos) {
            std::string_view url = body.substr(start, close - start);
            if (!url.empty() && url.back() == '/')
                url.remove_suffix(1);
            // The host ends at the port or at the path; a port that is no number from 1 to
            // 65535 leaves the device's port alone.
            const size_t hostEnd = url.find_first_of(":/");
            const std::string_view host = url.substr(0, hostEnd);
            if (!host.empty()) {
                facts.presentation = true;
                facts.httpAddress = printable(cutText(host, kHttpAddressMax));
                if (hostEnd != std::string_view::npos && url[hostEnd] == ':') {
                    const std::string_view portText = url.substr(hostEnd + 1);
                    const std::optional<uint32_t> port = portOfText(portText.substr(0, portText.find('/')));
                    // A port that portOfText refuses, such as "abc" or "70000", sets httpPort to
                    // 0, the same as a URL with no port.
                    facts.httpPort = port.value_or(0);
                }
            }
        }
    }
    return facts;
}

std::optional<std::string> descriptionBody(const char *answer, size_t size)
{
    if (!answer)
        return std::nullopt;
    const net::AnswerHead head = net::readAnswerHead(answer, size);
    // A head said to be longer than the buffer is handled like a head with no end.
    if (head.headSize == net::kNoHeadEnd || head.headSize > size)
        return std::nullopt;
    std::string body(answer + head.headSize, size - head.headSize);
    if (head.framing == net::BodyFraming::Chunked) {
        size_t decoded = 0;
        // The decoder writes into the buffer it reads, and the body is then shrunk to the decoded
        // byte count.
        net::decodeChunked(body.data(), body.size(), body.data(), &decoded);
        body.resize(decoded);
    } else if (head.framing == net::BodyFraming::Length && head.length < body.size()) {
        body.resize(static_cast<size_t>(head.length));
    } else if (head.framing == net::BodyFraming::None) {
        body.clear();
    }
    return body;
}

bool networkContains(const Adapter &adapter, uint32_t address)
{
    if (adapter.ipv4Address == 0)
        return false;
    const uint32_t prefix = adapter.ipv4PrefixLength == 16 ? 16 : 24;
    const uint32_t mask = ~0u << (32 - prefix);
    return (address & mask) == (adapter.ipv4Address & mask);
}

void sortCameras(std::vector<Device> &cameras)
{
    // Every Toshiba identifier has sort byte 0x67, so those devices group together in address
    // order.
    std::stable_sort(cameras.begin(), cameras.end(), [](const Device &a, const Device &b) {
        if (a.id.sortByte() != b.id.sortByte())
            return a.id.sortByte() < b.id.sortByte();
        return a.ipv4 < b.ipv4;
    });
}

std::string macText(const Identifier &id)
{
    char text[18];
    std::snprintf(text, sizeof text, "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x", id.bytes[5], id.bytes[4], id.bytes[3],
                  id.bytes[2], id.bytes[1], id.bytes[0]);
    return text;
}

std::string cutText(std::string_view text, size_t maxChars)
{
    return std::string(platform::utf8Prefix(text, maxChars));
}

} // namespace upnp
