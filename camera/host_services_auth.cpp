// The authorization services: Basic credentials, the Digest response and Base64, forwarded to
// the authorization library under the fault guard.
#include "camera/host_services_internal.h"

#include "net/auth/base64.h"
#include "net/auth/digest.h"
#include "platform/fault_guard.h"

#include <cstddef>

namespace camera::services {

// The driver's record and the library's are the same bytes.
static_assert(sizeof(CamdrvDigestChallenge) == sizeof(net::DigestChallenge));
// These checks pin every field the DigestResponse cast relies on to the same offset in both
// records, so a change to either layout breaks the build instead of silently shifting fields.
static_assert(offsetof(CamdrvDigestChallenge, response) == offsetof(net::DigestChallenge, response));
static_assert(offsetof(CamdrvDigestChallenge, algorithm) == offsetof(net::DigestChallenge, algorithm));
static_assert(offsetof(CamdrvDigestChallenge, qop) == offsetof(net::DigestChallenge, qop));
static_assert(offsetof(CamdrvDigestChallenge, method) == offsetof(net::DigestChallenge, method));
static_assert(offsetof(CamdrvDigestChallenge, nonceCount) == offsetof(net::DigestChallenge, nonceCount));
static_assert(offsetof(CamdrvDigestChallenge, cnonce) == offsetof(net::DigestChallenge, cnonce));
static_assert(offsetof(CamdrvDigestChallenge, capacity) == offsetof(net::DigestChallenge, capacity));
static_assert(offsetof(CamdrvDigestChallenge, fill) == offsetof(net::DigestChallenge, fill));
static_assert(offsetof(CamdrvDigestChallenge, realm) == offsetof(net::DigestChallenge, realm));
static_assert(offsetof(CamdrvDigestChallenge, nonce) == offsetof(net::DigestChallenge, nonce));
static_assert(offsetof(CamdrvDigestChallenge, opaque) == offsetof(net::DigestChallenge, opaque));
static_assert(offsetof(CamdrvDigestChallenge, strings) == offsetof(net::DigestChallenge, strings));
// The string area size and the two Base64 codes must agree as well, because they pass between
// driver and library unchanged.
static_assert(CAMDRV_DIGEST_STRING_AREA == net::kDigestStringCapacity);
static_assert(CAMDRV_BASE64_BAD_CHARACTER == net::kBase64BadCharacter);
static_assert(CAMDRV_BASE64_BUFFER_FULL == net::kBase64BufferFull);

namespace {

uint32_t BasicCredentials(char *out, uint32_t capacity, const char *user, const char *password)
{
    // The library's code is returned unchanged; a fault returns the exception code instead.
    return platform::guarded([&] { return net::BasicCredentials(out, capacity, user, password); });
}

uint32_t DigestResponse(CamdrvDigestChallenge *challenge, const char *user, const char *password, const char *uri)
{
    // The cast only reinterprets the pointer. The static_asserts above guarantee the two layouts
    // match.
    auto *record = reinterpret_cast<net::DigestChallenge *>(challenge);
    return platform::guarded([&] { return net::DigestResponse(record, user, password, uri); });
}

uint32_t Base64EncodeCounted(char *out, uint32_t capacity, const void *in, uint32_t *inLength)
{
    return platform::guarded([&] { return net::Base64EncodeCounted(out, capacity, in, inLength); });
}

// Returns a length, not a code: a fault must not come back as a length of three billion.
uint32_t Base64Encode(char *out, uint32_t capacity, const void *in, uint32_t inLength)
{
    // finished is set only after the library call returns. A fault inside therefore leaves it
    // false, and the function returns 0 instead of passing the exception code off as a length.
    uint32_t length = 0;
    bool finished = false;
    platform::guarded([&] {
        length = net::Base64Encode(out, capacity, in, inLength);
        finished = true;
    });
    return finished ? length : 0;
}

int32_t Base64Decode(void *out, const char *in, uint32_t capacity)
{
    // The result passes through uint32_t to suit guarded and is then cast back. A fault code such
    // as 0xC0000005 therefore comes back as a negative value.
    return static_cast<int32_t>(
        platform::guarded([&] { return static_cast<uint32_t>(net::Base64Decode(out, in, capacity)); }));
}

} // namespace

// Sets only the five authorization slots; buildHostServices has zeroed the table before calling
// this.
void fillAuthServices(CamdrvHostServices &t)
{
    t.BasicCredentials = &BasicCredentials;
    t.DigestResponse = &DigestResponse;
    t.Base64EncodeCounted = &Base64EncodeCounted;
    t.Base64Encode = &Base64Encode;
    t.Base64Decode = &Base64Decode;
}

} // namespace camera::services
