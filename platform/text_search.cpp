/*
 * Binds both FindText overloads, UTF-16 and byte text, to one shared findText implementation,
 * passing every argument through unchanged.
 */
#include "text_search.h"

#include "find_text_impl.h"

namespace platform {

size_t FindText(const char16_t *text, uint32_t mode, const char16_t *pattern, size_t limit)
{
    return find_text_impl::findText(text, mode, pattern, limit);
}

size_t FindText(const char *text, uint32_t mode, const char *pattern, size_t limit)
{
    return find_text_impl::findText(text, mode, pattern, limit);
}

} // namespace platform
