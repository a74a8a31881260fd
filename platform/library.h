// Loading shared libraries (camera drivers, the motion-detect library, the optional UI
// library) by the names the configuration files give, which follow Windows rules.
//
// Name rules (nameToPath):
//   - every '\' is taken as '/';
//   - ".dll" in any case ends the name: "JpgFeed.DLL.bak" becomes "JpgFeed.so" (the base
//     name, then ".so"; everything behind ".dll" is dropped);
//   - a file name part without an extension gets ".so" ("jpgfeed" -> "jpgfeed.so"); any other
//     extension is kept;
//   - when the resulting path does not exist as written, each of its components is matched
//     ignoring letter case (A-Z) against the folder it lies in, as a Windows file system
//     would; a name without '/' is left to the system's library search.
//
// Results: 0; 126 when the file (or a library it needs) is missing; 193 when the file is not
// a loadable library for this process; 87 for an empty name. The system's text (dlerror)
// of the last failure is kept for the log.
//
// Threads: a Library object belongs to one thread at a time; load, symbol and unload of
// different objects may run at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class Library {
public:
    Library() = default;
    ~Library(); // unloads
    Library(Library &&other) noexcept;
    Library &operator=(Library &&other) noexcept;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Loads name (after the name rules), first unloading what this object held. 0 or a code.
    uint32_t load(std::string_view name);
    // 0, 0 when nothing is loaded too, or 6 when the system refused to unload (the handle is
    // dropped in every case).
    uint32_t unload();
    // Keeps the library in the process for good: the object forgets the handle.
    void keepLoaded();

    bool loaded() const { return m_handle != nullptr; }
    // The file that was (or would have been) loaded, after the name rules.
    const std::string &path() const { return m_path; }
    // The system's text for the last failure of this object; empty after a success.
    const std::string &errorText() const { return m_error; }

    // The exported symbol, or null (also when nothing is loaded).
    void *symbol(const char *name) const;
    // The decorated name first ("_camdrv_GetVectors@4"), else the plain one.
    void *symbol(const char *decorated, const char *plain) const;
    template <class Fn>
    Fn function(const char *decorated, const char *plain) const
    {
        return reinterpret_cast<Fn>(symbol(decorated, plain));
    }

    // The name rules without the case matching on disk.
    static std::string nameToPath(std::string_view name);
    // The case matching on disk: path itself when it exists, else the existing path whose
    // components equal path's ignoring case (the first in sorted order when several do),
    // else path unchanged.
    static std::string matchPathIgnoringCase(const std::string &path);

private:
    void *m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};

} // namespace platform
