// A file in memory (memfd) for the recording readers' fuzz targets: the readers open a path,
// so the bytes go into an anonymous regular file reached through /proc/self/fd. Nothing is
// left on disk, whatever happens to the process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzzcheck {

class MemoryFile {
public:
    // bytes, then zeros up to size (at least bytes.size()).
    MemoryFile(std::string_view bytes, uint64_t size)
    {
        m_fd = ::memfd_create("wh2_fuzz", MFD_CLOEXEC);
        if (m_fd < 0)
            std::abort();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        if (size > bytes.size() && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            std::abort();
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd = -1;
};

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace fuzzcheck
