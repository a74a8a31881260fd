/*
 * Lists and interprets the year, month and day folder tree under a camera's record folder, and
 * decides whether a folder lies on a remote file system. ListRecordingFolder reads a directory
 * once. It filters each name by text first, then checks the entry's type with fstatat relative to
 * the open directory, so links are judged as links, not as their targets. The name helpers work on
 * strings alone. isRemoteFolder walks up to the nearest path statfs accepts and classifies its
 * magic number, reading /proc/self/mountinfo only for FUSE mounts.
 */
#include "record_folder.h"

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/rc.h"
#include "platform/utf.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace recordings {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Callers pass at most four digits, so the value stays small.
uint32_t decimal(std::string_view digits)
{
    uint32_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint32_t>(c - '0');
    return value;
}

// The folder-name filters of kinds 1 to 3.
bool acceptFolderName(ListKind kind, std::string_view name, uint32_t capacity)
{
    switch (kind) {
    // Example with capacity 40: "2049" gives 40 and is taken, "2050" gives 41 and is not. "2009"
    // fails the lower bound, and "1999" fails the first-digit check.
    case ListKind::Years: {
        if (name.size() != 4 || name[0] != '2' || !allDigits(name))
            return false;
        const uint32_t year = decimal(name);
        return year >= 2010 && year - 2009 <= capacity;
    }
    case ListKind::Months:
        // "00", "13" and the one-digit "7" are all refused.
        return name.size() == 2 && allDigits(name) && decimal(name) >= 1 && decimal(name) <= 12;
    case ListKind::Days:
        return name.size() == 2 && allDigits(name) && decimal(name) >= 1 && decimal(name) <= 31;
    default:
        return false;
    }
}

bool acceptFileName(ListKind kind, std::string_view name)
{
    // Only kinds 4 and 5 reach here: 4 selects ".whr" and anything else ".whe".
    const std::string_view extension = kind == ListKind::Recordings ? ".whr" : ".whe";
    if (name.size() < extension.size() ||
        !platform::equalsIgnoringAsciiCase(name.substr(name.size() - extension.size()), extension))
        return false;
    // The length is counted in UTF-8 characters, not bytes; "20100512_134501r.whr" is 20.
    const size_t length = platform::utf8Length(name);
    return length == 20 || length == 26;
}

// The entry's own type and size, links not followed.
bool entryStat(int dirFd, const char *name, struct stat &st)
{
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

uint32_t ListRecordingFolder(std::string_view folder, uint32_t kind, std::vector<std::string> &entries,
                             uint32_t capacity, uint32_t entryWidth)
{
    entries.clear();
    // An entry width below 1 is refused because the width test below subtracts 1 from it.
    if (folder.empty() || capacity < 1 || entryWidth < 1)
        return rc::InvalidParameter;
    if (kind < 1 || kind > 5)
        return rc::InvalidParameter;
    const ListKind listKind = static_cast<ListKind>(kind);
    const bool folders = kind <= 3;

    std::string path(folder);
    DIR *dir = ::opendir(path.c_str());
    if (!dir) {
        const int err = errno;
        // Nothing there: an empty listing, as for a folder without matches.
        if (err == ENOENT || err == ENOTDIR)
            return rc::Ok;
        return platform::rcFromErrno(err);
    }
    const int dirFd = ::dirfd(dir);
    // Reading stops at capacity, so further entries of a larger folder are never seen. The order
    // is whatever readdir gives, not sorted.
    while (entries.size() < capacity) {
        errno = 0;
        // readdir returns null both at the end and on an error; either one ends the listing with
        // 0.
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Example: width 28 allows 27 characters, so both 20- and 26-character names pass; width 6
        // allows 5, enough for four-digit years.
        if (platform::utf8Length(name) > entryWidth - 1)
            continue;
        if (folders) {
            // The name filter runs before any system call, so unrelated entries cost no fstatat.
            if (!acceptFolderName(listKind, name, capacity))
                continue;
            // A DT_LNK entry is refused even when it points at a folder. Only DT_UNKNOWN, from
            // file systems that do not fill d_type, needs the fstatat.
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = entryStat(dirFd, entry->d_name, st) && S_ISDIR(st.st_mode);
            }
            if (!isFolder)
                continue;
        } else {
            if (!acceptFileName(listKind, name))
                continue;
            // d_type drops links and special files early, but fstatat is still needed for the
            // size.
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat st {};
            if (!entryStat(dirFd, entry->d_name, st) || !S_ISREG(st.st_mode))
                continue;
            // These equal kRecordingFloor and kEventsFloor, which openRecorderFile applies, so a
            // listed file is not refused there for its size at listing time.
            const uint64_t floor = listKind == ListKind::Recordings ? 65536 : 64;
            if (static_cast<uint64_t>(st.st_size) < floor)
                continue;
        }
        entries.emplace_back(name);
    }
    ::closedir(dir);
    return rc::Ok;
}

