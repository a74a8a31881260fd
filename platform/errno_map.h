// The one place that turns errno values into the program's result codes (Windows numbers).
// Nothing else in the program reads errno directly: call lastErrorRc() right after the failed call.
#pragma once

#include <cstdint>

namespace platform {

// File and system errors: ENOENT 2, ENOTDIR 3, EACCES/EPERM/EROFS 5, EBADF 6, ENOMEM 8,
// ENOSPC/EDQUOT 112, EINVAL 87, EEXIST 183, ENAMETOOLONG 206, ETIMEDOUT 258, ... ; 0 stays 0;
// an errno without an entry becomes 87... never 0 for a non-zero errno.
uint32_t rcFromErrno(int err);

// Socket errors as Winsock numbers: ECONNREFUSED 10061, ETIMEDOUT 10060, ECONNRESET 10054,
// EWOULDBLOCK/EAGAIN 10035, EINPROGRESS 10036, ... ; getaddrinfo's EAI_* go through
// rcFromResolverError. An errno without a socket meaning falls back to rcFromErrno.
uint32_t rcFromSocketErrno(int err);
uint32_t rcFromResolverError(int eaiCode);

// rcFromErrno(errno) of the calling thread.
uint32_t lastErrorRc();

} // namespace platform
