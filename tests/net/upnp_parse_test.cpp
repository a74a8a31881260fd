// What discovery reads from the network (SSDP answers, Toshiba announcements, descriptions),
// what the device table makes of it, the published order, and the adapter list.
#include "net/upnp/adapters.h"
#include "net/upnp/device_table.h"
#include "net/upnp/ssdp_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <net/if.h>
#include <string>
#include <vector>

// The fuzz target's body, replayed below on its seed corpus as an ordinary test.
#include "fuzz/upnp_parse_fuzz.cpp"
#include "tests/support/seeds.h"
#include "tests/support/temp_dir.h"

using namespace upnp;

namespace {

// Builds a complete SSDP answer head around the given header lines. Each line passed in must end
// in CRLF. The fixed CACHE-CONTROL and ST lines mean the tested headers are never the first or
// last header. The closing blank line ends the head.
std::string answerWith(const std::string &headers)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n" + headers + "ST: upnp:rootdevice\r\n\r\n";
}

// Fills the identifier's leading bytes in order and leaves the rest as default construction gives
// them. The loop writes without a bound check, so callers pass no more bytes than the array holds.
Identifier idOf(std::initializer_list<uint8_t> bytes)
{
    Identifier id;
    size_t i = 0;
    for (uint8_t b : bytes)
        id.bytes[i++] = b;
    return id;
}

// ---- SSDP answers -------------------------------------------------------------------------

struct AnswerCase {
    // Also serves as the gtest case name through the suite's name generator and PrintTo, so it
    // must be a valid identifier and unique within the suite.
    const char *name;
    std::string text;
    AnswerVerdict verdict;
    std::string location = {}; // when Ok
    Identifier id = {};        // when Ok
};

// gtest finds this overload by argument-dependent lookup. It prints only the case name, so failure
// messages are not flooded with the full answer text.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class SsdpAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SsdpAnswerTest, Reads)
{
    // The location and id fields are compared only for Ok, since the other cases leave them at
    // their defaults.
    const AnswerCase &c = GetParam();
    SsdpAnswer answer;
    // ASSERT rather than EXPECT, so a wrong verdict stops the test before fields that were never
    // filled are compared.
    ASSERT_EQ(parseSsdpAnswer(c.text.c_str(), c.text.size(), answer), c.verdict);
    if (c.verdict == AnswerVerdict::Ok) {
        EXPECT_EQ(answer.location, c.location);
        EXPECT_EQ(answer.id, c.id);
    }
}

// The USN digits 00408CABCDEF read as the bytes 00 40 8C AB CD EF, stored last pair first: EF CD
// AB 8C 40 00. macText turns them back into 00-40-8c-ab-cd-ef.
const Identifier kCamId = idOf({0xEF, 0xCD, 0xAB, 0x8C, 0x40, 0x00});

