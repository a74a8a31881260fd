/*
 * Drives runAuthorizedRequest against a scripted camera that implements AuthTransport, checking
 * which schemes go out in which order, the exact credential strings, and what the loop keeps in
 * AuthState between calls. The fixture holds one zeroed AuthState for the whole test, so a second
 * run() starts from what the first one left: the working scheme, whether a value is ready, the
 * Digest challenge with its nonce count, and the rechallenged flag. The Digest and Basic hooks are
 * wrapped to count how often a value is computed, which is how reuse of a ready value is told
 * apart from a fresh computation.
 */
#include "net/auth/auth_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace net;

namespace {

// One scripted answer: the HTTP status, the raw head text the loop parses, and the transport
// result that send() returns.
struct Reply {
    uint32_t status = 200;
    std::string head;
    uint32_t result = 0;
};

struct Sent {
    AuthScheme scheme;
    std::string value;
};

// Plays the camera: answers each request with the next scripted reply (the last one repeats)
// and records what was sent.
class ScriptedCamera : public AuthTransport {
public:
    explicit ScriptedCamera(std::vector<Reply> replies) : m_replies(std::move(replies)) {}

    uint32_t connect() override
    {
        ++connects;
        return connectResult;
    }
    uint32_t send(AuthScheme scheme, const char *value, AuthAnswer *answer) override
    {
        sent.push_back({scheme, value ? value : ""});
        // The request has already been recorded, so sent.size() is at least 1: request n gets
        // reply n - 1 while the script lasts, and every later one gets the last reply, e.g. a
        // script of {kDigestQop} answers a third request with kDigestQop again. The script must
        // not be empty.
        const Reply &reply = m_replies[std::min(sent.size(), m_replies.size()) - 1];
        answer->status = reply.status;
        // The answer points into the string held in m_replies, so it stays valid for as long as
        // this camera lives.
        answer->head = reply.head.data();
        answer->length = reply.head.size();
        return reply.result;
    }
    bool stopRequested() override
    {
        // Counted so a test can check that the loop only asks about stopping after a 401.
        ++stopAsks;
        return stop;
    }

    std::vector<Sent> sent;
    int connects = 0;
    uint32_t connectResult = 0;
    bool stop = false;
    int stopAsks = 0;

private:
    std::vector<Reply> m_replies;
};

Reply challenge(const std::string &fields)
{
    // The given fields sit between a Server line and Content-Length, so a challenge may carry
    // several WWW-Authenticate lines joined by CRLF.
    return {401, "HTTP/1.1 401 Unauthorized\r\nServer: cam\r\n" + fields + "\r\nContent-Length: 0\r\n\r\n"};
}

const Reply kOk{200, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n"};
const Reply kDigestQop = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth,auth-int\"");
const Reply kDigestNoQop = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\"");
const Reply kBasic = challenge("WWW-Authenticate: Basic realm=\"cam\"");
const Reply kBasicThenDigest = challenge("WWW-Authenticate: Basic realm=\"cam\"\r\n"
                                         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", qop=\"auth\"");
const Reply kDigestAndBasic = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\"\r\n"
                                        "WWW-Authenticate: Basic realm=\"cam\"");

const char kBasicValue[] = "YWRtaW46cHc="; // admin:pw
// Expected Driver-side values: fields joined by a comma and a space, and with qop the value ends
// in qop, nc and cnonce; the second string is the same challenge answered on the following
// request, with nc one higher.
const char kDriverQopNc1[] = "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                             "response=\"147f82cf28799acfc7c15733ee08833c\", algorithm=\"MD5\", qop=\"auth\", "
                             "nc=00000001, cnonce=\"00001235\"";
const char kDriverQopNc2[] = "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                             "response=\"642c168eb84ff43d6cfa9324c61a680c\", algorithm=\"MD5\", qop=\"auth\", "
                             "nc=00000002, cnonce=\"00001235\"";
