// The authorized request loop: send a request, answer a 401 by choosing Basic or Digest from
// the challenge and the template's "Authentication" value, and retry, at most three requests.
// The camera driver runs it for every request it sends; the program runs it for its own GET
// and POST to a camera.
//
// The loop knows nothing of sockets: the caller supplies an AuthTransport that connects,
// sends one request carrying the Authorization value it is given, and reports the status and
// the received head. State that outlives one request (the scheme that works, whether the held
// value may be reused, the digest challenge) is in an AuthState the caller owns: the driver
// keeps one per camera in its private area so a challenge carries over between operations;
// the program uses a fresh one per request.
//
// Choosing after a 401 ("Authentication" whole value best, basic or digest, else none):
//   - Digest is taken when a "WWW-Authenticate:" field offers it with an algorithm this program
//     answers (MD5, MD5-sess, or none named); a challenge only for SHA-256 is not answerable.
//   - Basic is never sent while the camera offers Digest in any form, unless the value is
//     "basic" (or begins with it, which sends Basic from the first request on): credentials go
//     out readable only where the user asked for that.
//   - With no preference, a refused Digest answer ends the loop, unless the challenge says the
//     nonce was stale (RFC 2617 3.2.1): then Digest is answered again with the new nonce.
//
// Single-threaded per AuthState; no global state. Never throws.
#pragma once

#include "net/auth/base64.h"
#include "net/auth/digest.h"
#include "net/auth/http_header.h"
#include "platform/rc.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace net {

enum class AuthScheme : uint8_t { None = 0, Basic = 1, Digest = 2 };

// The second reading of "Authentication": what to choose after a 401.
enum class AuthPreference : uint8_t { None, Best, Basic, Digest };

// Scheme of the first request: the value begins with "basic" (any case): Basic; with
// "digest": Digest; otherwise none. A null value reads as empty.
AuthScheme initialScheme(const char *authentication);
// The whole value is "best", "basic" or "digest" (any case); anything else: no preference.
AuthPreference authPreference(const char *authentication);

// Authorization state that may outlive a request. All zero is the fresh state, so it can live
// in zero-filled memory the caller does not construct.
struct AuthState {
    AuthScheme working;   // the scheme that last succeeded (None before any success)
    uint8_t ready;        // 1: the held value may be sent again without computing it anew
    uint8_t rechallenged; // 1: a working Digest scheme was answered with 401 once
    uint8_t reserved;
    char value[kAuthorizationValueCapacity]; // last Authorization value, NUL-terminated
    DigestChallenge challenge;
};
static_assert(std::is_trivially_copyable_v<AuthState> && std::is_standard_layout_v<AuthState>);

// The computations, so that a driver can route them to the program's services instead of
// carrying its own hash code. Defaults: this library's own.
using BasicCredentialsFn = uint32_t (*)(char *out, uint32_t capacity, const char *user, const char *password);
struct AuthServices {
    BasicCredentialsFn basicCredentials = BasicCredentials;
    DigestResponseFn digestResponse = DigestResponse;
};

// What the transport reports about one request.
struct AuthAnswer {
    uint32_t status = 200;      // the response's status number
    const char *head = nullptr; // the received bytes (the head and whatever came with it)
    size_t length = 0;          // their count
};

// Receive results that still count as an answer: the peer closed the connection (1100), the
// time-out passed after some bytes had arrived (1101).
inline constexpr uint32_t kReceivePeerClosed = rc::PeerClosed;
inline constexpr uint32_t kReceiveTimedOutWithData = rc::PartialTimeout;

class AuthTransport {
public:
    virtual ~AuthTransport() = default;
    // Before every request: close the connection if one is open and connect anew (a transport
    // that must keep its connection, such as the driver's single-picture stream, does nothing).
    // 0, or the error that ends the loop.
    virtual uint32_t connect() = 0;
    // Build the request with "Authorization: Basic <value>" or "Authorization: Digest <value>"
    // as `scheme` says (no Authorization line for None), send it and receive the response
    // head into *answer. 0, 1100 or 1101 when answered; any other result ends the loop with it
    // (a request text that cannot be built: the side's own code).
    virtual uint32_t send(AuthScheme scheme, const char *value, AuthAnswer *answer) = 0;
    // Asked before answering a challenge: true when the camera is being stopped.
    virtual bool stopRequested() = 0;
};

struct AuthRequest {
    AuthSide side = AuthSide::Host;
    const char *authentication = ""; // the template's "Authentication" value
    const char *user = "";           // "User name", sent unchanged
    const char *password = "";
    const char *uri = "/";       // exactly the path of the request line
    uint8_t method = kDigestGet; // kDigestGet, or kDigestPost for the program's POST
    uint32_t startTick = 0;      // ms tick when the request began; a parsed challenge's cnonce is this + 1
    bool accept204 = false;      // the program's GET also takes 204
    AuthServices services;
};

struct AuthOutcome {
    uint32_t status = 0;                  // status of the last answer (0 when none came)
    uint32_t receiveResult = 0;           // 0, 1100 or 1101 of the last answer
    AuthScheme scheme = AuthScheme::None; // scheme of the last request sent
    uint32_t requests = 0;                // requests sent
};

// Runs the loop. Results:
//   0       answered with 200 (or 204 when accepted), or with a 401 that has no
//           "WWW-Authenticate:" field (then handled as an ordinary answer: outcome->status 401);
//   401     the camera refused three requests, offered no scheme the preference allows,
//           or refused Basic credentials;
//   1       the camera is being stopped, or a working Digest scheme was challenged twice;
//   other   the connect or transport error, or a status other than 200/401 (204) as a number.
// After a success the scheme used becomes state.working and its value is kept for reuse.
uint32_t runAuthorizedRequest(const AuthRequest &request, AuthState &state, AuthTransport &transport,
                              AuthOutcome *outcome = nullptr);

} // namespace net
