// The short-lived worker threads of the services: one per alarm clear, per running macro and
// per snapshot. Nobody waits for any one of them, but the end of the run may wait for all of
// them (waitForServiceThreads), so that none is still reading camera records, templates or
// preferences while the program tears them down.
//
// Threads: any thread may start one; the registry is guarded by a lock of its own.
#pragma once

#include "platform/thread.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace services {

// Starts body on a new thread (default stack) under the fault guard and keeps its handle.
// Null, with *rc the system's error, when the thread cannot be created.
std::shared_ptr<platform::Thread> startServiceThread(platform::Thread::Body body, const char *name, uint32_t *rc);

// Waits until every service thread has ended: 0, or 258 when one is still running after
// timeoutMs.
uint32_t waitForServiceThreads(uint32_t timeoutMs);

// Service threads still running.
size_t runningServiceThreads();

} // namespace services
