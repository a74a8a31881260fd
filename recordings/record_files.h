// The small file and folder operations that the recording readers, the expunge job and the
// fixture writer share, and the rule for opening a file that the recorder may still write.
//
// Threads: everything here keeps no state between calls and may run on any thread.
// Results: 0, or a Windows-numbered code from platform/errno_map.h (2 missing, 5 refused,
// 13 below the size floor, 38 short read, 39 disk full or short write, 87 bad argument).
//
// The recorder on Linux: there is no sharing violation here, so nothing the program does can
// block the recorder, and a reader cannot learn from its open call that the recorder still
// has the file. A recording or events file counts as "in progress" when any of these holds:
//   - another open file holds a write lock (fcntl record lock or open-file-description
//     lock) on any part of it, as a recorder writing the file does;
//   - its size grew while it was being read;
//   - (recordings) its header carries a " -recording in progress" or " -EXPORT in progress"
//     line.
// The probe only asks (F_OFD_GETLK); it never takes a lock the recorder could trip over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace recordings {

// Size floors: smaller files are neither listed nor read (13).
inline constexpr uint64_t kRecordingFloor = 65536;
inline constexpr uint64_t kEventsFloor = 64;

inline constexpr uint32_t kBelowFloor = 13;

// Opens path with open(2) flags (O_CLOEXEC is added; a created file is 0600). size, when
// given, receives the size from one fstat. 0 or the system error; *fd is -1 on failure.
uint32_t OpenFileWithSize(const std::string &path, int flags, int *fd, uint64_t *size = nullptr);
// Closes fd; -1 (and every negative value) is ignored. 0 or the system error.
uint32_t CloseFileChecked(int fd);

// Reads *count bytes in chunks of 32,768. A read that fails with a code of 5, 9, 15 to 35
// or 1000 and above (an I/O error is 1117) is retried after 100 ms, at most 40 times; when
// the count is already complete after such a failure the result is 0. A read that returns
// fewer bytes than asked (the end of the file) ends with 38. *count receives the bytes read.
// 87 for a null buffer or count; a count of 0 is 0 at once.
uint32_t ReadFileFully(int fd, size_t *count, void *buffer);
// Writes *count bytes in chunks of 131,072. A full disk or a short write is 39; codes 5, 9
// and 15 to 35 are retried after 1 ms, at most 32 times. *count receives the bytes written.
// 87 for a null buffer or count, or a count of 0.
uint32_t WriteFileFully(int fd, const void *buffer, size_t *count);

// The same loops over a read or write function of the test's choosing (returns bytes, or -1
// with errno set) and a sleep that is only counted.
using IoFunction = std::function<ssize_t(void *buffer, size_t size)>;
using SleepFunction = std::function<void(uint32_t ms)>;
uint32_t readFullyWith(const IoFunction &read, size_t *count, void *buffer, const SleepFunction &sleep);
uint32_t writeFullyWith(const IoFunction &write, const void *buffer, size_t *count, const SleepFunction &sleep);

// Creates the folder and every missing parent (0700); an existing folder is success.
uint32_t CreateFolderPath(const std::string &path);
// unlink(2): 0 or the system error (a folder is 5).
uint32_t DeleteFileChecked(const std::string &path);
// rmdir(2): 0 or the system error (145 for a folder that is not empty).
uint32_t RemoveFolderChecked(const std::string &path);

// True when another open file holds a write lock on any part of the open file fd.
bool writerHoldsLock(int fd);

// A recording or events file opened for reading by the rule above.
struct RecorderFile {
    int fd = -1;
    uint64_t size = 0;
    bool inProgress = false; // a writer's lock was seen at the open
    RecorderFile() = default;
    RecorderFile(const RecorderFile &) = delete;
    RecorderFile &operator=(const RecorderFile &) = delete;
    ~RecorderFile();
};
// Opens path read-only; only a regular file is taken (a folder, FIFO or device is 5, and
// the open never waits on a FIFO named like a recording). A file smaller than floor is 13.
uint32_t openRecorderFile(const std::string &path, uint64_t floor, RecorderFile &out);

} // namespace recordings
