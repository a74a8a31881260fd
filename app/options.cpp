/*
 * Reads the command line, joined into one string, in two separate ways. parseOptions finds each
 * option with a plain substring search anywhere in the line, so the first occurrence wins and an
 * option inside another word still counts. optionWarnings mirrors those rules through the
 * kKnownOptions table. It marks the spans that options and their values cover and names repeats,
 * out-of-range values and words that hold no option, sorted by their position in the line.
 * versionText and optionsHelp give the fixed texts.
 */
#include "options.h"

#include "run_record.h"

#include "platform/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Position just after the first occurrence of option, or null.
const char *after(const std::string &line, const char *option)
{
    // strstr matches anywhere, so "x-nda" also turns noDpiAdjust on.
    const char *at = std::strstr(line.c_str(), option);
    return at ? at + std::strlen(option) : nullptr;
}

// Reads an unsigned number as strtoul does; false when no digits follow.
bool readUnsigned(const char *p, int base, unsigned long long &value)
{
    // errno is cleared first, so an ERANGE seen afterwards comes from this call. strtoull skips
    // leading blanks, so "-maxcw= 7" still reads 7.
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(p, &end, base);
    return end != p && errno == 0;
}

bool readSigned(const char *p, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(p, &end, 10);
    return end != p && errno == 0;
}

bool readColour(const std::string &line, const char *option, uint32_t &colour)
{
    unsigned long long v = 0;
    // With base 0, "0x" means hexadecimal, a leading 0 means octal, and anything else is decimal.
    // For example, "-colorbg=0x102030" gives 0x102030. A value above 0xFFFFFF leaves the colour as
    // it was.
    if (const char *p = after(line, option); p && readUnsigned(p, 0, v) && v <= 0xFFFFFF) {
        colour = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

} // namespace

std::string joinCommandLine(int argc, const char *const *argv)
{
    std::string line;
    // argv[1] onward are joined with single spaces, and argc of 1 or less gives an empty line. An
    // argument that holds spaces becomes several words for both parsers.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line.push_back(' ');
        line += argv[i];
    }
    return line;
}

Options parseOptions(std::string_view commandLine)
{
    const std::string line(commandLine);
    Options o;
    unsigned long long u = 0;
    long long s = 0;

    // Colours not taken keep their Options defaults. foregroundGiven records whether "-colorfg="
    // was taken.
    readColour(line, "-colorbg=", o.colourBackground);
    o.foregroundGiven = readColour(line, "-colorfg=", o.colourForeground);
    // "-colorwin=sys" overrides both colours wherever it stands in the line, and clears
    // foregroundGiven.
    if (after(line, "-colorwin=sys")) {
        o.colourBackground = o.colourForeground = kSystemColours;
        o.foregroundGiven = false;
    }

    if (const char *p = after(line, "-maxcw="); p && readUnsigned(p, 10, u) && u >= 1 && u <= kDefaultMaxCamWins)
        o.maxCamWins = static_cast<uint32_t>(u);

    // "-server=" is tested first, because "-server" would also match it. Any value other than 1
    // turns server mode off. The bare form counts only when a blank, a control character or the
    // end follows it, so "-serverX" leaves the default.
    if (const char *p = after(line, "-server=")) {
        o.serverMode = readUnsigned(p, 10, u) && u == 1;
    } else if (const char *q = after(line, "-server")) {
        const unsigned char next = static_cast<unsigned char>(*q);
        o.serverMode = next == '\0' || next == ' ' || next < 0x20 || next == 0x7F;
    }

    // Only values above 15 are taken. 15 or less keeps the default.
    if (const char *p = after(line, "-minbeep="); p && readUnsigned(p, 10, u) && u > 15 && u <= 0xFFFFFFFFu)
        o.minAlertIntervalSec = static_cast<uint32_t>(u);

    o.noDpiAdjust = after(line, "-nda") != nullptr;
    o.editValues = after(line, "-eevc=1") != nullptr;

    // The signed read lets -1 through. Values outside -1 to 16 keep the default.
    if (const char *p = after(line, "-pool="); p && readSigned(p, s) && s >= -1 && s <= 16)
        o.poolRequest = static_cast<int32_t>(s);

    // "-noaudio" and "-noaudio=" are accepted and have no effect.
    o.headless = after(line, "--headless") != nullptr;
    o.demo = after(line, "--demo") != nullptr;
    o.status = after(line, "--status") != nullptr;
    o.help = after(line, "--help") != nullptr;
    o.version = after(line, "--version") != nullptr;
    o.scramble = after(line, "--scramble") != nullptr;
    return o;
}

