// The one place that turns errno values into the program's result codes (Windows numbers).
// Nothing else in the program reads errno directly: call lastErrorRc() right after the failed call.
#pragma once

#include <cstdint>

namespace platform {

// File and system errors: ENOENT 2, ENOTDIR 3, EACCES/EPERM/EROFS 5, EBADF 6, ENOMEM 8,
// ENOSPC/EDQUOT 112, EINVAL 87, EEXIST 183, ENAMETOOLONG 206, ETIMEDOUT 258 (a wait that ran
// out), EBUSY/EAGAIN 170, ENOTEMPTY 145, EXDEV 17, EPIPE 109, ... ; 0 stays 0. A network errno
// keeps its Winsock number (ECONNREFUSED 10061 here too); an errno without an entry becomes
// 87, never 0 for a non-zero errno.
uint32_t rcFromErrno(int err);

// Socket errors as Winsock numbers: ECONNREFUSED 10061, ETIMEDOUT 10060, ECONNRESET 10054,
// EWOULDBLOCK/EAGAIN 10035, EINPROGRESS 10036, EADDRINUSE 10048, ENETUNREACH 10051,
// EHOSTUNREACH 10065, EACCES/EPERM 10013, EINVAL 10022, ... EPIPE is 10054: Linux says EPIPE
// when sending on a connection the peer has reset, where Winsock keeps saying "reset".
// getaddrinfo's EAI_* go through rcFromResolverError (EAI_NONAME 11001, EAI_AGAIN 11002,
// EAI_FAIL 11003, EAI_NODATA 11004; EAI_SYSTEM takes errno). An errno without a socket
// meaning falls back to rcFromErrno.
uint32_t rcFromSocketErrno(int err);
uint32_t rcFromResolverError(int eaiCode);

// rcFromErrno(errno) of the calling thread.
uint32_t lastErrorRc();

} // namespace platform
