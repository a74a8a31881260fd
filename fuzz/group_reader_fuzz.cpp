// The group-file reader on arbitrary bytes: it must not crash, and whatever it accepts must
// read back the same after being written (the save of an opened group loses nothing more).
#include "config/groups.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16)) // lines and pieces are what matter, not bulk
        return 0;
    config::SettingsText text;
    text.parse(std::string_view(reinterpret_cast<const char *>(data), size));
    config::GroupRecord record;
    if (config::parseGroupText(text, record) != 0)
        return 0; // 9101 is an expected answer
    if (record.cameras.size() > config::kCamerasPerGroup || record.keepDays > config::kMaxKeepDays ||
        record.identifier == 0)
        std::abort();

    config::SettingsText written;
    written.parse(config::formatGroupText(record, record.identifier));
    config::GroupRecord back;
    if (config::parseGroupText(written, back) != 0)
        std::abort();
    if (back.identifier != record.identifier || back.name != record.name || back.basePath != record.basePath ||
        back.keepDays != record.keepDays || back.cameras.size() != record.cameras.size())
        std::abort();
    for (size_t i = 0; i < back.cameras.size(); ++i)
        if (back.cameras[i].templateFile != record.cameras[i].templateFile)
            std::abort();
    return 0;
}
