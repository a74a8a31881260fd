/*
 * Reads a recording or events file into the rows a view shows, running the read under
 * platform::guarded. read fills rc, inProgress and, by kind, either lines or logRows.
 * readViewContent builds the result on the heap. If guarded returns a nonzero code, it abandons
 * that object and builds the kind's failure rows from the code instead.
 */
#include "ui/views/view_content.h"

#include "platform/fault_guard.h"

#include <memory>

namespace ui {

namespace {

void read(ViewContent &c)
{
    const std::string &path = c.request.path;
    switch (c.request.kind) {
    case recordings::ViewKind::RecordingStats: {
        recordings::RecordingHeader header;
        c.rc = recordings::ReadRecordingHeader(path, header);
        // inProgress is set only when the read succeeded and the file says it is still being
        // written.
        c.inProgress = c.rc == 0 && header.inProgress;
        c.lines = recordings::recordingStatsRows(c.rc, header, path);
        break;
    }
    case recordings::ViewKind::EventStats: {
        recordings::EventsFile file;
        c.rc = recordings::ReadEventsFile(path, file);
        c.inProgress = c.rc == 0 && file.inProgress;
        c.lines = recordings::eventStatsRows(c.rc, file, path);
        break;
    }
    case recordings::ViewKind::EventLog: {
        recordings::EventsFile file;
        c.rc = recordings::ReadEventsFile(path, file);
        c.inProgress = c.rc == 0 && file.inProgress;
        c.logRows = recordings::eventLogRows(c.rc, file, path);
        break;
    }
    }
}

} // namespace

ViewContent readViewContent(const ViewRequest &request)
{
    auto content = std::make_unique<ViewContent>();
    content->request = request;
    // guarded returns 0 when read ran to its end.
    const uint32_t fault = platform::guarded([&content] { read(*content); });
    if (fault == 0)
        return std::move(*content);
    // A fault may have left the rows half built: they are let go of, never destroyed.
    (void)content.release();
    // The failure row of the kind, with the exception code as the result.
    ViewContent failed;
    failed.request = request;
    failed.rc = fault;
    const std::string &path = request.path;
    switch (request.kind) {
    case recordings::ViewKind::RecordingStats:
        // Each kind's row builder gets the fault code and an empty header or file, with the same
        // path.
        failed.lines = recordings::recordingStatsRows(fault, {}, path);
        break;
    case recordings::ViewKind::EventStats:
        failed.lines = recordings::eventStatsRows(fault, {}, path);
        break;
    case recordings::ViewKind::EventLog:
        failed.logRows = recordings::eventLogRows(fault, {}, path);
        break;
    }
    return failed;
}

} // namespace ui
