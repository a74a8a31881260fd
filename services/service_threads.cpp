/*
 * Keeps a process-wide list of started service threads so the end of the run can wait for all of
 * them at once. Every call drops the handles of finished threads under g_mutex before using the
 * list. The wait copies the list under the lock and waits outside it, so starting a thread never
 * blocks behind a wait.
 */
#include "service_threads.h"

#include "platform/rc.h"

#include <mutex>
#include <vector>

namespace services {

namespace {

std::mutex g_mutex;
std::vector<std::shared_ptr<platform::Thread>> g_threads;

// Drops the handles of threads that have ended. The caller holds g_mutex.
void pruneLocked()
{
    std::erase_if(g_threads, [](const std::shared_ptr<platform::Thread> &t) { return t->finished(); });
}

} // namespace

std::shared_ptr<platform::Thread> startServiceThread(platform::Thread::Body body, const char *name, uint32_t *rc)
{
    platform::ThreadOptions options;
    options.name = name;
    std::shared_ptr<platform::Thread> thread = platform::Thread::start(std::move(body), options, rc);
    // A thread that failed to start is not recorded.
    if (!thread)
        return nullptr;
    std::lock_guard lock(g_mutex);
    pruneLocked();
    g_threads.push_back(thread);
    return thread;
}

uint32_t waitForServiceThreads(uint32_t timeoutMs)
{
    std::vector<std::shared_ptr<platform::Thread>> threads;
    {
        std::lock_guard lock(g_mutex);
        pruneLocked();
        threads = g_threads;
    }
    std::vector<platform::Thread *> raw;
    for (const auto &t : threads)
        raw.push_back(t.get());
    // Threads started after the copy above are not waited for.
    return platform::waitForAll(raw, timeoutMs);
}

size_t runningServiceThreads()
{
    std::lock_guard lock(g_mutex);
    pruneLocked();
    return g_threads.size();
}

} // namespace services
