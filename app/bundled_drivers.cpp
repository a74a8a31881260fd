/*
 * Copies camera driver shared objects from a folder beside the installed program into the user's
 * cameras folder, without replacing a file the user already has there. installBundledDrivers lists
 * and sorts the bundled drivers, compares them case-insensitively with what the cameras folder
 * holds, and copies each missing one through a temporary file that is synced and then renamed in
 * without replacing. Every outcome becomes a log line of at most 511 bytes.
 * installBundledDriversAtStartup echoes those lines to stderr and keeps them under a mutex until
 * takeBundledDriverLogLines hands them over once.
 */
#include "bundled_drivers.h"

#include "platform/ascii.h"
#include "platform/errno_map.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

namespace fs = std::filesystem;

// Set on the temporary file before it is moved in, so the driver appears under its final name with
// owner-only read, write and execute.
constexpr mode_t kDriverMode = 0700;
constexpr size_t kMaxLogLine = 511;

// Guards g_lines, which collects the lines of each start-up install until
// takeBundledDriverLogLines empties it.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

bool isDriverName(const std::string &name)
{
    // Needs a character before the suffix and no leading dot: "JpgFeed.SO" passes, ".so" and
    // ".hidden.so" do not.
    return name.size() > 3 && name[0] != '.' && platform::equalsIgnoringAsciiCase(name.substr(name.size() - 3), ".so");
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = platform::asciiLower(c);
    return text;
}

// A log line as the error log takes it: at most 511 bytes, never half a character.
void note(std::vector<std::string> &lines, std::string text)
{
    if (text.size() > kMaxLogLine) {
        size_t cut = kMaxLogLine;
        // Walks back over UTF-8 continuation bytes (10xxxxxx) from the first dropped byte: if byte
        // 511 is the second byte of a two-byte character, cut becomes 510 and the whole character
        // goes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    lines.push_back(std::move(text));
}

std::string failure(const std::string &name, const std::string &why, uint32_t code)
{
    return platform::formatText("<><>: Camera driver %s not copied from the installation: %s (rc= %u (0x%X))",
                                name.c_str(), why.c_str(), code, code);
}

// Writes data into a new temporary file in folder: 0 and its path, or the failing step's code
// (the file is then gone).
uint32_t writeTemporary(const std::string &folder, const std::string &name, const std::string &data, std::string &temp)
{
    // A leading dot keeps a temporary file that outlives a crash out of the loader's way.
    temp = folder + "/." + name + ".XXXXXX";
    // Replaces the six X's in place and creates the file exclusively, so two installs never share
    // a temporary; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return platform::lastErrorRc();
    uint32_t code = 0;
    // Loops over short writes; a write of zero bytes counts as a full disk so the loop cannot
    // spin. Empty data gives an empty file.
    for (size_t done = 0; code == 0 && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0)
            code = platform::lastErrorRc();
        else if (n == 0)
            code = rc::DiskFull; // no progress
        else
            done += static_cast<size_t>(n);
    }
    if (code == 0 && ::fchmod(fd, kDriverMode) != 0)
        code = platform::lastErrorRc();
    // Flushes the contents before the file gets its final name.
    if (code == 0 && ::fsync(fd) != 0)
        code = platform::lastErrorRc();
    // The descriptor is always closed, but its error counts only when no earlier step failed, so
    // the first failing step's code is returned.
    if (::close(fd) != 0 && code == 0)
        code = platform::lastErrorRc();
    if (code != 0)
        ::unlink(temp.c_str());
    return code;
}

// Moves temp to target unless target exists: 0 when moved, 183 when target appeared meanwhile
// (temp is removed), else the failing code (temp is removed).
uint32_t moveIntoFreeName(const std::string &temp, const std::string &target)
{
    // With RENAME_NOREPLACE an existing target makes the rename fail instead of being overwritten.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    uint32_t code = platform::lastErrorRc();
    // File systems without the no-replace rename: a hard link fails as well when the name is taken.
    if (code != rc::AlreadyExists) {
        // On success the target and temp name the same file, and removing temp below leaves only
        // the target.
        code = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : platform::lastErrorRc();
    }
    ::unlink(temp.c_str());
    return code;
}

