/*
 * Keeps the process-wide main queue pointer in one atomic, stored with release, loaded with
 * acquire.
 */
#include "main_queue.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<MainQueue *> g_queue{nullptr};
}

void setMainQueue(MainQueue *queue)
{
    g_queue.store(queue, std::memory_order_release);
}

MainQueue *mainQueue()
{
    return g_queue.load(std::memory_order_acquire);
}

} // namespace platform
