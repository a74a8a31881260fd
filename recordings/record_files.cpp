/*
 * Wraps POSIX open, close, read, write, unlink and rmdir so that each returns an rc code, mapping
 * errno through platform::lastErrorRc. ReadFileFully and WriteFileFully bind a descriptor and a
 * real sleep to readFullyWith and writeFullyWith, and those two loops hold all the chunking and
 * retry rules. openRecorderFile builds on OpenFileWithSize and writerHoldsLock to fill a
 * RecorderFile, whose destructor closes the descriptor. Reopening into the same RecorderFile first
 * closes whatever descriptor it already held.
 */
#include "record_files.h"

#include "platform/errno_map.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/sync.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recordings {

namespace {

constexpr size_t kReadChunk = 32768;
constexpr size_t kWriteChunk = 131072;
// With 40 retries 100 ms apart, a read can sleep about 4 seconds in total before giving up; a
// write sleeps at most 32 ms.
constexpr uint32_t kReadRetries = 40;
constexpr uint32_t kReadRetryMs = 100;
constexpr uint32_t kWriteRetries = 32;
constexpr uint32_t kWriteRetryMs = 1;

// Codes worth another try: refused or busy for a moment (5, 9, 15 to 35), and the device
// errors at 1000 and above.
bool retryableRead(uint32_t code)
{
    return code == 5 || code == 9 || (code >= 15 && code <= 35) || code >= 1000;
}

bool retryableWrite(uint32_t code)
{
    return code == 5 || code == 9 || (code >= 15 && code <= 35);
}

} // namespace

uint32_t OpenFileWithSize(const std::string &path, int flags, int *fd, uint64_t *size)
{
    if (!fd)
        return rc::InvalidParameter;
    *fd = -1;
    // From here on *fd is already -1, so every failure return leaves callers a value that
    // CloseFileChecked ignores.
    if (path.empty())
        return rc::InvalidParameter;
    int handle;
    // An open interrupted by a signal is repeated; any other failure ends at once. The 0600 mode
    // only takes effect when flags contain O_CREAT.
    do {
        handle = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return platform::lastErrorRc();
    if (size) {
        struct stat st {};
        // The descriptor is closed before returning, so a failed fstat leaks nothing and *fd stays
        // -1.
        if (::fstat(handle, &st) != 0) {
            const uint32_t code = platform::lastErrorRc();
            ::close(handle);
            return code;
        }
        *size = static_cast<uint64_t>(st.st_size);
    }
    *fd = handle;
    return rc::Ok;
}

uint32_t CloseFileChecked(int fd)
{
    if (fd < 0)
        return rc::Ok;
    // Linux releases the descriptor even when close reports EINTR: never close it twice.
    if (::close(fd) != 0 && errno != EINTR)
        return platform::lastErrorRc();
    return rc::Ok;
}

uint32_t readFullyWith(const IoFunction &read, size_t *count, void *buffer, const SleepFunction &sleep)
{
    if (!count || !buffer)
        return rc::InvalidParameter;
    // wanted is taken before *count is zeroed, and *count then reports progress on every return
    // path.
    const size_t wanted = *count;
    *count = 0;
    if (wanted == 0)
        return rc::Ok;
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    // retries counts failures over the whole call, not per chunk, so 40 retryable failures end the
    // read even if bytes arrived between them.
    uint32_t retries = 0;
    while (done < wanted) {
        // Example: wanted 70,000 asks for 32,768, then 32,768, then 4,464.
        const size_t ask = wanted - done < kReadChunk ? wanted - done : kReadChunk;
        const ssize_t got = read(out + done, ask);
        if (got < 0) {
            // A signal interruption is retried at once, with no sleep and without using up a
            // retry.
            if (errno == EINTR)
                continue;
            const uint32_t code = platform::lastErrorRc();
            if (!retryableRead(code) || retries >= kReadRetries) {
                *count = done;
                return code;
            }
            ++retries;
            sleep(kReadRetryMs);
            continue;
        }
        done += static_cast<size_t>(got);
        // A return shorter than asked, including 0 at the end of the file, ends the loop instead
        // of asking again.
        if (static_cast<size_t>(got) < ask) {
            *count = done;
            return done == wanted ? rc::Ok : rc::HandleEof;
        }
    }
    *count = done;
    return rc::Ok;
}

uint32_t writeFullyWith(const IoFunction &write, const void *buffer, size_t *count, const SleepFunction &sleep)
{
    // Unlike the read loop, a zero count is an error here.
    if (!count || !buffer || *count == 0) {
        if (count)
            *count = 0;
        return rc::InvalidParameter;
    }
    const size_t wanted = *count;
    *count = 0;
    // IoFunction takes a non-const pointer, so constness is cast away to pass the caller's buffer.
    auto *in = static_cast<unsigned char *>(const_cast<void *>(buffer));
    size_t done = 0;
    uint32_t retries = 0;
    while (done < wanted) {
        const size_t give = wanted - done < kWriteChunk ? wanted - done : kWriteChunk;
        const ssize_t put = write(in + done, give);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            const uint32_t code = platform::lastErrorRc();
            // A full disk is never retried; it ends at once with HandleDiskFull.
            if (code == rc::DiskFull) {
                *count = done;
                return rc::HandleDiskFull;
            }
            if (!retryableWrite(code) || retries >= kWriteRetries) {
                *count = done;
                return code;
            }
            ++retries;
            sleep(kWriteRetryMs);
            continue;
        }
        done += static_cast<size_t>(put);
        // A short write is reported with the same code as a full disk.
        if (static_cast<size_t>(put) < give) {
            *count = done;
            return rc::HandleDiskFull;
        }
    }
    *count = done;
    return rc::Ok;
}

