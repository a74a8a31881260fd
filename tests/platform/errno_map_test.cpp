/*
 * Checks how errno values and getaddrinfo error codes map to numeric result codes, which differ by
 * context. rcFromErrno gives the file meaning, rcFromSocketErrno the socket meaning, and
 * lastErrorRc reads the current errno and uses the file mapping. A table drives one parameterised
 * test, and separate tests sweep small errno values and resolver errors.
 */
#include "platform/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <netdb.h>

using namespace platform;

namespace {

// One errno value with its expected code under each mapping; most rows agree, and the rows that
// differ show where the socket meaning diverges.
struct ErrnoCase {
    const char *name;
    int err;
    uint32_t file;   // rcFromErrno
    uint32_t socket; // rcFromSocketErrno
};

class ErrnoMapping : public testing::TestWithParam<ErrnoCase> {};

} // namespace

TEST_P(ErrnoMapping, FileAndSocketMeanings)
{
    const ErrnoCase &c = GetParam();
    EXPECT_EQ(rcFromErrno(c.err), c.file);
    EXPECT_EQ(rcFromSocketErrno(c.err), c.socket);
    // Sets errno directly, so lastErrorRc must read it and apply the file mapping rather than the
    // socket one.
    errno = c.err;
    EXPECT_EQ(lastErrorRc(), c.file);
}

// Unlisted errno values, negative ones included, fall to the same catch-all code in both mappings.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapping,
    testing::Values(
        ErrnoCase{"Success", 0, 0, 0}, ErrnoCase{"ENOENT", ENOENT, 2, 2}, ErrnoCase{"ENOTDIR", ENOTDIR, 3, 3},
        // Everything the system refuses on permissions is "access denied".
        ErrnoCase{"EACCES", EACCES, 5, 10013}, ErrnoCase{"EPERM", EPERM, 5, 10013}, ErrnoCase{"EROFS", EROFS, 5, 5},
        ErrnoCase{"EBADF", EBADF, 6, 10009}, ErrnoCase{"ENOMEM", ENOMEM, 8, 8}, ErrnoCase{"ENOSPC", ENOSPC, 112, 112},
        ErrnoCase{"EDQUOT", EDQUOT, 112, 112}, ErrnoCase{"EINVAL", EINVAL, 87, 10022},
        // A folder that exists already: what the directory helpers test for.
        ErrnoCase{"EEXIST", EEXIST, 183, 183}, ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, 206, 10063},
        // A file wait that ran out is a wait time-out; a network one is WSAETIMEDOUT.
        ErrnoCase{"ETIMEDOUT", ETIMEDOUT, 258, 10060}, ErrnoCase{"ECONNREFUSED", ECONNREFUSED, 10061, 10061},
        ErrnoCase{"ECONNRESET", ECONNRESET, 10054, 10054},
        // A send on a connection the camera reset: Winsock keeps reporting the reset.
        ErrnoCase{"EPIPE", EPIPE, 109, 10054}, ErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, 170, 10035},
        ErrnoCase{"EINPROGRESS", EINPROGRESS, 10036, 10036}, ErrnoCase{"EADDRINUSE", EADDRINUSE, 10048, 10048},
        ErrnoCase{"ENETUNREACH", ENETUNREACH, 10051, 10051}, ErrnoCase{"EHOSTUNREACH", EHOSTUNREACH, 10065, 10065},
        ErrnoCase{"ENOTCONN", ENOTCONN, 10057, 10057}, ErrnoCase{"EINTR", EINTR, 10004, 10004},
        ErrnoCase{"EMFILE", EMFILE, 4, 10024}, ErrnoCase{"EXDEV", EXDEV, 17, 17},
        ErrnoCase{"ENOTEMPTY", ENOTEMPTY, 145, 145},
        // No entry: the catch-all, never success.
        ErrnoCase{"EUnknown", 4095, 87, 87}, ErrnoCase{"ENegative", -1, 87, 87}),
    [](const testing::TestParamInfo<ErrnoCase> &info) { return std::string(info.param.name); });

TEST(ErrnoMap, NoNonZeroErrnoEverMapsToSuccess)
{
    // Sweeps 1 to 199 so that no failing errno is ever reported as the success value 0.
    for (int err = 1; err < 200; ++err) {
        EXPECT_NE(rcFromErrno(err), 0u) << err;
        EXPECT_NE(rcFromSocketErrno(err), 0u) << err;
    }
}

TEST(ErrnoMap, ResolverErrorsBecomeWinsockLookupCodes)
{
    EXPECT_EQ(rcFromResolverError(0), 0u);
    EXPECT_EQ(rcFromResolverError(EAI_NONAME), 11001u);
    EXPECT_EQ(rcFromResolverError(EAI_AGAIN), 11002u);
    EXPECT_EQ(rcFromResolverError(EAI_FAIL), 11003u);
    EXPECT_EQ(rcFromResolverError(EAI_NODATA), 11004u);
    EXPECT_EQ(rcFromResolverError(EAI_FAMILY), 10047u);
    EXPECT_EQ(rcFromResolverError(EAI_MEMORY), 8u);
    // For EAI_SYSTEM the detail is in errno, which is mapped through the socket mapping.
    errno = ECONNREFUSED;
    EXPECT_EQ(rcFromResolverError(EAI_SYSTEM), 10061u) << "a system error keeps its own code";
    // With errno 0 there is no detail, so EAI_SYSTEM falls back to the same code as an unknown
    // resolver error such as -12345.
    errno = 0;
    EXPECT_EQ(rcFromResolverError(EAI_SYSTEM), 11003u);
    EXPECT_EQ(rcFromResolverError(-12345), 11003u);
}
