/*
 * Expands result_codes.def into switch cases, so each listed code maps to its text and any other
 * code falls through to the default.
 */
#include "rc.h"

namespace rc {

const char *describe(uint32_t code)
{
    switch (code) {
#define RC(name, value, text)                                                                                          \
    case value:                                                                                                        \
        return text;
#include "result_codes.def"
#undef RC
    }
    return "unknown result";
}

} // namespace rc
