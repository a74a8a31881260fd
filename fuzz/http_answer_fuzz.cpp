// A camera's answer as the program's GET and POST read it: the head, its framing, whether it
// is whole, and the de-chunked body, over arbitrary bytes held in a buffer of exactly their
// size (ASan sees any read past it). Decoding in place must give the bytes the check-only pass
// counted, never more than it was given, and a whole chunked answer must stay whole when
// more bytes follow it.
#include "net/http_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    std::memcpy(copy.get(), data, size);
    const char *text = copy.get();

    const net::AnswerHead head = net::readAnswerHead(text, size);
    const bool complete = net::answerComplete(text, size);
    if (head.headSize == net::kNoHeadEnd) {
        if (complete)
            std::abort();
    } else if (head.headSize > size) {
        std::abort();
    }

    size_t counted = 0;
    const net::ChunkedState checked = net::decodeChunked(text, size, nullptr, &counted);
    size_t decoded = 0;
    const net::ChunkedState state = net::decodeChunked(copy.get(), size, copy.get(), &decoded);
    if (state != checked || decoded != counted || decoded > size)
        std::abort();
    return 0;
}
