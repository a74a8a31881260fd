// The camera template as the driver reads it, the "Special" options and the stream URL.
#include "rtspfeed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtspfeed {

namespace {

// Folds only ASCII A to Z; every other UTF-16 unit is returned unchanged, so name matching ignores
// case for ASCII letters alone.
char16_t lowerUnit(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Matches the item's UTF-16 name against a narrow key, ignoring ASCII case. Each key byte is
// widened as unsigned, so a byte of 0x80 or more compares as U+0080 to U+00FF.
bool nameEquals(const CamdrvTemplateItem &item, const char *key)
{
    size_t i = 0;
    for (; i < CAMDRV_ITEM_NAME_CHARS && item.name[i] != 0; ++i) {
        if (key[i] == '\0' ||
            lowerUnit(item.name[i]) != lowerUnit(static_cast<char16_t>(static_cast<unsigned char>(key[i]))))
            return false;
    }
    // The key must end exactly where the name ends, so key "Port" matches neither name "Port2" nor
    // name "Por". A name that fills all CAMDRV_ITEM_NAME_CHARS units with no zero never matches.
    return i < CAMDRV_ITEM_NAME_CHARS && key[i] == '\0';
}

// Appends the item's value as UTF-8; false (out cut back to *length) when it does not fit.
bool appendValue(const CamdrvTemplateItem &item, char *out, size_t capacity, size_t *length)
{
    // Writing starts at *length, so successive calls join several items' values into one string.
    size_t n = *length;
    for (size_t i = 0; i < CAMDRV_ITEM_VALUE_CHARS && item.value[i] != 0; ++i) {
        uint32_t cp = item.value[i];
        // A high surrogate followed by a low one becomes one code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last unit cannot
        // pair.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < CAMDRV_ITEM_VALUE_CHARS && item.value[i + 1] >= 0xDC00 &&
            item.value[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (item.value[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate that has no partner becomes '?'.
            cp = '?';
        }
        char bytes[4];
        size_t count = 1;
        if (cp < 0x80) {
            bytes[0] = static_cast<char>(cp);
        } else {
            // The byte count follows from the code point, and kLead is indexed by that count. For
            // example, 0xE9 takes 2 bytes: 0xC0 | (0xE9 >> 6) = C3, then 0x80 | 0x29 = A9.
            count = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            static constexpr uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            bytes[0] = static_cast<char>(kLead[count] | (cp >> (6 * (count - 1))));
            for (size_t k = 1; k < count; ++k)
                bytes[k] = static_cast<char>(0x80 | ((cp >> (6 * (count - 1 - k))) & 0x3F));
        }
        // The +1 keeps room for the terminator. On failure, this item's partial text is dropped
        // and the earlier items' text stays terminated.
        if (n + count + 1 > capacity) {
            out[*length] = '\0';
            return false;
        }
        std::memcpy(out + n, bytes, count);
        n += count;
    }
    out[n] = '\0';
    *length = n;
    return true;
}

// Trims blanks at both ends in place.
void trim(char *text)
{
    size_t start = 0;
    // Only spaces and tabs are skipped at the front, while '\r' is also stripped at the end. A
    // text of nothing but blanks ends up empty.
    while (text[start] == ' ' || text[start] == '\t')
        ++start;
    size_t end = std::strlen(text);
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    // The source and destination overlap, so memmove is required here, not memcpy.
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

// "KEY=" within the upper-cased options, at the start or after a comma or blank.
const char *findOption(const char *special, const char *key)
{
    const size_t keyLength = std::strlen(key);
    // Every occurrence is tried in turn, so "XMAXTOGET=5" is skipped and a later ",MAXTOGET=5" is
    // found. A ';' before the key also counts as a boundary. The result points just past the '='.
    for (const char *p = std::strstr(special, key); p; p = std::strstr(p + 1, key)) {
        if (p == special || p[-1] == ',' || p[-1] == ' ' || p[-1] == ';')
            return p + keyLength;
    }
    return nullptr;
}

bool optionIs(const char *value, const char *word)
{
    const size_t n = std::strlen(word);
    // A null value never matches. The word must end at a separator or the string's end, so "UDP"
    // matches "UDP,X" but not "UDPX".
    return value && std::strncmp(value, word, n) == 0 &&
           (value[n] == '\0' || value[n] == ',' || value[n] == ' ' || value[n] == ';');
}

// Percent-encodes the characters RFC 3986 does not allow as they are in the user information.
bool appendEncoded(char *out, size_t capacity, size_t *length, const char *text)
{
    static const char *kHex = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                           *p == '-' || *p == '.' || *p == '_' || *p == '~';
        // An encoded byte takes three characters, for example '@' becomes "%40" and a space
        // becomes "%20".
        const size_t need = plain ? 1 : 3;
        if (*length + need + 1 > capacity)
            return false;
        if (plain) {
            out[(*length)++] = static_cast<char>(*p);
        } else {
            out[(*length)++] = '%';
            out[(*length)++] = kHex[*p >> 4];
            out[(*length)++] = kHex[*p & 15];
        }
    }
    out[*length] = '\0';
    return true;
}

bool appendText(char *out, size_t capacity, size_t *length, const char *text)
{
    const size_t n = std::strlen(text);
    if (*length + n + 1 > capacity)
        return false;
    // Copies the terminator too, while *length counts only the text.
    std::memcpy(out + *length, text, n + 1);
    *length += n;
    return true;
}

} // namespace

uint32_t readItem(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity)
{
    // Without a single byte there is no room even for the terminator.
    if (capacity == 0)
        return kBadArgument;
    // The output is emptied first, so a missing key leaves "".
    out[0] = '\0';
    if (!items)
        return kKeyMissing;
    for (uint32_t i = 0; i < count; ++i) {
        // Only the first item whose name matches is used.
        if (!nameEquals(items[i], key))
            continue;
        size_t length = 0;
        if (!appendValue(items[i], out, capacity, &length))
            return kBadArgument;
        // Items without a name continue the value.
        for (uint32_t k = i + 1; k < count && items[k].name[0] == 0; ++k)
            if (!appendValue(items[k], out, capacity, &length))
                return kBadArgument;
        // Trimming happens after the pieces are joined, so blanks between continuation pieces are
        // kept.
        trim(out);
        return kOk;
    }
    return kKeyMissing;
}

// Only the IP address and the startup command are required. A value too long for its field fails
// even when its key is optional. failedKey is written only on failure.
uint32_t readTemplate(const CamdrvTemplateItem *items, uint32_t count, TemplateValues &v, const char **failedKey)
{
    struct Key {
        const char *name;
        char *out;
        size_t capacity;
        bool optional;
    } keys[] = {
        {"Camera IP addr", v.address, sizeof v.address, false},
        {"Port", v.port, sizeof v.port, true},
        {"Camera name", v.cameraName, sizeof v.cameraName, true},
        {"User name", v.user, sizeof v.user, true},
        {"Password", v.password, sizeof v.password, true},
        {"startup command", v.mainPath, sizeof v.mainPath, false},
        {"Sub-stream command", v.subPath, sizeof v.subPath, true},
        {"Special", v.special, sizeof v.special, true},
    };
    for (const Key &k : keys) {
        const uint32_t rc = readItem(items, count, k.name, k.out, k.capacity);
        if (rc == kKeyMissing && k.optional)
            continue;
        if (rc != kOk) {
            *failedKey = k.name;
            return rc;
        }
    }
    // Upper-casing the options lets findOption and optionIs use upper-case keys and words,
    // whatever case the template uses.
    for (char *c = v.special; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    return kOk;
}

void readOptions(const char *special, Options &options)
{
    options.timeoutSeconds = kDefaultTimeoutSeconds;
    if (const char *value = findOption(special, "MAXTOGET=")) {
        // A value of 0, a non-number or anything above 60 keeps the default. "-5" wraps to a huge
        // number under strtoul and is rejected too.
        const unsigned long seconds = std::strtoul(value, nullptr, 10);
        if (seconds >= 1 && seconds <= 60)
            options.timeoutSeconds = static_cast<uint32_t>(seconds);
    }
    const char *video = findOption(special, "VIDEO=");
    // A missing or unknown VIDEO= value falls back to H.264.
    options.pictureFormat = optionIs(video, "H265") || optionIs(video, "HEVC") ? kFormatH265 : kFormatH264;
    options.udp = optionIs(findOption(special, "TRANSPORT="), "UDP") ? 1 : 0;
}

bool buildUrl(const TemplateValues &v, const char *path, char *out, size_t capacity)
{
    size_t length = 0;
    out[0] = '\0';
    if (!appendText(out, capacity, &length, "rtsp://"))
        return false;
    // Credentials are added only with a user name, so an empty password gives "user:@". For
    // example, user "a b" with password "p@" becomes "a%20b:p%40@".
    if (v.user[0] != '\0') {
        if (!appendEncoded(out, capacity, &length, v.user) || !appendText(out, capacity, &length, ":") ||
            !appendEncoded(out, capacity, &length, v.password) || !appendText(out, capacity, &length, "@"))
            return false;
    }
    // An IPv6 address goes in brackets; the port follows.
    const bool ipv6 = std::strchr(v.address, ':') != nullptr && v.address[0] != '[';
    char port[16];
    // An empty port becomes 554. A port longer than 15 characters is cut short by snprintf.
    std::snprintf(port, sizeof port, "%s", v.port[0] ? v.port : "554");
    if ((ipv6 && !appendText(out, capacity, &length, "[")) || !appendText(out, capacity, &length, v.address) ||
        (ipv6 && !appendText(out, capacity, &length, "]")) || !appendText(out, capacity, &length, ":") ||
        !appendText(out, capacity, &length, port))
        return false;
    if (path[0] != '/' && !appendText(out, capacity, &length, "/"))
        return false;
    return appendText(out, capacity, &length, path);
}

} // namespace rtspfeed