bool isAbsoluteRecordPath(std::string_view path)
{
    // Any character followed by ':' counts, as in "C:"; a single '/' or '\' at the start does too.
    return (!path.empty() && isSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
}

std::string resolveRecordFolder(std::string_view recordFolder, std::string_view basePath)
{
    std::string folder(recordFolder);
    // Backslashes are turned into slashes before the absolute test, so "\rec" counts as the
    // absolute "/rec".
    for (char &c : folder)
        if (c == '\\')
            c = '/';
    if (folder.empty())
        return {};
    std::string result;
    if (isAbsoluteRecordPath(folder)) {
        result = folder;
    } else {
        if (basePath.empty())
            return {};
        result.assign(basePath);
        for (char &c : result)
            if (c == '\\')
                c = '/';
        // basePath is not empty here, so back() is valid. Example: recordFolder "cam1\rec" with
        // basePath "/data" gives "/data/cam1/rec/"; a base of "/data/" gets no second slash.
        if (result.back() != '/')
            result += '/';
        result += folder;
    }
    if (result.back() != '/')
        result += '/';
    return result;
}

std::optional<uint64_t> dateRecordingName(std::string_view name)
{
    if (name.size() != 20)
        return std::nullopt;
    // Character 8 and everything from 15 on are not checked here.
    const std::string_view parts[6] = {name.substr(0, 4), name.substr(4, 2),  name.substr(6, 2),
                                       name.substr(9, 2), name.substr(11, 2), name.substr(13, 2)};
    for (std::string_view part : parts)
        if (!allDigits(part))
            return std::nullopt;
    const uint32_t year = decimal(parts[0]);
    const uint32_t month = decimal(parts[1]);
    const uint32_t day = decimal(parts[2]);
    const uint32_t hour = decimal(parts[3]);
    const uint32_t minute = decimal(parts[4]);
    const uint32_t second = decimal(parts[5]);
    // Only upper bounds are tested, and year - 2009 <= 31 allows 2009 to 2040. Example:
    // "20100512_134501r.whr" gives 2010, 5, 12, 13, 45, 1. A month or day of 0 goes on to
    // calendarToFileTime, whose false result gives empty.
    if (year < 2009 || year - 2009 > 31 || month >= 13 || day >= 32 || hour >= 24 || minute >= 60 || second >= 60)
        return std::nullopt;
    platform::CalendarTime calendar;
    calendar.year = static_cast<uint16_t>(year);
    calendar.month = static_cast<uint16_t>(month);
    calendar.day = static_cast<uint16_t>(day);
    calendar.hour = static_cast<uint16_t>(hour);
    calendar.minute = static_cast<uint16_t>(minute);
    calendar.second = static_cast<uint16_t>(second);
    uint64_t fileTime = 0;
    if (!platform::calendarToFileTime(calendar, fileTime))
        return std::nullopt;
    return fileTime;
}

bool isExcerptName(std::string_view name)
{
    // Only the length and the kind letter are checked; the digits are not.
    return name.size() == 20 && (name[15] == 'e' || name[15] == 'E');
}

std::string withLastCharacter(std::string_view path, char last)
{
    std::string result(path);
    // Example: "20100512_134501r.whr" with 'e' gives "20100512_134501r.whe", because the
    // extension's last letter is the one replaced.
    if (!result.empty())
        result.back() = last;
    return result;
}

bool isRemoteFileSystem(uint64_t statfsMagic, std::string_view mountType)
{
    switch (statfsMagic) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFE534D42: // SMB2
    case 0xFF534D42: // CIFS
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x73757245: // Coda
    case 0x00C36400: // Ceph
    case 0x01021997: // 9p
    case 0x564C:     // NCP
    case 0x0BD00BD0: // Lustre
    case 0x9660:     // ISO 9660
    case 0x15013346: // UDF
        return true;
    case 0x65735546: { // FUSE: its mount type tells what lies behind it
        static constexpr std::string_view kRemoteFuse[] = {
            "sshfs",    "rclone", "s3fs",    "gcsfuse",    "davfs", "curlftpfs", "glusterfs", "smbnetfs", "goofys",
            "blobfuse", "ceph",   "juicefs", "gvfsd-fuse", "afpfs", "httpfs",    "webdav",    "nfs",      "cifs"};
        std::string_view subtype = mountType;
        // "fuse." is removed without regard to case; a type without that prefix is matched as it
        // stands.
        if (platform::startsWithIgnoringAsciiCase(subtype, "fuse."))
            subtype.remove_prefix(5);
        // These are prefix matches, so "nfs4" matches "nfs" and "cephfs" matches "ceph". An empty
        // type matches nothing and counts as local.
        for (std::string_view remote : kRemoteFuse)
            if (platform::startsWithIgnoringAsciiCase(subtype, remote))
                return true;
        return false;
    }
    default:
        return false;
    }
}

