// The motion-detect hookup: the library named by "Camera MD driver" is loaded from the
// driver's own folder at Setup, opened for the camera, handed every picture, and closed at
// Shutdown. Problems are told to the user through the host's notice box.
#include "jpgfeed.h"

#include "platform/ascii.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace jpgfeed {

namespace {

constexpr char kCaption[] = "Camera driver";
constexpr char kHostLibrary[] = "mdwire.dll";    // compared over its 10 characters
constexpr char kHostLibraryHere[] = "mdwire.so"; // the same library as this system names it
constexpr size_t kPathCapacity = 1024;

// Compares only up to the end of prefix, so any text that begins with prefix matches, whatever
// follows it.
bool startsNoCase(const char *text, const char *prefix)
{
    for (; *prefix; ++text, ++prefix) {
        if (platform::asciiLower(*text) != platform::asciiLower(*prefix))
            return false;
    }
    return true;
}

bool equalsNoCase(const char *a, const char *b)
{
    // Matching prefix plus equal lengths means the whole strings are equal apart from case.
    return startsNoCase(a, b) && std::strlen(a) == std::strlen(b);
}

const char *findNoCase(const char *text, const char *pattern)
{
    for (; *text; ++text) {
        if (startsNoCase(text, pattern))
            return text;
    }
    return nullptr;
}

void notify(Operation &op, const char *path, const char *format, ...) __attribute__((format(printf, 3, 4)));
void notify(Operation &op, const char *path, const char *format, ...)
{
    // With no notice box from the host, the problem goes unreported.
    if (!op.services.showMessage)
        return;
    char text[kPathCapacity + 512];
    int n = std::snprintf(text, sizeof text, "%s", path);
    // If path alone fills the buffer, n is clamped to what was really written, so the formatted
    // part gets what room is left, down to just the terminating zero.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        n = static_cast<int>(std::strlen(text));
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    va_end(args);
    op.services.showMessage(text, kCaption);
}

bool exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// The entry of folder whose name equals name ignoring case (the first in byte order).
bool findEntryNoCase(const char *folder, const char *name, char *out, size_t capacity)
{
    DIR *dir = ::opendir(folder[0] ? folder : ".");
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = ::readdir(dir)) {
        // Names too long for out are skipped rather than cut short.
        if (!equalsNoCase(entry->d_name, name) || std::strlen(entry->d_name) >= capacity)
            continue;
        // When several entries differ only in case, the one lowest in byte order wins, so the
        // choice does not depend on readdir order.
        if (!found || std::strcmp(entry->d_name, out) < 0) {
            std::strcpy(out, entry->d_name);
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

// The path as it exists on disk, its components matched ignoring case as a Windows file
// system would; path unchanged when no such file exists.
void matchNoCase(char *path)
{
    // Relative paths are left as they are; only absolute ones are rebuilt from "/".
    if (exists(path) || path[0] != '/')
        return;
    char built[kPathCapacity] = "/";
    size_t length = 1;
    const char *part = path + 1;
    while (*part) {
        const char *slash = std::strchr(part, '/');
        const size_t partLength = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
        if (partLength > 0) {
            char name[256];
            // The 2 extra bytes leave room for the following slash and the terminating zero.
            if (partLength >= sizeof name || length + partLength + 2 >= sizeof built)
                return;
            std::memcpy(name, part, partLength);
            name[partLength] = '\0';
            std::memcpy(built + length, name, partLength + 1);
            // Each component is first tried as written; only a missing one is searched for in its
            // parent folder.
            if (!exists(built)) {
                built[length] = '\0';
                char found[256];
                if (!findEntryNoCase(built, name, found, sizeof found))
                    return;
                // found has the same length as name, because equalsNoCase requires equal lengths,
                // so partLength+1 bytes copies it with its zero.
                std::memcpy(built + length, found, partLength + 1);
            }
            length += partLength;
            if (slash) {
                built[length++] = '/';
                built[length] = '\0';
            }
        }
        part += partLength + (slash ? 1 : 0);
    }
    std::strcpy(path, built);
}

// Loads path by the program's library name rules: ".dll" is this system's ".so", a name
// without extension gets ".so", and case is matched on disk. Windows refuses names with
// characters such as "?", and so do we, with its code.
uint32_t loadLibrary(const char *path, void **handle)
{
    *handle = nullptr;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (std::strpbrk(name, "?*<>|\""))
        return kInvalidName;
    char file[kPathCapacity];
    // The 4 bytes are room for an appended ".so" plus its zero; swapping ".dll" for ".so" only
    // shortens the text.
    if (std::strlen(path) + 4 >= sizeof file)
        return kModuleNotFound;
    std::strcpy(file, path);
    char *fileName = file + (name - path);
    // Everything after the first ".dll" in the file name is dropped, e.g. "Md.DLL.bak" becomes
    // "Md.so".
    if (char *dll = const_cast<char *>(findNoCase(fileName, ".dll"))) {
        std::strcpy(dll, ".so");
    } else {
        const char *dot = std::strrchr(fileName, '.');
        // A name whose only dot is its first character, such as ".md", counts as having no
        // extension and becomes ".md.so".
        if (!dot || dot == fileName)
            std::strcat(file, ".so");
    }
    matchNoCase(file);
    ::dlerror();
    *handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (*handle)
        return kOk;
    const char *error = ::dlerror();
    // A missing file, or the loader's "cannot open" text, counts as not found; any other refusal
    // counts as a bad library format.
    if (!exists(file) || (error && std::strstr(error, "cannot open shared object file")))
        return kModuleNotFound;
    return kBadFormat;
}

bool ownFile(char *out, size_t capacity)
{
    Dl_info info;
    // dladdr on a function of this module gives the path of the shared object that holds it, which
    // is the driver's own file.
    if (::dladdr(reinterpret_cast<void *>(&ownFile), &info) == 0 || !info.dli_fname ||
        std::strlen(info.dli_fname) >= capacity)
        return false;
    std::strcpy(out, info.dli_fname);
    return true;
}

CamdrvMdRecord baseRecord(CameraState &s)
{
    CamdrvMdRecord record;
    // Zeroing first means that fields not set here, such as the frame and thresholds, reach the
    // library as zero on open and close.
    std::memset(&record, 0, sizeof record);
    record.services = &sharedServices();
    record.librarySlot = &s.mdSlot;
    record.userData = reinterpret_cast<uint8_t *>(s.userData);
    record.window = s.window;
    record.camWin = s.camWin;
    return record;
}

} // namespace

uint32_t openMotionDetect(Operation &op)
{
    CameraState &s = *op.state;
    char path[kPathCapacity] = "badname";
    char own[kPathCapacity];
    void *library = nullptr;
    CamdrvMdProcess entry = nullptr;
    bool hostEntry = false;

    // If the own path cannot be found, path stays "badname" and that name is tried as the library.
    const char *slash = ownFile(own, sizeof own) ? std::strrchr(own, '/') : nullptr;
    if (slash) {
        const size_t folder = static_cast<size_t>(slash - own) + 1;
        const size_t valueLength = std::strlen(s.values.mdDriver);
        // The 6 bytes cover a possible ".ext?" (5 characters) and the terminating zero.
        if (folder + valueLength + 6 >= sizeof path)
            return kBadArgument;
        std::memcpy(path, own, folder);
        std::memcpy(path + folder, s.values.mdDriver, valueLength + 1);
        // Backslashes become slashes, so a setting written with Windows separators still names a
        // subfolder.
        for (char *p = path + folder; *p; ++p) {
            if (*p == '\\')
                *p = '/';
        }
        // The whole path, including the driver's folder, is lowercased; loadLibrary later finds
        // its real case on disk again.
        for (char *p = path; *p; ++p)
            *p = platform::asciiLower(*p);
        // A value with ".dll" is cut just after it. Without one, the appended "?" makes
        // loadLibrary return kInvalidName, e.g. "motion" gives ".../motion.ext?".
        if (char *dll = std::strstr(path + folder, ".dll"))
            dll[4] = '\0';
        else
            std::strcat(path, ".ext?");
        // A driver that is itself the motion-detect library uses the host's entry.
        const char *ownName = slash + 1;
        hostEntry = startsNoCase(ownName, kHostLibrary) || equalsNoCase(ownName, kHostLibraryHere);
    }

    if (hostEntry) {
        entry = op.services.mdProcess;
        if (!entry) {
            notify(op, path, "  \r\n\r\nCamera MD driver's mddrv_Process is not exported, rc= %u  ", kNotSupported);
            return kNotSupported;
        }
    } else {
        const uint32_t result = loadLibrary(path, &library);
        if (result != kOk) {
            notify(op, path, "  \r\n\r\nCamera MD driver failed to load, rc= %u  %s", result,
                   result == kModuleNotFound ? "  \r\nCamera MD driver was not found  " : "");
            return result;
        }
        // The decorated stdcall export name is tried before the plain one.
        entry = reinterpret_cast<CamdrvMdProcess>(::dlsym(library, "_mddrv_Process@20"));
        if (!entry)
            entry = reinterpret_cast<CamdrvMdProcess>(::dlsym(library, "mddrv_Process"));
        if (!entry) {
            ::dlclose(library);
            notify(op, path, "  \r\n\r\nCamera MD driver's mddrv_Process is not exported, rc= %u  ", kNotSupported);
            return kNotSupported;
        }
    }

    // The slot is reset before the open call, because the record hands the library a pointer to
    // s.mdSlot.
    s.mdSlot = -1;
    CamdrvMdRecord record = baseRecord(s);
    const uint32_t result = entry(MDDRV_OP_OPEN, &record, op.itemCount, op.items, 0);
    if (result != kOk) {
        if (library)
            ::dlclose(library);
        notify(op, path,
               "  \r\n\r\nCamera MD driver's mddrv_Process does not support this camera configuration, rc= %u "
               "(0x%X) \r\ncontinuing without motion detect processing.",
               result, result);
        // A camera setup the library refuses is not an error: Setup still succeeds, mdEntry stays
        // null, and pictures are not passed on.
        return kOk;
    }
    s.mdLibrary = library;
    s.mdEntry = entry;
    return kOk;
}

void pictureToMotionDetect(Operation &op, uint8_t *frame)
{
    CameraState &s = *op.state;
    if (!s.mdEntry)
        return;
    CamdrvMdRecord record = baseRecord(s);
    record.frameKind = static_cast<uint8_t>(s.options.frameKind);
    record.frame = frame;
    record.userDataLength = s.userDataLength;
    // Until user data has been seen, the thresholds stay zero, as baseRecord leaves them.
    if (s.userDataSeen) {
        record.thresholds[0] = s.options.thresholds[0];
        record.thresholds[1] = s.options.thresholds[1];
    }
    // The library's result is ignored, so a failing picture does not stop the stream.
    s.mdEntry(MDDRV_OP_PICTURE, &record, op.itemCount, op.items, 0);
}

void closeMotionDetect(Operation &op)
{
    CameraState &s = *op.state;
    if (s.mdEntry) {
        CamdrvMdRecord record = baseRecord(s);
        // The close call comes before dlclose, while the entry's code is still loaded.
        s.mdEntry(MDDRV_OP_CLOSE, &record, op.itemCount, op.items, 0);
        s.mdSlot = -1;
    }
    if (s.mdLibrary)
        ::dlclose(s.mdLibrary);
    // Both are cleared so that a later picture or a second Shutdown does nothing. A host-provided
    // entry has no library, so nothing is unloaded for it.
    s.mdLibrary = nullptr;
    s.mdEntry = nullptr;
}

} // namespace jpgfeed
