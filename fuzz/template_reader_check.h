// What the template reader must guarantee on any input, shared by the fuzz target and the
// replay of its seeds: whatever it accepts can be saved and reads back as the same items.
#pragma once

#include "config/credentials.h"
#include "config/templates.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace fuzzcheck {

// Null when the bytes behave, else what went wrong.
inline const char *checkTemplateBytes(std::string_view bytes)
{
    config::TemplateRecord blank;
    const uint32_t blankRc = config::parseTemplate(bytes, true, blank);
    config::TemplateRecord record;
    const uint32_t rc = config::parseTemplate(bytes, false, record);
    if (rc == 2 || (rc != 0 && rc != 9102 && rc != config::kCredentialBadData && !config::isCredentialMismatch(rc)))
        return "unexpected reader result";
    if ((blankRc == 9102) != (rc == 9102))
        return "blank credentials changed the item count check";
    if (blankRc != 0 && blankRc != 9102)
        return "blank credentials still failed on a credential";
    if (rc != 0)
        return nullptr;
    if (blank.items.size() != record.items.size())
        return "blank credentials changed the items";

    std::string text;
    const uint32_t formatRc = config::formatTemplate(record, &text);
    if (formatRc == EOVERFLOW || formatRc == EINVAL) {
        // Only a long decoded credential, or one holding a zero byte, cannot be written back.
        for (const config::TemplateItem &item : record.items)
            if (config::isCredentialItem(item.name) &&
                (item.value.size() > config::kMaxCredentialBytes || item.value.find('\0') != std::string::npos))
                return nullptr;
        return "a record the reader accepted cannot be written";
    }
    if (formatRc != 0)
        return "unexpected format result";
    config::TemplateRecord back;
    if (config::parseTemplate(text, false, back) != 0)
        return "the written text does not read back";
    if (back.items.size() != record.items.size())
        return "the written text reads back with other items";
    for (size_t i = 0; i < back.items.size(); ++i)
        if (back.items[i].name != record.items[i].name || back.items[i].value != record.items[i].value)
            return "an item changed on the way through a save";
    return nullptr;
}

} // namespace fuzzcheck
