// Reading a camera's whole HTTP answer held in one buffer: where its head ends, how its body is
// framed (a length, the chunked transfer coding, or the end of the connection), whether all of
// it has arrived, and the body itself with any chunk framing removed.
//
// The program's own GET and POST to a camera (camera_request.h) use these to end a receive as
// soon as the answer is whole: a CGI's output to an HTTP/1.1 request comes chunked on a
// connection the server keeps open, and waiting for that connection to close would cost the
// whole receive time-out.
//
// Pure functions over (data, size): they never read past size, whatever the bytes are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

inline constexpr size_t kNoHeadEnd = static_cast<size_t>(-1);

// Bytes of the head, its blank line included: the earlier of the first "\r\n\r\n" and the
// first "\n\n" ends it (a bare-LF camera and a CRLF one alike; a "\n\n" inside a body that
// follows a CRLF head is never taken for the head's end). kNoHeadEnd while it has not ended.
size_t answerHeadSize(const char *data, size_t size);

enum class BodyFraming : uint8_t {
    None,    // 1xx, 204 and 304 answers carry no body
    Length,  // "Content-Length:" with a plain decimal value
    Chunked, // "Transfer-Encoding:" naming chunked last (it wins over a length, RFC 9112 6.3)
    ToClose, // neither: the body runs until the camera closes the connection
};

struct AnswerHead {
    size_t headSize = kNoHeadEnd; // kNoHeadEnd: the head is not complete yet
    uint32_t status = 200;        // as NetReceiveResponse reads it
    BodyFraming framing = BodyFraming::ToClose;
    uint64_t length = 0; // BodyFraming::Length: the declared body length
};

// Reads the head of data[0, size).
AnswerHead readAnswerHead(const char *data, size_t size);

enum class ChunkedState : uint8_t {
    Complete,   // the last chunk and its trailer section have arrived
    Incomplete, // more is to come
    Broken,     // a size line without hexadecimal digits, a size above 2^31 - 1, or a chunk not
                // followed by its line break
};

// Decodes a chunked body (the bytes after the head). Writes the chunks' bytes, without the
// framing, to out (may be null to only check, or equal to in: decoding in place), and their
// count to *decoded. Chunk extensions and trailer fields are skipped; a bare LF is taken for
// CRLF. Bytes after the trailer section are not looked at.
ChunkedState decodeChunked(const char *in, size_t size, char *out, size_t *decoded);

// True when data[0, size) holds a whole answer: a complete head and, by its framing, all of
// its body (a broken chunked body also ends the answer: nothing more can make sense of it).
// An answer framed ToClose is never whole before the camera closes.
bool answerComplete(const char *data, size_t size);

} // namespace net