const char kDriverNoQop[] = "username=\"admin\", realm=\"cam\", nonce=\"n0\", uri=\"/video.cgi\", "
                            "response=\"510ebfe459a9f9550f386bfa905c763e\", algorithm=\"MD5\"";

// Reset in SetUp; they count calls through the hooks, not values that went out.
int g_digestCalls = 0;
int g_basicCalls = 0;

uint32_t countingDigest(DigestChallenge *record, const char *user, const char *password, const char *uri)
{
    ++g_digestCalls;
    // Forwards to the real computation so the strings sent stay the true ones.
    return DigestResponse(record, user, password, uri);
}

uint32_t countingBasic(char *out, uint32_t capacity, const char *user, const char *password)
{
    ++g_basicCalls;
    return BasicCredentials(out, capacity, user, password);
}

class AuthLoop : public testing::Test {
protected:
    void SetUp() override
    {
        m_state = std::make_unique<AuthState>();
        // The same state is passed to every run() in a test, so it plays the part of memory held
        // between operations.
        std::memset(m_state.get(), 0, sizeof *m_state); // as the driver's private area comes
        request.side = AuthSide::Driver;
        request.user = "admin";
        request.password = "pw";
        request.uri = "/video.cgi";
        request.startTick = 0x1234;
        // Replacing the services lets the tests count computations without changing what is
        // computed.
        request.services.digestResponse = countingDigest;
        request.services.basicCredentials = countingBasic;
        g_digestCalls = 0;
        g_basicCalls = 0;
    }

    // Every call writes its result into outcome, so a test reads only the last run's outcome.
    uint32_t run(ScriptedCamera &camera) { return runAuthorizedRequest(request, *m_state, camera, &outcome); }

    AuthState &state() { return *m_state; }

    AuthRequest request;
    AuthOutcome outcome;

private:
    std::unique_ptr<AuthState> m_state;
};

