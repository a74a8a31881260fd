// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Reads at most maxBytes of a file: 0, 2 when missing, 5 when unreadable, 111 when the file
// is larger than maxBytes (out then holds the first maxBytes), else the system error.
uint32_t readWholeFile(const std::string &path, std::string &out, size_t maxBytes);

// Replaces path with data so that a crash, a kill or a full disk leaves either the old or
// the new content, never a mix: a temporary file in the same folder is written, flushed to
// disk, renamed over path, and the folder is synced. The existing file's permission bits are
// kept; a new file gets newFileMode. On failure the old file is untouched and the temporary
// file removed. 0, or the system error of the first failing step (full disk: 112).
// detail, when given, tells whether the temporary file could be created and the errno of the
// failing step (settings files report that number).
struct AtomicWriteDetail {
    bool created = false;
    int error = 0;
};
uint32_t writeFileAtomic(const std::string &path, std::string_view data, mode_t newFileMode = 0600,
                         AtomicWriteDetail *detail = nullptr);

// Tests: the calling thread's next writeFileAtomic calls fail with err once afterBytes bytes
// are written (a disk that fills up half-way). SIZE_MAX turns it off.
void failWritesAfterForTests(size_t afterBytes, int err);

} // namespace platform
