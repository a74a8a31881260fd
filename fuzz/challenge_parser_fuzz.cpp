// The Digest challenge parse and the 401 answer of the authorized request loop on arbitrary
// response heads. The first byte chooses the side (even: camera driver, odd: the program) and
// the request's start tick; the rest is the head, from the "WWW-Authenticate:" field on.
// Whatever the bytes, the record must stay consistent (every held string inside the string
// area, NUL-terminated, free of quotes and control characters), the Authorization value must
// fit its buffer, and the loop must end within three requests with one of its documented
// results.
#include "net/auth/auth_loop.h"
#include "net/auth/digest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void checkString(const net::DigestChallenge &record, const net::DigestString &field)
{
    if (field.length == 0)
        return;
    if (field.offset >= net::kDigestStringCapacity || field.length > net::kDigestStringCapacity - field.offset ||
        field.offset + field.length > record.fill || record.strings[field.offset + field.length - 1] != '\0')
        std::abort();
    for (uint32_t i = 0; i + 1 < field.length; ++i) {
        const auto c = static_cast<unsigned char>(record.strings[field.offset + i]);
        if (c < 0x20 || c == '"')
            std::abort();
    }
}

// Answers the first request with the fuzzed head and status 401, every later one with 200.
class FuzzTransport : public net::AuthTransport {
public:
    FuzzTransport(const char *head, size_t length) : m_head(head), m_length(length) {}
    uint32_t connect() override { return 0; }
    uint32_t send(net::AuthScheme, const char *value, net::AuthAnswer *answer) override
    {
        if (value && std::strlen(value) >= net::kAuthorizationValueCapacity)
            std::abort();
        answer->status = m_sent++ == 0 ? 401 : 200;
        answer->head = m_head;
        answer->length = m_length;
        return 0;
    }
    bool stopRequested() override { return false; }
    int sent() const { return m_sent; }

private:
    const char *m_head;
    size_t m_length;
    int m_sent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 14)) // a head the receive buffers could hold
        return 0;
    const net::AuthSide side = (data[0] & 1) ? net::AuthSide::Host : net::AuthSide::Driver;
    const uint32_t startTick = uint32_t{data[0]} * 0x01010101u;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    // A record that held something before: the parse must not trust what it finds.
    auto record = std::make_unique<net::DigestChallenge>();
    std::memset(record.get(), 0xA5, sizeof *record);
    net::parseChallenge(side, *record, startTick, text, length);
    if (record->capacity != net::kDigestStringCapacity || record->fill > net::kDigestStringCapacity ||
        record->nonceCount != 1 || record->cnonce != startTick + 1 || record->algorithm > 1 || record->qop > 1)
        std::abort();
    checkString(*record, record->realm);
    checkString(*record, record->nonce);
    checkString(*record, record->opaque);

    char value[net::kAuthorizationValueCapacity];
    const uint32_t formatted =
        net::formatDigestAuthorization(side, *record, "user", "password", "/path", value, sizeof value);
    if (formatted != 0 && formatted != 87)
        std::abort();
    if (formatted == 0 && (std::strlen(value) >= sizeof value || std::strlen(record->response) != 32))
        std::abort();

    auto state = std::make_unique<net::AuthState>();
    std::memset(state.get(), 0, sizeof *state);
    net::AuthRequest request;
    request.side = side;
    request.authentication = (data[0] & 2) ? "best" : "";
    request.user = "user";
    request.password = "password";
    request.uri = "/path";
    request.startTick = startTick;
    FuzzTransport transport(text, length);
    net::AuthOutcome outcome;
    const uint32_t result = net::runAuthorizedRequest(request, *state, transport, &outcome);
    if ((result != 0 && result != 401) || transport.sent() > 3 ||
        outcome.requests != static_cast<uint32_t>(transport.sent()))
        std::abort();
    return 0;
}