TEST_F(AuthLoop, NoChallengeNoCredentials)
{
    ScriptedCamera camera({kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 1u);
    EXPECT_EQ(camera.sent[0].scheme, AuthScheme::None);
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_EQ(state().working, AuthScheme::None);
    EXPECT_EQ(state().ready, 0);
}

TEST_F(AuthLoop, DigestWithQopAnswersEachRequestWithTheNextNonceCount)
{
    ScriptedCamera camera({kDigestQop, kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 2u);
    // Each request opens its own connection: one connect for the bare request and one for the
    // answered challenge.
    EXPECT_EQ(camera.connects, 2);
    EXPECT_EQ(camera.sent[0].scheme, AuthScheme::None);
    EXPECT_EQ(camera.sent[1].scheme, AuthScheme::Digest);
    EXPECT_EQ(camera.sent[1].value, kDriverQopNc1);
    EXPECT_EQ(outcome.scheme, AuthScheme::Digest);
    EXPECT_EQ(state().working, AuthScheme::Digest);
    EXPECT_EQ(state().ready, 1);
    // The count held is the one for the next request: nc=00000001 went out with the answer, and 2
    // is waiting.
    EXPECT_EQ(state().challenge.nonceCount, 2u);

    // The driver's next operation goes straight out with Digest and a fresh value.
    ScriptedCamera next({kOk});
    EXPECT_EQ(run(next), 0u);
    ASSERT_EQ(next.sent.size(), 1u);
    EXPECT_EQ(next.sent[0].scheme, AuthScheme::Digest);
    // The second operation sends no bare request first, and its value carries nc=00000002 with the
    // same nonce.
    EXPECT_EQ(next.sent[0].value, kDriverQopNc2);
    EXPECT_EQ(state().challenge.nonceCount, 3u);
}

TEST_F(AuthLoop, HostLayoutWithPost)
{
    request.side = AuthSide::Host;
    // The Host side joins fields with a bare comma, and the method takes part in the response
    // value, so it differs from the Driver's GET value.
    request.method = kDigestPost;
    ScriptedCamera camera({kDigestQop, kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 2u);
    EXPECT_EQ(camera.sent[1].value, "username=\"admin\",realm=\"cam\",nonce=\"n0\",uri=\"/video.cgi\","
                                    "response=\"d6f82c775e9b456af486661951271d90\",algorithm=\"MD5\",qop=\"auth\","
                                    "nc=00000001,cnonce=\"00001235\"");
}

TEST_F(AuthLoop, DigestWithoutQopIsReusedUnchanged)
{
    ScriptedCamera camera({kDigestNoQop, kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 2u);
    EXPECT_EQ(camera.sent[1].value, kDriverNoQop);
    // Without qop the value does not change between requests, so it is computed once here and the
    // later runs send the held string.
    EXPECT_EQ(g_digestCalls, 1);

    for (int i = 0; i < 2; ++i) {
        ScriptedCamera next({kOk});
        EXPECT_EQ(run(next), 0u);
        ASSERT_EQ(next.sent.size(), 1u);
        EXPECT_EQ(next.sent[0].scheme, AuthScheme::Digest);
        EXPECT_EQ(next.sent[0].value, kDriverNoQop);
    }
    EXPECT_EQ(g_digestCalls, 1) << "a ready value without qop is not computed again";
}

TEST_F(AuthLoop, DigestOnALaterChallengeFieldIsReadFromThatField)
{
    // Basic on the first "WWW-Authenticate:" line, Digest on the next: Digest is chosen, and
    // its nonce comes from the Digest line.
    for (const char *authentication : {"best", ""}) {
        // Called again because the fixture sets up once per test, and each pass must start from a
        // zeroed state and zeroed counters.
        SetUp();
        request.authentication = authentication;
        ScriptedCamera camera({kBasicThenDigest, kOk});
        EXPECT_EQ(run(camera), 0u) << authentication;
        ASSERT_EQ(camera.sent.size(), 2u);
        EXPECT_EQ(camera.sent[1].scheme, AuthScheme::Digest);
        // The nonce must come from the Digest line; the Basic line before it has none.
        EXPECT_NE(camera.sent[1].value.find(", nonce=\"n0\", "), std::string::npos) << camera.sent[1].value;
        EXPECT_NE(camera.sent[1].value.find(", qop=\"auth\", nc=00000001"), std::string::npos);
    }
}

struct PreferenceCase {
    const char *name;
    const char *authentication;
    Reply challenge;
    uint32_t expected;
    std::vector<AuthScheme> sent;
};

// Failures name the row, not its bytes.
void PrintTo(const PreferenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class Preferences : public AuthLoop, public testing::WithParamInterface<PreferenceCase> {};

TEST_P(Preferences, ChooseTheScheme)
{
    const PreferenceCase &c = GetParam();
    request.authentication = c.authentication;
    // The camera accepts any credentials once it gets the scheme it asked for; a scheme it
    // did not offer, or none, is answered with its challenge again.
    class Picky : public ScriptedCamera {
    public:
        // Keeps its own copy of the challenge to test, per request, whether the scheme sent was
        // offered.
        Picky(Reply reply) : ScriptedCamera({reply}), m_reply(std::move(reply)) {}
        uint32_t send(AuthScheme scheme, const char *value, AuthAnswer *answer) override
        {
            // The base call records the request and fills in the challenge; an offered scheme then
            // has that answer replaced by kOk. The transport result is always 0.
            ScriptedCamera::send(scheme, value, answer);
            // Offered means the scheme's name appears anywhere in the challenge head, so any
            // credentials pass.
            const bool offered = (scheme == AuthScheme::Digest && m_reply.head.find("Digest") != std::string::npos) ||
                                 (scheme == AuthScheme::Basic && m_reply.head.find("Basic") != std::string::npos);
            if (offered) {
                answer->status = 200;
                answer->head = kOk.head.data();
                answer->length = kOk.head.size();
            }
            return 0;
        }

    private:
        Reply m_reply;
    } camera(c.challenge);
    EXPECT_EQ(run(camera), c.expected);
    std::vector<AuthScheme> sent;
    for (const Sent &s : camera.sent)
        sent.push_back(s.scheme);
    // Only the schemes are compared, in the order they went out.
    EXPECT_EQ(sent, c.sent);
}

constexpr AuthScheme kNone = AuthScheme::None;
constexpr AuthScheme kBasicScheme = AuthScheme::Basic;
constexpr AuthScheme kDigestScheme = AuthScheme::Digest;

INSTANTIATE_TEST_SUITE_P(
    Rules, Preferences,
    testing::Values(PreferenceCase{"BestTakesDigest", "best", kDigestAndBasic, 0, {kNone, kDigestScheme}},
                    PreferenceCase{"BestFallsToBasic", "BEST", kBasic, 0, {kNone, kBasicScheme}},
                    PreferenceCase{"BasicOnlyBasic", "basic", kDigestAndBasic, 0, {kBasicScheme}},
                    // Preference digest and a camera that offers only Basic: no second request.
                    PreferenceCase{"DigestButOnlyBasicOffered", "digest", kBasic, 401, {kDigestScheme}},
                    PreferenceCase{"BasicButOnlyDigestOffered", "Basic", kDigestNoQop, 401, {kBasicScheme}},
                    PreferenceCase{"NoneTakesDigestFirst", "", kDigestAndBasic, 0, {kNone, kDigestScheme}},
                    PreferenceCase{"NoneTakesBasicWhenAlone", "", kBasic, 0, {kNone, kBasicScheme}},
                    // "digest-first" starts with Digest but is no preference: Basic after a refused Digest.
                    PreferenceCase{
                        "DigestPrefixIsOnlyTheInitialScheme", "digest-first", kBasic, 0, {kDigestScheme, kBasicScheme}},
                    PreferenceCase{"NothingOffered", "best", challenge("WWW-Authenticate: Negotiate"), 401, {kNone}}),
    [](const testing::TestParamInfo<PreferenceCase> &info) { return std::string(info.param.name); });

TEST_F(AuthLoop, CameraThatKeepsRefusingGetsExactlyThreeRequests)
{
    request.authentication = "best";
    ScriptedCamera camera({kDigestQop});
    // The loop stops after three requests against a camera that keeps answering 401, and returns
    // that status.
    EXPECT_EQ(run(camera), 401u);
    ASSERT_EQ(camera.sent.size(), 3u);
    EXPECT_EQ(camera.connects, 3);
    EXPECT_EQ(camera.sent[2].scheme, AuthScheme::Digest);
    // A failed run leaves nothing marked ready or working, so the next run starts with a bare
    // request again.
    EXPECT_EQ(state().ready, 0);
    EXPECT_EQ(state().working, AuthScheme::None);
}

// What the loop sends after a 401, by the challenges and the "Authentication" value. Basic
// never goes out while the camera offers Digest in any form, unless the value pins basic; a
// stale nonce is answered again; a Digest challenge for an algorithm this program cannot
// compute is not answered at all.
struct ChoiceCase {
    // Like PreferenceCase, but the camera plays a whole script, so later challenges can differ
    // from the first.
    const char *name;
    const char *authentication;
    std::vector<Reply> replies;
    uint32_t result;
    std::vector<AuthScheme> sent;
};

class AuthChoice : public AuthLoop, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(AuthChoice, SchemesSentInTurn)
{
    const ChoiceCase &c = GetParam();
    request.authentication = c.authentication;
    ScriptedCamera camera(c.replies);
    EXPECT_EQ(run(camera), c.result);
    std::vector<AuthScheme> sent;
    for (const Sent &s : camera.sent)
        sent.push_back(s.scheme);
    EXPECT_EQ(sent, c.sent);
}

// A new nonce with stale set, offered after the first Digest answer was sent.
const Reply kStale = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\", stale=TRUE");
const Reply kSha256 =
    challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", algorithm=SHA-256, qop=\"auth\"");
const Reply kSha256AndBasic = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", algorithm=SHA-256\r\n"
                                        "WWW-Authenticate: Basic realm=\"cam\"");
// Two Digest lines; only the second names MD5, and its nonce "m" is what the answer must carry.
const Reply kSha256ThenMd5 = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"s\", algorithm=SHA-256\r\n"
                                       "WWW-Authenticate: Digest realm=\"cam\", nonce=\"m\", algorithm=MD5");
// The algorithm token only begins with MD5, and the row below expects it to be treated as a
// different algorithm.
const Reply kMd5Token = challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\", algorithm=\"MD5-xyz\"");

