// The reader thread of one view kind: the windows' files are read and their rows made here,
// never on the GUI thread, so a slow or huge file never freezes a window.
//
// post() queues a request and returns at once; a request for a window replaces that window's
// request still waiting (the user pressing "&Refresh" five times gets one read). Requests
// run one after another (a kind's reads never overlap). Each answer is handed to the GUI
// thread through a queued call on the context object, where deliver runs.
//
// stop() (also the destructor) ends the thread: after it returns no answer reaches the GUI
// thread any more, even when a read on a hung file outlives the wait for the thread (the
// thread then ends on its own when the read returns, touching nothing but its own state).
//
// Threads: post, stop and the destructor on the GUI thread; deliver runs on the GUI thread.
// The context must outlive the reader.
#pragma once

#include "ui/views/view_content.h"

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace platform {
class Thread;
}

namespace ui {

class ViewReader {
public:
    using Deliver = std::function<void(ViewContent content)>;
    // Runs on the reader thread before each read (tests hold a read there).
    using Gate = std::function<void(const ViewRequest &request)>;

    ViewReader(QObject *context, Deliver deliver, const char *threadName);
    ~ViewReader();
    ViewReader(const ViewReader &) = delete;
    ViewReader &operator=(const ViewReader &) = delete;

    void post(ViewRequest request);
    // waitMs: how long to wait for a read in progress to end.
    void stop(uint32_t waitMs = 5000);
    void setGate(Gate gate);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<platform::Thread> m_thread; // last: started when everything else is ready
};

} // namespace ui
