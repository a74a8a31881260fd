#include "digest.h"

#include "net/auth/md5.h"
#include "platform/ascii.h"
#include "platform/rc.h"

#include <cstdio>
#include <cstring>

namespace net {

namespace {

constexpr uint32_t kInvalidArgument = rc::InvalidParameter;

// text[pos, length) begins with `word`, ignoring the case of A-Z.
bool beginsWith(const char *text, size_t length, size_t pos, std::string_view word)
{
    if (pos > length || length - pos < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (platform::asciiUpper(text[pos + i]) != platform::asciiUpper(word[i]))
            return false;
    return true;
}

// Position of the value of parameter `name` (one opening double quote skipped), or
// kHeaderNotFound when the field has no such parameter.
size_t findValue(AuthSide side, const char *name, const char *text, size_t length)
{
    const size_t at = findHeader(side, kHeaderFieldInsideLine, name, text, length);
    if (at == kHeaderNotFound)
        return kHeaderNotFound;
    size_t value = at + std::strlen(name);
    if (value < length && text[value] == '"')
        ++value;
    return value;
}

// RFC 9110 5.6.2 token characters.
bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A qop list ("auth-int, auth", "crazy, auth") names auth or auth-int as one of its tokens.
// The list runs from `value` as long as tokens follow each other with commas between them.
bool qopListOffersAuth(const char *text, size_t length, size_t value)
{
    size_t at = value;
    while (at < length) {
        while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == ','))
            ++at;
        size_t end = at;
        while (end < length && isTokenChar(text[end]))
            ++end;
        const size_t n = end - at;
        if ((n == 4 && beginsWith(text, length, at, "auth")) || (n == 8 && beginsWith(text, length, at, "auth-int")))
            return true;
        // Only blanks and commas go on to the next token of the list.
        while (end < length && (text[end] == ' ' || text[end] == '\t'))
            ++end;
        if (end >= length || text[end] != ',')
            return false;
        at = end;
    }
    return false;
}

// Copies one parameter value into the string area (see parseChallenge); a value that does not
// fit leaves the field absent and the fill where it was.
void copyValue(AuthSide side, DigestChallenge &record, DigestString &field, const char *name, const char *text,
               size_t length)
{
    size_t pos = findValue(side, name, text, length);
    if (pos == kHeaderNotFound)
        return;
    const uint32_t start = record.fill;
    uint32_t out = start;
    for (; pos < length; ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x20 || c == '"')
            break;
        if (out >= kDigestStringCapacity - 1)
            return; // no room left for this character and the terminating zero
        record.strings[out++] = static_cast<char>(c);
    }
    if (out >= kDigestStringCapacity)
        return; // the area was already full: not even the zero fits
    record.strings[out] = '\0';
    field.offset = start;
    field.length = out - start + 1;
    record.fill = out + 1;
}

const char *methodName(uint8_t method)
{
    switch (method) {
    case kDigestPost:
        return "POST";
    case kDigestDescribe:
        return "DESCRIBE";
    case kDigestSetup:
        return "SETUP";
    case kDigestPlay:
        return "PLAY";
    case kDigestTeardown:
        return "TEARDOWN";
    case kDigestPause:
        return "PAUSE";
    case kDigestOptions:
        return "OPTIONS";
    default:
        return "GET";
    }
}

void hex8(uint32_t value, char out[9])
{
    std::snprintf(out, 9, "%8.8x", value);
}

// MD5 of the parts joined by ':', as 32 hex digits.
void md5Joined(std::initializer_list<std::string_view> parts, char out[kMd5HexSize])
{
    Md5 hash;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first)
            hash.update(":", 1);
        hash.update(part);
        first = false;
    }
    md5ToHex(hash.finish(), out);
}

} // namespace

std::string_view digestString(const DigestChallenge &record, const DigestString &field)
{
    if (field.length == 0 || field.offset >= kDigestStringCapacity ||
        field.length > kDigestStringCapacity - field.offset)
        return {};
    const char *text = record.strings + field.offset;
    const size_t limit = field.length - 1; // the stored length counts the zero
    size_t n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return {text, n};
}

bool parseChallenge(AuthSide side, DigestChallenge &record, uint32_t startTick, const char *text, size_t length)
{
    std::memset(&record, 0, kDigestClearedBytes);
    record.capacity = kDigestStringCapacity;
    record.fill = 0;
    record.nonceCount = 1;
    record.cnonce = startTick + 1;
    if (!text)
        return false;

    size_t value = findValue(side, "algorithm=", text, length);
    if (value != kHeaderNotFound && beginsWith(text, length, value, "MD5-sess"))
        record.algorithm = kDigestMd5Sess;

    // A server that offers only auth-int is answered with auth: the body is never hashed.
    value = findValue(side, "qop=", text, length);
    if (value != kHeaderNotFound && (beginsWith(text, length, value, "auth") || qopListOffersAuth(text, length, value)))
        record.qop = kDigestQopAuth;

    copyValue(side, record, record.realm, "realm=", text, length);
    copyValue(side, record, record.nonce, "nonce=", text, length);
    copyValue(side, record, record.opaque, "opaque=", text, length);

    return side == AuthSide::Driver && challengeStale(side, text, length);
}

