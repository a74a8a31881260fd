// The codec library's own log (libavcodec, libavformat and the encoders the simulator uses
// share one in the process). Its lines went to stderr beside the program's; what matters of
// them reaches the program as result codes and error-log lines, so only fatal ones remain.
#pragma once

namespace media {

void quietCodecLog();

} // namespace media
