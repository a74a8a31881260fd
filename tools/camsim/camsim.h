// The camera simulator: a real HTTP camera on loopback, for tests and as the engine of the demo.
//
//   camsim::Options options;
//   options.mode = camsim::Mode::Multipart;
//   camsim::CamSim cam(options);
//   if (cam.start() != 0) ...;                 // 127.0.0.1, port 0: the system chooses
//   ... GET http://127.0.0.1:<cam.port()>/anything ...
//   cam.stop();                                // ends every connection and joins every thread
//
// What it serves. Every GET is answered the same way whatever its path, except a path that
// begins with "/picture.jpg", which is always one JPEG picture (a snapshot), and the macro
// endpoint ("/macro...", "/api/alarmstsapi.html"), which echoes GET and POST requests
// (macro_endpoint.h):
//   Multipart      "multipart/x-mixed-replace" stream, one part per picture, paced by the
//                  frame rate, until the client closes or stop() is called.
//   SinglePicture  one "image/jpeg" answer (with Content-Length) per GET; the connection is kept
//                  alive unless the request says "Connection: close" or is HTTP/1.0.
//   Form301        the multipart stream of stream form 301: every part carries "Userdata1:"
//                  text, and with MPEG-4 every key part carries "Userdata0:" followed by the
//                  decoder configuration bytes (at most 32) in hexadecimal.
// With Video::Mpeg4 the parts are MPEG-4 part 2 pictures (content type "video/mp4v-es"); in
// the plain multipart form the configuration bytes are put in front of every key picture, in
// form 301 they travel in "Userdata0:" instead. Single-picture mode is JPEG only. With chunked
// set every mode answers as a web server does for a body of unknown length: the response head
// says "Transfer-Encoding: chunked" and what follows it comes in chunks.
//
// Pictures: a moving colour pattern with the local time and the frame number drawn on it,
// width x height, JPEG quality 1-100 (also maps to the MPEG-4 quantiser). The frame number is
// the count of frame periods since the process first needed a picture, so every simulator
// in the process with the same picture options shows and shares the same pictures: each
// distinct picture is encoded once (a small ring keeps the newest ones) however many clients
// and simulators serve it. fps 0 sends as fast as the client reads (the pictures then change
// 30 times a second).
//
// Threads: one thread accepts, one thread serves each connection. start(), stop() and the
// destructor are for the owner's thread; the counters and requestLog() may be read from any
// thread at any time. stop() ends every connection between parts (at once when a send is
// blocked), closes the listening socket and joins every thread; it is bounded by the slowest
// picture encode. CamSim may be started again after stop().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

enum class Mode : uint8_t { Multipart, SinglePicture, Form301 };
enum class Video : uint8_t { Jpeg, Mpeg4 };

// How the content type names the boundary.
enum class BoundaryStyle : uint8_t {
    Plain,    // boundary=frame
    Quoted,   // boundary="frame"
    Misspelt, // boundry=frame (as some cameras write it)
};

enum class Auth : uint8_t {
    None,
    Basic,
    Digest,
    BasicAndDigest, // both challenges, Basic on the first "WWW-Authenticate:" line; both accepted
};

// The body of a 401 answer.
enum class ChallengeBody : uint8_t {
    Text,        // "401 Unauthorized" (18 bytes) with Content-Length; "Connection: Keep-Alive" when kept
    Html,        // an HTML error page of challengePageBytes with Content-Length and a Date line, as
                 // stock web servers send it; "Connection: keep-alive" (lower case) when kept
    HtmlToClose, // the same page without Content-Length and "Connection: close"; the connection
                 // is closed after it whatever the request asked
};

