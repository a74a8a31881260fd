// FindText: the case-insensitive search used for template values and HTTP headers.
//
// Letters A-Z match regardless of case. The search never looks past a blank line ("\r\n\r\n"
// or "\n\n") nor past `limit` characters (a match must end within the limit; a limit of 0
// finds nothing) nor past the text's terminating zero.
//   mode 1: anywhere;
//   mode 0: only at the start of the text or right after '\r' or '\n';
//   mode 2: only where not preceded by '\r' or '\n' (never at the very start);
//   mode 11 (header mode): like mode 1, but the search stops at a line break that is not
//     followed by a space or a tab, so only one header line with its continuations is searched;
//   mode 10: like mode 2 with the same stop.
// Any other mode finds nothing. In modes 0-2 the line break that ends the line before a blank
// line can still be part of a match; in modes 10 and 11 the break that ends the searched
// header line cannot, and there a lone '\r' ends a line as "\r\n" and "\n" do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr size_t kTextNotFound = static_cast<size_t>(-1);

inline constexpr uint32_t kFindLineStart = 0;
inline constexpr uint32_t kFindAnywhere = 1;
inline constexpr uint32_t kFindInsideLine = 2;
inline constexpr uint32_t kFindHeaderInsideLine = 10;
inline constexpr uint32_t kFindHeader = 11;

// Position (in characters) of the first match, or kTextNotFound. Null text or pattern, or an
// empty pattern, find nothing.
size_t FindText(const char16_t *text, uint32_t mode, const char16_t *pattern, size_t limit);
size_t FindText(const char *text, uint32_t mode, const char *pattern, size_t limit);

} // namespace platform
