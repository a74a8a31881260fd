#include "workers.h"

#include <algorithm>

namespace platform {

WorkerRegistry &WorkerRegistry::instance()
{
    static WorkerRegistry registry;
    return registry;
}

void WorkerRegistry::add(WorkerKind kind, std::shared_ptr<Thread> thread)
{
    if (!thread)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(Entry{kind, std::move(thread)});
}

std::vector<std::shared_ptr<Thread>> WorkerRegistry::snapshot()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::erase_if(m_entries, [](const Entry &entry) { return entry.thread->finished(); });
    std::vector<std::shared_ptr<Thread>> threads;
    threads.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        threads.push_back(entry.thread);
    return threads;
}

void WorkerRegistry::clear()
{
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dropped.swap(m_entries);
    }
    // The handles go out of scope here, outside the registry's lock.
}

uint32_t waitForRegisteredWorkers(uint32_t timeoutMs)
{
    const std::vector<std::shared_ptr<Thread>> threads = WorkerRegistry::instance().snapshot();
    std::vector<Thread *> pointers;
    pointers.reserve(threads.size());
    for (const auto &thread : threads)
        pointers.push_back(thread.get());
    return waitForAll(pointers, timeoutMs);
}

} // namespace platform