// Broken-camera behaviours. Each starts at picture faultAfter + 1 of a connection (a part in
// the stream modes, an answer in single-picture mode), except Unauthorized.
enum class Fault : uint8_t {
    None,
    DropMidPart,   // sends the part head and half the picture, then closes
    Stall,         // sends nothing more; keeps the connection open until the client closes
    Garbage,       // sends garbageBytes bytes that hold neither a boundary nor a line break, then closes
    OversizedPart, // one picture padded to oversizeBytes (JPEG: comment segments), then goes on
    EndlessHead,   // a head that never ends: header lines keep coming until the client closes
                   // (the response head when faultAfter is 0 or in single-picture mode, else a part head)
    Unauthorized,  // every request is answered 401 with a challenge, whatever it carries
    BadChunkSize,  // chunked only: the picture's bytes follow a chunk-size line that is no hexadecimal
                   // number ("zz"), then the connection closes
};

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0; // 0: the system chooses; see CamSim::port()

    Mode mode = Mode::Multipart;
    Video video = Video::Jpeg;

    uint32_t width = 640; // pixels; MPEG-4 needs both even
    uint32_t height = 480;
    uint32_t quality = 80; // 1-100
    double fps = 10.0;     // pictures a second, at most 120; 0: as fast as possible

    // Multipart framing.
    std::string boundary = "wh2camsimframe"; // 1-69 characters
    BoundaryStyle boundaryStyle = BoundaryStyle::Plain;
    // The boundary line is "--" + boundary (RFC 2046). Some cameras declare a boundary that
    // already begins with "--" and write it as is: set this to write the declared text.
    bool boundaryLineAsDeclared = false;
    bool contentLength = true; // parts carry "Content-Length:"
    // Form 301: the first picture follows the response head directly (its length in the
    // head's "Content-Length:"), without a boundary line; later ones are ordinary parts.
    bool firstPictureInHead = false;
    uint32_t emptyParts = 0; // Form 301: parts with "Content-Length: 0" before each picture

    // Authorization.
    Auth auth = Auth::None;
    std::string user = "admin";
    std::string password = "secret";
    std::string realm = "wh2camsim";
    bool qopAuth = true; // Digest: qop="auth", else no qop
    // Digest with qopAuth: the qop list the challenge offers, as cameras write it ("auth, auth-int",
    // or a list with tokens of their own); the answer must use auth all the same.
    std::string qopOptions = "auth";
    bool md5Sess = false; // Digest: algorithm=MD5-sess, else MD5 (needs qopAuth)
    std::string opaque;   // Digest: sent and required back when not empty
    // Digest: a nonce serves this many requests (0: forever); a correct answer with a used-up
    // nonce gets 401 with a fresh nonce and stale=TRUE.
    uint32_t nonceUses = 0;
    // Digest: a nonce is good for this many seconds after it was issued (0: forever), as web
    // servers with a nonce lifetime have it; a correct answer with an expired nonce gets 401
    // with a fresh nonce and stale=TRUE. A challenge never hands out an expired nonce.
    uint32_t nonceSeconds = 0;
    ChallengeBody challengeBody = ChallengeBody::Text;
    uint32_t challengePageBytes = 400; // Html, HtmlToClose: size of the page (at least its fixed text)

    // 503. Every busyEvery-th authorized request (counted over the simulator, 1 = all) is answered
    // "503 Service Unavailable"; with busyThenAnswer the 503 head is followed at once by the
    // ordinary answer on the same connection (as some single-picture cameras do).
    uint32_t busyEvery = 0;
    // Requests answered on one connection (0: no limit), as stock web servers limit kept-alive
    // connections: the last answer says "Connection: close" and the connection ends after it.
    uint32_t keepAliveRequests = 0;
    bool busyThenAnswer = false;

    // Transfer coding and pacing, as stock web servers and slow links have them.
    // chunked: every answer body (the stream after its head, each single picture) goes out with
    // "Transfer-Encoding: chunked", whatever HTTP version the request named. The chunks run across
    // the boundary line, the part head and the picture; each part (each answer) ends a chunk.
    bool chunked = false;
    // Bytes per chunk; 0: random sizes from 1 byte up, with upper-case digits, leading zeros,
    // chunk extensions and, on an answer's last chunk, a trailer field now and then.
    uint32_t chunkSize = 0;
    uint32_t chunkSeed = 0; // random chunks: the generator's seed (0: a fresh one per connection)
    // Every send goes out trickleBytes at a time, one piece every trickleMs (0: at once).
    uint32_t trickleBytes = 0;
    uint32_t trickleMs = 50;
    // Keep the length and hash of the newest pictures sent (see CamSim::sentPictures()).
    bool logPictures = false;

    Fault fault = Fault::None;
    uint32_t faultAfter = 0;
    uint32_t oversizeBytes = 1u << 20;
    uint32_t garbageBytes = 1u << 20;
};

// Checks the options: empty when usable, else what is wrong (start() refuses them with 87).
std::string validate(const Options &options);

// 64-bit FNV-1a of a picture's bytes, as sentPictures() records it.
uint64_t pictureHash(const void *data, size_t size);

struct Counters {
    uint64_t connections = 0;  // accepted
    uint64_t requests = 0;     // request heads read
    uint64_t frames = 0;       // pictures sent in full (parts and single answers)
    uint64_t unauthorized = 0; // 401 answers
    uint64_t busy = 0;         // 503 answers
    uint64_t faults = 0;       // fault behaviours started
    uint64_t active = 0;       // connections open now
};

class CamSim {
public:
    explicit CamSim(Options options = {});
    ~CamSim(); // stop()
    CamSim(const CamSim &) = delete;
    CamSim &operator=(const CamSim &) = delete;

    // Listens and starts serving. 0 on success; 87 for unusable options (see validate()),
    // 1 when already running, the system error (errno) when the socket cannot be made, 50
    // when a picture encoder cannot be set up.
    uint32_t start();
    void stop();
    bool running() const;

    uint16_t port() const { return m_port; }
    const Options &options() const { return m_options; }

    Counters counters() const;
    // The heads of the newest requests (up to 64), oldest first, exactly as received.
    std::vector<std::string> requestLog() const;

    // With logPictures: the newest pictures sent (up to 256, over all connections), oldest
    // first, each recorded just before its bytes go out.
    struct SentPicture {
        uint32_t length;
        uint64_t hash; // pictureHash of its bytes
        bool operator==(const SentPicture &) const = default;
    };
    std::vector<SentPicture> sentPictures() const;

    // The newest requests the macro endpoint accepted (up to 64, past authorization), oldest
    // first: method, target and body as received (macro_endpoint.h).
    struct MacroRequest {
        std::string method;
        std::string target;
        std::string body;
        bool operator==(const MacroRequest &) const = default;
    };
    std::vector<MacroRequest> macroLog() const;

    struct Shared;

private:
    Options m_options;
    uint16_t m_port = 0;
    std::shared_ptr<Shared> m_shared; // state the connection threads share
};

} // namespace camsim
