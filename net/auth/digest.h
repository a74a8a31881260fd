// HTTP Digest authorization (RFC 2617) as the cameras speak it: the challenge record, the
// parse of a "WWW-Authenticate:" challenge into it, the response computation, and the
// Authorization value in each side's layout.
//
// The record's layout is fixed, because a camera driver keeps one in its own memory and hands
// it to the program's DigestResponse service by address: 1152 bytes, little-endian, the
// offsets below, reserved bytes zero. camera/camdrv.h describes the same bytes for drivers.
// A zero-filled record is a valid empty one (no challenge held).
//
// Everything here is pure and reentrant: all state is in the record and the caller's buffers.
#pragma once

#include "net/auth/http_header.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace net {

inline constexpr uint32_t kDigestRecordSize = 1152;
inline constexpr uint32_t kDigestStringCapacity = 1024;
// The parse clears this much of the record: every fixed field and the start of the strings.
inline constexpr size_t kDigestClearedBytes = 136;

// DigestChallenge::algorithm
inline constexpr uint8_t kDigestMd5 = 0;
inline constexpr uint8_t kDigestMd5Sess = 1;
// DigestChallenge::qop
inline constexpr uint8_t kDigestQopNone = 0;
inline constexpr uint8_t kDigestQopAuth = 1;
// DigestChallenge::method; any other value is taken as GET.
inline constexpr uint8_t kDigestGet = 0;
inline constexpr uint8_t kDigestPost = 1;
inline constexpr uint8_t kDigestDescribe = 10;
inline constexpr uint8_t kDigestSetup = 11;
inline constexpr uint8_t kDigestPlay = 12;
inline constexpr uint8_t kDigestTeardown = 13;
inline constexpr uint8_t kDigestPause = 14;
inline constexpr uint8_t kDigestOptions = 15;

// A string held in the record's string area; length counts the terminating zero, 0 = absent.
struct DigestString {
    uint32_t offset;
    uint32_t length;
};

struct DigestChallenge {
    char response[33];                   //   0: DigestResponse output, 32 lowercase hex digits + zero
    uint8_t algorithm;                   //  33: kDigestMd5 or kDigestMd5Sess
    uint8_t qop;                         //  34: kDigestQopNone or kDigestQopAuth
    uint8_t method;                      //  35: kDigestGet ... kDigestOptions
    uint32_t nonceCount;                 //  36: 1 after a parse; +1 after each request answered with Digest
    uint32_t cnonce;                     //  40: request start tick + 1, set by the parse
    uint8_t reserved44[20];              //  44
    uint32_t capacity;                   //  64: size of the string area, 1024
    uint32_t fill;                       //  68: bytes of the string area used
    DigestString realm;                  //  72
    DigestString nonce;                  //  80
    DigestString opaque;                 //  88
    uint8_t reserved96[32];              //  96
    char strings[kDigestStringCapacity]; // 128: the strings, each NUL-terminated
};

static_assert(std::is_standard_layout_v<DigestChallenge> && std::is_trivially_copyable_v<DigestChallenge>);
static_assert(sizeof(DigestChallenge) == kDigestRecordSize);
static_assert(offsetof(DigestChallenge, response) == 0);
static_assert(offsetof(DigestChallenge, algorithm) == 33);
static_assert(offsetof(DigestChallenge, qop) == 34);
static_assert(offsetof(DigestChallenge, method) == 35);
static_assert(offsetof(DigestChallenge, nonceCount) == 36);
static_assert(offsetof(DigestChallenge, cnonce) == 40);
static_assert(offsetof(DigestChallenge, capacity) == 64);
static_assert(offsetof(DigestChallenge, fill) == 68);
static_assert(offsetof(DigestChallenge, realm) == 72);
static_assert(offsetof(DigestChallenge, nonce) == 80);
static_assert(offsetof(DigestChallenge, opaque) == 88);
static_assert(offsetof(DigestChallenge, strings) == 128);

// The text of a held string, or an empty view when it is absent. Offsets and lengths are
// checked against the string area, so a record from a careless driver is never read outside
// itself; the view stops at the first zero byte.
std::string_view digestString(const DigestChallenge &record, const DigestString &field);

// Parses a challenge into the record. `text` starts at the "WWW-Authenticate:" field and
// `length` is what remains of the received head. Clears the fixed fields (the first 136 bytes),
// sets capacity 1024, fill 0, nonce count 1 and cnonce startTick + 1, then reads within the
// field (header mode 10):
//   algorithm=  "MD5-sess" (any case, quoted or not) selects MD5-sess, anything else MD5;
//   qop=        a value beginning with "auth" (so also "auth-int"), or a list that names auth
//               or auth-int among its tokens ("crazy, auth"), selects qop auth;
//   realm=, nonce=, opaque=  copied (after one optional opening quote) up to a double quote or
//               a character below 0x20; commas do not end an unquoted value. A value that does
//               not fit the remaining string area stays absent.
// The first occurrence of each parameter counts. Never reads text[length] or beyond, never
// writes outside the record. Returns true when the driver side finds stale= with a value
// beginning with T or t (the caller then clears its credentials-ready flag); false otherwise
// and always on the program's side.
bool parseChallenge(AuthSide side, DigestChallenge &record, uint32_t startTick, const char *text, size_t length);

// Whether a challenge field (text as for parseChallenge) says stale= with a value beginning
// with T or t: the nonce of the last answer was old, the credentials were right (RFC 2617 3.2.1).
bool challengeStale(AuthSide side, const char *text, size_t length);

// Whether this program can answer a Digest challenge field: it names no algorithm, or MD5, or
// MD5-sess. A challenge for another algorithm (SHA-256, SHA-512-256) cannot be answered.
bool digestAlgorithmAnswerable(AuthSide side, const char *text, size_t length);

// The DigestResponse service: computes the response for the held challenge and writes it into
// record->response. HA1 = MD5(user:realm:password), for MD5-sess MD5(hex(HA1):nonce:cnonce);
// HA2 = MD5(method:uri); response = MD5(HA1:nonce:nc:cnonce:auth:HA2) with qop auth, else
// MD5(HA1:nonce:HA2); nc and cnonce as eight lowercase hex digits; absent strings are empty.
// 87 when record, user, password or uri is missing, else 0.
uint32_t DigestResponse(DigestChallenge *record, const char *user, const char *password, const char *uri);

// How the Authorization value reaches DigestResponse: the program calls its own, a driver the
// service from its table.
using DigestResponseFn = uint32_t (*)(DigestChallenge *record, const char *user, const char *password, const char *uri);

// Room the program and the driver give an Authorization value, terminating zero included.
inline constexpr size_t kAuthorizationValueCapacity = 1024;

// The Digest Authorization value (what follows "Authorization: Digest "). Calls `respond`
// first and returns its error if it fails. Driver layout (items joined by ", "):
//   username="u", realm="r", nonce="n", uri="/p", response="h", algorithm="MD5"
//   [, opaque="o"] [, qop="auth", nc=00000001, cnonce="0000abcd"]
// Program layout: the same items joined by "," without the space. Absent realm and nonce
// print empty; opaque only when held; qop, nc and cnonce only with qop auth. Returns 87 when
// out is missing or the value with its zero does not fit `capacity`; on any error out is left
// as it was.
uint32_t formatDigestAuthorization(AuthSide side, DigestChallenge &record, const char *user, const char *password,
                                   const char *uri, char *out, size_t capacity,
                                   DigestResponseFn respond = DigestResponse);

} // namespace net
