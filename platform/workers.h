// The registry of long-lived worker threads that the end of a run waits for: display-pool
// threads, the discovery thread and the camera threads register here when they start.
#pragma once

#include "thread.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class WorkerKind : uint32_t { Display = 1, Discovery = 2, Camera = 3 };

class WorkerRegistry {
public:
    static WorkerRegistry &instance();

    void add(WorkerKind kind, std::shared_ptr<Thread> thread);
    // Drops ended threads and returns the ones still registered.
    std::vector<std::shared_ptr<Thread>> snapshot();
    void clear();

private:
    struct Entry {
        WorkerKind kind;
        std::shared_ptr<Thread> thread;
    };
    std::vector<Entry> m_entries;
    std::mutex m_mutex;
};

// Waits for every registered worker: 0 when all ended, 258 when one did not within timeoutMs.
uint32_t waitForRegisteredWorkers(uint32_t timeoutMs);

} // namespace platform
