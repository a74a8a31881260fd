/*
 * Connects net's header search to the program's own text search. The static_asserts hold every
 * mode and the not-found value equal to the platform's, so findHeader passes them through and
 * returns the result without translating.
 */
#include "http_header.h"

#include "platform/find_text_impl.h"

namespace net {

// If either side's numbering changed, the build fails here rather than findHeader searching in the
// wrong mode.
static_assert(kHeaderNotFound == platform::kTextNotFound);
static_assert(kHeaderLineStart == platform::kFindLineStart && kHeaderAnywhere == platform::kFindAnywhere &&
              kHeaderInsideLine == platform::kFindInsideLine &&
              kHeaderFieldInsideLine == platform::kFindHeaderInsideLine && kHeaderField == platform::kFindHeader);

size_t findHeader(AuthSide side, uint32_t mode, const char *name, const char *text, size_t length)
{
    using platform::find_text_impl::BlankLine;
    const BlankLine rule = side == AuthSide::Driver ? BlankLine::LfLfFirst : BlankLine::CrLfCrLfFirst;
    return platform::find_text_impl::findText(text, mode, name, length, rule);
}

} // namespace net
