// Everything discovery reads from the network, over arbitrary bytes held in a buffer of exactly
// their size (ASan sees any read past it): an SSDP answer, a Toshiba announcement, a description
// answer (head, body, friendly name, presentation URL) and the URLs in them. The texts that
// reach the camera list must keep their capacities and carry no control characters.
#include "net/upnp/device_table.h"
#include "net/upnp/ssdp_parse.h"
#include "platform/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool printableText(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    std::memcpy(copy.get(), data, size);
    const char *text = copy.get();

    upnp::SsdpAnswer answer;
    if (upnp::parseSsdpAnswer(text, size, answer) == upnp::AnswerVerdict::Ok) {
        check(answer.location.size() <= upnp::kLocationLineMax);
        check(answer.location.find("//169.254") == std::string::npos);
        upnp::DeviceTable table;
        table.takeAnswer(answer, 0x7F000001, 1, 0);
        check(table.devices().size() <= 1);
        for (const upnp::Device &d : table.devices())
            check(d.location.size() <= upnp::kLocationMax && d.ipv4 == 0x7F000001);
    }

    upnp::ToshibaAnnouncement announcement;
    if (upnp::parseToshiba(data, size, announcement)) {
        check(size >= upnp::kToshibaMinSize);
        check((announcement.id.firstWord() >> 24) == 0x67 && announcement.port <= 0xFFFF);
    }

    if (auto body = upnp::descriptionBody(text, size)) {
        check(body->size() <= size);
        const upnp::DescriptionFacts facts = upnp::scanDescription(*body);
        check(platform::utf8Length(facts.name) <= upnp::kNameMax && printableText(facts.name));
        check(platform::utf8Length(facts.httpAddress) <= upnp::kHttpAddressMax && printableText(facts.httpAddress));
        check(facts.httpPort <= 65535);
    }

    upnp::UrlParts url;
    if (upnp::parseUrl(std::string_view(text, size), url)) {
        check(!url.host.empty() && url.port >= 1 && url.port <= 65535 && !url.path.empty());
        check(url.host.find_first_of(":/") == std::string::npos);
    }
    return 0;
}
