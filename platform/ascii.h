// ASCII letter case, the one way the program compares names, keys and protocol keywords.
// Only A-Z and a-z fold: template items, HTTP headers and file-name prefixes are compared on
// their ASCII letters, and folding anything else would depend on a locale.
//
// Header-only and dependency-free, so the pure authorization library and the camera driver,
// which link nothing of the program, compile it in as they do the text search.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

template <typename Char>
constexpr Char asciiUpper(Char c)
{
    return (c >= Char('a') && c <= Char('z')) ? Char(c - ('a' - 'A')) : c;
}

template <typename Char>
constexpr Char asciiLower(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? Char(c + ('a' - 'A')) : c;
}

// The value of a hexadecimal digit (either case), -1 for any other character.
constexpr int asciiHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

} // namespace platform