namespace {

// How judgeValue reads what follows each kind of option.
enum class Kind { Flag, AnyValue, Colour, MaxCamWins, ServerValue, ServerFlag, MinBeep, Pool };

struct KnownOption {
    const char *name;
    Kind kind;
    const char *rule; // what a value must be, for the warning
};

// The order here does not matter, because optionAt takes the longest match. For example,
// "-server=1" matches both "-server=" and "-server", and "-server=" wins.
const KnownOption kKnownOptions[] = {
    {"-colorbg=", Kind::Colour, "a colour is 0x000000 to 0xFFFFFF"},
    {"-colorfg=", Kind::Colour, "a colour is 0x000000 to 0xFFFFFF"},
    {"-colorwin=sys", Kind::Flag, nullptr},
    {"-maxcw=", Kind::MaxCamWins, "the number of camera windows is 1 to 25"},
    {"-server=", Kind::ServerValue, "-server= takes 1 (server mode) or 0"},
    {"-server", Kind::ServerFlag, nullptr},
    {"-minbeep=", Kind::MinBeep, "the alert interval is a number of seconds above 15"},
    {"-nda", Kind::Flag, nullptr},
    {"-eevc=1", Kind::Flag, nullptr},
    {"-pool=", Kind::Pool, "display threads are -1 (off), 0 (one per core) or 1 to 16"},
    {"-noaudio=", Kind::AnyValue, nullptr},
    {"-noaudio", Kind::Flag, nullptr},
    {"--headless", Kind::Flag, nullptr},
    {"--demo", Kind::Flag, nullptr},
    {"--status", Kind::Flag, nullptr},
    {"--help", Kind::Flag, nullptr},
    {"--version", Kind::Flag, nullptr},
    {"--scramble", Kind::Flag, nullptr},
};

// The zero byte counts as a separator, so the end of the line ends a value or a word.
bool separator(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\0' || u == ' ' || u < 0x20 || u == 0x7F;
}

// The longest option written at line[pos], or null.
const KnownOption *optionAt(const std::string &line, size_t pos)
{
    // Every entry is compared at pos, and a longer match replaces a shorter one.
    const KnownOption *found = nullptr;
    for (const KnownOption &k : kKnownOptions)
        if (line.compare(pos, std::strlen(k.name), k.name) == 0 &&
            (!found || std::strlen(k.name) > std::strlen(found->name)))
            found = &k;
    return found;
}

// Where the value after an option ends, as the parser reads it (strtoul skips leading blanks),
// and whether it is taken; reason names the rule otherwise.
size_t judgeValue(const std::string &line, const KnownOption &k, size_t valueAt, const char *&reason)
{
    // end starts at p. A value that strtoull/strtoll cannot read leaves end there, so only the
    // option name is covered.
    const char *p = line.c_str() + valueAt;
    char *end = const_cast<char *>(p);
    bool taken = true;
    errno = 0;
    switch (k.kind) {
    case Kind::Flag:
        return valueAt;
    case Kind::AnyValue:
        // Everything up to the next separator is taken, and it is never refused.
        while (!separator(*end))
            ++end;
        break;
    case Kind::Colour: {
        const unsigned long long v = std::strtoull(p, &end, 0);
        taken = end != p && errno == 0 && v <= 0xFFFFFF;
        break;
    }
    case Kind::MaxCamWins: {
        const unsigned long long v = std::strtoull(p, &end, 10);
        taken = end != p && errno == 0 && v >= 1 && v <= kDefaultMaxCamWins;
        break;
    }
    case Kind::ServerValue: {
        const unsigned long long v = std::strtoull(p, &end, 10);
        taken = end != p && errno == 0 && v <= 1;
        break;
    }
    // A word such as "-serverX" is covered up to its separator and returned with an empty reason.
    // The caller reports an empty reason as an unknown word.
    case Kind::ServerFlag:
        // "-server" must be followed by a blank, a control character or the end.
        if (!separator(*p)) {
            while (!separator(*end))
                ++end;
            reason = "";
            return static_cast<size_t>(end - line.c_str());
        }
        break;
    case Kind::MinBeep: {
        // 15 is the least interval and what the program keeps: that value is no fault.
        const unsigned long long v = std::strtoull(p, &end, 10);
        // This takes 15, while parseOptions needs more than 15. At 15 the program keeps 15 anyway,
        // so no warning is due.
        taken = end != p && errno == 0 && v >= 15 && v <= 0xFFFFFFFFu;
        break;
    }
    case Kind::Pool: {
        const long long v = std::strtoll(p, &end, 10);
        taken = end != p && errno == 0 && v >= -1 && v <= 16;
        break;
    }
    }
    if (!taken)
        reason = k.rule;
    return static_cast<size_t>(end - line.c_str());
}

} // namespace

