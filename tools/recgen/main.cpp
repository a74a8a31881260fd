// wh2-recgen: writes generated recordings under a record folder.
//
//   wh2-recgen FOLDER recent DAYS PER-DAY [CAMERA]   the last DAYS days up to today (UTC)
//   wh2-recgen FOLDER tree FIRST-YEAR YEARS PER-DAY  every day of YEARS years (days 1-31)
#include "recgen.h"

#include "platform/clock.h"
#include "platform/rc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage(FILE *out, int code)
{
    std::fprintf(out, "usage: wh2-recgen FOLDER recent DAYS PER-DAY [CAMERA]\n"
                      "       wh2-recgen FOLDER tree FIRST-YEAR YEARS PER-DAY\n");
    return code;
}

// Takes a whole decimal argument. Empty text, trailing characters and values over 100000 are
// refused, which also rejects a negative number that strtoul wraps.
bool number(const char *text, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || value > 100000)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
        return usage(stdout, 0);
    // Every mode needs at least a folder, a mode and two numbers.
    if (argc < 5)
        return usage(stderr, 2);
    const std::string folder = argv[1];
    const std::string mode = argv[2];
    uint32_t code = rc::Ok;
    // "recent" takes an optional camera name as its sixth argument and defaults to "Gate".
    if (mode == "recent" && argc <= 6) {
        uint32_t days = 0, perDay = 0;
        if (!number(argv[3], days) || !number(argv[4], perDay))
            return usage(stderr, 2);
        // The current time makes today the last of the days written.
        code = recgen::writeRecentDays(folder, argc == 6 ? argv[5] : "Gate", platform::fileTimeNow(), days, perDay);
    } else if (mode == "tree" && argc == 6) {
        recgen::Tree tree;
        if (!number(argv[3], tree.firstYear) || !number(argv[4], tree.years) || !number(argv[5], tree.perDay))
            return usage(stderr, 2);
        uint64_t count = 0;
        code = recgen::writeTree(folder, tree, &count);
        // Also printed when writeTree fails, giving how many were written before the failure.
        std::printf("%llu recordings\n", static_cast<unsigned long long>(count));
    } else {
        return usage(stderr, 2);
    }
    // Exit code 1 means writing failed; 2 means the arguments were wrong.
    if (code != rc::Ok) {
        std::fprintf(stderr, "wh2-recgen: failed (rc= %u, %s)\n", code, rc::describe(code));
        return 1;
    }
    return 0;
}
