/*
 * Turns Windows-style library names from configuration into shared-object paths, matches their
 * letter case against the disk, and loads them with dlopen. load runs nameToPath, then
 * matchPathIgnoringCase only for names holding a folder, then dlopen, and sorts a failure into one
 * of three result codes while keeping the loader's text in m_error. A Library owns at most one
 * handle: unload, the destructor and move assignment close it, while moves and keepLoaded pass it
 * on without closing.
 */
#include "library.h"

#include "platform/ascii.h"
#include "platform/rc.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr uint32_t kBadArgument = rc::InvalidParameter;
constexpr uint32_t kInvalidHandle = rc::InvalidHandle;
constexpr uint32_t kModuleNotFound = rc::ModNotFound;
constexpr uint32_t kBadFormat = rc::BadExeFormat;

// Position of the first case-insensitive match at or after from, or npos; nameToPath starts at the
// file name, so "Old.dll/x" becomes "Old.dll/x.so".
size_t findIgnoringCase(std::string_view text, std::string_view pattern, size_t from)
{
    if (pattern.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
        if (platform::equalsIgnoringAsciiCase(text.substr(i, pattern.size()), pattern))
            return i;
    }
    return std::string_view::npos;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name ignoring case; the first in sorted order.
std::string findEntryIgnoringCase(const std::string &folder, const std::string &name)
{
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::vector<std::string> matches;
    while (dirent *entry = ::readdir(dir)) {
        if (platform::equalsIgnoringAsciiCase(entry->d_name, name))
            matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    if (matches.empty())
        return {};
    // readdir order is unspecified; sorting makes the choice between names like "Feed.so" and
    // "feed.SO" the same on every run.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::string takeDlError()
{
    const char *text = ::dlerror();
    return text ? std::string(text) : std::string();
}

} // namespace

Library::~Library()
{
    unload();
}

Library::Library(Library &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error))
{
}

Library &Library::operator=(Library &&other) noexcept
{
    if (this != &other) {
        unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
    }
    return *this;
}

std::string Library::nameToPath(std::string_view name)
{
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;

    // "Drivers\\JpgFeed.DLL.bak" becomes "Drivers/JpgFeed.DLL.bak", the match is found at 15, and
    // the result is "Drivers/JpgFeed.so".
    const size_t dll = findIgnoringCase(path, ".dll", fileStart);
    if (dll != std::string::npos) {
        path.resize(dll);
        path += ".so";
        return path;
    }
    // An extension is a '.' inside the file name, not its first character.
    const size_t dot = path.rfind('.');
    // A dot at the file name's first character, or one only in the folder part, is no extension:
    // ".hidden" becomes ".hidden.so" and "lib.d/feed" becomes "lib.d/feed.so".
    if (dot == std::string::npos || dot <= fileStart)
        path += ".so";
    return path;
}

std::string Library::matchPathIgnoringCase(const std::string &path)
{
    if (path.empty() || exists(path))
        return path;
    const bool absolute = path.front() == '/';
    std::string built = absolute ? "/" : "";
    size_t pos = absolute ? 1 : 0;
    // Rebuilds the path one component at a time; empty parts from doubled or trailing slashes are
    // skipped, and "." and ".." are kept as written.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty())
            continue;
        std::string candidate = built + part;
        if (part != "." && part != ".." && !exists(candidate)) {
            const std::string found = findEntryIgnoringCase(built.empty() ? "." : built, part);
            // A component with no match even ignoring case ends the search, and the path is
            // returned as given.
            if (found.empty())
                return path;
            candidate = built + found;
        }
        built = candidate;
        if (end < path.size())
            built += '/';
    }
    return built;
}

uint32_t Library::load(std::string_view name)
{
    unload();
    m_error.clear();
    if (name.empty()) {
        m_path.clear();
        m_error = "empty library name";
        return kBadArgument;
    }
    m_path = nameToPath(name);
    const bool hasFolder = m_path.find('/') != std::string::npos;
    // A name without '/' is left as it is, so dlopen searches the system library folders.
    if (hasFolder)
        m_path = matchPathIgnoringCase(m_path);

    ::dlerror();
    // The dlerror call above clears stale text, so the text read after a failure belongs to this
    // call. RTLD_NOW resolves every symbol now, so an unresolved import fails the load rather than
    // a later call.
    void *handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        m_handle = handle;
        return 0;
    }
    m_error = takeDlError();
    if (m_error.empty())
        m_error = m_path + ": cannot be loaded";
    // A folder path that still does not exist after case matching is a missing file.
    if (hasFolder && !exists(m_path))
        return kModuleNotFound;
    // The file is there but a library it needs is not: Windows says "module not found" too.
    if (m_error.find("cannot open shared object file") != std::string::npos)
        return kModuleNotFound;
    return kBadFormat;
}

uint32_t Library::unload()
{
    if (!m_handle)
        return 0;
    // The handle is taken out before dlclose, so the object forgets it even when dlclose fails.
    void *handle = std::exchange(m_handle, nullptr);
    ::dlerror();
    if (::dlclose(handle) != 0) {
        m_error = takeDlError();
        return kInvalidHandle;
    }
    return 0;
}

void Library::keepLoaded()
{
    // Without dlclose here, neither unload nor the destructor will close the library.
    m_handle = nullptr;
}

void *Library::symbol(const char *name) const
{
    if (!m_handle || !name)
        return nullptr;
    return ::dlsym(m_handle, name);
}

void *Library::symbol(const char *decorated, const char *plain) const
{
    if (void *found = symbol(decorated))
        return found;
    return symbol(plain);
}

} // namespace platform
