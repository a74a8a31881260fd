/*
 * Lowers the codec library's shared log so that it prints only fatal messages.
 */
#include "media/codec_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace media {

void quietCodecLog()
{
    av_log_set_level(AV_LOG_FATAL);
}

} // namespace media
