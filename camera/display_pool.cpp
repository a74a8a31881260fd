#include "camera/display_pool.h"

#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/workers.h"

#include <string>
#include <thread>
#include <vector>

namespace camera {

namespace {

constexpr uint32_t kStopWaitMs = 3000;
constexpr size_t kDisplayThreadStack = 1024 * 1024;

} // namespace

struct DisplayPool::Shared {
    Shared(CameraRecords &r, FrameHandler &h) : records(r), handler(h) {}

    struct Entry {
        platform::Event event;
        std::atomic<bool> hasEvent{false};
        std::atomic<bool> waiting{false};
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> waitMs{0}; // 0: no time-out
        std::shared_ptr<platform::Thread> thread;
    };

    CameraRecords &records;
    FrameHandler &handler;
    std::array<Entry, kMaxDisplayThreads> entries;
    std::atomic<uint32_t> size{0};
    std::atomic<bool> started{false};
    int lastChosen = -1; // under the pool lock
    platform::Lock poolLock;
    std::atomic<uint64_t> handled{0};

    uint32_t run(uint32_t index);
    void scan();
    bool scanOnce();
};

uint32_t displayPoolSize(int32_t request, uint32_t cores)
{
    if (request == kNoDisplayPool)
        return 0;
    int64_t size = request <= 0 ? static_cast<int64_t>(cores) : request;
    size = std::min<int64_t>(size, kMaxDisplayThreads);
    size = std::max<int64_t>(size, 1);
    size = std::min<int64_t>(size, kCameraCount);
    return static_cast<uint32_t>(size);
}

uint32_t DisplayPool::Shared::run(uint32_t index)
{
    // The thread runs at the default priority: raising it needs privileges a desktop user
    // does not have, and decoding keeps up without it.
    Entry &e = entries[index];
    for (;;) {
        if (platform::exiting() || e.stop.load())
            break;
        e.waiting.store(true);
        const uint32_t waitMs = e.waitMs.load();
        e.event.wait(waitMs == 0 ? platform::kInfinite : waitMs);
        e.waiting.store(false);
        if (platform::exiting() || e.stop.load())
            break;
        scan();
    }
    e.waiting.store(false);
    return 0;
}

// One wake may have to show more than one frame: a thread that found a camera's buffer busy
// (another thread showing the one before it) skipped it and will not be woken for it again.
// So the scan goes round again as long as its last pass showed something.
void DisplayPool::Shared::scan()
{
    while (scanOnce() && !platform::exiting()) {}
}

bool DisplayPool::Shared::scanOnce()
{
    bool shown = false;
    for (uint32_t camWin = 1; camWin <= kCameraCount; ++camWin) {
        CameraRecord *r = records.record(camWin);
        if (!r || r->firstFrame.load() == 0 || r->stopping())
            continue;
        uint32_t index = r->displayIndex.load();
        if (index >= kRingSize)
            index = 0;
        RingBuffer &buffer = r->ring[index];
        if (buffer.state.load() != kBufferReady || !buffer.dispatchLock.initialised())
            continue;
        if (buffer.dispatchLock.tryAcquire(platform::kOwnerDisplayDispatch) != 0)
            continue;
        if (r->displayIndex.load() == index && buffer.state.load() == kBufferReady) {
            handler.handleFrame(camWin);
            handled.fetch_add(1);
            // Only a frame taken (the display index moved on) calls for another pass; a camera
            // that is not streaming keeps its ready buffer and must not make the scan spin.
            shown = shown || r->displayIndex.load() != index;
            std::this_thread::yield();
        }
        buffer.dispatchLock.release();
    }
    return shown;
}

DisplayPool::DisplayPool(CameraRecords &records, FrameHandler &handler)
    : m_shared(std::make_shared<Shared>(records, handler))
{
}

DisplayPool::~DisplayPool()
{
    uninstall();
    stop();
    waitStopped(kStopWaitMs);
}

uint32_t DisplayPool::start(uint32_t size)
{
    bool expected = false;
    if (!m_shared->started.compare_exchange_strong(expected, true))
        return rc::InvalidParameter;
    size = std::max<uint32_t>(1, std::min(size, kMaxDisplayThreads));
    uint32_t created = 0;
    uint32_t result = 0;
    for (uint32_t i = 0; i < size; ++i) {
        Shared::Entry &e = m_shared->entries[i];
        e.event.reset();
        e.hasEvent.store(true);
        std::shared_ptr<Shared> shared = m_shared;
        platform::ThreadOptions options;
        options.stackSize = kDisplayThreadStack;
        const std::string name = "wh2-display" + std::to_string(i);
        options.name = name.c_str();
        uint32_t rc = 0;
        auto thread = platform::Thread::start([shared, i] { return shared->run(i); }, options, &rc);
        if (!thread) {
            e.hasEvent.store(false);
            result = rc != 0 ? rc : rc::NotEnoughMemory;
            break;
        }
        e.thread = thread;
        platform::WorkerRegistry::instance().add(platform::WorkerKind::Display, thread);
        ++created;
        // The size grows thread by thread so a camera never picks an entry without a thread.
        m_shared->size.store(created);
    }
    return result;
}

uint32_t DisplayPool::size() const
{
    return m_shared->size.load();
}

int DisplayPool::pickIndex()
{
    Shared &s = *m_shared;
    const uint32_t size = s.size.load();
    if (size < 1 || size > kMaxDisplayThreads)
        return -1;
    platform::LockHolder hold(s.poolLock);
    for (uint32_t i = 0; i < size; ++i) {
        if (s.entries[i].waiting.load()) {
            s.lastChosen = static_cast<int>(i);
            return s.lastChosen;
        }
    }
    s.lastChosen = (s.lastChosen + 1) % static_cast<int>(size);
    return s.lastChosen;
}

platform::Event *DisplayPool::pickDisplayThread()
{
    const int index = pickIndex();
    if (index < 0 || !m_shared->entries[index].hasEvent.load() || m_shared->entries[index].stop.load())
        return nullptr;
    return &m_shared->entries[index].event;
}

void DisplayPool::wake(int index)
{
    if (index >= 0 && index < static_cast<int>(kMaxDisplayThreads) && m_shared->entries[index].hasEvent.load())
        m_shared->entries[index].event.set();
}

void DisplayPool::stop()
{
    for (Shared::Entry &e : m_shared->entries) {
        if (!e.hasEvent.load())
            continue;
        e.stop.store(true);
        e.event.set();
    }
}

uint32_t DisplayPool::waitStopped(uint32_t timeoutMs)
{
    std::vector<platform::Thread *> threads;
    for (Shared::Entry &e : m_shared->entries) {
        if (e.thread)
            threads.push_back(e.thread.get());
    }
    return platform::waitForAll(threads, timeoutMs);
}

void DisplayPool::install()
{
    setDisplayWaker(this);
}

void DisplayPool::uninstall()
{
    if (displayWaker() == this)
        setDisplayWaker(nullptr);
}

bool DisplayPool::waiting(int index) const
{
    return index >= 0 && index < static_cast<int>(kMaxDisplayThreads) && m_shared->entries[index].waiting.load();
}

uint64_t DisplayPool::handledFrames() const
{
    return m_shared->handled.load();
}

} // namespace camera
