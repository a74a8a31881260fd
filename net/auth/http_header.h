// The header search used to read HTTP response heads: challenges here, and the content type,
// length and part headers of the camera driver and the program's own requests.
//
// findHeader(side, mode, name, text, length) returns the position where `name` starts in
// text[0, length), or kHeaderNotFound. Comparison ignores the case of A-Z only.
//   - A length of 0 finds nothing; a zero byte in the text ends it.
//   - Only the message head is searched. The side decides where the head ends when a text
//     holds both forms of blank line: the driver takes "\n\n" when there is one, else
//     "\r\n\r\n"; the program's own requests take "\r\n\r\n" first, else "\n\n".
//   - Modes:
//       0  the name starts a line (the text's start, or after "\r" or "\n");
//       1  anywhere;
//       2  anywhere but at a line start (never at the text's start);
//       10 as 2, within the current header field: the search stops at a line break that is
//          not followed by a space or a tab (a continuation line), so the next field is out
//          of reach;
//       11 as 1, within the current header field.
//     Any other mode finds nothing. A match must end within the searched part.
// Pure, allocation-free, safe on any thread. The body is the program's own text search
// (platform/find_text_impl.h), compiled in here so this library needs nothing else of ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

// Which end of the connection runs the request: the camera driver or the program itself.
// Decides the blank-line rule above, the Authorization layout and stale handling.
enum class AuthSide : uint8_t { Driver, Host };

inline constexpr size_t kHeaderNotFound = static_cast<size_t>(-1);

inline constexpr uint32_t kHeaderLineStart = 0;
inline constexpr uint32_t kHeaderAnywhere = 1;
inline constexpr uint32_t kHeaderInsideLine = 2;
inline constexpr uint32_t kHeaderFieldInsideLine = 10;
inline constexpr uint32_t kHeaderField = 11;

size_t findHeader(AuthSide side, uint32_t mode, const char *name, const char *text, size_t length);

} // namespace net
