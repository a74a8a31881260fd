// The display pool: 1 to 16 threads that show the frames the camera threads put into their
// rings. A camera thread that has filled a ring buffer picks a pool thread (the first one
// waiting, else the next one after the last picked, round robin) and sets its wake event; the
// woken thread scans the cameras for a ready buffer whose dispatch lock it can take without
// waiting (owner tag 9) and runs the frame handler for it.
//
// Threads and lifetime: created once by start() (the program's start-up continuation), stopped
// by stop() (StopDisplayThreads: every stop flag set and every event signalled) and waited for
// with waitStopped() or the worker registry (they register as WorkerKind::Display). The pool
// is the process's DisplayWaker while installed (install()); it must outlive every camera
// thread. The wake events live as long as the pool object, so a camera thread holding an
// event from pickDisplayThread() never sets one that is gone.
//
// Pool lock: pickIndex() serialises on it; each thread writes its own waiting flag without it.
#pragma once

#include "camera/camera_record.h"
#include "camera/frame_handler.h"
#include "platform/lock.h"
#include "platform/sync.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace camera {

inline constexpr uint32_t kMaxDisplayThreads = 16;
inline constexpr int32_t kNoDisplayPool = -1; // the "-pool=" value that runs without threads

// The number of threads for a pool-size request: 0 means the core count; then at most 16, at
// least 1 and at most the number of camera slots. 0 for kNoDisplayPool (no pool at all).
uint32_t displayPoolSize(int32_t request, uint32_t cores);

class DisplayPool final : public DisplayWaker {
public:
    DisplayPool(CameraRecords &records, FrameHandler &handler);
    // Stops the threads and waits for them (bounded); a thread that does not end in time is
    // left running detached, and the pool's state is kept alive for it.
    ~DisplayPool() override;
    DisplayPool(const DisplayPool &) = delete;
    DisplayPool &operator=(const DisplayPool &) = delete;

    // Creates `size` threads (1..16; larger is cut to 16, 0 counts as 1), each with its event;
    // stops at the first thread that cannot be created and returns its error (the threads
    // created so far stay). The number created becomes size(). 0 on success; 87 when the pool
    // was started before.
    uint32_t start(uint32_t size);
    uint32_t size() const;

    // PickDisplayThread: the index of the first waiting thread, else the one after the last
    // picked (wrapping); -1 when the pool size is outside 1..16.
    int pickIndex();
    // DisplayWaker: the event of the picked thread, null when there is none.
    platform::Event *pickDisplayThread() override;
    // Wakes thread `index` (tests and the waker).
    void wake(int index);

    // StopDisplayThreads: sets every stop flag and signals every event.
    void stop();
    // Waits until every pool thread has ended: 0, or 258 on time-out.
    uint32_t waitStopped(uint32_t timeoutMs);

    // Installs this pool as the process's display waker (null when it goes).
    void install();
    void uninstall();

    // Entry state for tests and diagnostics.
    bool waiting(int index) const;
    uint64_t handledFrames() const;

    struct Shared; // the state the threads share with the pool object

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace camera
