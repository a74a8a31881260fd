/*
 * Finds where an HTTP answer's head ends, picks the body framing from the status and head fields,
 * decodes a chunked body, and decides whether a buffered answer is whole. answerComplete calls
 * readAnswerHead, which runs answerHeadSize, then responseStatus, chunkedHead and
 * findContentLength in that order, so a chunked coding is chosen over a length. For a chunked
 * body, answerComplete runs decodeChunked with a null out only to learn its state. Each function
 * works on (data, size) alone and shares no state.
 */
#include "http_answer.h"

#include "response_rules.h"

#include "platform/ascii.h"

#include <cstring>
#include <string_view>

namespace net {

namespace {

// The check runs after every digit, so the running value stops at most one hex digit past this cap
// and never overflows uint64_t.
constexpr uint64_t kChunkSizeMax = 0x7FFFFFFF;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the last "Transfer-Encoding:" line of the head names chunked as its last coding.
bool chunkedHead(const char *head, size_t length)
{
    static constexpr std::string_view kName = "transfer-encoding:";
    bool chunked = false;
    for (size_t line = 0; line < length;) {
        const void *eol = std::memchr(head + line, '\n', length - line);
        // Without a '\n' the line runs to length, and lineEnd + 1 then ends the loop.
        const size_t lineEnd = eol ? static_cast<size_t>(static_cast<const char *>(eol) - head) : length;
        const std::string_view text(head + line, lineEnd - line);
        if (platform::startsWithIgnoringAsciiCase(text, kName)) {
            size_t from = kName.size();
            size_t to = text.size();
            // Only the text after the last comma is the last coding: "Transfer-Encoding: gzip,
            // chunked\r" trims down to "chunked".
            for (size_t i = from; i < to; ++i) {
                if (text[i] == ',')
                    from = i + 1;
            }
            while (from < to && isBlank(text[from]))
                ++from;
            while (to > from && (isBlank(text[to - 1]) || text[to - 1] == '\r'))
                --to;
            // Each matching line overwrites the result, so the last Transfer-Encoding line
            // decides.
            chunked = platform::equalsIgnoringAsciiCase(text.substr(from, to - from), "chunked");
        }
        line = lineEnd + 1;
    }
    return chunked;
}

// The end of the line that starts at `from` (the index after its '\n'), or size when the line
// has not ended yet.
size_t lineAfter(const char *in, size_t size, size_t from)
{
    const void *eol = std::memchr(in + from, '\n', size - from);
    return eol ? static_cast<size_t>(static_cast<const char *>(eol) - in) + 1 : size;
}

} // namespace

size_t answerHeadSize(const char *data, size_t size)
{
    if (!data)
        return kNoHeadEnd;
    const void *crlf = size >= 4 ? memmem(data, size, "\r\n\r\n", 4) : nullptr;
    const void *lf = size >= 2 ? memmem(data, size, "\n\n", 2) : nullptr;
    const size_t crlfEnd = crlf ? static_cast<size_t>(static_cast<const char *>(crlf) - data) + 4 : kNoHeadEnd;
    const size_t lfEnd = lf ? static_cast<size_t>(static_cast<const char *>(lf) - data) + 2 : kNoHeadEnd;
    // The earlier end wins: for "HTTP/1.0 200 OK\n\n" only lf matches, giving 15 + 2 = 17.
    return crlfEnd < lfEnd ? crlfEnd : lfEnd;
}

AnswerHead readAnswerHead(const char *data, size_t size)
{
    AnswerHead head;
    head.headSize = answerHeadSize(data, size);
    if (head.headSize == kNoHeadEnd)
        return head;
    head.status = responseStatus(data, size);
    // These statuses get framing None even when the head names a coding or a length.
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        head.framing = BodyFraming::None;
        return head;
    }
    if (chunkedHead(data, head.headSize)) {
        head.framing = BodyFraming::Chunked;
        return head;
    }
    // A length that is present but not valid leaves the framing ToClose.
    const ContentLength length = findContentLength(data, head.headSize);
    if (length.found && length.valid) {
        head.framing = BodyFraming::Length;
        head.length = length.value;
    }
    return head;
}