constexpr AuthScheme kN = AuthScheme::None;
constexpr AuthScheme kB = AuthScheme::Basic;
constexpr AuthScheme kD = AuthScheme::Digest;

INSTANTIATE_TEST_SUITE_P(
    Challenges, AuthChoice,
    testing::Values(
        // A wrong password under Digest is not retried in the clear.
        ChoiceCase{"RefusedDigestNeverFallsBackToBasic", "", {kDigestAndBasic, kDigestAndBasic, kOk}, 401, {kN, kD}},
        ChoiceCase{"RefusedDigestAloneEnds", "", {kDigestNoQop}, 401, {kN, kD}},
        // Only where the user asked for Basic.
        ChoiceCase{"PinnedBasicGoesOutFromTheFirstRequest", "basic", {kOk}, 0, {kB}},
        ChoiceCase{"BestNeverTakesBasicBesideDigest", "best", {kSha256AndBasic}, 401, {kN}},
        // A camera that stops offering Digest may get Basic.
        ChoiceCase{"BasicOnlyAfterRefusedDigest", "", {kDigestNoQop, kBasic, kOk}, 0, {kN, kD, kB}},
        // The nonce ran out, not the credentials: answered again with the new nonce.
        ChoiceCase{"StaleIsAnsweredAgain", "", {kDigestQop, kStale, kOk}, 0, {kN, kD, kD}},
        ChoiceCase{"StaleTwiceUsesUpTheRequests", "", {kDigestQop, kStale, kStale, kOk}, 401, {kN, kD, kD}},
        ChoiceCase{"Sha256OnlyIsNotAnswered", "digest", {kSha256}, 401, {kD}},
        ChoiceCase{"Sha256OnlyNoPreference", "", {kSha256}, 401, {kN}},
        ChoiceCase{"Md5FieldBesideSha256IsAnswered", "best", {kSha256ThenMd5, kOk}, 0, {kN, kD}},
        ChoiceCase{"UnknownAlgorithmTokenIsNotMd5", "best", {kMd5Token}, 401, {kN}}),
    [](const testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST_F(AuthLoop, DigestBesideSha256AnswersTheMd5Challenge)
{
    request.authentication = "best";
    ScriptedCamera camera({kSha256ThenMd5, kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 2u);
    // The answer uses the MD5 challenge's nonce, not the SHA-256 one that came first.
    EXPECT_NE(camera.sent[1].value.find("nonce=\"m\""), std::string::npos) << camera.sent[1].value;
}

TEST_F(AuthLoop, RefusedBasicEndsAtOnce)
{
    request.authentication = "basic";
    ScriptedCamera camera({kBasic});
    EXPECT_EQ(run(camera), 401u);
    ASSERT_EQ(camera.sent.size(), 1u);
    // Pinned Basic goes out on the first request, and a 401 to it ends the run with no second try.
    EXPECT_EQ(camera.sent[0].value, kBasicValue);
    EXPECT_EQ(state().ready, 0);
}

TEST_F(AuthLoop, BasicIsComputedOnceAndReused)
{
    // Begins with "Basic", which makes Basic the initial scheme even though the value as a whole
    // is no preference.
    request.authentication = "Basic realm";
    ScriptedCamera first({kOk});
    EXPECT_EQ(run(first), 0u);
    ScriptedCamera second({kOk});
    request.authentication = ""; // the scheme that worked carries over
    EXPECT_EQ(run(second), 0u);
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_EQ(second.sent[0].scheme, AuthScheme::Basic);
    EXPECT_EQ(second.sent[0].value, kBasicValue);
    // The second run sends the stored Basic value; the hook ran only for the first.
    EXPECT_EQ(g_basicCalls, 1);
}

TEST_F(AuthLoop, StaleChallengeToAWorkingDigestGetsAFreshValue)
{
    ScriptedCamera first({kDigestNoQop, kOk});
    ASSERT_EQ(run(first), 0u);
    // A working Digest meets a stale challenge with a new nonce: the held value goes out first,
    // then a value for n1.
    ScriptedCamera second({challenge("WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", stale=TRUE"), kOk});
    EXPECT_EQ(run(second), 0u);
    ASSERT_EQ(second.sent.size(), 2u);
    EXPECT_EQ(second.sent[0].value, kDriverNoQop);
    EXPECT_NE(second.sent[1].value.find("nonce=\"n1\""), std::string::npos) << second.sent[1].value;
    EXPECT_EQ(g_digestCalls, 2);
    // Once the fresh value succeeds, rechallenged is back to 0 and the value is ready again.
    EXPECT_EQ(state().rechallenged, 0) << "cleared by the success";
    EXPECT_EQ(state().ready, 1);
}

TEST_F(AuthLoop, StaleParseClearsReadinessOnTheDriverOnly)
{
    // Even without qop a stale challenge means the held value is no good.
    const std::string text = "WWW-Authenticate: Digest nonce=\"n1\", stale=true";
    state().ready = 1;
    // With ready set beforehand, the same stale text gives true when parsed for the Driver and
    // false for the Host.
    EXPECT_TRUE(parseChallenge(AuthSide::Driver, state().challenge, 0, text.data(), text.size()));
    EXPECT_FALSE(parseChallenge(AuthSide::Host, state().challenge, 0, text.data(), text.size()));
}

TEST_F(AuthLoop, WorkingDigestChallengedTwiceGivesUp)
{
    ScriptedCamera first({kDigestQop, kOk});
    ASSERT_EQ(run(first), 0u);
    ScriptedCamera second({kDigestQop});
    // A working Digest that draws a fresh challenge gets one more answer; a second 401 ends the
    // run with result 1 and leaves rechallenged at 1.
    EXPECT_EQ(run(second), 1u);
    EXPECT_EQ(second.sent.size(), 2u);
    EXPECT_EQ(state().rechallenged, 1);
}

TEST_F(AuthLoop, StopRequestedWhileChallenged)
{
    ScriptedCamera camera({kDigestQop, kOk});
    camera.stop = true;
    // The stop is asked for once, after the first 401, and the run ends with result 1 before any
    // second request.
    EXPECT_EQ(run(camera), 1u);
    EXPECT_EQ(camera.sent.size(), 1u);
    EXPECT_EQ(camera.stopAsks, 1);

    ScriptedCamera unasked({kOk});
    unasked.stop = true;
    EXPECT_EQ(run(unasked), 0u) << "only a 401 asks";
    EXPECT_EQ(unasked.stopAsks, 0);
}

TEST_F(AuthLoop, Unchallenged401IsAnOrdinaryAnswer)
{
    for (const std::string &head : {std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"),
                                    // a challenge in the body does not count
                                    std::string("HTTP/1.1 401 Unauthorized\r\n\r\nWWW-Authenticate: Basic x\r\n")}) {
        ScriptedCamera camera({{401, head}});
        // With no challenge line in the head, the 401 is handed back as a normal answer: result 0,
        // status 401, one request.
        EXPECT_EQ(run(camera), 0u);
        EXPECT_EQ(outcome.status, 401u);
        EXPECT_EQ(camera.sent.size(), 1u);
        EXPECT_EQ(state().ready, 0);
    }
}

TEST_F(AuthLoop, OtherStatusesEndTheLoop)
{
    ScriptedCamera notFound({{404, "HTTP/1.1 404 Not Found\r\n\r\n"}});
    EXPECT_EQ(run(notFound), 404u);
    ScriptedCamera noContent({{204, "HTTP/1.0 204 No Content\r\n\r\n"}});
    EXPECT_EQ(run(noContent), 204u);
    // Without accept204 a 204 comes back as the result; with it the run succeeds and the 204 is
    // left in outcome.
    request.accept204 = true; // the program's GET
    ScriptedCamera noContentAccepted({{204, "HTTP/1.0 204 No Content\r\n\r\n"}});
    EXPECT_EQ(run(noContentAccepted), 0u);
    EXPECT_EQ(outcome.status, 204u);
}

TEST_F(AuthLoop, TransportResults)
{
    ScriptedCamera refused({kOk});
    refused.connectResult = 10061;
    // A connect failure is returned as it is, and nothing is sent.
    EXPECT_EQ(run(refused), 10061u);
    EXPECT_TRUE(refused.sent.empty());

    ScriptedCamera reset({{200, "", 10054}});
    // A failing send result is returned as it is, even with a 200 status.
    EXPECT_EQ(run(reset), 10054u);

    // The peer closing, or a time-out after some bytes, still counts as an answer.
    for (uint32_t result : {kReceivePeerClosed, kReceiveTimedOutWithData}) {
        // Both replies carry the receive result, and the run still goes from the challenge to
        // success with two requests.
        ScriptedCamera closed({{kDigestQop.status, kDigestQop.head, result}, {200, kOk.head, result}});
        EXPECT_EQ(run(closed), 0u) << result;
        EXPECT_EQ(outcome.receiveResult, result);
        EXPECT_EQ(closed.sent.size(), 2u);
    }

    // A request that was not answered does not use up a nonce count.
    const uint32_t count = state().challenge.nonceCount;
    ScriptedCamera broken({{200, "", 10060}});
    EXPECT_EQ(run(broken), 10060u);
    ASSERT_EQ(broken.sent.size(), 1u);
    EXPECT_EQ(broken.sent[0].scheme, AuthScheme::Digest);
    // The request got no answer, so its nonce count is given back and the next request reuses it.
    EXPECT_EQ(state().challenge.nonceCount, count);
}

TEST_F(AuthLoop, DigestBeforeAnyChallenge)
{
    request.authentication = "Digest";
    ScriptedCamera camera({kOk});
    EXPECT_EQ(run(camera), 0u);
    ASSERT_EQ(camera.sent.size(), 1u);
    // Digest before any challenge is computed with empty realm and nonce, and without qop fields.
    EXPECT_EQ(camera.sent[0].value, "username=\"admin\", realm=\"\", nonce=\"\", uri=\"/video.cgi\", "
                                    "response=\"a74e5189cefedde92d46499ee92084af\", algorithm=\"MD5\"");
}

TEST(AuthenticationValue, TwoReadings)
{
    struct {
        const char *value;
        AuthScheme initial;
        AuthPreference preference;
    } const cases[] = {
        {"basic", AuthScheme::Basic, AuthPreference::Basic},
        {"DIGEST", AuthScheme::Digest, AuthPreference::Digest},
        {"Best", AuthScheme::None, AuthPreference::Best},
        {"basic auth", AuthScheme::Basic, AuthPreference::None},
        {"digestive", AuthScheme::Digest, AuthPreference::None},
        {"bas", AuthScheme::None, AuthPreference::None},
        {" best", AuthScheme::None, AuthPreference::None},
        {"", AuthScheme::None, AuthPreference::None},
        {nullptr, AuthScheme::None, AuthPreference::None},
    };
    for (const auto &c : cases) {
        // initialScheme matches the start of the value without regard to case, so "basic auth" and
        // "digestive" still choose a scheme, while authPreference needs the whole word. A leading
        // space, a short prefix, an empty value or null give None for both.
        EXPECT_EQ(initialScheme(c.value), c.initial) << (c.value ? c.value : "(null)");
        EXPECT_EQ(authPreference(c.value), c.preference) << (c.value ? c.value : "(null)");
    }
}

} // namespace
