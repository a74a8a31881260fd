// open_groups.txt and its camera-window texts on arbitrary bytes: no crash, "*" texts kept to
// 11 characters, wishes within the group and camera-window limits.
#include "config/groups.h"

#include "platform/utf.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    config::SettingsText text;
    text.parse(bytes);
    for (const config::OpenGroupEntry &entry : config::parseOpenGroupsText(text)) {
        if (entry.fileName.empty() || platform::utf8Length(entry.camWinText) > config::kCamWinTextField - 1)
            std::abort();
        for (uint32_t camWins : {1u, 25u})
            for (uint32_t wish : config::parseCamWinText(entry.camWinText, camWins))
                if (wish > camWins)
                    std::abort();
    }
    // The whole input as one camera-window text (it is never longer than 11 characters in
    // use, but the parser must not rely on that).
    const std::vector<uint32_t> wishes = config::parseCamWinText(bytes, 25);
    if (wishes.size() > config::kCamerasPerGroup)
        std::abort();
    for (uint32_t wish : wishes)
        if (wish > 25)
            std::abort();
    return 0;
}
