#include "errno_map.h"

#include "rc.h"

#include <cerrno>

#include <netdb.h>

namespace platform {

namespace {

// Windows numbers that have no name in the result list; they pass through as the system
// would report them.
constexpr uint32_t kTooManyOpenFiles = 4;  // ERROR_TOO_MANY_OPEN_FILES
constexpr uint32_t kNotSameDevice = 17;    // ERROR_NOT_SAME_DEVICE
constexpr uint32_t kSharingViolation = 32; // ERROR_SHARING_VIOLATION
constexpr uint32_t kBrokenPipe = 109;      // ERROR_BROKEN_PIPE
constexpr uint32_t kDirNotEmpty = 145;     // ERROR_DIR_NOT_EMPTY
constexpr uint32_t kBadExeFormat = 193;    // ERROR_BAD_EXE_FORMAT
constexpr uint32_t kNoAccess = 998;        // ERROR_NOACCESS (bad user address)
constexpr uint32_t kIoDevice = 1117;       // ERROR_IO_DEVICE
constexpr uint32_t kTooManyLinks = 1142;   // ERROR_TOO_MANY_LINKS
constexpr uint32_t kCancelled = 1223;      // ERROR_CANCELLED
constexpr uint32_t kWsaSocketTypeNotSupported = 10044;
constexpr uint32_t kWsaPfNotSupported = 10046;
constexpr uint32_t kWsaTooManyRefs = 10059;
constexpr uint32_t kWsaLoop = 10062;
constexpr uint32_t kWsaNameTooLong = 10063;
constexpr uint32_t kWsaTypeNotFound = 10109; // WSATYPE_NOT_FOUND: unknown service name

// File and system meanings; 0 when the errno has none here.
uint32_t fileRc(int err)
{
    switch (err) {
    case ENOENT:
        return rc::FileNotFound;
    case ENOTDIR:
        return rc::PathNotFound;
    case ELOOP:
        return rc::PathNotFound; // the path cannot be resolved
    case EPERM:
    case EACCES:
    case EROFS:
    case EISDIR:
        return rc::AccessDenied; // opening a folder as a file is refused so
    case EBADF:
        return rc::InvalidHandle;
    case ENOMEM:
        return rc::NotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return rc::DiskFull;
    case EINVAL:
        return rc::InvalidParameter;
    case EEXIST:
        return rc::AlreadyExists;
    case ENAMETOOLONG:
        return rc::FilenameTooLong;
    case ETIMEDOUT:
        return rc::WaitTimeout;
    case EBUSY:
        return rc::Busy;
    case EAGAIN:
        return rc::Busy; // held elsewhere for now (EWOULDBLOCK too)
    case ERANGE:
        return rc::BufferOverflow;
    case ENOSYS:
    case EOPNOTSUPP:
        return rc::NotSupported; // ENOTSUP is the same number
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EXDEV:
        return kNotSameDevice;
    case ETXTBSY:
        return kSharingViolation;
    case EPIPE:
        return kBrokenPipe;
    case ENOTEMPTY:
        return kDirNotEmpty;
    case ENOEXEC:
        return kBadExeFormat;
    case EFAULT:
        return kNoAccess;
    case EIO:
        return kIoDevice;
    case EMLINK:
        return kTooManyLinks;
    case ECANCELED:
        return kCancelled;
    default:
        return 0;
    }
}

// Winsock meanings; 0 when the errno has none here.
uint32_t socketRc(int err)
{
    switch (err) {
    case EINTR:
        return rc::WsaInterrupted;
    case EBADF:
        return rc::WsaBadFd;
    case EACCES:
    case EPERM:
        return rc::WsaAccess; // e.g. a broadcast without permission
    case EFAULT:
        return rc::WsaFault;
    case EINVAL:
        return rc::WsaInvalid;
    case EMFILE:
    case ENFILE:
        return rc::WsaTooManySockets;
    case EAGAIN:
        return rc::WsaWouldBlock; // EWOULDBLOCK is the same number
    case EINPROGRESS:
        return rc::WsaInProgress;
    case EALREADY:
        return rc::WsaAlready;
    case ENOTSOCK:
        return rc::WsaNotSocket;
    case EDESTADDRREQ:
        return rc::WsaDestAddrRequired;
    case EMSGSIZE:
        return rc::WsaMsgSize;
    case EPROTOTYPE:
        return rc::WsaProtoType;
    case ENOPROTOOPT:
        return rc::WsaNoProtoOpt;
    case EPROTONOSUPPORT:
        return rc::WsaProtoNotSupported;
    case ESOCKTNOSUPPORT:
        return kWsaSocketTypeNotSupported;
    case EOPNOTSUPP:
        return rc::WsaOpNotSupported;
    case EPFNOSUPPORT:
        return kWsaPfNotSupported;
    case EAFNOSUPPORT:
        return rc::WsaAfNotSupported;
    case EADDRINUSE:
        return rc::WsaAddrInUse;
    case EADDRNOTAVAIL:
        return rc::WsaAddrNotAvail;
    case ENETDOWN:
        return rc::WsaNetDown;
    case ENETUNREACH:
        return rc::WsaNetUnreach;
    case ENETRESET:
        return rc::WsaNetReset;
    case ECONNABORTED:
        return rc::WsaConnAborted;
    case ECONNRESET:
        return rc::WsaConnReset;
    // Linux says EPIPE when sending on a connection the peer has reset (after the first
    // ECONNRESET) or that we shut down; Winsock keeps saying "reset" in the first case, the
    // one a camera client meets, so the connection-lost handling applies.
    case EPIPE:
        return rc::WsaConnReset;
    case ENOBUFS:
        return rc::WsaNoBufs;
    case EISCONN:
        return rc::WsaIsConn;
    case ENOTCONN:
        return rc::WsaNotConn;
    case ESHUTDOWN:
        return rc::WsaShutdown;
    case ETOOMANYREFS:
        return kWsaTooManyRefs;
    case ETIMEDOUT:
        return rc::WsaTimedOut;
    case ECONNREFUSED:
        return rc::WsaConnRefused;
    case ELOOP:
        return kWsaLoop;
    case ENAMETOOLONG:
        return kWsaNameTooLong;
    case EHOSTDOWN:
        return rc::WsaHostDown;
    case EHOSTUNREACH:
        return rc::WsaHostUnreach;
    default:
        return 0;
    }
}

} // namespace

uint32_t rcFromErrno(int err)
{
    if (err == 0)
        return rc::Ok;
    if (uint32_t code = fileRc(err))
        return code;
    // A network errno reaching the file mapping keeps its network meaning.
    if (uint32_t code = socketRc(err))
        return code;
    return rc::InvalidParameter;
}

uint32_t rcFromSocketErrno(int err)
{
    if (err == 0)
        return rc::Ok;
    if (uint32_t code = socketRc(err))
        return code;
    return rcFromErrno(err);
}

uint32_t rcFromResolverError(int eaiCode)
{
    switch (eaiCode) {
    case 0:
        return rc::Ok;
    case EAI_NONAME:
        return rc::WsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return rc::WsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return rc::WsaNoData; // the host has no address of that family
#endif
    case EAI_AGAIN:
        return rc::WsaTryAgain;
    case EAI_FAIL:
        return rc::WsaNoRecovery;
    case EAI_FAMILY:
        return rc::WsaAfNotSupported;
    case EAI_SOCKTYPE:
        return kWsaSocketTypeNotSupported;
    case EAI_SERVICE:
        return kWsaTypeNotFound;
    case EAI_BADFLAGS:
        return rc::WsaInvalid;
    case EAI_MEMORY:
        return rc::NotEnoughMemory;
    case EAI_SYSTEM: {
        const uint32_t code = rcFromSocketErrno(errno);
        return code != rc::Ok ? code : rc::WsaNoRecovery;
    }
    default:
        return rc::WsaNoRecovery;
    }
}

uint32_t lastErrorRc()
{
    return rcFromErrno(errno);
}

} // namespace platform
