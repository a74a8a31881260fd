/*
 * Tells the simulator's macro targets apart by a case-insensitive prefix and builds the three-line
 * echo sent for them. The query is everything after the target's first '?', so "/macro?a=1?b"
 * echoes "a=1?b". A target without '?' gives an empty query, and the body is copied as received.
 */
#include "tools/camsim/macro_endpoint.h"

#include "platform/ascii.h"

namespace camsim {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return platform::startsWithIgnoringAsciiCase(text, prefix);
}

} // namespace

bool isMacroTarget(std::string_view target)
{
    return startsWithNoCase(target, "/macro") || startsWithNoCase(target, "/api/alarmstsapi.html");
}

std::string macroEcho(std::string_view method, std::string_view target, std::string_view body)
{
    const size_t question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    std::string text;
    text.reserve(32 + method.size() + query.size() + body.size());
    text.append("method=").append(method).append("\r\n");
    text.append("query=").append(query).append("\r\n");
    text.append("body=").append(body).append("\r\n");
    return text;
}

} // namespace camsim
