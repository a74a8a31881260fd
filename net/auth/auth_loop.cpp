#include "auth_loop.h"

#include "platform/ascii.h"

#include <string_view>

namespace net {

namespace {

constexpr uint32_t kAuthFailed = rc::Authentication;
constexpr uint32_t kStopped = 1; // the camera is being stopped, or a working Digest was challenged twice
constexpr int kAttempts = 4;     // the counter starts here; at 1 the request fails, so three go out
constexpr char kChallengeField[] = "WWW-Authenticate:";
constexpr size_t kShortestChallenge = 11;

bool answered(uint32_t result)
{
    return result == 0 || result == kReceivePeerClosed || result == kReceiveTimedOutWithData;
}

// The "WWW-Authenticate:" field to answer a Digest challenge from: the first one at or after
// `first` whose own field names Digest with an algorithm this program can answer (MD5 or
// MD5-sess, or none named), or kHeaderNotFound when none does. A camera may send a Basic
// challenge on one field and its Digest challenge on a later one (reading the Basic field
// would leave the nonce out), or one Digest challenge per algorithm (RFC 7616 3.7).
size_t digestField(AuthSide side, const char *head, size_t length, size_t first)
{
    const size_t nameLength = sizeof kChallengeField - 1;
    size_t at = first;
    while (at != kHeaderNotFound) {
        const size_t value = at + nameLength;
        if (findHeader(side, kHeaderField, "Digest", head + value, length - value) != kHeaderNotFound &&
            digestAlgorithmAnswerable(side, head + value, length - value))
            return at;
        const size_t next = findHeader(side, kHeaderLineStart, kChallengeField, head + at + 1, length - at - 1);
        at = next == kHeaderNotFound ? kHeaderNotFound : at + 1 + next;
    }
    return kHeaderNotFound;
}

} // namespace

AuthScheme initialScheme(const char *authentication)
{
    const std::string_view value = authentication ? authentication : "";
    if (platform::startsWithIgnoringAsciiCase(value, "basic"))
        return AuthScheme::Basic;
    if (platform::startsWithIgnoringAsciiCase(value, "digest"))
        return AuthScheme::Digest;
    return AuthScheme::None;
}

AuthPreference authPreference(const char *authentication)
{
    const std::string_view value = authentication ? authentication : "";
    if (platform::equalsIgnoringAsciiCase(value, "best"))
        return AuthPreference::Best;
    if (platform::equalsIgnoringAsciiCase(value, "basic"))
        return AuthPreference::Basic;
    if (platform::equalsIgnoringAsciiCase(value, "digest"))
        return AuthPreference::Digest;
    return AuthPreference::None;
}

uint32_t runAuthorizedRequest(const AuthRequest &request, AuthState &state, AuthTransport &transport,
                              AuthOutcome *outcome)
{
    AuthOutcome local;
    AuthOutcome &out = outcome ? *outcome : local;
    out = AuthOutcome();
    const AuthServices &services = request.services;
    const AuthPreference preference = authPreference(request.authentication);
    AuthScheme scheme = initialScheme(request.authentication);
    int counter = kAttempts;

    for (;;) {
        if (counter == 1)
            return kAuthFailed;
        --counter;

        if (const uint32_t result = transport.connect())
            return result;

        if (state.working != AuthScheme::None && state.ready)
            scheme = state.working;
        else
            state.value[0] = '\0';

        // A failed computation leaves the held value as it is; the camera then decides.
        if (scheme == AuthScheme::Basic && !state.ready && services.basicCredentials) {
            services.basicCredentials(state.value, sizeof state.value, request.user, request.password);
        } else if (scheme == AuthScheme::Digest && (!state.ready || state.challenge.qop == kDigestQopAuth) &&
                   services.digestResponse) {
            // With qop every request needs its own value: the nonce count moves on.
            state.challenge.method = request.method;
            formatDigestAuthorization(request.side, state.challenge, request.user, request.password, request.uri,
                                      state.value, sizeof state.value, services.digestResponse);
        }

        AuthAnswer answer;
        const uint32_t result = transport.send(scheme, scheme == AuthScheme::None ? nullptr : state.value, &answer);
        ++out.requests;
        out.scheme = scheme;
        if (!answered(result))
            return result;
        out.status = answer.status;
        out.receiveResult = result;
        if (scheme == AuthScheme::Digest)
            ++state.challenge.nonceCount;

        if (answer.status != 200 && answer.status != 401 && !(request.accept204 && answer.status == 204))
            return answer.status;
        if (answer.status != 401) {
            if (scheme != AuthScheme::None) {
                state.ready = 1;
                state.working = scheme;
                state.rechallenged = 0;
            }
            return 0;
        }

        AuthScheme sent = scheme;
        if (state.working == AuthScheme::Digest) {
            // 401 twice to a Digest scheme that had worked: the camera no longer takes ours.
            if (state.rechallenged)
                return kStopped;
            state.rechallenged = 1;
            sent = AuthScheme::None;
        }
        if (sent == AuthScheme::Basic) {
            counter = 1; // Basic credentials refused: nothing else to try
            scheme = AuthScheme::None;
            continue;
        }

        if (transport.stopRequested())
            return kStopped;
        const char *head = answer.head;
        const size_t length = head ? answer.length : 0;
        const size_t field = findHeader(request.side, kHeaderLineStart, kChallengeField, head, length);
        if (field == kHeaderNotFound)
            return 0; // a 401 without a challenge is an ordinary answer
        // Offered at all (then Basic is never chosen unless "Authentication" pins it), and
        // offered in a form this program can answer.
        const bool digestOffered =
            findHeader(request.side, kHeaderAnywhere, "Digest", head + field, length - field) != kHeaderNotFound;
        const bool basicOffered =
            findHeader(request.side, kHeaderAnywhere, "Basic", head + field, length - field) != kHeaderNotFound;
        const size_t challenge = digestOffered ? digestField(request.side, head, length, field) : kHeaderNotFound;
        const bool digestAnswerable = challenge != kHeaderNotFound;
        const bool basicAllowed = basicOffered && !digestOffered;
        // A stale nonce refused a Digest answer whose credentials were right (RFC 2617 3.2.1).
        const bool stale = digestAnswerable && challengeStale(request.side, head + challenge, length - challenge);

        AuthScheme choice = AuthScheme::None;
        switch (preference) {
        case AuthPreference::Basic:
            choice = basicOffered ? AuthScheme::Basic : AuthScheme::None;
            break;
        case AuthPreference::Digest:
            choice = digestAnswerable ? AuthScheme::Digest : AuthScheme::None;
            break;
        case AuthPreference::Best:
            choice = digestAnswerable ? AuthScheme::Digest : basicAllowed ? AuthScheme::Basic : AuthScheme::None;
            break;
        case AuthPreference::None:
            if (sent == AuthScheme::Digest)
                choice = stale ? AuthScheme::Digest : basicAllowed ? AuthScheme::Basic : AuthScheme::None;
            else
                choice = digestAnswerable ? AuthScheme::Digest : basicAllowed ? AuthScheme::Basic : AuthScheme::None;
            break;
        }

        if (choice == AuthScheme::Digest) {
            state.ready = 0;
            scheme = AuthScheme::Digest;
            if (length - challenge < kShortestChallenge) {
                counter = 1;
                scheme = AuthScheme::None;
                continue;
            }
            if (parseChallenge(request.side, state.challenge, request.startTick, head + challenge, length - challenge))
                state.ready = 0; // stale: the next value is computed anew
        } else if (choice == AuthScheme::Basic) {
            scheme = AuthScheme::Basic;
        } else {
            counter = 1;
            scheme = AuthScheme::None;
        }
    }
}

} // namespace net