bool challengeStale(AuthSide side, const char *text, size_t length)
{
    const size_t value = text ? findValue(side, "stale=", text, length) : kHeaderNotFound;
    return value != kHeaderNotFound && value < length && (text[value] == 'T' || text[value] == 't');
}

bool digestAlgorithmAnswerable(AuthSide side, const char *text, size_t length)
{
    const size_t value = text ? findValue(side, "algorithm=", text, length) : kHeaderNotFound;
    if (value == kHeaderNotFound || beginsWith(text, length, value, "MD5-sess"))
        return true;
    if (!beginsWith(text, length, value, "MD5"))
        return false;
    // "MD5" itself, not a longer token that starts with it.
    const size_t end = value + 3;
    return end == length || !isTokenChar(text[end]);
}

uint32_t DigestResponse(DigestChallenge *record, const char *user, const char *password, const char *uri)
{
    if (!record || !user || !password || !uri)
        return kInvalidArgument;
    const bool sess = record->algorithm == kDigestMd5Sess;
    const bool qop = record->qop == kDigestQopAuth;
    const std::string_view realm = digestString(*record, record->realm);
    const std::string_view nonce = digestString(*record, record->nonce);
    char nc[9];
    char cnonce[9];
    hex8(record->nonceCount, nc);
    hex8(record->cnonce, cnonce);

    // RFC 2617 3.2.2.2: A1 for MD5-sess starts from the hex form of H(user:realm:password).
    char ha1[kMd5HexSize];
    md5Joined({user, realm, password}, ha1);
    if (sess)
        md5Joined({ha1, nonce, cnonce}, ha1);
    char ha2[kMd5HexSize];
    md5Joined({methodName(record->method), uri}, ha2);
    if (qop)
        md5Joined({ha1, nonce, nc, cnonce, "auth", ha2}, record->response);
    else
        md5Joined({ha1, nonce, ha2}, record->response);
    return 0;
}

uint32_t formatDigestAuthorization(AuthSide side, DigestChallenge &record, const char *user, const char *password,
                                   const char *uri, char *out, size_t capacity, DigestResponseFn respond)
{
    if (!out)
        return kInvalidArgument;
    if (const uint32_t result = respond(&record, user, password, uri))
        return result;

    const char *sep = side == AuthSide::Driver ? ", " : ",";
    const std::string_view realm = digestString(record, record.realm);
    const std::string_view nonce = digestString(record, record.nonce);
    const std::string_view opaque = digestString(record, record.opaque);
    char response[kMd5HexSize];
    std::memcpy(response, record.response, sizeof response);
    response[kMd5HexSize - 1] = '\0'; // the service wrote it, but a driver's copy may not be ours

    char value[kAuthorizationValueCapacity];
    int used = std::snprintf(
        value, sizeof value,
        "username=\"%s\"%srealm=\"%.*s\"%snonce=\"%.*s\"%suri=\"%s\"%sresponse=\"%s\"%salgorithm=\"%s\"", user, sep,
        static_cast<int>(realm.size()), realm.data(), sep, static_cast<int>(nonce.size()), nonce.data(), sep, uri, sep,
        response, sep, record.algorithm == kDigestMd5Sess ? "MD5-sess" : "MD5");
    if (used >= 0 && static_cast<size_t>(used) < sizeof value && record.opaque.length != 0)
        used += std::snprintf(value + used, sizeof value - used, "%sopaque=\"%.*s\"", sep,
                              static_cast<int>(opaque.size()), opaque.data());
    if (used >= 0 && static_cast<size_t>(used) < sizeof value && record.qop == kDigestQopAuth)
        used += std::snprintf(value + used, sizeof value - used, "%sqop=\"auth\"%snc=%8.8x%scnonce=\"%8.8x\"", sep, sep,
                              record.nonceCount, sep, record.cnonce);
    // A value cut short would only be refused by the camera: report it instead.
    if (used < 0 || static_cast<size_t>(used) >= sizeof value || static_cast<size_t>(used) >= capacity)
        return kInvalidArgument;
    std::memcpy(out, value, static_cast<size_t>(used) + 1);
    return 0;
}

} // namespace net