namespace {

// The type of the mount holding device dev, from /proc/self/mountinfo ("fuse.sshfs").
std::string mountTypeOf(dev_t dev)
{
    std::ifstream in("/proc/self/mountinfo");
    // mountinfo's third field is the device as "major:minor", for example "0:45".
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source ...
        size_t a = line.find(' ');
        if (a == std::string::npos)
            continue;
        size_t b = line.find(' ', a + 1);
        if (b == std::string::npos)
            continue;
        size_t c = line.find(' ', b + 1);
        if (c == std::string::npos || line.compare(b + 1, c - b - 1, wanted) != 0)
            continue;
        // The optional fields vary in number, so the type is found after the " - " separator
        // rather than by position. Example: "36 35 0:45 / /mnt rw shared:1 - fuse.sshfs src rw"
        // gives "fuse.sshfs".
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const size_t start = dash + 3;
        const size_t end = line.find(' ', start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // An unreadable file or no matching line gives an empty type, and a FUSE mount is then classed
    // as local.
    return {};
}

} // namespace

bool isRemoteFolder(const std::string &folder)
{
    // A path starting with two separators is classed as remote without any system call.
    if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1]))
        return true;
    // The nearest part of the path that exists decides, as the drive of a path did.
    std::string path = folder.empty() ? std::string(".") : folder;
    for (;;) {
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) == 0) {
            std::string type;
            if (static_cast<uint64_t>(fs.f_type) == 0x65735546) {
                struct stat st {};
                // st_dev names the device holding path; mountTypeOf looks up that device's mount.
                // If stat fails, the type stays empty.
                if (::stat(path.c_str(), &st) == 0)
                    type = mountTypeOf(st.st_dev);
            }
            return isRemoteFileSystem(static_cast<uint64_t>(fs.f_type), type);
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return true; // what cannot be examined is not taken for a local disk
        if (path == "." || path == "/")
            return true; // not even the top can be examined
        // Example: a missing "/a/b/c/" loses its trailing slash, then becomes "/a/b", "/a" and
        // "/". A relative "x/y" becomes "x", then ".". Each pass shortens the path or stops at "."
        // or "/", so the loop ends.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            path = ".";
        else if (slash == 0)
            path = "/";
        else
            path.resize(slash);
    }
}

} // namespace recordings
