// Result codes shared by the whole program: 0 for success, a Windows system error number
// where one fits, a socket error number, an HTTP status, or one of the program's own codes.
// The list lives in result_codes.def.
#pragma once

#include <cstdint>

namespace rc {

#define RC(name, value, text) inline constexpr uint32_t name = value;
#include "result_codes.def"
#undef RC

// A short English text for a known code, "unknown result" otherwise. Never null.
const char *describe(uint32_t code);

} // namespace rc
