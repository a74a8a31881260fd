/*
 * Holds the program's 24 preferences as a table of names, where each entry's index picks how its
 * value is written and read back. preferenceValueText formats an entry and applyPreferenceValue
 * parses it back. readPreferences walks the "i:"/"v:" pieces of a SettingsText and maps each name
 * to an index through selectPreference. formatPreferences writes every entry in table order, so a
 * saved file is read back through the same rules. One process-wide record sits behind g_mutex and
 * is only copied in or out whole; applyPoolRequest must run before the file is read. EventBeeper
 * sounds the event beep through a replaceable sink, and chooseFileIfAllowed gates file dialogs on
 * the setting.
 */
#include "preferences.h"

#include "settings_file.h"

#include "platform/paths.h"
#include "platform/text_search.h"
#include "platform/thread.h"
#include "platform/utf.h"
#include "platform/rc.h"

#include <cstdio>
#include <pthread.h>
#include <sched.h>

namespace config {

namespace {

// Item names in kPref index order, used both for writing and for matching "i:" lines.
// selectPreference takes the first name in this order that occurs in the item text, so a name that
// contains an earlier one can never be selected.
constexpr std::array<const char *, kPreferenceCount> kNames = {
    "CamWin docked equal, tiny",
    "CamWin docked equal, small",
    "CamWin docked equal, medium",
    "CamWin docked equal, large",
    "CamWin docked equal, huge",
    "Lock aspect ratio, floating",
    "Max. smooth playback FPS",
    "Max. event log auto-repeat rate EPS",
    "Snapshot path",
    "DAWN",
    "DAY",
    "DUSK",
    "NIGHT",
    "Local time relative UTC",
    "Beep on event (0=no, 1-7)",
    "Allow system file dialogs",
    "Prompt at close if active",
    "Show credentials as stars",
    "Expunge remote SRD recordings",
    "Expunge job runs at",
    "MoDetect TCP server addr:port",
    "Listview font size (80-200%)",
    "Treeview font size (80-200%)",
    "Thread pool count (0=default, 1-16, off)",
};

// Shown texts for beepKind 0 to 7, each starting with its own digit so that readBeepKind reads it
// back as the same kind. "3 (ERROR beep)" holds neither "yes" nor "1", and the digit loop finds
// '3'. "0 no" matches nothing and falls through to 0.
constexpr std::array<const char *, 8> kBeepTexts = {
    "0 no",       "1 yes (SPK beep)", "2 (OK beep)",   "3 (ERROR beep)",
    "4 (Q beep)", "5 (WARN beep)",    "6 (INFO beep)", "7 (default beep)",
};

// Shown by chooseFileIfAllowed when the file-dialog setting is 0.
constexpr const char *kDialogsRefused = "Access to system file dialogs is not enabled in Preferences  ";

// "v:" plus the value plus the line feed must fit one 260-character line buffer, or the
// value's tail would come back as a line of its own.
constexpr size_t kMaxValueText = kLineCapacity - 3;

constexpr uint32_t kHourMinutes = 60;
// With up to 59 minutes on top, this bounds a correction to -839 to 839 minutes.
constexpr int32_t kMaxUtcHours = 13;

bool contains(std::string_view text, const char *pattern)
{
    // FindText takes a C string, so the view is copied to get a terminator.
    const std::string z(text);
    return platform::FindText(z.c_str(), platform::kFindAnywhere, pattern, z.size()) != platform::kTextNotFound;
}

bool isScanSpace(char c)
{
    // Space plus tab, line feed, vertical tab, form feed and carriage return: the characters scanf
    // skips.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One number as the C library's scanf reads "%d" and "%u": white space, an optional sign,
// at least one digit. Unlike scanf, a number beyond 32 bits fails instead of wrapping, and
// "%u" takes no negative number, so that no out-of-range text slips into a range by wrapping.
bool scanNumber(std::string_view &text, bool isSigned, int64_t &out)
{
    size_t i = 0;
    while (i < text.size() && isScanSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The position after the sign: if no digit follows it, the scan fails.
    const size_t digits = i;
    uint64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        // The check runs after every digit, so magnitude stays at most 0xFFFFFFFF before the next
        // multiply and magnitude * 10 + 9 cannot overflow 64 bits.
        if (magnitude > 0xFFFFFFFFull)
            return false;
        ++i;
    }
    if (i == digits)
        return false;
    // "-0" passes even for unsigned reads, since its magnitude is 0. A signed negative number may
    // reach 2147483648.
    if (negative && magnitude != 0 && (!isSigned || magnitude > 0x80000000ull))
        return false;
    if (!negative && isSigned && magnitude > 0x7FFFFFFFull)
        return false;
    out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // The view is advanced only on success, so a failed scan leaves the caller's text as it was.
    // For " -12x" the result is -12 and "x" remains.
    text.remove_prefix(i);
    return true;
}

bool scanLiteral(std::string_view &text, char c)
{
    // No white space is skipped, so "320 x240" fails at the 'x' while "320x 240" passes: the
    // second number skips its own leading spaces.
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// "%u<sep>%u"
bool scanPair(std::string_view text, char separator, int64_t &first, int64_t &second)
{
    // The text is taken by value, so the caller's view never moves. Anything after the second
    // number is ignored: "640x480 px" reads as 640 and 480.
    return scanNumber(text, false, first) && scanLiteral(text, separator) && scanNumber(text, false, second);
}

bool readRange(std::string_view text, bool isSigned, int64_t low, int64_t high, int64_t &out)
{
    int64_t v = 0;
    // Trailing text is ignored, so "120fps" reads as 120. On failure out is not written.
    if (!scanNumber(text, isSigned, v) || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool readSize(std::string_view text, WindowSize &size)
{
    int64_t w = 0, h = 0;
    // Width must be 160 to 2560 and height 120 to 1600. A size outside these bounds leaves the
    // stored size unchanged.
    if (!scanPair(text, 'x', w, h) || w < 160 || w > 2560 || h < 120 || h > 1600)
        return false;
    size = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    return true;
}

bool readTime(std::string_view text, TimeOfDay &time)
{
    int64_t h = 0, m = 0;
    if (!scanPair(text, ':', h, m))
        return false;
    // "24:00" is taken as midnight, stored as 00:00. "24:30" still fails the hour check below.
    if (h == 24 && m == 0)
        h = 0;
    if (h > 23 || m > 59)
        return false;
    time = {static_cast<uint32_t>(h), static_cast<uint32_t>(m)};
    return true;
}

// "%d:%u", hours -13 to 13. The sign is taken from the text rather than from the hours, so
// that "-0:30" (half an hour behind, as we write it) is not read as half an hour ahead.
bool readUtcCorrection(std::string_view text, int32_t &minutes)
{
    if (startsWithIgnoringCase(text, "default")) {
        minutes = kNoUtcCorrection;
        return true;
    }
    // Leading white space is skipped here only to find the sign. scanNumber would skip it again
    // anyway.
    std::string_view rest = text;
    while (!rest.empty() && isScanSpace(rest.front()))
        rest.remove_prefix(1);
    const bool negative = !rest.empty() && rest.front() == '-';
    int64_t h = 0, m = 0;
    if (!scanNumber(rest, true, h) || !scanLiteral(rest, ':') || !scanNumber(rest, false, m))
        return false;
    if (h < -kMaxUtcHours || h > kMaxUtcHours || m > 59)
        return false;
    // The hours are made positive and the sign from the text is put back. "-5:30" gives 5 * 60 +
    // 30 = 330, stored as -330; "-0:30" gives h = 0 and total 30, stored as -30.
    const int64_t total = (h < 0 ? -h : h) * kHourMinutes + m;
    minutes = static_cast<int32_t>(negative ? -total : total);
    return true;
}

bool readOnOff(std::string_view text, bool &on)
{
    // "yes"/"1" is checked before "no"/"0", so a text holding both, such as "1 no", reads as on.
    // Text matching neither leaves the flag unchanged.
    if (contains(text, "yes") || contains(text, "1"))
        on = true;
    else if (contains(text, "no") || contains(text, "0"))
        on = false;
    else
        return false;
    return true;
}

uint32_t readBeepKind(std::string_view text)
{
    // This never fails: text matching no kind gives 0, no beep. Digits are tried from 2 upwards,
    // so "23" gives 2.
    if (contains(text, "yes") || contains(text, "1"))
        return 1;
    for (char kind = '2'; kind <= '7'; ++kind) {
        const char digit[2] = {kind, 0};
        if (contains(text, digit))
            return static_cast<uint32_t>(kind - '0');
    }
    return 0;
}

// Three-way choices: the word or digit of 2, else "yes"/"1", else "no"/"0".
bool readChoice(std::string_view text, const char *twoWord, uint32_t &value)
{
    // For kPrefFileDialogs the word is "owner", so "owner" reads as 2, "yes" as 1 and "no" as 0.
    // The order matters because a text can match several tests.
    if (contains(text, twoWord) || contains(text, "2"))
        value = 2;
    else if (contains(text, "yes") || contains(text, "1"))
        value = 1;
    else if (contains(text, "no") || contains(text, "0"))
        value = 0;
    else
        return false;
    return true;
}

std::string formatUnsigned(uint32_t v)
{
    return std::to_string(v);
}

std::string formatTime(const TimeOfDay &t)
{
    char buffer[32];
    // The precision pads to two digits: {7, 0} is written "07:00".
    std::snprintf(buffer, sizeof buffer, "%2.2u:%2.2u", t.hours, t.minutes);
    return buffer;
}

// Hours and minutes as "%d:%u". A correction under an hour behind UTC keeps its sign as
// "-0:30", which the reader takes back as -30 minutes.
std::string formatUtcCorrection(int32_t minutes)
{
    if (minutes == kNoUtcCorrection)
        return "default";
    // The negation goes through int64_t so that even INT32_MIN would not overflow.
    // kNoUtcCorrection has already been handled above.
    const uint32_t magnitude =
        minutes < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(minutes)) : static_cast<uint32_t>(minutes);
    char buffer[32];
    // Minutes are not padded: -5 is written "-0:5", which readUtcCorrection still reads as -5.
    std::snprintf(buffer, sizeof buffer, "%s%u:%u", minutes < 0 ? "-" : "", magnitude / kHourMinutes,
                  magnitude % kHourMinutes);
    return buffer;
}

// A text written on one line: a line break the record might hold would start a line of its own.
std::string oneLine(std::string_view text)
{
    // Everything from the first CR or LF on is dropped; text without a line break is kept whole.
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::mutex g_mutex;
// The process-wide record. It is only touched in preferences and setPreferences, which copy it
// whole under g_mutex.
Preferences g_preferences;

void terminalBell(uint32_t, uint32_t, uint32_t)
{
    // The default sink ignores kind, pitch and length and writes a BEL byte. stderr is flushed so
    // the bell sounds at once.
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

} // namespace

const char *preferenceName(uint32_t index)
{
    return index < kPreferenceCount ? kNames[index] : nullptr;
}

std::string preferenceValueText(const Preferences &p, uint32_t index)
{
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: {
        // Indexes 0 to 4 are the dockedSizes slots themselves; {640, 480} is written "640x480".
        const WindowSize &s = p.dockedSizes[index];
        return formatUnsigned(s.width) + "x" + formatUnsigned(s.height);
    }
    case kPrefLockAspect:
        return p.lockAspectFloating ? "yes" : "no";
    case kPrefPlaybackFps:
        return formatUnsigned(p.maxPlaybackFps);
    case kPrefEventLogEps:
        return formatUnsigned(p.maxEventLogEps);
    case kPrefSnapshotPath:
        return oneLine(p.snapshotPath);
    case 9:
    case 10:
    case 11:
    case 12:
        // The four sun phases are offset from kPrefDawn: index 11 (DUSK) is sunPhases[2].
        return formatTime(p.sunPhases[index - kPrefDawn]);
    case kPrefUtcCorrection:
        return formatUtcCorrection(p.utcCorrectionMinutes);
    case kPrefBeepOnEvent:
        // A beepKind beyond the text table is shown as "0 no".
        return p.beepKind < kBeepTexts.size() ? kBeepTexts[p.beepKind] : kBeepTexts[0];
    case kPrefFileDialogs:
        // Any value other than 0 and 2 is shown as "yes", matching the reader's three-way rule.
        return p.fileDialogs == 2 ? "owner" : p.fileDialogs == 0 ? "no" : "yes";
    case kPrefPromptAtClose:
        return p.promptAtClose ? "yes" : "no";
    case kPrefCredentialStars:
        return p.credentialStars == 2 ? "password only" : p.credentialStars == 0 ? "no" : "yes";
    case kPrefExpungeRemoteSrd:
        return p.expungeRemoteSrd ? "yes" : "no";
    case kPrefExpungeAt:
        return formatTime(p.expungeAt);
    case kPrefModetectAddress:
        // An empty address is shown as "off", which is also what the reader stores for an empty
        // value.
        return p.modetectAddress.empty() ? "off" : oneLine(p.modetectAddress);
    case kPrefListFont:
        return formatUnsigned(p.listFontPercent);
    case kPrefTreeFont:
        return formatUnsigned(p.treeFontPercent);
    case kPrefThreadPool:
        return std::to_string(p.threadPoolCount);
    default:
        // An index of 24 or more gives an empty text.
        return std::string();
    }
}

bool applyPreferenceValue(Preferences &p, uint32_t index, std::string_view rawValue)
{
    // The raw field is cut at its first line break and to kItemValueField before any rule reads
    // it. Every failing rule below returns false without writing its field.
    const std::string value = copyField(rawValue, kItemValueField);
    int64_t n = 0;
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        return readSize(value, p.dockedSizes[index]);
    case kPrefLockAspect:
        return readOnOff(value, p.lockAspectFloating);
    case kPrefPlaybackFps:
        if (!readRange(value, false, 30, 200, n))
            return false;
        p.maxPlaybackFps = static_cast<uint32_t>(n);
        return true;
    case kPrefEventLogEps:
        if (!readRange(value, false, 1, 30, n))
            return false;
        p.maxEventLogEps = static_cast<uint32_t>(n);
        return true;
    case kPrefSnapshotPath:
        // The length is measured by platform::utf8Length against kMaxValueText. A longer path is
        // ignored rather than shortened, so that it always fits back on one "v:" line.
        if (platform::utf8Length(value) > kMaxValueText)
            return false;
        p.snapshotPath = value;
        return true;
    case 9:
    case 10:
    case 11:
    case 12:
        return readTime(value, p.sunPhases[index - kPrefDawn]);
    case kPrefUtcCorrection:
        return readUtcCorrection(value, p.utcCorrectionMinutes);
    case kPrefBeepOnEvent:
        // This always succeeds, because readBeepKind maps any text to a kind.
        p.beepKind = readBeepKind(value);
        return true;
    case kPrefFileDialogs:
        return readChoice(value, "owner", p.fileDialogs);
    case kPrefPromptAtClose:
        return readOnOff(value, p.promptAtClose);
    case kPrefCredentialStars:
        return readChoice(value, "assword", p.credentialStars);
    case kPrefExpungeRemoteSrd:
        return readOnOff(value, p.expungeRemoteSrd);
    case kPrefExpungeAt:
        // "off" stores 00:00, the same value that "00:00" or "24:00" yields.
        if (startsWithIgnoringCase(value, "off")) {
            p.expungeAt = {0, 0};
            return true;
        }
        return readTime(value, p.expungeAt);
    case kPrefModetectAddress:
        // A longer address would not fit the server's field: ignored rather than cut, so
        // that a cut never yields a different port.
        if (platform::utf8Length(value) > kMaxModetectAddress)
            return false;
        p.modetectAddress = value.empty() ? "off" : value;
        return true;
    case kPrefListFont:
    case kPrefTreeFont:
        if (!readRange(value, false, 80, 200, n))
            return false;
        (index == kPrefListFont ? p.listFontPercent : p.treeFontPercent) = static_cast<uint32_t>(n);
        return true;
    case kPrefThreadPool:
        // A signed read, so -1 (off) is accepted; 0 to 16 follow.
        if (!readRange(value, true, -1, 16, n))
            return false;
        p.threadPoolCount = static_cast<int32_t>(n);
        return true;
    default:
        return false;
    }
}

std::optional<uint32_t> selectPreference(std::string_view itemText)
{
    const std::string text(itemText);
    // A linear scan in table order: the first name found anywhere in the text wins.
    for (uint32_t i = 0; i < kPreferenceCount; ++i)
        if (platform::FindText(text.c_str(), platform::kFindAnywhere, kNames[i], text.size()) !=
            platform::kTextNotFound)
            return i;
    return std::nullopt;
}

void readPreferences(const SettingsText &text, Preferences &prefs)
{
    bool open = false;
    std::optional<uint32_t> selected;
    for (const std::string &piece : text.pieces(kLineCapacity)) {
        const Classified c = classifyLine(piece, "iv");
        // An "end" line stops the pass; later lines are never read.
        if (c.kind == LineKind::End)
            break;
        if (c.kind != LineKind::Keyed)
            continue;
        if (c.key == 'i') {
            // The first name stays selected, and its value is the next "v:" line.
            if (open)
                continue; // a second name before the first one's value
            open = true;
            // An unknown name still opens an item: its value line is consumed and then dropped
            // through the nullopt check below.
            selected = selectPreference(copyField(c.field, kLineCapacity));
            continue;
        }
        if (!open)
            continue; // a continuation, or a value with no item open
        open = false;
        if (!selected)
            continue;
        // The file's pool count is applied only while the record still holds 0 and no command-line
        // count was given. A count set by applyPoolRequest or by an earlier load therefore wins.
        if (*selected == kPrefThreadPool && (prefs.threadPoolCount != 0 || prefs.poolCountFromCommandLine))
            continue;
        // A value that fails its rule is ignored, and that setting keeps its previous value.
        applyPreferenceValue(prefs, *selected, c.field);
    }
}

uint32_t readPreferences(const std::string &path, Preferences &prefs)
{
    SettingsText text;
    // An empty path, as preferencesPath gives when the data folder is unknown, reports
    // FileNotFound with prefs untouched.
    if (path.empty() || text.read(path) != 0)
        return rc::FileNotFound;
    readPreferences(text, prefs);
    return 0;
}

std::string formatPreferences(const Preferences &prefs)
{
    std::string out;
    // All entries are written in table order, for example "i:DAWN\nv:07:00\n". readPreferences
    // then maps each name back to the same index.
    for (uint32_t i = 0; i < kPreferenceCount; ++i) {
        out += "i:";
        out += kNames[i];
        out += "\nv:";
        out += preferenceValueText(prefs, i);
        out += '\n';
    }
    return out;
}

uint32_t writePreferences(const std::string &path, const Preferences &prefs)
{
    // An empty path comes from an unknown data folder; nothing is written.
    if (path.empty())
        return rc::AccessDenied;
    return writeSettingsFile(path, formatPreferences(prefs));
}

std::string preferencesPath()
{
    const std::string folder = platform::dataFolder();
    // An empty result makes both reading and writing fail without touching any file.
    if (folder.empty())
        return std::string();
    return folder + "/ini/wc_prefs.txt";
}

void applyPoolRequest(Preferences &prefs, int32_t request)
{
    // kPoolRequestNotGiven (666), like any other number outside -1 to 16, clears both fields. The
    // file's count is then read unless another rule stops it.
    if (request >= -1 && request <= 16) {
        prefs.threadPoolCount = request;
        prefs.poolCountFromCommandLine = true;
    } else {
        prefs.threadPoolCount = 0;
        prefs.poolCountFromCommandLine = false;
    }
}

Preferences preferences()
{
    std::lock_guard lock(g_mutex);
    return g_preferences;
}

void setPreferences(const Preferences &prefs)
{
    std::lock_guard lock(g_mutex);
    g_preferences = prefs;
}

uint32_t loadPreferencesAtStartup(int32_t poolRequest)
{
    Preferences prefs;
    // The pool request must be applied before the file is read, so that the reader's pool rule
    // sees poolCountFromCommandLine.
    applyPoolRequest(prefs, poolRequest);
    const uint32_t rc = readPreferences(preferencesPath(), prefs);
    // The record is stored even when the file could not be read, so the defaults and the pool
    // request take effect.
    setPreferences(prefs);
    return rc;
}

uint32_t loadPreferences()
{
    // The pass starts from the current record, so entries the file lacks keep their present
    // values. Because the current pool count is usually set, the file's count is not read again.
    Preferences prefs = preferences();
    const uint32_t rc = readPreferences(preferencesPath(), prefs);
    // On failure the process-wide record is left unchanged.
    if (rc == 0)
        setPreferences(prefs);
    return rc;
}

uint32_t savePreferences()
{
    return writePreferences(preferencesPath(), preferences());
}

EventBeeper::EventBeeper() : m_sink(terminalBell) {}

void EventBeeper::setSoundSink(SoundSink sink)
{
    std::lock_guard lock(m_mutex);
    // The lock is needed because beep copies the sink under the same mutex from other threads.
    m_sink = sink ? std::move(sink) : SoundSink(terminalBell);
}

void EventBeeper::setCamWinKind(CamWinKind lookup)
{
    std::lock_guard lock(m_mutex);
    m_camWinKind = std::move(lookup);
}

void EventBeeper::toggleHoldOff()
{
    uint32_t now = m_holdOff.load();
    // On failure compare_exchange_weak reloads now. The toggle is then recomputed from the latest
    // value, so a concurrent tick is never overwritten by a stale result.
    while (!m_holdOff.compare_exchange_weak(now, now > 0 ? 0 : kBeepHoldOffMs)) {}
}

void EventBeeper::tick()
{
    uint32_t now = m_holdOff.load();
    // The loop ends once the counter reaches 0. From 15000 one tick leaves 5000 and the next
    // leaves 0, never a wrapped value.
    while (now > 0 && !m_holdOff.compare_exchange_weak(now, now > kBeepHoldOffStepMs ? now - kBeepHoldOffStepMs : 0)) {}
}

uint32_t EventBeeper::beep(uint32_t camWin, uint32_t programKind)
{
    // A running hold-off silences every kind, including the camera window's own.
    if (m_holdOff.load() > 0)
        return 0;
    SoundSink sink;
    CamWinKind camWinKind;
    {
        std::lock_guard lock(m_mutex);
        // The callbacks are copied so that they run without m_mutex held: a slow sink or lookup
        // never blocks setSoundSink or other beeps.
        sink = m_sink;
        camWinKind = m_camWinKind;
    }
    uint32_t kind = programKind;
    // The camera window's own kind replaces programKind only when the lookup returns a value. For
    // camWin 0 the program-wide kind is always used.
    if (camWin != 0 && camWinKind)
        if (const std::optional<uint32_t> own = camWinKind(camWin))
            kind = *own;
    // Kinds of 8 or more, like 0, sound nothing.
    if (kind == 0 || kind >= kBeepTexts.size())
        return 0;
    if (kind != 1) {
        // Kinds 2 to 7 are handed to the sink on the calling thread, with pitch and length 0.
        sink(kind, 0, 0);
        return kind;
    }
    // The speaker beep blocks for its duration: it gets a thread of its own at idle priority.
    const uint32_t hz = camWin != 0 ? 440 : 220;
    const uint32_t ms = camWin != 0 ? 500 : 333;
    uint32_t rc = 0;
    platform::Thread::start(
        [sink = std::move(sink), hz, ms]() -> uint32_t {
            sched_param param{};
            param.sched_priority = 0;
            // SCHED_IDLE requires a static priority of 0.
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
            sink(1, hz, ms);
            return 0;
        },
        {.stackSize = 0, .suspended = false, .name = "wh2-beep"}, &rc);
    // Kind 1 is reported as sounded when the thread started: rc is 0 only then. The tone itself
    // may still be playing.
    return rc == 0 ? 1 : 0;
}

EventBeeper &eventBeeper()
{
    // A function-local static is constructed once, on first use, even when first called from
    // several threads.
    static EventBeeper beeper;
    return beeper;
}

uint32_t BeepOnEvent(uint32_t camWin)
{
    // Each call reads a fresh copy of the whole record just to get beepKind.
    return eventBeeper().beep(camWin, preferences().beepKind);
}

platform::FileChoice chooseFileIfAllowed(platform::Prompt &prompt, const Preferences &prefs, platform::FileDialog kind,
                                         std::string_view title, std::string_view subFolder)
{
    // Only 0 refuses. Both 1 and owner mode 2 open the dialog.
    if (prefs.fileDialogs == 0) {
        prompt.ask(platform::kCaption, kDialogsRefused, platform::Buttons::Ok, platform::Icon::Stop,
                   platform::Answer::Ok);
        platform::FileChoice refused;
        refused.result = platform::FileChoice::Result::Failed;
        return refused;
    }
    std::string start = platform::dataFolder();
    // With no data folder the dialog gets an empty start, and subFolder is not added.
    if (!start.empty()) {
        start += '/';
        start += subFolder;
    }
    return prompt.chooseFile(kind, title, start);
}

platform::FileChoice chooseFileIfAllowed(platform::Prompt &prompt, platform::FileDialog kind, std::string_view title,
                                         std::string_view subFolder)
{
    // The process-wide record is copied once for this call.
    return chooseFileIfAllowed(prompt, preferences(), kind, title, subFolder);
}

} // namespace config
