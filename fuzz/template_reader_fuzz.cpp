// The camera-template reader on arbitrary bytes: it must not crash, and whatever it accepts
// must read back the same after a save (fuzz/template_reader_check.h).
#include "template_reader_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16)) // lines and pieces are what matter, not bulk
        return 0;
    if (const char *fault =
            fuzzcheck::checkTemplateBytes(std::string_view(reinterpret_cast<const char *>(data), size))) {
        std::fprintf(stderr, "template reader: %s\n", fault);
        std::abort();
    }
    return 0;
}