// The verdicts show how the checks are ordered. A missing or foreign LOCATION yields NoLocation
// before the USN is looked at. A USN without uuid: or without "::" on its own line yields NoUsn.
// Fewer than 12 digits, or a non-hex digit, yields BadUsn. A link-local location (169.254.x.x)
// yields LinkLocal.
INSTANTIATE_TEST_SUITE_P(
    Answers, SsdpAnswerTest,
    ::testing::Values(
        // The usual camera answer: the six bytes are the USN's last 12 digits, last pair first.
        AnswerCase{"CameraAnswer",
                   answerWith("LOCATION: http://192.168.1.20:49152/description.xml\r\n"
                              "USN: uuid:Upnp-Camera-1_0-00408CABCDEF::upnp:rootdevice\r\n"),
                   AnswerVerdict::Ok, "http://192.168.1.20:49152/description.xml", kCamId},
        // Header names are not case-sensitive and the blank after the colon is optional.
        AnswerCase{
            "HeaderCaseAndBlanks",
            answerWith("Location:http://10.0.0.9/d.xml  \r\nusn:   UUID:2fac1234-31f8-11b4-a222-00408cabcdef::urn\r\n"),
            AnswerVerdict::Ok, "http://10.0.0.9/d.xml", kCamId},
        // A one-character suffix after the address ("-1") is skipped.
        AnswerCase{"SuffixSkipped",
                   answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:cam-00408CABCDEF-1::upnp:rootdevice\r\n"),
                   AnswerVerdict::Ok, "http://10.0.0.9/d.xml", kCamId},
        // Bare line feeds end lines too.
        AnswerCase{"BareLineFeeds", "HTTP/1.1 200 OK\nLOCATION: http://10.0.0.9/d.xml\nUSN: uuid:x-00408CABCDEF::y\n\n",
                   AnswerVerdict::Ok, "http://10.0.0.9/d.xml", kCamId},
        // The location line is taken up to 254 characters.
        AnswerCase{
            "LongLocationCut",
            answerWith("LOCATION: http://10.0.0.9/" + std::string(400, 'a') + "\r\nUSN: uuid:x-00408CABCDEF::y\r\n"),
            AnswerVerdict::Ok, ("http://10.0.0.9/" + std::string(400, 'a')).substr(0, 254), kCamId},
        AnswerCase{"LinkLocalIgnored",
                   answerWith("LOCATION: http://169.254.10.20:80/d.xml\r\nUSN: uuid:x-00408CABCDEF::y\r\n"),
                   AnswerVerdict::LinkLocal},
        AnswerCase{"NoLocation", answerWith("USN: uuid:x-00408CABCDEF::y\r\n"), AnswerVerdict::NoLocation},
        // A header name must start its line.
        AnswerCase{"LocationNotAtLineStart",
                   answerWith("X-LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:x-00408CABCDEF::y\r\n"),
                   AnswerVerdict::NoLocation},
        // Nothing after the head's blank line is a header.
        AnswerCase{"LocationInBody",
                   "HTTP/1.1 200 OK\r\nUSN: uuid:x-00408CABCDEF::y\r\n\r\nLOCATION: http://10.0.0.9/d.xml\r\n",
                   AnswerVerdict::NoLocation},
        AnswerCase{"NoUsn", answerWith("LOCATION: http://10.0.0.9/d.xml\r\n"), AnswerVerdict::NoUsn},
        AnswerCase{"UsnWithoutUuid", answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: urn:x-00408CABCDEF::y\r\n"),
                   AnswerVerdict::NoUsn},
        AnswerCase{"UsnWithoutMark", answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:x-00408CABCDEF\r\n"),
                   AnswerVerdict::NoUsn},
        // The "::" must be on the USN line, not a later one.
        AnswerCase{"MarkOnAnotherLine",
                   answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:x-00408CABCDEF\r\nEXT: a::b\r\n"),
                   AnswerVerdict::NoUsn},
        AnswerCase{"TooFewDigits", answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:ABCDEF::y\r\n"),
                   AnswerVerdict::BadUsn},
        AnswerCase{"NotHexadecimal", answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:x-00408CABCDEG::y\r\n"),
                   AnswerVerdict::BadUsn}),
    [](const auto &info) { return std::string(info.param.name); });

// Both calls still see a valid LOCATION but get NoUsn. This shows the parser reads no further than
// the length it is given. It also stops at the first NUL, even when the length reaches past it.
TEST(SsdpAnswer, StopsAtTheGivenSizeAndAtNul)
{
    const std::string text = answerWith("LOCATION: http://10.0.0.9/d.xml\r\nUSN: uuid:x-00408CABCDEF::y\r\n");
    SsdpAnswer answer;
    // Using this offset as the length keeps the whole LOCATION line but cuts the text just before
    // "USN:".
    const size_t usnAt = text.find("USN:");
    EXPECT_EQ(parseSsdpAnswer(text.c_str(), usnAt, answer), AnswerVerdict::NoUsn);
    std::string withNul = text;
    // Overwriting the 'U' hides the USN line even though the full size is passed.
    withNul[usnAt] = '\0';
    EXPECT_EQ(parseSsdpAnswer(withNul.c_str(), withNul.size(), answer), AnswerVerdict::NoUsn);
}

TEST(SsdpAnswer, SearchTextIsTheDesignedDatagram)
{
    // The lines add up to 21 + 28 + 21 + 20 + 6 bytes, plus the final 2-byte blank line, which
    // makes 98.
    EXPECT_EQ(kSearchText.size(), 98u);
    EXPECT_EQ(kSearchText, "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMan:\"ssdp:discover\"\r\n"
                           "ST:upnp:rootdevice\r\nMX:1\r\n\r\n");
}

// ---- Toshiba announcements ----------------------------------------------------------------

std::string announcement(const char *digits, std::initializer_list<uint8_t> address, uint16_t port)
{
    // Builds a zero-filled announcement of the minimum accepted size. The six identifier digit
    // characters go at offset 16, the IPv4 address bytes at offset 28, and the port at 64–65, high
    // byte first. This assumes kToshibaMinSize is at least 66.
    std::string d(kToshibaMinSize, '\0');
    // Replaces exactly six characters, so passing six digits keeps the buffer at kToshibaMinSize.
    d.replace(16, 6, digits);
    size_t i = 28;
    for (uint8_t b : address)
        d[i++] = static_cast<char>(b);
    d[64] = static_cast<char>(port >> 8);
    d[65] = static_cast<char>(port & 0xFF);
    return d;
}

