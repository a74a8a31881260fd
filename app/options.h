// The command line. Options are searched anywhere in the command line (the arguments joined
// by spaces), case-sensitive; numbers are read as strtoul/strtol read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr int32_t kPoolNotGiven = 666; // no "-pool=" given; 0 = automatic, -1 = off
inline constexpr uint32_t kDefaultMaxCamWins = 25;
inline constexpr uint32_t kSystemColours = 0xFFFFFFFFu;

struct Options {
    uint32_t colourBackground = 0x202020;
    uint32_t colourForeground = 0xC0C0C0;
    bool foregroundGiven = false;             // "-colorfg=" taken (the time stamp uses it)
    uint32_t maxCamWins = kDefaultMaxCamWins; // 1 to 25
    bool serverMode = false;
    uint32_t minAlertIntervalSec = 15; // at least 15
    bool noDpiAdjust = false;
    bool editValues = false;             // preference editors start with value editing on
    int32_t poolRequest = kPoolNotGiven; // -1 off, 0 automatic, 1-16 fixed
    bool headless = false;               // --headless
    bool demo = false;                   // --demo
    bool status = false;                 // --status: a line per running camera every second
    bool help = false;                   // --help
    bool version = false;                // --version
    bool scramble = false;               // --scramble: a credential's stored form
};

std::string joinCommandLine(int argc, const char *const *argv);
Options parseOptions(std::string_view commandLine);
// One line per word of the command line that is no option, and per option whose value is not
// taken (out of range, no digits, a repeat after the first that counts), in command-line
// order, e.g. `unknown option "--hedless" ignored`. The rules are parseOptions' own; the
// program goes on without the words named.
std::vector<std::string> optionWarnings(std::string_view commandLine);
// The text --help prints.
const char *optionsHelp();
// The text --version prints: the program name and version.
std::string versionText();

} // namespace app
