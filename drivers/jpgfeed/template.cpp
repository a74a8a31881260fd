// The camera template as the driver reads it, the "Special" options, and the small text
// rules of Setup: the "getstream.cgi?1_" number and the Panasonic identifier.
#include "jpgfeed.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace jpgfeed {

namespace {

std::atomic<uint32_t> g_callCounter{0}; // the only counter shared by all cameras

// Only ASCII letters are raised; any other byte, including those at 128 and above, is returned
// unchanged.
char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char16_t lowerUnit(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Compares the UTF-16 name with the narrow key without regard to ASCII case, each key byte widened
// as an unsigned value. The key must end exactly where the name ends. A name that fills all
// CAMDRV_ITEM_NAME_CHARS units with no terminator never matches.
bool nameEquals(const CamdrvTemplateItem &item, const char *key)
{
    size_t i = 0;
    for (; i < CAMDRV_ITEM_NAME_CHARS && item.name[i] != 0; ++i) {
        if (key[i] == '\0' ||
            lowerUnit(item.name[i]) != lowerUnit(static_cast<char16_t>(static_cast<unsigned char>(key[i]))))
            return false;
    }
    return i < CAMDRV_ITEM_NAME_CHARS && key[i] == '\0';
}

// UTF-8 bytes of one code point into out; the count written.
size_t encodeUtf8(uint32_t cp, char out[4])
{
    // Worked example: 0xE9 takes two bytes, 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) =
    // 0xA9.
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    // Lead byte: as many high bits as the sequence has bytes; then 6 bits per byte.
    const size_t count = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    static constexpr uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[0] = static_cast<char>(kLead[count] | (cp >> (6 * (count - 1))));
    for (size_t i = 1; i < count; ++i)
        out[i] = static_cast<char>(0x80 | ((cp >> (6 * (count - 1 - i))) & 0x3F));
    return count;
}

// Appends the item's value, narrowed, to out (holding *length bytes) within capacity.
// whole: all or nothing (false, out unchanged, when it does not fit); otherwise as many whole
// characters as fit.
bool appendValue(const CamdrvTemplateItem &item, char *out, size_t capacity, size_t *length, bool whole)
{
    size_t n = *length;
    for (size_t i = 0; i < CAMDRV_ITEM_VALUE_CHARS && item.value[i] != 0; ++i) {
        uint32_t cp = item.value[i];
        // A high surrogate followed by a low one is joined into one code point, for example 0xD83D
        // 0xDE00 gives 0x1F600. A lone surrogate of either kind becomes '?'.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < CAMDRV_ITEM_VALUE_CHARS && item.value[i + 1] >= 0xDC00 &&
            item.value[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (item.value[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '?';
        }
        char bytes[4];
        const size_t count = encodeUtf8(cp, bytes);
        // The + 1 keeps room for the terminator, so a successful append always leaves out
        // terminated.
        if (n + count + 1 > capacity) {
            if (whole) {
                // Rewriting the terminator at the old length drops any bytes this call copied
                // before it failed, so out reads as it did before the call.
                if (capacity > *length)
                    out[*length] = '\0';
                return false;
            }
            break;
        }
        std::memcpy(out + n, bytes, count);
        n += count;
    }
    if (capacity > n)
        out[n] = '\0';
    *length = n;
    return true;
}

// Returns the index of the first item whose name matches, so with duplicate names the later ones
// are never read. Returns -1 when nothing matches or items is null.
long findItem(const CamdrvTemplateItem *items, uint32_t count, const char *key)
{
    if (!items)
        return -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (nameEquals(items[i], key))
            return static_cast<long>(i);
    }
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A decimal number with an optional fraction ("0.001"); 0 without digits.
double readNumber(const char *text)
{
    // No sign is read, and parsing stops at the first other character, so "12.5fps" gives 12.5 and
    // "-5" gives 0.
    while (isBlank(*text))
        ++text;
    double value = 0;
    while (isDigit(*text))
        value = value * 10 + (*text++ - '0');
    if (*text == '.') {
        ++text;
        double scale = 0.1;
        while (isDigit(*text)) {
            value += (*text++ - '0') * scale;
            scale /= 10;
        }
    }
    return value;
}

// The generator of the stream number, seeded per call, so cameras share nothing but the counter.
struct Random {
    uint32_t state;
    // Each step yields 15 bits, 0 to 32767.
    uint32_t next()
    {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFF;
    }
};

// The order must match the targets in readTemplate. The static_assert there checks only that the
// two counts agree.
const char *kTemplateKeys[] = {
    "Camera MD driver",
    "Camera CI driver",
    "Camera IP addr",
    "Port",
    "Camera name",
    "Authentication",
    "User name",
    "Password",
    "setup command",
    "startup command",
    "getframe command",
    "shutdown command",
    "FPS",
    "Record folder",
    "Record parameters",
    "Special",
};

} // namespace

// Returns kBadArgument when the named item itself does not fit, with out left empty. Lines that
// follow it with an empty name continue its value. The first continuation line that does not fit
// ends the value, and everything before it is kept.
uint32_t readItem(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity)
{
    if (capacity > 0)
        out[0] = '\0';
    const long at = findItem(items, count, key);
    if (at < 0)
        return kKeyMissing;
    size_t length = 0;
    if (!appendValue(items[at], out, capacity, &length, true))
        return kBadArgument;
    // Continuation lines are appended while they fit.
    for (uint32_t i = static_cast<uint32_t>(at) + 1; i < count && items[i].name[0] == 0; ++i) {
        if (!appendValue(items[i], out, capacity, &length, true))
            break;
    }
    return kOk;
}

// Unlike readItem, the named item is cut to as many whole characters as fit, and a missing key
// just leaves out empty.
void readItemPrefix(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity)
{
    if (capacity == 0)
        return;
    out[0] = '\0';
    const long at = findItem(items, count, key);
    if (at < 0)
        return;
    size_t length = 0;
    appendValue(items[at], out, capacity, &length, false);
    for (uint32_t i = static_cast<uint32_t>(at) + 1; i < count && items[i].name[0] == 0; ++i) {
        if (!appendValue(items[i], out, capacity, &length, true))
            break;
    }
}

uint32_t readTemplate(const CamdrvTemplateItem *items, uint32_t count, TemplateValues &v, const char **failedKey)
{
    struct Target {
        char *out;
        size_t capacity;
        bool optional;
    };
    const Target targets[] = {
        {v.mdDriver, sizeof v.mdDriver, true},
        {v.ciDriver, sizeof v.ciDriver, true},
        {v.address, sizeof v.address, false},
        {v.port, sizeof v.port, false},
        {v.cameraName, sizeof v.cameraName, false},
        {v.authentication, sizeof v.authentication, false},
        {v.user, sizeof v.user, false},
        {v.password, sizeof v.password, false},
        {v.setupCommand, sizeof v.setupCommand, false},
        {v.startupCommand, sizeof v.startupCommand, false},
        {v.getframeCommand, sizeof v.getframeCommand, false},
        {v.shutdownCommand, sizeof v.shutdownCommand, false},
        {v.fps, sizeof v.fps, false},
        {v.recordFolder, sizeof v.recordFolder, false},
        {v.recordParameters, sizeof v.recordParameters, false},
        {v.special, sizeof v.special, true},
    };
    static_assert(sizeof targets / sizeof targets[0] == sizeof kTemplateKeys / sizeof kTemplateKeys[0]);
    // Clearing first leaves every field that is not read terminated and empty.
    std::memset(&v, 0, sizeof v);
    for (size_t i = 0; i < sizeof targets / sizeof targets[0]; ++i) {
        const uint32_t result = readItem(items, count, kTemplateKeys[i], targets[i].out, targets[i].capacity);
        // A missing optional key is accepted, but an optional value that is too long still fails.
        if (result == kKeyMissing && targets[i].optional) {
            targets[i].out[0] = '\0';
            continue;
        }
        if (result != kOk) {
            *failedKey = kTemplateKeys[i];
            return result;
        }
    }
    return kOk;
}

void readOptions(const char *special, Options &o)
{
    const size_t length = std::strlen(special);
    const char *end = special + length;
    std::memset(&o, 0, sizeof o);

    o.timeoutSeconds = kDefaultTimeoutSeconds;
    // The 9 skips the length of "MAXTOGET=". A value outside 1 to 60, or one with no digits, keeps
    // the default time-out.
    size_t at = findField(net::kHeaderField, "MAXTOGET=", special, length);
    if (at != net::kHeaderNotFound) {
        const uint64_t n = readDecimal(special + at + 9, end);
        if (n >= 1 && n <= 60)
            o.timeoutSeconds = static_cast<uint32_t>(n);
    }
    // The 6 skips the length of "TREND=". Any form other than the two accepted ones leaves
    // streamForm at zero.
    at = findField(net::kHeaderField, "TREND=", special, length);
    if (at != net::kHeaderNotFound) {
        const uint64_t n = readDecimal(special + at + 6, end);
        if (n == kFormSinglePicture || n == kFormUserData)
            o.streamForm = static_cast<uint32_t>(n);
    }
    o.frameKind = findField(net::kHeaderField, "VIDEO=MPEG4", special, length) != net::kHeaderNotFound
                      ? CAMDRV_KIND_MPEG4
                      : CAMDRV_KIND_JPEG;

    // Up to 16 comma-separated values are taken, each cut to its low 8 bits, so 300 becomes 44.
    // When no value can be read and the form is user data, the first two thresholds default to 15.
    if (const char *mdth = std::strstr(special, "MDTH=")) {
        unsigned v[16] = {};
        const int read =
            std::sscanf(mdth + 5, "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
        for (int i = 0; i < read && i < 16; ++i)
            o.thresholds[i] = static_cast<uint8_t>(v[i] & 0xFF);
        if (read <= 0 && o.streamForm == kFormUserData) {
            o.thresholds[0] = 15;
            o.thresholds[1] = 15;
        }
    }
    if (const char *view = std::strstr(special, "VIEWSZ=")) {
        unsigned w = 0;
        unsigned h = 0;
        // Each side must be at least 160 by 120 and is rounded up to a multiple of 8. For example,
        // 321X241 becomes 328 by 248.
        if (std::sscanf(view + 7, "%uX%u", &w, &h) == 2 && w > 159 && h > 119) {
            const uint64_t rw = (static_cast<uint64_t>(w) + 7) / 8 * 8;
            const uint64_t rh = (static_cast<uint64_t>(h) + 7) / 8 * 8;
            // A size the 16-bit header fields cannot carry counts as none.
            if (rw <= 0xFFFF && rh <= 0xFFFF) {
                o.viewWidth = static_cast<uint16_t>(rw);
                o.viewHeight = static_cast<uint16_t>(rh);
            }
        }
    }
    if (std::strstr(special, "PANA=WV_ANY")) {
        o.keepAlive = 1;
        o.keepAlivePeriodSeconds = kKeepAlivePeriodSeconds;
    }
    if (std::strstr(special, "AUDIO=OFF"))
        o.audioOff = 1;
}

// Worked examples: "25" gives 40 ms; "0" or text with no digits falls back to 30 and gives 33 ms;
// "100" is capped at 60 and gives 16 ms; "0.001" is below one per minute and gives 60000.
uint32_t frameIntervalMs(const char *fps)
{
    double rate = readNumber(fps);
    if (rate > 60)
        rate = 60;
    if (rate == 0)
        rate = 30;
    if (rate < 1.0 / 60)
        return 60000;
    return static_cast<uint32_t>(1000.0 / rate);
}

// The number is written over the existing characters after "1_" and never goes past the terminator
// or an '&', so the command keeps its length. Each random part is divided by 10, so it is at most
// 3276 and pads to four digits. For example, 12, 3000 and counter 7 give "0012300007".
void stampStreamNumber(char *command, uint32_t counter, uint32_t seed)
{
    static constexpr char kScript[] = "getstream.cgi?";
    char *at = std::strstr(command, kScript);
    if (!at)
        return;
    char *digits = at + sizeof kScript - 1;
    if (digits[0] != '1' || digits[1] != '_')
        return;
    digits += 2;
    Random random{seed};
    const unsigned first = random.next() / 10;
    const unsigned second = random.next() / 10;
    char number[32];
    const int n = std::snprintf(number, sizeof number, "%4.4u%4.4u%2.2u", first, second, counter);
    for (int i = 0; i < n && digits[i] != '\0' && digits[i] != '&'; ++i)
        digits[i] = number[i];
}

bool findIdentifier(const char *response, size_t length, uint32_t *identifier)
{
    size_t head = 0;
    size_t lastBreak = 0;
    size_t start = 0;
    // The search starts after the head when a blank line ends one, and otherwise covers the whole
    // response.
    if (findHeadEnd(response, length, &head, &lastBreak))
        start = head;
    const size_t at = findField(net::kHeaderLineStart, "UID=", response + start, length - start);
    if (at == net::kHeaderNotFound)
        return false;
    const uint64_t value = readDecimal(response + start + at + 4, response + length);
    *identifier = (value == 0 || value > 65535) ? 2 : static_cast<uint32_t>(value);
    return true;
}

void putIdentifier(char *command, size_t capacity, uint32_t identifier)
{
    char *at = std::strstr(command, "UID=PANWV");
    if (!at)
        return;
    char *from = at + 4;
    // The number replaces the text from "PANWV" on. Because snprintf writes a terminator, the
    // command ends right after the number.
    std::snprintf(from, capacity - static_cast<size_t>(from - command), "%u", identifier);
}

uint32_t parseCamera(Operation &op)
{
    CameraState &s = *op.state;
    // 255 marks both authorization schemes as not yet known.
    s.currentScheme = 255;
    s.lowestScheme = 255;
    s.neededSize = 0;
    s.tooLargeCode = 0;
    s.options.timeoutSeconds = kDefaultTimeoutSeconds;
    if (isNoSocket(s.stream))
        s.stream = CAMDRV_NO_SOCKET;

    const char *failedKey = "";
    uint32_t result = readTemplate(op.items, op.itemCount, s.values, &failedKey);
    if (result != kOk) {
        setMessage(s, "Camera template parse failed on %s, rc= %u (0x%X)", failedKey, result, result);
        return result;
    }
    if (s.values.address[0] == '\0' || s.values.port[0] == '\0') {
        setMessage(s, "Camera template IP addr or port is not set, rc= %u (0x%X)", kNoAddress, kNoAddress);
        s.values.address[0] = '\0';
        return kNoAddress;
    }
    // Only a startup command that begins with a printable non-space byte is stamped. fetch_add
    // gives each such call its own counter value, starting at 1, across all cameras.
    if (static_cast<unsigned char>(s.values.startupCommand[0]) >= '!') {
        const uint32_t counter = g_callCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        stampStreamNumber(s.values.startupCommand, counter, tickMs());
    }
    // Raising Special to upper case makes every option match in readOptions ignore ASCII case.
    for (char *p = s.values.special; *p; ++p)
        *p = upperAscii(*p);
    for (char *p = s.values.recordParameters; *p; ++p)
        *p = upperAscii(*p);

    // The context is optional; without it the window, CamWin and day parts keep their earlier
    // values.
    if (op.context) {
        s.window = op.context->window;
        s.camWin = op.context->camWin;
        std::memcpy(s.dayParts, op.context->dayParts, sizeof s.dayParts);
    }
    readOptions(s.values.special, s.options);
    return kOk;
}

size_t findField(uint32_t mode, const char *name, const char *text, size_t length)
{
    return net::findHeader(net::AuthSide::Driver, mode, name, text, length);
}

// On success, lastBreak is the index of the final '\n', and headLength counts the head including
// its blank line. For example, in "A\r\n\r\nX" the '\n' at index 2 gives headLength 5, which
// points at 'X'.
bool findHeadEnd(const char *data, size_t size, size_t *headLength, size_t *lastBreak)
{
    // The earliest blank line of either form: picture bytes behind a "\r\n\r\n" head may hold
    // "\n\n" and must not be taken for it.
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '\n')
            continue;
        if (data[i + 1] == '\n') {
            *lastBreak = i + 1;
            *headLength = i + 2;
            return true;
        }
        // A "\n\r\n" counts as a break only when a '\r' comes before it. This also keeps i - 1
        // from reading before the data.
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n' && i > 0 && data[i - 1] == '\r') {
            *lastBreak = i + 1;
            *headLength = i + 3;
            return true;
        }
    }
    return false;
}

uint64_t readDecimal(const char *text, const char *end)
{
    while (text < end && isBlank(*text))
        ++text;
    uint64_t value = 0;
    // Once the value reaches this cap, further digits are skipped but not added. Since kCap * 10 +
    // 9 fits in 64 bits, a long run of digits gives a very large value instead of wrapping, and
    // the range checks in the callers reject it.
    constexpr uint64_t kCap = UINT64_MAX / 20;
    while (text < end && isDigit(*text)) {
        if (value < kCap)
            value = value * 10 + static_cast<uint64_t>(*text - '0');
        ++text;
    }
    return value;
}

} // namespace jpgfeed
