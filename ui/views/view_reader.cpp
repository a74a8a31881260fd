/*
 * Runs one worker thread per reader, which takes queued requests one at a time. It reads each one
 * with readViewContent and posts the result to the GUI thread as a queued call on the context
 * object. Both sides hold the Shared block by shared_ptr, so the block outlives the ViewReader
 * when a hung read keeps the thread past stop(). The queue, the gate and the stopping flag are
 * only touched under the mutex. Before each hand-over, stopping is checked again.
 */
#include "ui/views/view_reader.h"

#include "platform/thread.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace ui {

struct ViewReader::Shared {
    QObject *context = nullptr;
    Deliver deliver;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ViewRequest> requests; // under mutex
    Gate gate;                        // under mutex
    bool stopping = false;            // under mutex; once set, nothing more is delivered
};

namespace {

// Hands content to the GUI thread unless the reader stopped. Under the lock, so stop() cannot
// slip in between the check and the post.
void handOver(ViewReader::Shared &s, ViewContent content)
{
    std::lock_guard lock(s.mutex);
    if (s.stopping)
        return;
    // The queued lambda carries its own copy of deliver and owns the content, so nothing in Shared
    // is read when it runs.
    QMetaObject::invokeMethod(
        s.context, [deliver = s.deliver, content = std::move(content)]() mutable { deliver(std::move(content)); },
        Qt::QueuedConnection);
}

uint32_t readerLoop(const std::shared_ptr<ViewReader::Shared> &shared)
{
    ViewReader::Shared &s = *shared;
    for (;;) {
        ViewRequest request;
        ViewReader::Gate gate;
        {
            std::unique_lock lock(s.mutex);
            // The predicate covers spurious wakeups and a request posted before the wait began.
            s.wake.wait(lock, [&s] { return s.stopping || !s.requests.empty(); });
            if (s.stopping)
                return 0;
            request = std::move(s.requests.front());
            s.requests.pop_front();
            // The gate is copied under the lock, so a setGate during a read takes effect from the
            // next request.
            gate = s.gate;
        }
        if (gate)
            gate(request);
        // The read runs outside the lock, so post() and stop() never wait for it.
        handOver(s, readViewContent(request));
    }
}

} // namespace

ViewReader::ViewReader(QObject *context, Deliver deliver, const char *threadName) : m_shared(std::make_shared<Shared>())
{
    m_shared->context = context;
    m_shared->deliver = std::move(deliver);
    platform::ThreadOptions options;
    options.name = threadName;
    // The thread's lambda holds its own shared_ptr to Shared.
    m_thread = platform::Thread::start([shared = m_shared] { return readerLoop(shared); }, options);
}

ViewReader::~ViewReader()
{
    stop();
}

void ViewReader::post(ViewRequest request)
{
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->stopping)
        return;
    if (!m_thread) {
        // No thread could be had: the read runs here, its answer still arrives queued.
        lock.unlock();
        handOver(*m_shared, readViewContent(request));
        return;
    }
    // Requests are coalesced by kind and window index. A replaced request keeps its place in the
    // queue: with A then B waiting, a new A leaves the queue as A(new), B.
    auto same = std::find_if(m_shared->requests.begin(), m_shared->requests.end(),
                             [&](const ViewRequest &r) { return r.kind == request.kind && r.index == request.index; });
    if (same != m_shared->requests.end()) {
        *same = std::move(request);
    } else {
        m_shared->requests.push_back(std::move(request));
    }
    m_shared->wake.notify_one();
}

void ViewReader::stop(uint32_t waitMs)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->requests.clear();
    }
    m_shared->wake.notify_all();
    if (m_thread) {
        // If the wait times out, the thread keeps running on its own Shared reference. Resetting
        // m_thread only drops this side's handle.
        m_thread->wait(waitMs);
        m_thread.reset();
    }
}

void ViewReader::setGate(Gate gate)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->gate = std::move(gate);
}

} // namespace ui
