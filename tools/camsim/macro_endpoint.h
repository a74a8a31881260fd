// The simulator's macro endpoint: what a camera's CGI does for the program's own GET and POST
// requests (macros, the alarm clear). Requests whose target begins with "/macro" (any case)
// or "/api/alarmstsapi.html" are answered "200 OK" with a text/plain echo of the request:
//
//   method=POST\r\n
//   query=<the target's text after its first '?', or empty>\r\n
//   body=<the request body as received>\r\n
//
// GET and POST are taken (any other method: 405); a body is read by the request's
// Content-Length (at most kMaxMacroBody bytes, else 413). Authorization is checked as for the
// streams (Basic, Digest over the request's own method and target). With Options::chunked the
// echo goes out chunked on the connection kept open, as a stock web server sends CGI output
// to an HTTP/1.1 request; otherwise with its Content-Length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace camsim {

inline constexpr size_t kMaxMacroBody = 1u << 20;

bool isMacroTarget(std::string_view target);

// The echo text for one request.
std::string macroEcho(std::string_view method, std::string_view target, std::string_view body);

} // namespace camsim
