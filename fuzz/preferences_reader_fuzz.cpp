// The preferences reader over arbitrary file bytes. Whatever it reads, the record must come
// back unchanged through the writer and the reader: every value the reader takes is one the
// writer can express on a single line. The seeds in corpus/preferences_reader are replayed by
// tests/config/preferences_test.cpp.
#include "config/preferences.h"
#include "config/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace preferences_fuzz {

// Inputs beyond this size only repeat lines; they slow the search down without reaching more.
inline constexpr size_t kMaxInput = 64 * 1024;

inline bool roundTripHolds(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return true;
    config::SettingsText text;
    text.parse(std::string_view(reinterpret_cast<const char *>(data), size));
    config::Preferences first;
    config::readPreferences(text, first);

    config::SettingsText written;
    written.parse(config::formatPreferences(first));
    config::Preferences second;
    config::readPreferences(written, second);
    return first == second;
}

} // namespace preferences_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!preferences_fuzz::roundTripHolds(data, size))
        std::abort();
    return 0;
}