TEST(Toshiba, ReadsIdentifierAddressAndPort)
{
    // Port 8080 is 0x1F90, so bytes 64 and 65 hold 0x1F and 0x90.
    const std::string d = announcement("a1B2c3", {192, 168, 7, 9}, 8080);
    ToshibaAnnouncement t;
    ASSERT_TRUE(parseToshiba(reinterpret_cast<const uint8_t *>(d.data()), d.size(), t));
    // The mixed-case digits "a1B2c3" read as A1 B2 C3, so hex is accepted in either case. The
    // first little-endian word is C3 B2 A1 67, that is 0x67A1B2C3, with 0x67 as its top byte.
    EXPECT_EQ(t.id.firstWord(), 0x67A1B2C3u);
    // The six bytes C3 B2 A1 67 0B 00, read from the last one back, give the MAC text checked
    // below.
    EXPECT_EQ(t.id, idOf({0xC3, 0xB2, 0xA1, 0x67, 11, 0, 0, 0}));
    EXPECT_EQ(t.id.sortByte(), 0x67);
    EXPECT_EQ(t.ipv4, 0xC0A80709u);
    EXPECT_EQ(t.port, 8080u);
    // The identifier shows as the MAC address the camera announced itself with.
    EXPECT_EQ(macText(t.id), "00-0b-67-a1-b2-c3");
}

TEST(Toshiba, RefusesShortOrGarbledAnnouncements)
{
    ToshibaAnnouncement t;
    const std::string d = announcement("A1B2C3", {10, 0, 0, 1}, 80);
    // The content is valid, so only the size one byte short of kToshibaMinSize causes the refusal.
    EXPECT_FALSE(parseToshiba(reinterpret_cast<const uint8_t *>(d.data()), kToshibaMinSize - 1, t));
    const std::string garbled = announcement("A1B2CX", {10, 0, 0, 1}, 80);
    // A single non-hex digit character ('X') is enough to refuse the whole announcement.
    EXPECT_FALSE(parseToshiba(reinterpret_cast<const uint8_t *>(garbled.data()), garbled.size(), t));
    // A null buffer is refused even with a size that would otherwise be long enough.
    EXPECT_FALSE(parseToshiba(nullptr, 100, t));
}

// ---- URLs ---------------------------------------------------------------------------------

struct UrlCase {
    const char *name;
    const char *url;
    bool ok;
    const char *host = "";
    uint32_t port = 0;
    // Failing cases keep the empty defaults. These are never compared, because the test stops
    // comparing once parseUrl returns false.
    const char *path = "";
};

