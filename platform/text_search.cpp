#include "text_search.h"

namespace platform {

namespace {

template <typename Char>
Char foldAscii(Char c)
{
    // Only A-Z fold: the texts searched are template items and HTTP headers, whose keywords
    // are ASCII, and folding anything else would depend on a locale.
    return (c >= Char('a') && c <= Char('z')) ? Char(c - ('a' - 'A')) : c;
}

template <typename Char>
bool isBreak(Char c)
{
    return c == Char('\r') || c == Char('\n');
}

// The number of characters that may hold a match: up to the limit, the terminating zero,
// the first blank line (the line break that ends the last line is kept), and in the header
// modes the first line break that is not followed by a space or a tab (the break itself is
// not kept). Never reads text[limit] or past the zero.
template <typename Char>
size_t searchEnd(const Char *text, size_t limit, bool headerMode)
{
    const auto at = [&](size_t i) { return i < limit ? text[i] : Char(0); };
    size_t end = 0;
    while (end < limit && text[end] != Char(0)) {
        const Char c = text[end];
        if (c == Char('\r') && at(end + 1) == Char('\n') && at(end + 2) == Char('\r') &&
            at(end + 3) == Char('\n'))
            return headerMode ? end : end + 2;
        if (c == Char('\n') && at(end + 1) == Char('\n'))
            return headerMode ? end : end + 1;
        if (headerMode && isBreak(c)) {
            const size_t next = (c == Char('\r') && at(end + 1) == Char('\n')) ? end + 2 : end + 1;
            const Char after = at(next);
            if (after != Char(' ') && after != Char('\t'))
                return end;
        }
        ++end;
    }
    return end;
}

template <typename Char>
size_t findText(const Char *text, uint32_t mode, const Char *pattern, size_t limit)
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

    const size_t end = searchEnd(text, limit, headerMode);
    if (patternLength > end)
        return kTextNotFound;

    for (size_t start = 0; start + patternLength <= end; ++start) {
        const bool atLineStart = start == 0 || isBreak(text[start - 1]);
        if (mode == kFindLineStart && !atLineStart)
            continue;
        if ((mode == kFindInsideLine || mode == kFindHeaderInsideLine) && atLineStart)
            continue;
        size_t k = 0;
        while (k < patternLength && foldAscii(text[start + k]) == foldAscii(pattern[k]))
            ++k;
        if (k == patternLength)
            return start;
    }
    return kTextNotFound;
}

} // namespace

size_t FindText(const char16_t *text, uint32_t mode, const char16_t *pattern, size_t limit)
{
    return findText(text, mode, pattern, limit);
}

size_t FindText(const char *text, uint32_t mode, const char *pattern, size_t limit)
{
    return findText(text, mode, pattern, limit);
}

} // namespace platform
