// The program's own HTTP requests to a camera: one GET (macros, the alarm clear) and one POST
// (macros), each authorized by the request loop of net/auth (the program's Authorization
// layout: items joined by "," without a space).
//
// Each request is self-contained: nothing (connection, challenge, credentials) survives from
// one request to the next. Every attempt opens a new connection (connect time-out 10000 ms),
// sends the whole request (6000 ms) and reads the answer (6000 ms); the connection is closed
// before the next attempt and when the request ends.
//
//   GET   "GET <path> HTTP/1.0\r\n[Authorization: Basic|Digest <value>\r\n]\r\n"
//         (no Host line; the request text holds at most 3959 bytes). The answer is read into
//         2047 bytes and accepted with status 200, 204 or 401 (the last for the loop). The
//         body (de-chunked when the camera sends it chunked) goes to the caller.
//   POST  "POST <path> HTTP/1.1\r\nHost: <address>:<port>\r\nConnection: Keep-Alive\r\n
//          Cache-Control: no-cache\r\nContent-Type: application/x-www-form-urlencoded\r\n
//          Content-Length: <n>\r\n[Authorization: ...\r\n]\r\n<body>", head and body below
//         2048 bytes, sent with one send. Status 200 or 401 is accepted; the answer's body
//         is read (at most 2047 bytes) but not returned.
//
// An answer ends when its head and all of its body have arrived (by its Content-Length, by the
// last chunk of a chunked body, or at once for 204), when the camera closes the connection,
// when the buffer is full, or when the receive time-out passes.
//
// Results: 0; 87 for bad arguments (no path; a GET whose output has no capacity; a POST
// without a body); a connect, send or receive error of the socket layer (10060: no answer in time, 1100 or 1101:
// the answer ended before the body its head announced); an HTTP status other than the accepted
// ones; 401 after three refused requests, or for a 401 that offers no scheme to answer;
// 1 when the camera is being stopped or a working Digest scheme was challenged twice;
// 13 for a chunked body that cannot be decoded; 601 when a request text cannot be formatted;
// 603 (GET) when the body is longer than 2046 bytes; 605 (POST) when head and body reach
// 2048 bytes (found before connecting whenever the request without its Authorization line
// is already too long).
//
// Threads: any thread; requests share nothing, so several may run at once. Blocking: each
// call takes up to three attempts of (10 s connect + 6 s send + 6 s receive).
#pragma once

#include "platform/rc.h"

#include <cstdint>
#include <functional>
#include <string>

namespace net {

inline constexpr uint32_t kRequestTextFailed = rc::RequestTextFailed; // 601: a request text cannot be formatted
inline constexpr uint32_t kGetBodyTooLong = rc::AnswerTooLong;        // 603: GET body longer than 2046 bytes
inline constexpr uint32_t kPostTooLong = rc::PostTooLong;             // 605: POST head and body reach 2048 bytes
inline constexpr uint32_t kBadChunkedBody = rc::InvalidData;

inline constexpr uint32_t kCameraConnectTimeoutMs = 10000;
inline constexpr uint32_t kCameraTimeoutMs = 6000; // send and receive
inline constexpr uint32_t kGetRequestCapacity = 3960;
inline constexpr uint32_t kAnswerCapacity = 2047; // bytes of an answer read (a NUL follows)
inline constexpr uint32_t kPostCapacity = 2048;   // head and body stay below this
inline constexpr uint32_t kMaxGetBody = kAnswerCapacity - 1;

// The camera, from its template: "Camera IP addr", "Port", "Authentication", "User name",
// "Password" (8-bit text).
struct CameraTarget {
    std::string address;
    std::string port;
    std::string authentication;
    std::string user;
    std::string password;
};

struct CameraRequestOptions {
    // Asked before answering a challenge: true when the camera is being stopped (result 1).
    std::function<bool()> stopRequested;
    // The millisecond tick the request began at (a parsed challenge's cnonce is this + 1);
    // 0: the tick when the call starts.
    uint32_t startTick = 0;
    // Send and receive time-outs (tests shorten them).
    uint32_t timeoutMs = kCameraTimeoutMs;
};

// GET. out (optional) receives min(capacity, body length) bytes followed by a NUL, so it must
// hold one byte more than the capacity; *outLength is the capacity in (not 0 when out is
// given) and the bytes delivered out. Without out the body is read and dropped.
uint32_t cameraGet(const CameraTarget &camera, const char *path, char *out, uint32_t *outLength,
                   const CameraRequestOptions &options = {});

// POST of bodyLength (not 0) bytes of body.
uint32_t cameraPost(const CameraTarget &camera, const char *path, const char *body, uint32_t bodyLength,
                    const CameraRequestOptions &options = {});

} // namespace net
