// The body of the case-insensitive text search, header-only so that code which must not link
// the platform library (the camera driver, through net/auth) runs the very same search.
// platform::FindText (text_search.h) is the program's entry; the rules are documented there.
//
// The one thing callers choose is how the message head ends (BlankLine):
//   First        - the first blank line of either form ("\r\n\r\n" or "\n\n"); FindText's rule;
//   LfLfFirst    - "\n\n" if the text holds one, else "\r\n\r\n" (the camera driver's reading);
//   CrLfCrLfFirst - "\r\n\r\n" if the text holds one, else "\n\n" (the program's own requests).
// In modes 0-2 the line break that ends the last line before the blank line stays searchable;
// the header modes 10 and 11 stop at the end of the header line anyway, which always comes at
// or before any blank line, so the choice does not change them.
#pragma once

#include "platform/text_search.h"

#include "platform/ascii.h"

#include <cstddef>
#include <cstdint>

namespace platform::find_text_impl {

enum class BlankLine : uint8_t { First, LfLfFirst, CrLfCrLfFirst };

// Only A-Z fold (platform/ascii.h): the texts searched are template items and HTTP headers.
using platform::asciiUpper;

template <typename Char>
constexpr bool isBreak(Char c)
{
    return c == Char('\r') || c == Char('\n');
}

// Characters before the limit or the terminating zero, whichever comes first. Nothing at or
// past the returned count is ever read again.
template <typename Char>
size_t textLength(const Char *text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != Char(0))
        ++n;
    return n;
}

// Position of the first "\r\n\r\n" (crLf) or "\n\n" within text[0, n), or n.
template <typename Char>
size_t findBlankLine(const Char *text, size_t n, bool crLf)
{
    const size_t width = crLf ? 4 : 2;
    for (size_t i = 0; i + width <= n; ++i) {
        if (crLf) {
            if (text[i] == Char('\r') && text[i + 1] == Char('\n') && text[i + 2] == Char('\r') &&
                text[i + 3] == Char('\n'))
                return i;
        } else if (text[i] == Char('\n') && text[i + 1] == Char('\n')) {
            return i;
        }
    }
    return n;
}

// Where the searchable part of text[0, n) ends in modes 0-2: just after the line break that
// ends the last line before the blank line, or n without a blank line.
template <typename Char>
size_t headEnd(const Char *text, size_t n, BlankLine rule)
{
    const size_t crLf = findBlankLine(text, n, true);
    const size_t lf = findBlankLine(text, n, false);
    const size_t crLfEnd = crLf < n ? crLf + 2 : n;
    const size_t lfEnd = lf < n ? lf + 1 : n;
    switch (rule) {
    case BlankLine::LfLfFirst:
        return lf < n ? lfEnd : crLfEnd;
    case BlankLine::CrLfCrLfFirst:
        return crLf < n ? crLfEnd : lfEnd;
    case BlankLine::First:
        break;
    }
    return crLf < lf ? crLfEnd : lfEnd;
}

// Where the header line that text starts in ends: the first line break ("\r\n", "\n" or a lone
// "\r") not followed by a space or a tab; the break itself is not searchable.
template <typename Char>
size_t fieldEnd(const Char *text, size_t n)
{
    const auto at = [&](size_t i) { return i < n ? text[i] : Char(0); };
    for (size_t i = 0; i < n; ++i) {
        const Char c = text[i];
        if (!isBreak(c))
            continue;
        const size_t next = (c == Char('\r') && at(i + 1) == Char('\n')) ? i + 2 : i + 1;
        const Char after = at(next);
        if (after != Char(' ') && after != Char('\t'))
            return i;
    }
    return n;
}

template <typename Char>
size_t findText(const Char *text, uint32_t mode, const Char *pattern, size_t limit, BlankLine rule = BlankLine::First)
{
    if (!text || !pattern || pattern[0] == Char(0) || limit == 0)
        return kTextNotFound;
    bool headerMode;
    switch (mode) {
    case kFindLineStart:
    case kFindAnywhere:
    case kFindInsideLine:
        headerMode = false;
        break;
    case kFindHeader:
    case kFindHeaderInsideLine:
        headerMode = true;
        break;
    default:
        return kTextNotFound;
    }

    size_t patternLength = 0;
    while (pattern[patternLength] != Char(0))
        ++patternLength;

    const size_t n = textLength(text, limit);
    const size_t end = headerMode ? fieldEnd(text, n) : headEnd(text, n, rule);
    if (patternLength > end)
        return kTextNotFound;

    for (size_t start = 0; start + patternLength <= end; ++start) {
        const bool atLineStart = start == 0 || isBreak(text[start - 1]);
        if (mode == kFindLineStart && !atLineStart)
            continue;
        if ((mode == kFindInsideLine || mode == kFindHeaderInsideLine) && atLineStart)
            continue;
        size_t k = 0;
        while (k < patternLength && asciiUpper(text[start + k]) == asciiUpper(pattern[k]))
            ++k;
        if (k == patternLength)
            return start;
    }
    return kTextNotFound;
}

} // namespace platform::find_text_impl
