// Camera drivers that come with an installation. An installed program at <prefix>/bin/tpwh2
// finds them in <prefix>/lib/wardhouse2/cameras and, at every start, copies each one into the
// data folder's cameras folder when that folder has no entry of the same name (ignoring case,
// as the driver loader matches names). An entry the user put there, or a copy the user changed
// since, is never replaced: to take the installed driver again, delete the copy and restart.
//
// A program run from its build tree has no such folder and copies nothing; the demo installs
// the driver built next to it (demo.h).
//
// Thread: the main thread during start-up (the run record calls it right after the data
// folders are made), before the error-log writer runs. Its log lines are therefore kept until
// the start-up continuation posts them (takeBundledDriverLogLines), and written to stderr at
// once. Nothing here throws or ends the program: every problem is one log line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Relative to the installation prefix.
inline constexpr const char *kBundledDriverFolder = "lib/wardhouse2/cameras";
// The largest driver file copied; a larger one is reported and left out.
inline constexpr size_t kMaxBundledDriverBytes = 64u << 20;

// This program's own file (/proc/self/exe), or empty.
std::string programPath();

// <folder of programPath>/../lib/wardhouse2/cameras when that is a folder, else empty.
std::string bundledDriverFolder(std::string_view programPath);

struct BundledDriverReport {
    std::vector<std::string> copied;   // file names, in the order copied
    std::vector<std::string> logLines; // "<><>: ..." lines, one per copy and per problem,
                                       // each at most 511 bytes (what the error log takes)
};

// Copies every "*.so" file of bundledFolder (links to files count; dot files, other names and
// folders are left out, a folder or other non-file named "*.so" with a line) into
// camerasFolder unless an entry of the same name, in any letter case, is there already. A copy
// is written to a temporary file, flushed, and moved into place only if the name is still
// free, so a copy cut short never leaves a half driver under the real name. New files are
// user-only (0700), as the data folder is.
BundledDriverReport installBundledDrivers(const std::string &bundledFolder, const std::string &camerasFolder);

// Start-up: installBundledDrivers from this program's bundled folder into
// <dataFolder>/cameras. Without a bundled folder or a data folder nothing happens. Each log
// line goes to stderr now and is kept for the error log.
void installBundledDriversAtStartup(const std::string &dataFolder);

// The kept lines, once: the start-up continuation posts them when the error log runs.
std::vector<std::string> takeBundledDriverLogLines();

} // namespace app