uint32_t ReadFileFully(int fd, size_t *count, void *buffer)
{
    // The lambda captures fd by value, so it stays valid for the whole call.
    return readFullyWith([fd](void *b, size_t n) { return ::read(fd, b, n); }, count, buffer,
                         [](uint32_t ms) { platform::sleepMs(ms); });
}

uint32_t WriteFileFully(int fd, const void *buffer, size_t *count)
{
    return writeFullyWith([fd](void *b, size_t n) { return ::write(fd, b, n); }, buffer, count,
                          [](uint32_t ms) { platform::sleepMs(ms); });
}

uint32_t CreateFolderPath(const std::string &path)
{
    return platform::MakeFolder(path);
}

uint32_t DeleteFileChecked(const std::string &path)
{
    if (path.empty())
        return rc::InvalidParameter;
    if (::unlink(path.c_str()) != 0)
        return platform::lastErrorRc();
    return rc::Ok;
}

uint32_t RemoveFolderChecked(const std::string &path)
{
    if (path.empty())
        return rc::InvalidParameter;
    if (::rmdir(path.c_str()) != 0)
        return platform::lastErrorRc();
    return rc::Ok;
}

bool writerHoldsLock(int fd)
{
    // A read lock conflicts with every write lock another open file holds, and with nothing
    // else: readers that lock for reading do not count as writers.
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // to the end of the file, however long it grows
    // The open-file-description commands require l_pid to be 0; the kernel rejects the query
    // otherwise.
    probe.l_pid = 0;
    // If the query itself fails, the file counts as not locked, and only the size and header
    // checks can still mark it in progress.
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    // The kernel sets l_type to F_UNLCK when no conflicting lock exists; any other value describes
    // the blocking lock.
    return probe.l_type != F_UNLCK;
}

RecorderFile::~RecorderFile()
{
    CloseFileChecked(fd);
}

uint32_t openRecorderFile(const std::string &path, uint64_t floor, RecorderFile &out)
{
    // Closing and resetting first means a reused RecorderFile leaks no earlier descriptor and is
    // left empty on every failure below.
    CloseFileChecked(out.fd);
    out.fd = -1;
    out.size = 0;
    out.inProgress = false;
    int fd = -1;
    // No size is requested here because the fstat below also needs st_mode to reject anything that
    // is not a regular file.
    uint32_t code = OpenFileWithSize(path, O_RDONLY | O_NONBLOCK, &fd, nullptr);
    if (code != rc::Ok)
        return code;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        code = platform::lastErrorRc();
        ::close(fd);
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return rc::AccessDenied;
    }
    // Example: a 60,000-byte file with floor 65,536 is closed and returns kBelowFloor.
    if (static_cast<uint64_t>(st.st_size) < floor) {
        ::close(fd);
        return kBelowFloor;
    }
    out.fd = fd;
    out.size = static_cast<uint64_t>(st.st_size);
    // The lock is probed only once, at the open; later changes are seen only through the size
    // checks callers make.
    out.inProgress = writerHoldsLock(fd);
    return rc::Ok;
}

} // namespace recordings
