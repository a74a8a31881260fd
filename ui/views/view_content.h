// What one view window shows after a read: the rows of a recording's or an events file's
// report, made from the file by the readers of recordings/ (no Qt). The view windows run
// readViewContent on their reader thread (view_reader.h), never on the GUI thread.
//
// Threads: any; no state.
#pragma once

#include "recordings/event_view.h"
#include "recordings/view_reports.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// One read of a window's file.
struct ViewRequest {
    recordings::ViewKind kind = recordings::ViewKind::RecordingStats;
    uint32_t index = 0;      // A..D as 0..3
    uint64_t generation = 0; // the window's read number; an older answer is dropped
    std::string path;        // the recording (statistics) or the events file (event views)
    bool refresh = false;    // a re-read of a shown window (the event log then selects its last row)
};

struct ViewContent {
    ViewRequest request;
    uint32_t rc = 0;                              // the reader's result (0 read)
    bool inProgress = false;                      // the recorder still writes the file
    std::vector<std::string> lines;               // statistics: one row each
    std::vector<recordings::EventLogRow> logRows; // event log
};

// Reads request.path with the reader of its kind and makes the rows: a read that fails gives
// the failure row of its kind ("rc= %u, Cannot access ..."). A fault or C++ exception inside
// the readers is caught and shown the same way with its exception code.
ViewContent readViewContent(const ViewRequest &request);

} // namespace ui