class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, Parses)
{
    const UrlCase &c = GetParam();
    UrlParts parts;
    // ASSERT, so a parse that fails unexpectedly does not go on to compare parts it never set.
    ASSERT_EQ(parseUrl(c.url, parts), c.ok);
    if (c.ok) {
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlTest,
    ::testing::Values(UrlCase{"HostPortPath", "http://192.168.1.20:49152/desc/root.xml", true, "192.168.1.20", 49152,
                              "/desc/root.xml"},
                      UrlCase{"NoPortIs80", "http://192.168.1.20/root.xml", true, "192.168.1.20", 80, "/root.xml"},
                      UrlCase{"NoPathIsRoot", "http://192.168.1.20:8080", true, "192.168.1.20", 8080, "/"},
                      UrlCase{"PortZero", "http://192.168.1.20:0/x", false},
                      UrlCase{"PortTooLarge", "http://192.168.1.20:65536/x", false},
                      UrlCase{"PortNotNumber", "http://192.168.1.20:80a/x", false},
                      UrlCase{"NoSlashes", "192.168.1.20/x", false}, UrlCase{"EmptyHost", "http:///x", false},
                      // A request line must not be split by what an answer sends.
                      UrlCase{"BlankInPath", "http://10.0.0.1/a b", false},
                      UrlCase{"ControlInPath", "http://10.0.0.1/a\x01", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Ipv4Text, ReadsOnlyDottedQuads)
{
    // The result compares equal to a host-order address and tests false for text that is not a
    // dotted quad.
    EXPECT_EQ(ipv4OfText("10.0.0.5"), 0x0A000005u);
    EXPECT_EQ(ipv4OfText("255.255.255.255"), 0xFFFFFFFFu);
    // Refused are: three or five parts, a part above 255 or longer than three digits, an empty
    // part, a non-digit, empty text, and any host name.
    for (const char *bad :
         {"10.0.0", "10.0.0.5.6", "10.0.0.256", "10.0.0.x", "", "camera.local", "10..0.5", "1000.0.0.5"})
        EXPECT_FALSE(ipv4OfText(bad)) << bad;
    // The reverse direction: 0xC0A80114 prints as 192.168.1.20.
    EXPECT_EQ(ipv4Text(0xC0A80114), "192.168.1.20");
}

// ---- Descriptions -------------------------------------------------------------------------

struct DescriptionCase {
    const char *name;
    std::string body;
    bool camera;
    std::string friendlyName;
    bool presentation;
    std::string httpAddress;
    // The port taken from the presentation URL. It is 0 when the URL has no port or its port is
    // out of range.
    uint32_t httpPort;
};

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTest, Scans)
{
    const DescriptionCase &c = GetParam();
    // Only the description body is scanned. Splitting off the HTTP head is descriptionBody's job,
    // tested below.
    const DescriptionFacts facts = scanDescription(c.body);
    EXPECT_EQ(facts.camera, c.camera);
    EXPECT_EQ(facts.name, c.friendlyName);
    EXPECT_EQ(facts.presentation, c.presentation);
    EXPECT_EQ(facts.httpAddress, c.httpAddress);
    EXPECT_EQ(facts.httpPort, c.httpPort);
}

// 60 'N' followed by 40 'm', so the expected 63-character cut ends in three 'm's and shows exactly
// where the cut fell.
const std::string kHundred = std::string(60, 'N') + std::string(40, 'm');
// Cutting at 63 characters keeps 62 'a' and one two-byte é, which is 64 bytes. A cut at 63 bytes
// would split the é.
const std::string kUtf8Name = std::string(62, 'a') + "\xC3\xA9\xC3\xA9"; // 64 characters, 66 bytes

// "camera", "Camera" and "CAMERA" each mark a camera, while "cAmErA" does not. A camera without a
// usable friendlyName gets kUnknownCameraName. A presentation URL with a bad port still gives its
// host, but port 0. A relative one gives no presentation at all. Each CR, LF and tab in a name
// becomes one blank.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, DescriptionTest,
    ::testing::Values(
        DescriptionCase{"FullCamera",
                        "<root><device><friendlyName>Front door</friendlyName><modelName>Network Camera</modelName>"
                        "<presentationURL>http://10.0.0.5:8080/</presentationURL></device></root>",
                        true, "Front door", true, "10.0.0.5", 8080},
        DescriptionCase{"PresentationWithoutPort", "<d>camera<presentationURL>http://10.0.0.5/</presentationURL></d>",
                        true, kUnknownCameraName, true, "10.0.0.5", 0},
        DescriptionCase{"PresentationWithPath",
                        "CAMERA<presentationURL>http://10.0.0.5:81/index.html</presentationURL>", true,
                        kUnknownCameraName, true, "10.0.0.5", 81},
        DescriptionCase{"PresentationBadPort", "Camera<presentationURL>http://10.0.0.5:99999/</presentationURL>", true,
                        kUnknownCameraName, true, "10.0.0.5", 0},
        // A relative presentation URL names no host.
        DescriptionCase{"PresentationRelative", "Camera<presentationURL>/index.html</presentationURL>", true,
                        kUnknownCameraName, false, "", 0},
        DescriptionCase{"NameOf100CutTo63", "Camera<friendlyName>" + kHundred + "</friendlyName>", true,
                        kHundred.substr(0, 63), false, "", 0},
        // The cut counts characters and never splits one.
        DescriptionCase{"NameCutAtCharacters", "Camera<friendlyName>" + kUtf8Name + "</friendlyName>", true,
                        kUtf8Name.substr(0, 64), false, "", 0},
        // No entity processing: the text between the tags is taken as it is.
        DescriptionCase{"EntitiesStayText",
                        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>Camera<friendlyName>A &amp; &e;"
                        "</friendlyName></r>",
                        true, "A &amp; &e;", false, "", 0},
        DescriptionCase{"ControlCharactersBlanked", "Camera<friendlyName>Hall\r\nway\t1</friendlyName>", true,
                        "Hall  way 1", false, "", 0},
        DescriptionCase{"NameWithoutEndTag", "Camera<friendlyName>Hall", true, kUnknownCameraName, false, "", 0},
        DescriptionCase{"NotACamera",
                        "<root><friendlyName>Media server</friendlyName><modelName>cAmErA-less</modelName></root>",
                        false, "Media server", false, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DescriptionBody, HeadRemovedAndFramingApplied)
{
    // Content-Length 5 keeps only "Camer" of the nine bytes that follow the head.
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nCameraXYZ";
    EXPECT_EQ(descriptionBody(plain.data(), plain.size()), "Camer");
    // The chunks of 4 and 5 bytes are joined into "<friendly". The chunk-size lines and the final
    // zero chunk are dropped.
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<fri\r\n5\r\nendly\r\n0\r\n\r\n";
    EXPECT_EQ(descriptionBody(chunked.data(), chunked.size()), "<friendly");
    // With neither a length nor chunking, everything after the head is the body.
    const std::string toClose = "HTTP/1.0 200 OK\r\n\r\n<root/>";
    EXPECT_EQ(descriptionBody(toClose.data(), toClose.size()), "<root/>");
    // Without the blank line ending the head there is no body, and the result tests false.
    const std::string noHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n";
    EXPECT_FALSE(descriptionBody(noHead.data(), noHead.size()));
}

// A camera word in the answer's head does not make a camera.
TEST(DescriptionBody, HeadDoesNotCount)
{
    // "Camera" appears only in the Server header. The body "printer" alone is scanned, so the
    // answer is not taken for a camera.
    const std::string answer = "HTTP/1.1 200 OK\r\nServer: Camera/1.0\r\n\r\n<root>printer</root>";
    const auto body = descriptionBody(answer.data(), answer.size());
    ASSERT_TRUE(body);
    EXPECT_FALSE(scanDescription(*body).camera);
}

// ---- The device table ---------------------------------------------------------------------

SsdpAnswer answerOf(const std::string &location, const Identifier &id)
{
    // Builds an already-parsed answer, so table tests can skip SSDP text and choose the location
    // and identifier directly.
    SsdpAnswer a;
    a.location = location;
    a.id = id;
    return a;
}

TEST(DeviceTable, AddsSeesAndMovesUpnpDevices)
{
    DeviceTable table;
    const Identifier id = kCamId;
    // The arguments after the answer are the sender's IPv4 address, the adapter, and the time the
    // answer was seen. A new identifier is Added with all three stored. The camera flag stays 0
    // until a description is applied.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.5:49152/d.xml", id), 0x0A000005, 2, 100), TableChange::Added);
    ASSERT_EQ(table.devices().size(), 1u);
    // A reference into the table's storage. It stays valid here only because every later call in
    // this test finds the same device and adds none.
    Device &d = table.devices()[0];
    EXPECT_EQ(d.location, "http://10.0.0.5:49152/d.xml");
    EXPECT_EQ(d.ipv4, 0x0A000005u);
    EXPECT_EQ(d.adapter, 2u);
    EXPECT_EQ(d.lastSeen, 100u);
    EXPECT_EQ(d.camera, 0u);

    d.name = "Front door";
    d.httpAddress = "10.0.0.5";
    // Same identifier, address and adapter: Seen. Only lastSeen changes, and fetched fields such
    // as the name are kept.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.5:49152/d.xml", id), 0x0A000005, 2, 200), TableChange::Seen);
    EXPECT_EQ(d.name, "Front door");
    EXPECT_EQ(d.lastSeen, 200u);

    // The same device from a new address: its name and HTTP address are fetched again.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.6:49152/d.xml", id), 0x0A000006, 2, 300), TableChange::Moved);
    EXPECT_EQ(d.ipv4, 0x0A000006u);
    EXPECT_EQ(d.location, "http://10.0.0.6:49152/d.xml");
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.httpAddress, "");
    // ... or on another adapter.
    d.name = "x";
    // Only the adapter differs, 3 instead of 2. That alone counts as Moved and clears the fetched
    // name again.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.6:49152/d.xml", id), 0x0A000006, 3, 400), TableChange::Moved);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(table.devices().size(), 1u);
}

TEST(DeviceTable, TakesOnlyLocationsOnTheAnsweringHost)
{
    DeviceTable table;
    // The location's host must be the very dotted quad that sent the answer. A different address,
    // a host name, an IPv6 literal, a name that merely begins with the address, or text that is
    // not a URL each give ForeignHost. None of them is added.
    for (const char *location : {"http://10.0.0.9:80/d.xml", "http://camera.example/d.xml", "http://[::1]/d.xml",
                                 "http://10.0.0.5.nip.io/d.xml", "no url"})
        EXPECT_EQ(table.takeAnswer(answerOf(location, kCamId), 0x0A000005, 2, 1), TableChange::ForeignHost) << location;
    EXPECT_TRUE(table.devices().empty());
}

TEST(DeviceTable, LongLocationsAreNotKept)
{
    DeviceTable table;
    const std::string longest = "http://10.0.0.5/" + std::string(kLocationMax - 16, 'a');
    ASSERT_EQ(longest.size(), kLocationMax);
    table.takeAnswer(answerOf(longest, kCamId), 0x0A000005, 2, 1);
    EXPECT_EQ(table.devices()[0].location, longest);
    // For a known device, a location one character too long is not stored, and the earlier
    // location stays.
    table.takeAnswer(answerOf(longest + "a", kCamId), 0x0A000005, 2, 2);
    EXPECT_EQ(table.devices()[0].location, longest);
    // A new device with an over-long location is still added, but with an empty location.
    table.takeAnswer(answerOf(longest + "b", idOf({1})), 0x0A000005, 2, 3);
    EXPECT_EQ(table.devices()[1].location, "");
}

TEST(DeviceTable, HoldsAtMost128Devices)
{
    DeviceTable table;
    // kMaxDevices distinct identifiers {i, 1} all share one address. The cast to uint8_t keeps
    // them distinct only while kMaxDevices is at most 256.
    for (uint32_t i = 0; i < kMaxDevices; ++i)
        ASSERT_EQ(
            table.takeAnswer(answerOf("http://10.0.0.5/d.xml", idOf({static_cast<uint8_t>(i), 1})), 0x0A000005, 2, 1),
            TableChange::Added);
    // Once full, a new identifier gives Full, whether it arrives as an SSDP answer or as a Toshiba
    // announcement.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.5/d.xml", idOf({0, 2})), 0x0A000005, 2, 1), TableChange::Full);
    ToshibaAnnouncement t;
    t.id = idOf({1, 2, 3, 0x67, 11});
    EXPECT_EQ(table.takeToshiba(t, 2, 1), TableChange::Full);
    // A known device is still updated.
    EXPECT_EQ(table.takeAnswer(answerOf("http://10.0.0.7/d.xml", idOf({5, 1})), 0x0A000007, 2, 9), TableChange::Moved);
    EXPECT_EQ(table.devices().size(), kMaxDevices);
}

TEST(DeviceTable, ToshibaDevicesAreCamerasAtOnce)
{
    DeviceTable table;
    ToshibaAnnouncement t;
    t.id = idOf({0xC3, 0xB2, 0xA1, 0x67, 11});
    t.ipv4 = 0xC0A80709;
    t.port = 8080;
    // A Toshiba announcement makes a camera at once, named "Toshiba". Its HTTP address and port
    // come straight from the announcement, and it has no description location.
    EXPECT_EQ(table.takeToshiba(t, 4, 10), TableChange::Added);
    const Device &d = table.devices()[0];
    EXPECT_EQ(d.camera, 1u);
    EXPECT_EQ(d.name, "Toshiba");
    EXPECT_EQ(d.httpAddress, "192.168.7.9");
    EXPECT_EQ(d.httpPort, 8080u);
    EXPECT_EQ(d.adapter, 4u);
    EXPECT_EQ(d.location, "");
    EXPECT_EQ(table.takeToshiba(t, 4, 20), TableChange::Seen);
    EXPECT_EQ(d.lastSeen, 20u);
    t.port = 81;
    t.ipv4 = 0xC0A8070A;
    // A changed port or address gives Moved and overwrites the HTTP address and port.
    EXPECT_EQ(table.takeToshiba(t, 4, 30), TableChange::Moved);
    EXPECT_EQ(d.httpAddress, "192.168.7.10");
    EXPECT_EQ(d.httpPort, 81u);
}

TEST(DeviceTable, DescriptionSetsCameraFields)
{
    Device d;
    d.camera = 1;
    d.name = "old";
    // A description without a camera word clears the camera flag. The HTTP address falls back to
    // the sender address given, and the port to 80.
    applyDescription(d, "10.0.0.5", scanDescription("<friendlyName>Printer</friendlyName>"));
    EXPECT_EQ(d.camera, 0u);
    EXPECT_EQ(d.httpAddress, "10.0.0.5");
    EXPECT_EQ(d.httpPort, 80u);

    // A camera whose presentation URL names a host and port takes both from that URL instead of
    // from the sender address.
    applyDescription(d, "10.0.0.5",
                     scanDescription("Camera<friendlyName>Gate</friendlyName>"
                                     "<presentationURL>http://10.0.0.50:8080/</presentationURL>"));
    EXPECT_EQ(d.camera, 1u);
    EXPECT_EQ(d.name, "Gate");
    EXPECT_EQ(d.httpAddress, "10.0.0.50");
    EXPECT_EQ(d.httpPort, 8080u);

    // A presentation URL without a port leaves port 80.
    applyDescription(d, "10.0.0.5", scanDescription("Camera<presentationURL>http://10.0.0.51/</presentationURL>"));
    EXPECT_EQ(d.httpAddress, "10.0.0.51");
    EXPECT_EQ(d.httpPort, 80u);
}

// The published list: cameras only, by the top byte of the identifier's first little-endian
// word, then by IPv4 address; every Toshiba camera has 0x67 there.
TEST(DeviceTable, CameraListOrder)
{
    // Builds a device holding only the fields that cameraList reads.
    auto device = [](const char *name, Identifier id, uint32_t ipv4, uint32_t camera) {
        Device d;
        d.name = name;
        d.id = id;
        d.ipv4 = ipv4;
        d.camera = camera;
        return d;
    };
    const std::vector<Device> devices = {
        device("upnp-8c-high", idOf({1, 2, 3, 0x8C}), 0x0A000009, 1),
        device("toshiba-far", idOf({1, 1, 1, 0x67, 11}), 0x0A00001E, 1),
        device("not-a-camera", idOf({0, 0, 0, 0x01}), 0x0A000001, 0),
        device("upnp-8c-low", idOf({9, 9, 9, 0x8C}), 0x0A000002, 1),
        device("toshiba-near", idOf({2, 2, 2, 0x67, 11}), 0x0A000004, 1),
        device("upnp-22", idOf({0, 0, 0, 0x22}), 0xC0A80001, 1),
        device("upnp-ff", idOf({0, 0, 0, 0xFF}), 0x01000000, 1),
    };
    std::vector<std::string> names;
    for (const Device &d : cameraList(devices))
        names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"upnp-22", "toshiba-near", "toshiba-far", "upnp-8c-low", "upnp-8c-high",
                                               "upnp-ff"}));
}

