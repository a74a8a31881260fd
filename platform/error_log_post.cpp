/*
 * Builds error-log text in a zero-filled heap block of kLogBlockSize bytes and posts it to the
 * main queue as a msg::kErrorLog message, with the camera-window number in wParam and ownership of
 * the block moved into the message.
 */
#include "error_log_post.h"

#include "main_queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace platform {

namespace {

void postBlock(uint32_t camWin, std::unique_ptr<char[]> block)
{
    MainQueue *queue = mainQueue();
    if (!queue)
        return;
    Message m;
    m.id = msg::kErrorLog;
    m.wParam = camWin;
    m.block = std::move(block);
    queue->post(std::move(m));
}

} // namespace

void PostErrorLog(uint32_t camWin, const char *format, ...)
{
    if (!format || !mainQueue())
        return;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kLogBlockSize]());
    if (!block)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output at kLogBlockSize - 1 bytes and always writes the terminator.
    std::vsnprintf(block.get(), kLogBlockSize, format, args);
    va_end(args);
    postBlock(camWin, std::move(block));
}

void PostErrorLogText(uint32_t camWin, std::string_view text)
{
    if (!mainQueue())
        return;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kLogBlockSize]());
    if (!block)
        return;
    // The last byte stays zero as the terminator, so a 1500-byte text copies only 1023 bytes.
    const size_t n = text.size() < kLogBlockSize - 1 ? text.size() : kLogBlockSize - 1;
    std::memcpy(block.get(), text.data(), n);
    postBlock(camWin, std::move(block));
}

} // namespace platform
