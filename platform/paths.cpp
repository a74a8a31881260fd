/*
 * Works out the program's folders and paths. The home folder comes from HOME, then the password
 * entry, then the temporary folder, and xdgRuntimeDir checks its private /tmp folder before use.
 * MakeFolder creates missing parents first, DataPathJoin puts names under the data folder kept
 * behind a mutex, and normalizePath folds "." and ".." in the text alone.
 */
#include "paths.h"

#include "platform/errno_map.h"
#include "platform/utf.h"
#include "platform/rc.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The XDG base-directory rules ignore a relative value, as if it were not set.
std::string absoluteEnv(const char *name)
{
    const char *value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return {};
}

std::string homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && home[0] != '\0')
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no fixed size, hence 16384; on ERANGE the buffer doubles
    // until it reaches 1 MiB, after which found stays null.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    // No home at all (a stripped-down service account): keep our files in the temporary
    // folder rather than relative to whatever the current folder is.
    return tempDir();
}

// dataFolder returns a copy, so a caller's string stays valid while another thread sets a new
// folder.
std::mutex g_dataFolderMutex;
std::string g_dataFolder;

} // namespace

std::string xdgDataHome()
{
    std::string value = absoluteEnv("XDG_DATA_HOME");
    return value.empty() ? homeFolder() + "/.local/share" : value;
}

std::string xdgConfigHome()
{
    std::string value = absoluteEnv("XDG_CONFIG_HOME");
    return value.empty() ? homeFolder() + "/.config" : value;
}

std::string xdgRuntimeDir()
{
    std::string value = absoluteEnv("XDG_RUNTIME_DIR");
    if (!value.empty())
        return value;
    const uid_t uid = geteuid();
    std::string folder = "/tmp/wh2-" + std::to_string(uid);
    // The mkdir result is ignored: an existing folder is fine, and the lstat below decides either
    // way.
    mkdir(folder.c_str(), 0700);
    // /tmp is shared: only use a folder that is really ours and closed to others, never one
    // another user planted (or a link to one).
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails the S_ISDIR test. An empty result
    // means no runtime folder is available.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return {};
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::string tempDir()
{
    std::string value = absoluteEnv("TMPDIR");
    return value.empty() ? "/tmp" : value;
}

std::string runRecordPath()
{
    return xdgConfigHome() + "/" + kVendorFolder + "/" + kProductName + "/run-record";
}

bool isAbsolutePath(std::string_view path)
{
    if (path.empty())
        return false;
    // Windows forms count too: a leading backslash, or a second character ':' as in "C:\\cams".
    return path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
}

uint32_t MakeFolder(const std::string &path)
{
    if (path.empty())
        return rc::InvalidParameter;
    if (mkdir(path.c_str(), 0700) == 0)
        return 0;
    int err = errno;
    if (err == EEXIST)
        return 0;
    if (err != ENOENT)
        return rcFromErrno(err);

    // A parent is missing: create it first, then try again.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return rcFromErrno(err);
    // For "/a/b//c/" the last name ends at 6, its slash is at 5 and the parent ends at 3, so
    // "/a/b" is made first.
    size_t slash = path.find_last_of('/', end);
    if (slash == std::string::npos)
        return rcFromErrno(err);
    size_t parentEnd = path.find_last_not_of('/', slash);
    if (parentEnd == std::string::npos)
        return rcFromErrno(err); // the parent is the root folder, which is there
    if (uint32_t rc = MakeFolder(path.substr(0, parentEnd + 1)); rc != 0)
        return rc;
    if (mkdir(path.c_str(), 0700) == 0)
        return 0;
    err = errno;
    return err == EEXIST ? 0 : rcFromErrno(err);
}

void setDataFolder(std::string folder)
{
    std::lock_guard<std::mutex> lock(g_dataFolderMutex);
    g_dataFolder = std::move(folder);
}

std::string dataFolder()
{
    std::lock_guard<std::mutex> lock(g_dataFolderMutex);
    return g_dataFolder;
}

uint32_t DataPathJoin(std::string *out, uint32_t capacity, uint32_t *length, const char *name, const char *subFolder)
{
    if (!out || !length || !name || !subFolder)
        return rc::InvalidParameter;
    std::string result;
    if (isAbsolutePath(name)) {
        result = name;
    } else {
        result = dataFolder();
        if (subFolder[0] != '\0') {
            result += '/';
            result += subFolder;
            result += '/';
        } else if (!result.empty()) {
            result += '/';
        }
        result += name;
    }
    const size_t chars = utf8Length(result);
    // The count from utf8Length must stay below capacity: a 10-character path needs capacity 11.
    // On failure out is cleared and length is 0.
    if (chars >= capacity) {
        out->clear();
        *length = 0;
        return rc::InvalidParameter;
    }
    *out = std::move(result);
    *length = static_cast<uint32_t>(chars);
    return 0;
}

std::string normalizePath(std::string_view path)
{
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        // ".." drops the previous name; with nothing to drop it stays in a relative path and
        // vanishes at the root: "a/../../b" gives "../b", "/../a" gives "/a".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    // Only the text is used, never the disk, so links are not resolved; "a/.." gives an empty
    // string.
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

} // namespace platform
