#include "file_io.h"

#include "platform/errno_map.h"
#include "platform/rc.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // close() reports late write errors (NFS, quotas): keep its result.
    int close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

thread_local size_t t_failAfter = SIZE_MAX;
thread_local int t_failErrno = 0;

uint32_t writeAll(int fd, std::string_view data)
{
    size_t written = 0;
    while (!data.empty()) {
        size_t chunk = data.size();
        if (t_failAfter != SIZE_MAX) {
            if (written >= t_failAfter) {
                errno = t_failErrno;
                return lastErrorRc();
            }
            chunk = std::min(chunk, t_failAfter - written);
        }
        ssize_t n = ::write(fd, data.data(), chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastErrorRc();
        }
        if (n == 0) {
            errno = ENOSPC; // no progress: treat as a full disk
            return 112;
        }
        data.remove_prefix(static_cast<size_t>(n));
        written += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

uint32_t readWholeFile(const std::string &path, std::string &out, size_t maxBytes)
{
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastErrorRc();
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return lastErrorRc();
    if (S_ISDIR(st.st_mode))
        return rc::AccessDenied; // a folder cannot be read as a file

    // The size is only a hint (files under /proc report 0): read until the end, one byte past
    // maxBytes at most to tell a file that is too large.
    const size_t bound = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    const size_t hint = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    try {
        out.resize(std::min(hint, bound));
    } catch (const std::bad_alloc &) {
        return 8;
    }
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used >= bound)
                break;
            try {
                out.resize(std::min(out.size() * 2, bound));
            } catch (const std::bad_alloc &) {
                out.clear();
                return 8;
            }
        }
        ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            uint32_t rc = lastErrorRc();
            out.clear();
            return rc;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > maxBytes) {
        out.resize(maxBytes);
        return rc::BufferOverflow;
    }
    out.resize(used);
    return 0;
}

void failWritesAfterForTests(size_t afterBytes, int err)
{
    t_failAfter = afterBytes;
    t_failErrno = err;
}

uint32_t writeFileAtomic(const std::string &path, std::string_view data, mode_t newFileMode, AtomicWriteDetail *detail)
{
    AtomicWriteDetail local;
    AtomicWriteDetail &d = detail ? *detail : local;
    d = {};
    const std::string folder = folderOf(path);
    mode_t mode = newFileMode & 07777;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            d.error = EISDIR;
            return rc::AccessDenied;
        }
        mode = old.st_mode & 07777;
    }

    // The temporary file sits next to the target so that rename() stays on one file system
    // and is atomic; a leading dot keeps it out of folder listings.
    std::string temp = folder + "/." + baseNameOf(path) + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        d.error = errno;
        return lastErrorRc();
    }
    d.created = true;

    uint32_t rc = writeAll(fd.get(), data);
    if (rc == 0 && ::fsync(fd.get()) != 0)
        rc = lastErrorRc();
    if (rc == 0 && ::fchmod(fd.get(), mode) != 0)
        rc = lastErrorRc();
    if (rc == 0 && fd.close() != 0)
        rc = lastErrorRc();
    if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        rc = lastErrorRc();
    if (rc != 0) {
        d.error = errno != 0 ? errno : EIO;
        fd.reset();
        ::unlink(temp.c_str());
        return rc;
    }

    // Make the rename itself durable. The new content is already in place, so a folder that
    // cannot be synced (some file systems refuse) does not turn the write into a failure.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}

} // namespace platform