TEST(DeviceTable, MacTextShowsTheUsnDigits)
{
    // The six stored bytes EF CD AB 8C 40 00 print from the last one back, in lower-case hex
    // joined by dashes.
    EXPECT_EQ(macText(kCamId), "00-40-8c-ab-cd-ef");
}

// ---- Adapters -----------------------------------------------------------------------------

TEST(Adapters, TypesAndStates)
{
    // The first argument is the Linux ARPHRD code and the second says whether the interface is
    // wireless. The wireless flag turns Ethernet (1) into IEEE 802.11. Code 801 is already 802.11,
    // 772 is loopback, and any other code is kTypeOther.
    EXPECT_EQ(interfaceTypeOf(1, false), kTypeEthernet);
    EXPECT_EQ(interfaceTypeOf(1, true), kTypeIeee80211);
    EXPECT_EQ(interfaceTypeOf(801, false), kTypeIeee80211);
    EXPECT_EQ(interfaceTypeOf(772, false), kTypeLoopback);
    EXPECT_EQ(interfaceTypeOf(65534, false), kTypeOther); // tun
    EXPECT_EQ(interfaceTypeOf(776, false), kTypeOther);   // sit
    const std::pair<const char *, uint32_t> states[] = {
        {"up", 1},      {"down", 2},       {"testing", 3},       {"unknown", 4},
        {"dormant", 5}, {"notpresent", 6}, {"lowerlayerdown", 7}};
    // Each sysfs operstate word maps to the status number in the order listed, from up = 1 to
    // lowerlayerdown = 7.
    for (const auto &[word, status] : states)
        EXPECT_EQ(operStatusOf(word), status) << word;
}