// Records the new directory entries on disk; failures are ignored.
void syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string programPath()
{
    char self[4096];
    // readlink does not add a terminating zero, so the string is built from the returned length; a
    // failure gives an empty path, which bundledDriverFolder refuses.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

std::string bundledDriverFolder(std::string_view programPath)
{
    const size_t slash = programPath.find_last_of('/');
    // A relative or empty path gives no folder: the result is only the kBundledDriverFolder folder
    // in the parent of the program's folder, and only when it is an existing directory.
    if (programPath.empty() || programPath[0] != '/' || slash == std::string_view::npos)
        return {};
    const std::string folder =
        platform::normalizePath(std::string(programPath.substr(0, slash)) + "/../" + kBundledDriverFolder);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

BundledDriverReport installBundledDrivers(const std::string &bundledFolder, const std::string &camerasFolder)
{
    BundledDriverReport report;
    std::error_code ec;

    std::vector<std::string> names;
    // Any listing error stops the iteration and abandons the whole install with a single line.
    for (fs::directory_iterator it(bundledFolder, ec), end; !ec && it != end; it.increment(ec))
        if (std::string name = it->path().filename().string(); isDriverName(name))
            names.push_back(std::move(name));
    if (ec) {
        const uint32_t code = platform::rcFromErrno(ec.value());
        note(report.logLines,
             platform::formatText(
                 "<><>: Camera drivers not copied from the installation: <%s> cannot be listed (rc= %u (0x%X))",
                 bundledFolder.c_str(), code, code));
        return report;
    }
    if (names.empty())
        return report;
    // Sorting fixes the copy and log order whatever order the directory returns.
    std::sort(names.begin(), names.end());

    // What the cameras folder holds, by lower-cased name: the loader finds "JpgFeed.so" for
    // "jpgfeed.dll", so a file of that spelling is the user's driver as much as "jpgfeed.so".
    struct stat folderStat {};
    uint32_t folderCode = 0;
    if (::stat(camerasFolder.c_str(), &folderStat) != 0)
        folderCode = platform::lastErrorRc();
    else if (!S_ISDIR(folderStat.st_mode))
        folderCode = rc::PathNotFound;
    if (folderCode != 0) {
        note(report.logLines, platform::formatText("<><>: Camera drivers not copied from the installation: the "
                                                   "cameras folder <%s> is missing (rc= %u (0x%X))",
                                                   camerasFolder.c_str(), folderCode, folderCode));
        return report;
    }
    // Names are kept lower-cased and compared with lower(name), so a user's "jpgfeed.so" keeps the
    // bundled "JpgFeed.so" from being copied.
    std::vector<std::string> present;
    for (fs::directory_iterator it(camerasFolder, ec), end; !ec && it != end; it.increment(ec))
        present.push_back(lower(it->path().filename().string()));
    if (ec) {
        const uint32_t code = platform::rcFromErrno(ec.value());
        note(report.logLines,
             platform::formatText(
                 "<><>: Camera drivers not copied from the installation: the cameras folder <%s> cannot be read "
                 "(rc= %u (0x%X))",
                 camerasFolder.c_str(), code, code));
        return report;
    }

    bool moved = false;
    for (const std::string &name : names) {
        const std::string source = bundledFolder + "/" + name;
        struct stat st {};
        // Only regular files are opened: a pipe or device named *.so would block or never end.
        if (::stat(source.c_str(), &st) != 0) {
            note(report.logLines, failure(name, "<" + source + "> cannot be read", platform::lastErrorRc()));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            note(report.logLines, failure(name, "<" + source + "> is not a file", rc::AccessDenied));
            continue;
        }
        const std::string key = lower(name);
        // Skipped without a log line.
        if (std::find(present.begin(), present.end(), key) != present.end())
            continue; // the user's own, whatever it holds
        std::string data;
        // The size is checked before reading, and the limit is passed to readWholeFile as well
        // because the file can grow between the two.
        uint32_t readCode = static_cast<uint64_t>(st.st_size) > kMaxBundledDriverBytes ? rc::BufferOverflow : 0;
        if (readCode == 0)
            readCode = platform::readWholeFile(source, data, kMaxBundledDriverBytes);
        if (const uint32_t code = readCode; code != 0) {
            note(report.logLines, failure(name,
                                          code == rc::BufferOverflow ? "<" + source + "> is larger than 64 MiB"
                                                                     : "<" + source + "> cannot be read",
                                          code));
            continue;
        }
        std::string temp;
        uint32_t code = writeTemporary(camerasFolder, name, data, temp);
        if (code == 0)
            code = moveIntoFreeName(temp, camerasFolder + "/" + name);
        // Marks the name taken whatever happened, so a later bundled name differing only in case
        // is skipped.
        present.push_back(key);
        // Another file took the name between the check and the rename; it stays and nothing is
        // logged.
        if (code == rc::AlreadyExists)
            continue; // put there meanwhile: that one stays
        if (code != 0) {
            note(report.logLines, failure(name, "it cannot be written into <" + camerasFolder + ">", code));
            continue;
        }
        moved = true;
        report.copied.push_back(name);
        note(report.logLines, platform::formatText("<><>: Camera driver %s copied from the installation <%s>",
                                                   name.c_str(), bundledFolder.c_str()));
    }
    // One directory sync covers every copy of this run.
    if (moved)
        syncFolder(camerasFolder);
    return report;
}

void installBundledDriversAtStartup(const std::string &dataFolder)
{
    // Without a data folder or a bundled folder nothing is copied and no lines are kept.
    if (dataFolder.empty())
        return;
    const std::string bundled = bundledDriverFolder(programPath());
    if (bundled.empty())
        return;
    BundledDriverReport report = installBundledDrivers(bundled, dataFolder + "/cameras");
    for (const std::string &line : report.logLines) {
        // rfind at position 0 is a prefix test: stderr gets the line without "<><>: ", while the
        // stored copy keeps it for the error log.
        const std::string_view text = std::string_view(line).substr(line.rfind("<><>: ", 0) == 0 ? 6 : 0);
        std::fprintf(stderr, "tpwh2: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    std::lock_guard<std::mutex> lock(g_linesMutex);
    for (std::string &line : report.logLines)
        g_lines.push_back(std::move(line));
}

std::vector<std::string> takeBundledDriverLogLines()
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    std::vector<std::string> lines;
    // Swapping empties the store, so each line is handed out only once.
    lines.swap(g_lines);
    return lines;
}

} // namespace app
