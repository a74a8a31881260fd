#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Position just after the first occurrence of option, or null.
const char *after(const std::string &line, const char *option)
{
    const char *at = std::strstr(line.c_str(), option);
    return at ? at + std::strlen(option) : nullptr;
}

// Reads an unsigned number as strtoul does; false when no digits follow.
bool readUnsigned(const char *p, int base, unsigned long long &value)
{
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

void readColour(const std::string &line, const char *option, uint32_t &colour)
{
    unsigned long long v = 0;
    if (const char *p = after(line, option); p && readUnsigned(p, 0, v) && v <= 0xFFFFFF)
        colour = static_cast<uint32_t>(v);
}

} // namespace

std::string joinCommandLine(int argc, const char *const *argv)
{
    std::string line;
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

    readColour(line, "-colorbg=", o.colourBackground);
    readColour(line, "-colorfg=", o.colourForeground);
    if (after(line, "-colorwin=sys"))
        o.colourBackground = o.colourForeground = kSystemColours;

    if (const char *p = after(line, "-maxcw="); p && readUnsigned(p, 10, u) && u >= 1 && u <= kDefaultMaxCamWins)
        o.maxCamWins = static_cast<uint32_t>(u);

    if (const char *p = after(line, "-server=")) {
        o.serverMode = readUnsigned(p, 10, u) && u == 1;
    } else if (const char *q = after(line, "-server")) {
        const unsigned char next = static_cast<unsigned char>(*q);
        o.serverMode = next == '\0' || next == ' ' || next < 0x20 || next == 0x7F;
    }

    if (const char *p = after(line, "-minbeep="); p && readUnsigned(p, 10, u) && u > 15 && u <= 0xFFFFFFFFu)
        o.minAlertIntervalSec = static_cast<uint32_t>(u);

    o.noDpiAdjust = after(line, "-nda") != nullptr;
    o.editValues = after(line, "-eevc=1") != nullptr;

    if (const char *p = after(line, "-pool="); p && readSigned(p, s) && s >= -1 && s <= 16)
        o.poolRequest = static_cast<int32_t>(s);

    // "-noaudio" and "-noaudio=" are accepted and have no effect.
    o.headless = after(line, "--headless") != nullptr;
    o.demo = after(line, "--demo") != nullptr;
    o.status = after(line, "--status") != nullptr;
    o.help = after(line, "--help") != nullptr;
    return o;
}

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
           "  -minbeep=N      seconds between two input-change alerts, above 15 (default 15)\n"
           "  -nda            do not scale for high-DPI screens\n"
           "  -eevc=1         preference editors start with value editing enabled\n"
           "  -pool=N         display threads: -1 off, 0 one per core (default), 1 to 16\n"
           "  --headless      run without windows (also: -server without a display)\n"
           "  --demo          run on built-in demo cameras with a separate demo data folder\n"
           "  --status        print a line per running camera every second (headless; the\n"
           "                  default when standard output is a terminal)\n"
           "  --help          show this text\n"
           "\n"
           "Numbers may be decimal, 0x-hexadecimal or 0-octal where a colour is given.\n"
           "Stop the program with Ctrl+C or kill: it closes as the Exit command does.\n";
}

} // namespace app