ChunkedState decodeChunked(const char *in, size_t size, char *out, size_t *decoded)
{
    size_t written = 0;
    size_t at = 0;
    // Every exit, Broken and Incomplete included, reports the bytes decoded so far.
    const auto finish = [&](ChunkedState state) {
        if (decoded)
            *decoded = written;
        return state;
    };
    if (!in)
        return finish(ChunkedState::Incomplete);
    for (;;) {
        // The size line: hexadecimal digits, then blanks or an extension up to the line end.
        const size_t lineEnd = lineAfter(in, size, at);
        uint64_t chunk = 0;
        size_t i = at;
        size_t digits = 0;
        for (; i < lineEnd; ++i) {
            const int v = platform::asciiHexValue(in[i]);
            if (v < 0)
                break;
            chunk = chunk * 16 + static_cast<uint64_t>(v);
            if (chunk > kChunkSizeMax)
                return finish(ChunkedState::Broken);
            ++digits;
        }
        // After the digits only a blank, a ';' extension or the line end may follow: "1a;x=y\r\n"
        // gives a chunk of 26 bytes.
        if (i < lineEnd && digits > 0 && !isBlank(in[i]) && in[i] != ';' && in[i] != '\r' && in[i] != '\n')
            return finish(ChunkedState::Broken);
        if (i < lineEnd && digits == 0)
            return finish(ChunkedState::Broken);
        // A size line not yet ended by '\n' may still grow, so nothing is decided from it.
        if (lineEnd == at || in[lineEnd - 1] != '\n')
            return finish(ChunkedState::Incomplete);
        at = lineEnd;

        if (chunk == 0) {
            // The trailer section: field lines until an empty line.
            for (;;) {
                const size_t end = lineAfter(in, size, at);
                // A trailer line without its '\n' waits for more bytes.
                if (end == size && (end == at || in[end - 1] != '\n'))
                    return finish(ChunkedState::Incomplete);
                const size_t lineLength = end - at;
                at = end;
                // Only an empty line, "\n" or "\r\n", ends the trailer; any other line is skipped
                // as a field.
                if (lineLength == 1 || (lineLength == 2 && in[end - 2] == '\r'))
                    return finish(ChunkedState::Complete);
            }
        }

        const size_t available = size - at;
        const size_t take = chunk < available ? static_cast<size_t>(chunk) : available;
        // written never passes at, since framing bytes are dropped, so memmove keeps in-place
        // decoding correct.
        if (out)
            std::memmove(out + written, in + at, take);
        written += take;
        at += take;
        // A partial chunk still counts its taken bytes in *decoded.
        if (take < chunk)
            return finish(ChunkedState::Incomplete);
        // The chunk's own line break.
        if (at == size)
            return finish(ChunkedState::Incomplete);
        if (in[at] == '\r') {
            if (at + 1 == size)
                return finish(ChunkedState::Incomplete);
            if (in[at + 1] != '\n')
                return finish(ChunkedState::Broken);
            at += 2;
        } else if (in[at] == '\n') {
            at += 1;
        } else {
            return finish(ChunkedState::Broken);
        }
    }
}

bool answerComplete(const char *data, size_t size)
{
    const AnswerHead head = readAnswerHead(data, size);
    if (head.headSize == kNoHeadEnd)
        return false;
    // headSize is not kNoHeadEnd here, so it is at most size and this cannot wrap.
    const size_t body = size - head.headSize;
    switch (head.framing) {
    case BodyFraming::None:
        return true;
    case BodyFraming::Length:
        return body >= head.length;
    case BodyFraming::Chunked:
        // Broken counts as whole, since more bytes cannot repair it.
        return decodeChunked(data + head.headSize, body, nullptr, nullptr) != ChunkedState::Incomplete;
    case BodyFraming::ToClose:
        return false;
    }
    return false;
}

} // namespace net
