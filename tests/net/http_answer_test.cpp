#include "net/http_answer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using net::ChunkedState;

// ---- whole answers ----------------------------------------------------------------------

struct CompleteCase {
    const char *name;
    std::string data;
    bool complete;
};

void PrintTo(const CompleteCase &c, std::ostream *os)
{
    *os << c.name;
}

class AnswerComplete : public testing::TestWithParam<CompleteCase> {};

TEST_P(AnswerComplete, ByFraming)
{
    const CompleteCase &c = GetParam();
    EXPECT_EQ(net::answerComplete(c.data.data(), c.data.size()), c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerComplete,
    testing::Values(
        // The head alone is not enough while a body is announced.
        CompleteCase{"HeadNotEnded", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
        CompleteCase{"LengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        CompleteCase{"LengthShort", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcd", false},
        CompleteCase{"LengthMet", "HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nabcde", true},
        // A keep-alive camera's 204 has no body and no length.
        CompleteCase{"NoContent", "HTTP/1.1 204 No Content\r\nConnection: Keep-Alive\r\n\r\n", true},
        // Without a length only the camera closing ends the body.
        CompleteCase{"ToClose", "HTTP/1.0 200 OK\r\n\r\nsome text", false},
        CompleteCase{"ChunkedOpen", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false},
        CompleteCase{"ChunkedLastNoBlank", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n",
                     false},
        CompleteCase{"ChunkedDone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                     true},
        // Chunked wins over a length a server also sent (RFC 9112 6.3).
        CompleteCase{"ChunkedOverLength",
                     "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", false},
        // A broken chunked body ends the answer too: more bytes cannot mend it.
        CompleteCase{"ChunkedBroken", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true},
        // Bare-LF heads end at "\n\n".
        CompleteCase{"BareLf", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", true},
        // A "\n\n" in a body after a CRLF head is body, not the end of the head.
        CompleteCase{"LfInBody", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\n\nb", false}),
    [](const testing::TestParamInfo<CompleteCase> &info) { return info.param.name; });

TEST(AnswerHead, HeadEndIsTheEarlierBlankLine)
{
    const std::string crlf = "HTTP/1.1 200 OK\r\n\r\nbody\n\nmore";
    EXPECT_EQ(net::answerHeadSize(crlf.data(), crlf.size()), 19u);
    const std::string lf = "HTTP/1.1 200 OK\n\nbody\r\n\r\n";
    EXPECT_EQ(net::answerHeadSize(lf.data(), lf.size()), 17u);
    EXPECT_EQ(net::answerHeadSize("HTTP/1.1 200 OK\r\n", 17), net::kNoHeadEnd);
}

// ---- the chunked transfer coding ----------------------------------------------------------

struct ChunkCase {
    const char *name;
    std::string body;
    ChunkedState state;
    std::string decoded;
};

void PrintTo(const ChunkCase &c, std::ostream *os)
{
    *os << c.name;
}

class Chunked : public testing::TestWithParam<ChunkCase> {};

TEST_P(Chunked, DecodesInPlace)
{
    const ChunkCase &c = GetParam();
    size_t checked = 0;
    EXPECT_EQ(net::decodeChunked(c.body.data(), c.body.size(), nullptr, &checked), c.state);
    std::string buffer = c.body;
    size_t decoded = 0;
    EXPECT_EQ(net::decodeChunked(buffer.data(), buffer.size(), buffer.data(), &decoded), c.state);
    EXPECT_EQ(decoded, checked);
    if (c.state == ChunkedState::Complete) {
        EXPECT_EQ(buffer.substr(0, decoded), c.decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Chunked,
    testing::Values(ChunkCase{"Plain", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", ChunkedState::Complete, "Wikipedia"},
                    // What stock servers and proxies write: upper-case digits, leading zeros, extensions,
                    // a trailer field after the last chunk.
                    ChunkCase{"ServerVariety",
                              "000A;name=\"x; y\"\r\n0123456789\r\n1 ;flag\r\n!\r\n000;last\r\nX-Done: 1\r\n\r\n",
                              ChunkedState::Complete, "0123456789!"},
                    ChunkCase{"BareLf", "3\nabc\n0\n\n", ChunkedState::Complete, "abc"},
                    // Framing characters inside the data are data.
                    ChunkCase{"FramingInData", "5\r\n0\r\n\r\n\r\n0\r\n\r\n", ChunkedState::Complete, "0\r\n\r\n"},
                    ChunkCase{"SizeLineCut", "1", ChunkedState::Incomplete, ""},
                    ChunkCase{"DataCut", "a\r\n01234", ChunkedState::Incomplete, ""},
                    ChunkCase{"DataEndCut", "3\r\nabc\r", ChunkedState::Incomplete, ""},
                    ChunkCase{"TrailerCut", "0\r\nX-A: b\r\n", ChunkedState::Incomplete, ""},
                    ChunkCase{"NoDigits", "zz\r\nabc", ChunkedState::Broken, ""},
                    ChunkCase{"EmptySizeLine", "\r\nabc", ChunkedState::Broken, ""},
                    ChunkCase{"JunkAfterDigits", "3x\r\nabc\r\n", ChunkedState::Broken, ""},
                    ChunkCase{"TooLarge", "80000000\r\n", ChunkedState::Broken, ""},
                    // A chunk longer than its size says: the byte after it is no line break.
                    ChunkCase{"ChunkOverrun", "2\r\nabc\r\n", ChunkedState::Broken, ""}),
    [](const testing::TestParamInfo<ChunkCase> &info) { return info.param.name; });

TEST(AnswerHead, FramingAndStatus)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
    EXPECT_EQ(net::readAnswerHead(chunked.data(), chunked.size()).framing, net::BodyFraming::Chunked);
    // chunked must be the last coding to frame the body.
    const std::string notLast = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n";
    EXPECT_EQ(net::readAnswerHead(notLast.data(), notLast.size()).framing, net::BodyFraming::ToClose);
    const std::string length = "HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n";
    const net::AnswerHead head = net::readAnswerHead(length.data(), length.size());
    EXPECT_EQ(head.status, 404u);
    EXPECT_EQ(head.framing, net::BodyFraming::Length);
    EXPECT_EQ(head.length, 12u);
    // A length that is no plain number frames nothing: the body runs to the close.
    const std::string bad = "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n";
    EXPECT_EQ(net::readAnswerHead(bad.data(), bad.size()).framing, net::BodyFraming::ToClose);
}

} // namespace
