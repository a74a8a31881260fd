// The Digest Authorization value, challenge to value and back: a challenge from arbitrary
// bytes is parsed, the value is formatted on either side, and the value is read back the way a
// camera reads it (RFC 7235 auth-params). Whatever the challenge held, the value must fit the
// caller's buffer or be refused without touching it, must read back item by item (no text from
// the camera may end a quoted item early or add one of its own), must carry exactly the
// challenge's realm, nonce and opaque and the template's user name and uri, and its response
// must be the RFC 2617 digest computed here independently.
//
// Input: byte 0 flags (bit 0: the program's side, bits 1-3: the method, bit 4: a small buffer),
// byte 1 the small buffer's size / 4, bytes 2-4 the lengths of user name, password and uri,
// bytes 5-8 the request's start tick, byte 9 the nonce count; then those three texts; the rest
// follows "WWW-Authenticate: Digest " as the challenge. The user name and the uri come from the
// template, where quotes and control characters have no place: they are replaced here.
#include "net/auth/digest.h"
#include "net/auth/md5.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr size_t kHeader = 10;
constexpr uint8_t kMethods[8] = {net::kDigestGet,  net::kDigestPost,     net::kDigestDescribe, net::kDigestSetup,
                                 net::kDigestPlay, net::kDigestTeardown, net::kDigestPause,    net::kDigestOptions};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string hexMd5(std::string_view text)
{
    char hex[net::kMd5HexSize];
    net::md5ToHex(net::md5(text), hex);
    return hex;
}

const char *methodName(uint8_t method)
{
    switch (method) {
    case net::kDigestPost:
        return "POST";
    case net::kDigestDescribe:
        return "DESCRIBE";
    case net::kDigestSetup:
        return "SETUP";
    case net::kDigestPlay:
        return "PLAY";
    case net::kDigestTeardown:
        return "TEARDOWN";
    case net::kDigestPause:
        return "PAUSE";
    case net::kDigestOptions:
        return "OPTIONS";
    default:
        return "GET";
    }
}

// A template text: no quote, backslash, control character or zero.
std::string templateText(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\')
            c = 'x';
    }
    return text;
}

struct Item {
    std::string name;
    std::string value;
    bool quoted;
};

// Reads "name=value" and name="value" items joined by `separator`; false when the text is not
// such a list. A quoted value ends at the next '"' (the items never hold escapes).
bool readItems(std::string_view text, std::string_view separator, std::vector<Item> &items)
{
    size_t at = 0;
    while (at < text.size()) {
        if (!items.empty()) {
            if (text.substr(at, separator.size()) != separator)
                return false;
            at += separator.size();
        }
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos || equals == at)
            return false;
        Item item{std::string(text.substr(at, equals - at)), {}, false};
        at = equals + 1;
        if (at < text.size() && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            if (close == std::string_view::npos)
                return false;
            item.value = std::string(text.substr(at + 1, close - at - 1));
            item.quoted = true;
            at = close + 1;
        } else {
            const size_t end = std::min(text.find(',', at), text.size());
            item.value = std::string(text.substr(at, end - at));
            at = end;
        }
        items.push_back(std::move(item));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeader || size > 8192)
        return 0;
    const uint8_t flags = data[0];
    const net::AuthSide side = (flags & 1) ? net::AuthSide::Host : net::AuthSide::Driver;
    const uint8_t method = kMethods[(flags >> 1) & 7];
    const size_t capacity = (flags & 0x10) ? size_t(data[1]) * 4 + 1 : net::kAuthorizationValueCapacity;
    const size_t userLength = data[2], passwordLength = data[3], uriLength = data[4];
    uint32_t startTick;
    std::memcpy(&startTick, data + 5, sizeof startTick);
    const uint32_t laterRequests = data[9];
    if (size < kHeader + userLength + passwordLength + uriLength)
        return 0;
    const uint8_t *p = data + kHeader;
    const std::string user = templateText(p, userLength);
    p += userLength;
    std::string password(reinterpret_cast<const char *>(p), passwordLength);
    password.resize(std::strlen(password.c_str())); // a C string ends at its zero
    p += passwordLength;
    const std::string uri = templateText(p, uriLength);
    p += uriLength;
    const std::string challenge =
        "WWW-Authenticate: Digest " + std::string(reinterpret_cast<const char *>(p), size - (p - data));

    net::DigestChallenge record;
    std::memset(&record, 0, sizeof record);
    net::parseChallenge(side, record, startTick, challenge.data(), challenge.size());
    record.method = method;
    record.nonceCount += laterRequests;
    const std::string realm(net::digestString(record, record.realm));
    const std::string nonce(net::digestString(record, record.nonce));
    const std::string opaque(net::digestString(record, record.opaque));
    const bool haveOpaque = record.opaque.length != 0;
    const bool qop = record.qop == net::kDigestQopAuth;
    const bool sess = record.algorithm == net::kDigestMd5Sess;

    // The response, computed here from the RFC.
    char nc[9], cnonce[9];
    std::snprintf(nc, sizeof nc, "%8.8x", record.nonceCount);
    std::snprintf(cnonce, sizeof cnonce, "%8.8x", record.cnonce);
    std::string ha1 = hexMd5(user + ":" + realm + ":" + password);
    if (sess)
        ha1 = hexMd5(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = hexMd5(std::string(methodName(method)) + ":" + uri);
    const std::string response = qop ? hexMd5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                     : hexMd5(ha1 + ":" + nonce + ":" + ha2);
    const std::string separator = side == net::AuthSide::Driver ? ", " : ",";
    std::string expected = "username=\"" + user + "\"" + separator + "realm=\"" + realm + "\"" + separator +
                           "nonce=\"" + nonce + "\"" + separator + "uri=\"" + uri + "\"" + separator + "response=\"" +
                           response + "\"" + separator + "algorithm=\"" + (sess ? "MD5-sess" : "MD5") + "\"";
    if (haveOpaque)
        expected += separator + "opaque=\"" + opaque + "\"";
    if (qop)
        expected += separator + "qop=\"auth\"" + separator + "nc=" + nc + separator + "cnonce=\"" + cnonce + "\"";

    std::vector<char> out(capacity + 1, '\x5A');
    const uint32_t result =
        net::formatDigestAuthorization(side, record, user.c_str(), password.c_str(), uri.c_str(), out.data(), capacity);
    check(std::string_view(record.response) == response);
    if (result != 0) {
        // Refused only because the value does not fit, and then nothing was written.
        check(result == 87 && expected.size() >= std::min(capacity, net::kAuthorizationValueCapacity));
        for (char c : out)
            check(c == '\x5A');
        return 0;
    }
    check(out[capacity] == '\x5A' && std::memchr(out.data(), '\0', capacity) != nullptr);
    const std::string value(out.data());
    check(value == expected);

    // Read back as a camera reads it.
    std::vector<Item> items;
    check(readItems(value, separator, items));
    std::vector<std::pair<std::string, std::string>> want = {
        {"username", user}, {"realm", realm},       {"nonce", nonce},
        {"uri", uri},       {"response", response}, {"algorithm", sess ? "MD5-sess" : "MD5"}};
    if (haveOpaque)
        want.emplace_back("opaque", opaque);
    if (qop) {
        want.emplace_back("qop", "auth");
        want.emplace_back("nc", nc);
        want.emplace_back("cnonce", cnonce);
    }
    check(items.size() == want.size());
    for (size_t i = 0; i < items.size(); ++i) {
        check(items[i].name == want[i].first && items[i].value == want[i].second);
        check(items[i].quoted == (items[i].name != "nc"));
    }
    return 0;
}
