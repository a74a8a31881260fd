// The chunked transfer coding (RFC 9112 7.1) as the camera driver strips it from a stream,
// run by run as the bytes arrive, checked against itself and against the program's decoder of
// whole answers (net/http_answer.h).
//
// Input: byte 0 the mode, byte 1 the count n of receive splits (at most 15), 2n bytes of split
// positions, then the bytes.
//   Mode even: the bytes are a chunked body as a camera might send it.
//   Mode odd:  the bytes describe a body and how to frame it (sizes, upper-case digits, leading
//              zeros, extensions, bare LF, trailer fields, bytes of the next answer after it);
//              framed that way it must come back exactly.
// Whatever the bytes, decoding in any split must agree with decoding in one run (the same
// verdict, contents, state and end), and where both decoders accept the body they must deliver
// the same contents and agree on whether it has ended.
#include "drivers/jpgfeed/jpgfeed.h"
#include "net/http_answer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct DriverRun {
    bool ok = true;
    std::string contents;
    size_t used = 0; // bytes taken (all of them unless the body ended inside)
    jpgfeed::ChunkDecoder decoder{};
};

// Feeds body to the driver's decoder in the runs that `cuts` make (sorted positions), each
// decoded in place where it landed, as successive receives do.
DriverRun driverDecode(const std::string &body, const std::vector<size_t> &cuts)
{
    DriverRun run;
    run.decoder.active = 1;
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    size_t from = 0;
    for (size_t end : ends) {
        if (end < from)
            continue;
        // An exact-size copy of the run, so AddressSanitizer sees any access outside it.
        std::vector<char> piece(body.begin() + static_cast<std::ptrdiff_t>(from),
                                body.begin() + static_cast<std::ptrdiff_t>(end));
        size_t payload = 0;
        size_t used = 0;
        char *data = piece.empty() ? nullptr : piece.data();
        if (!jpgfeed::unchunk(run.decoder, data, piece.size(), &payload, &used)) {
            run.ok = false;
            return run;
        }
        check(payload <= used && used <= piece.size());
        run.contents.append(piece.data(), payload);
        run.used = from + used;
        if (run.decoder.state == jpgfeed::kChunkDone)
            return run;
        check(used == piece.size());
        from = end;
    }
    return run;
}

struct Framing {
    std::string bytes;    // the framed body, the next answer's bytes after it
    size_t bodyBytes = 0; // the framed body alone
    std::string contents;
};

// Frames the contents the input describes: pairs of (size, style) bytes, each followed by
// that many content bytes; a size of 0 ends the chunks (the style then picks the trailer).
Framing frame(const uint8_t *data, size_t size)
{
    Framing f;
    size_t at = 0;
    uint8_t lastStyle = 0;
    while (at + 2 <= size) {
        const size_t length = data[at];
        const uint8_t style = data[at + 1];
        at += 2;
        if (length == 0) {
            lastStyle = style;
            break;
        }
        const size_t take = std::min(length, size - at);
        if (take == 0)
            break; // a chunk of no bytes would be the last one
        const char *eol = (style & 1) ? "\n" : "\r\n";
        char line[64];
        std::snprintf(line, sizeof line, (style & 2) ? "%0*zX" : "%0*zx", (style >> 2) & 7, take);
        f.bytes += line;
        if (style & 0x20)
            f.bytes += ";name=value";
        if (style & 0x40)
            f.bytes += ";q=\"a;b\" ";
        if (style & 0x80)
            f.bytes += "  ";
        f.bytes += eol;
        f.bytes.append(reinterpret_cast<const char *>(data + at), take);
        f.contents.append(reinterpret_cast<const char *>(data + at), take);
        f.bytes += eol;
        at += take;
    }
    f.bytes += "0";
    if (lastStyle & 0x20)
        f.bytes += ";last";
    f.bytes += "\r\n";
    if (lastStyle & 1)
        f.bytes += "X-Trailer: one\r\nX-Other: two\n";
    f.bytes += (lastStyle & 2) ? "\n" : "\r\n";
    f.bodyBytes = f.bytes.size();
    if (lastStyle & 4)
        f.bytes += "HTTP/1.1 200 OK\r\n"; // the next answer on a kept-alive connection
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 64 * 1024)
        return 0;
    const bool framed = data[0] & 1;
    const size_t splits = data[1] & 15;
    if (size < 2 + 2 * splits)
        return 0;
    const uint8_t *rest = data + 2 + 2 * splits;
    const size_t restSize = size - 2 - 2 * splits;

    Framing framing;
    if (framed)
        framing = frame(rest, restSize);
    else
        framing.bytes.assign(reinterpret_cast<const char *>(rest), restSize);
    const std::string &body = framing.bytes;

    std::vector<size_t> cuts;
    for (size_t i = 0; i < splits; ++i) {
        const size_t at = size_t(data[2 + 2 * i]) | size_t(data[3 + 2 * i]) << 8;
        cuts.push_back(body.empty() ? 0 : at % (body.size() + 1));
    }
    std::sort(cuts.begin(), cuts.end());

    const DriverRun whole = driverDecode(body, {});
    const DriverRun split = driverDecode(body, cuts);
    check(whole.ok == split.ok);
    if (whole.ok) {
        check(whole.contents == split.contents && whole.used == split.used);
        check(whole.decoder.state == split.decoder.state);
    }

    size_t decoded = 0;
    std::vector<char> out(body.size() + 1);
    const net::ChunkedState host = net::decodeChunked(body.data(), body.size(), out.data(), &decoded);
    check(decoded <= body.size());
    if (whole.ok && host != net::ChunkedState::Broken) {
        check(std::string(out.data(), decoded) == whole.contents);
        check((host == net::ChunkedState::Complete) == (whole.decoder.state == jpgfeed::kChunkDone));
    }

    if (framed) {
        check(whole.ok && whole.decoder.state == jpgfeed::kChunkDone);
        check(whole.contents == framing.contents && whole.used == framing.bodyBytes);
        check(host == net::ChunkedState::Complete && std::string(out.data(), decoded) == framing.contents);
    }
    return 0;
}