TEST(Adapters, NetworkAndMacTexts)
{
    // For prefixes 24, 16 and 8, only the whole network octets are printed.
    EXPECT_EQ(ipv4NetworkText(0xC0A80114, 24), "192.168.1/24");
    EXPECT_EQ(ipv4NetworkText(0xAC10FE01, 16), "172.16/16");
    EXPECT_EQ(ipv4NetworkText(0x0A0B0C0D, 8), "10/8");
    // Other prefixes print the full network address with the host bits cleared. With /20 the third
    // octet 31 (0x1F) masked by 0xF0 gives 16.
    EXPECT_EQ(ipv4NetworkText(0xC0A81F7B, 20), "192.168.16.0/20");
    EXPECT_EQ(ipv4NetworkText(0xC0A80114, 32), "192.168.1.20/32");
    // Sysfs colon-separated hex becomes upper case joined by dashes. Text without six groups,
    // including empty text, gives all zeros.
    EXPECT_EQ(macTextOfSysfs("00:1a:2b:3c:4d:5e"), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(macTextOfSysfs("00:1a:2b:3c:4d"), "00-00-00-00-00-00");
    EXPECT_EQ(macTextOfSysfs(""), "00-00-00-00-00-00");
}

TEST(Adapters, UsableRule)
{
    // Non-loopback, up or unknown, and holding an IPv4 address counts as usable. Both Ethernet and
    // 802.11 qualify.
    Adapter a;
    a.type = kTypeEthernet;
    a.operStatus = kOperUp;
    a.ipv4Address = 0x0A000001;
    EXPECT_TRUE(isUsable(a));
    a.operStatus = kOperUnknown;
    EXPECT_TRUE(isUsable(a));
    a.type = kTypeIeee80211;
    EXPECT_TRUE(isUsable(a));
    for (uint32_t status : {kOperDown, kOperDormant, kOperLowerLayerDown}) {
        a.operStatus = status;
        EXPECT_FALSE(isUsable(a)) << status;
    }
    a.operStatus = kOperUp;
    a.type = kTypeLoopback;
    EXPECT_FALSE(isUsable(a));
    a.type = kTypeEthernet;
    a.ipv4Address = 0; // IPv6 only: nothing to bind the search to
    EXPECT_FALSE(isUsable(a));
}

TEST(Adapters, NetworkContainsUses16Or24)
{
    Adapter a;
    // Only prefix 16 compares two octets. Every other length compares three.
    a.ipv4Address = 0xC0A80114; // 192.168.1.20
    a.ipv4PrefixLength = 24;
    EXPECT_TRUE(networkContains(a, 0xC0A801FE));
    EXPECT_FALSE(networkContains(a, 0xC0A802FE));
    a.ipv4PrefixLength = 16;
    EXPECT_TRUE(networkContains(a, 0xC0A802FE));
    a.ipv4PrefixLength = 8; // any other length counts as 24
    EXPECT_FALSE(networkContains(a, 0xC0A802FE));
    EXPECT_TRUE(networkContains(a, 0xC0A80101));
    // An adapter without an IPv4 address contains nothing, not even address 0.
    a.ipv4Address = 0;
    EXPECT_FALSE(networkContains(a, 0));
}

// The real interface list with the real sysfs: loopback is listed and never usable.
TEST(Adapters, LoopbackIsListedButNotUsed)
{
    std::vector<Adapter> all;
    // Returns 0 on success. It lists every interface, loopback included, while readAdapters below
    // keeps only the usable ones, capped at kMaxAdapters. This test needs a host that actually has
    // "lo".
    ASSERT_EQ(readInterfaces(all), 0u);
    auto lo = std::find_if(all.begin(), all.end(), [](const Adapter &a) { return a.friendlyName == "lo"; });
    ASSERT_NE(lo, all.end());
    EXPECT_EQ(lo->type, kTypeLoopback);
    EXPECT_EQ(lo->index, if_nametoindex("lo"));
    std::vector<Adapter> usable;
    ASSERT_EQ(readAdapters(usable), 0u);
    EXPECT_LE(usable.size(), kMaxAdapters);
    for (const Adapter &a : usable) {
        EXPECT_NE(a.friendlyName, "lo");
        EXPECT_TRUE(isUsable(a));
    }
}

// The system's addresses with a made-up sysfs: "lo" described as an Ethernet or a wireless card.
TEST(Adapters, SysfsDecidesTypeMtuMacAndState)
{
    testing_support::TempDir dir;
    const std::string lo = dir.path() + "/lo";
    std::filesystem::create_directories(lo + "/device");
    testing_support::writeFileOrDie(lo + "/type", "1\n");
    testing_support::writeFileOrDie(lo + "/mtu", "1500\n");
    testing_support::writeFileOrDie(lo + "/address", "00:1a:2b:3c:4d:5e\n");
    testing_support::writeFileOrDie(lo + "/operstate", "unknown\n");
    testing_support::writeFileOrDie(lo + "/ifalias", "Desk switch\n");

    std::vector<Adapter> usable;
    ASSERT_EQ(readAdapters(usable, dir.path()), 0u);
    auto it = std::find_if(usable.begin(), usable.end(), [](const Adapter &a) { return a.friendlyName == "lo"; });
    ASSERT_NE(it, usable.end());
    EXPECT_EQ(it->type, kTypeEthernet);
    EXPECT_EQ(it->mtu, 1500u);
    EXPECT_EQ(it->mac, "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(it->operStatus, kOperUnknown);
    // The description is taken from ifalias, without its trailing newline.
    EXPECT_EQ(it->description, "Desk switch");
    EXPECT_EQ(it->ipv4, "127.0.0.1");
    EXPECT_EQ(it->ipv4Address, 0x7F000001u);
    EXPECT_EQ(it->ipv4PrefixLength, 8u);
    EXPECT_EQ(it->ipv4Network, "127/8");
    EXPECT_EQ(it->index, if_nametoindex("lo"));
    // The second zone slot holds the interface index.
    EXPECT_EQ(it->zones[1], it->index);

    // Adding a "wireless" directory alone turns type 1 into IEEE 802.11.
    std::filesystem::create_directories(lo + "/wireless");
    ASSERT_EQ(readAdapters(usable, dir.path()), 0u);
    it = std::find_if(usable.begin(), usable.end(), [](const Adapter &a) { return a.friendlyName == "lo"; });
    ASSERT_NE(it, usable.end());
    EXPECT_EQ(it->type, kTypeIeee80211);

    // Changing operstate to "down" makes "lo" unusable, so it drops out of the list.
    testing_support::writeFileOrDie(lo + "/operstate", "down\n");
    ASSERT_EQ(readAdapters(usable, dir.path()), 0u);
    EXPECT_TRUE(std::none_of(usable.begin(), usable.end(), [](const Adapter &a) { return a.friendlyName == "lo"; }));
}

// ---- Fuzz seeds ---------------------------------------------------------------------------

TEST(UpnpParseSeeds, ReplayedWithTheTargetsChecks)
{
    // An empty seed list fails here, so the replay cannot pass without running anything.
    const auto seeds = testing_support::fuzzSeeds("upnp_parse");
    ASSERT_FALSE(seeds.empty());
    for (const auto &seed : seeds) {
        SCOPED_TRACE(seed.name);
        // Runs the fuzz target's own checks on each seed. SCOPED_TRACE puts the seed's name into
        // any failure it causes.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(seed.bytes.data()), seed.bytes.size());
    }
    // The seeds are what they claim to be.
    SsdpAnswer answer;
    // The path is built from the directory in __FILE__, so it resolves only when that path is
    // reachable from the test's working directory. A file that cannot be read gives empty text
    // rather than stopping the test.
    const std::string ssdp = testing_support::readFileOrEmpty(std::filesystem::path(__FILE__).parent_path().string() +
                                                              "/../../fuzz/corpus/upnp_parse/ssdp_answer.txt");
    EXPECT_EQ(parseSsdpAnswer(ssdp.c_str(), ssdp.size(), answer), AnswerVerdict::Ok);
}

} // namespace
