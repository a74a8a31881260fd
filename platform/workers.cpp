#include "workers.h"

#include <algorithm>
#include <iterator>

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
    // Ended threads go now: a camera restarted all day long would otherwise keep the handle of
    // every run it ever had. Their handles are let go outside the registry's lock.
    std::vector<Entry> ended;
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto keep = std::stable_partition(m_entries.begin(), m_entries.end(),
                                            [](const Entry &entry) { return !entry.thread->finished(); });
    std::move(keep, m_entries.end(), std::back_inserter(ended));
    m_entries.erase(keep, m_entries.end());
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