std::vector<std::string> optionWarnings(std::string_view commandLine)
{
    const std::string line(commandLine);
    struct Span {
        size_t begin, end;
    };
    // The spans of option names and their values. The second pass uses them to decide which words
    // are known.
    std::vector<Span> covered;                            // option names and their values
    std::vector<std::pair<size_t, std::string>> warnings; // by position in the line

    // A word as the warning shows it: at most 100 characters.
    auto shown = [](std::string word) {
        if (platform::utf8Length(word) > 100)
            word = std::string(platform::utf8Prefix(word, 100)) + "...";
        return word;
    };
    // Returns the space-separated word that holds pos, reaching to the line's end when no space
    // follows.
    auto tokenAround = [&](size_t pos) {
        size_t begin = line.rfind(' ', pos);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = line.find(' ', pos);
        return Span{begin, end == std::string::npos ? line.size() : end};
    };

    // Where no option starts, the scan moves one character on. Options inside words are therefore
    // found, just as parseOptions finds them.
    for (size_t pos = 0; pos < line.size();) {
        const KnownOption *k = optionAt(line, pos);
        if (!k) {
            ++pos;
            continue;
        }
        const size_t valueAt = pos + std::strlen(k->name);
        const char *reason = nullptr;
        const size_t end = judgeValue(line, *k, valueAt, reason);
        covered.push_back({pos, end});

        // Only the first of each option counts; "-server" counts only without "-server=".
        // A word that merely starts with "-server" stays an unknown word.
        const bool unknownWord = reason && *reason == '\0';
        if (k->kind != Kind::Flag && k->kind != Kind::AnyValue && !unknownWord) {
            // line.find(name) gives the first occurrence, so any later one is reported. For
            // example, in "-maxcw=4 -maxcw=9" the second is named. Flag options are never reported
            // as repeats.
            if (k->kind == Kind::ServerFlag && line.find("-server=") != std::string::npos)
                reason = "-server= is given";
            else if (line.find(k->name) != pos)
                reason = "only the first of a repeated option counts";
        }
        if (reason) {
            const Span token = tokenAround(pos);
            // The shown text reaches to whichever ends later, the value or the word. For example,
            // "-maxcw= 99" shows the whole "-maxcw= 99", because strtoull read past the blank.
            const std::string written = shown(line.substr(token.begin, std::max(end, token.end) - token.begin));
            if (*reason == '\0')
                warnings.emplace_back(token.begin, "unknown option \"" + written + "\" ignored");
            else
                warnings.emplace_back(token.begin, "\"" + written + "\" ignored: " + reason);
        }
        // Scanning resumes after the value. max keeps the scan at least past the option name.
        pos = std::max(end, valueAt);
    }

    // Words that hold no option and no option's value.
    for (size_t pos = 0; pos < line.size();) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        const Span token = tokenAround(pos);
        const bool known = std::any_of(covered.begin(), covered.end(),
                                       [&](const Span &s) { return s.begin < token.end && s.end > token.begin; });
        if (!known)
            warnings.emplace_back(token.begin, "unknown option \"" +
                                                   shown(line.substr(token.begin, token.end - token.begin)) +
                                                   "\" ignored");
        pos = token.end;
    }

    // A stable sort by word start keeps the first pass's order for warnings at the same position.
    std::stable_sort(warnings.begin(), warnings.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto &w : warnings)
        out.push_back(std::move(w.second));
    return out;
}

// Program name and record version, ending in a newline.
std::string versionText()
{
    return std::string("tpwh2 (Wardhouse2) ") + kRecordVersion + "\n";
}

// The ranges in this text follow the checks in parseOptions.
const char *optionsHelp()
{
    return "Usage: tpwh2 [options]\n"
           "\n"
           "Watch and manage up to 25 networked IP cameras.\n"
           "\n"
           "  -colorbg=N      window background colour, 0xRRGGBB (default 0x202020)\n"
           "  -colorfg=N      window text colour, 0xRRGGBB (default 0xC0C0C0)\n"
           "  -colorwin=sys   use the system colours\n"
           "  -maxcw=N        number of camera windows to create, 1 to 25 (default 25)\n"
           "  -server         server mode: cameras run with viewing disabled\n"
           "  -server=1       the same\n"
           "  -minbeep=N      least number of seconds between two input-change alerts;\n"
           "                  only values above 15 are taken (15 without this option)\n"
           "  -nda            do not scale for high-DPI screens\n"
           "  -eevc=1         preference editors start with value editing enabled\n"
           "  -pool=N         display threads: -1 off, 0 one per core (default), 1 to 16\n"
           "  --headless      run without windows (also: -server without a display)\n"
           "  --demo          run on built-in demo cameras with a separate demo data folder\n"
           "  --status        print a line per running camera every second (headless; the\n"
           "                  default when standard output is a terminal)\n"
           "  --help          show this text\n"
           "  --version       show the program name and version\n"
           "  --scramble      read a user name or password from standard input and print\n"
           "                  the form a camera template keeps it in (after \"v:\")\n"
           "\n"
           "Numbers may be decimal, 0x-hexadecimal or 0-octal where a colour is given.\n"
           "Words that are no option, and values out of range, are named on stderr and ignored.\n"
           "Stop the program with Ctrl+C or kill: it closes as the Exit command does.\n";
}

} // namespace app
