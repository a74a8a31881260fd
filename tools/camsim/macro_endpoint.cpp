#include "tools/camsim/macro_endpoint.h"

#include <cctype>

namespace camsim {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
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
