// The recording view windows of a run: RSTATS-A to D (a recording's header), ESTATS-A to D
// (the counts of an events file) and ELOG-A to D (every event of an events file, and the
// jumps of the CamWin that plays the recording).
//
// How the program uses it:
//   - the desktop creates one Views after its window records and creates each view window
//     through createWindow() in its window-creation loop (instead of a plain tool window);
//   - the tree pane's "Recording stats", "Event stats" and "Event log" call OpenRecordingStats,
//     OpenEventStats and OpenEventLog with the recording node's full path (the event views
//     show the recording's events file); the CamWin menu's items call openForCamWin;
//   - shutdown() (also the destructor) before the windows go at the end of the run.
// A request shows the window that already shows the file (re-read), else takes a free one of
// the four; with none free it tells the user ("No event log view window is available. ...")
// and returns false. Every read runs on the kind's reader thread; the window shows "working
// ..." until its rows arrive. The window records of the views follow their windows (inUse
// and visible).
//
// GUI thread only. The records, the prompt and the host must outlive the Views.
#pragma once

#include "platform/prompt.h"
#include "recordings/event_view.h"
#include "ui/model/windows.h"
#include "ui/views/view_host.h"
#include "ui/views/view_reader.h"
#include "ui/views/view_window.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QObject;

namespace ui {

// Where a request comes from.
struct ViewSource {
    std::string groupName;  // the status bar's "group~camera" (".~." when either is missing)
    std::string cameraName; // the camera's "Camera name"
    uint32_t camWin = 0;    // the CamWin that asked (0: the camera tree)
};

class Views {
public:
    Views(WindowRecords &records, platform::Prompt &prompt, ViewHost &host);
    ~Views();
    Views(const Views &) = delete;
    Views &operator=(const Views &) = delete;

    // RecordingStats, EventStats and EventLog.
    static bool isViewKind(WindowKind kind);
    // Creates (once) the hidden window of the view record (kind, index) and returns it; null
    // for another kind or index. The Views own it.
    QWidget *createWindow(WindowKind kind, uint32_t index);
    void createWindows();

    // path: the recording (".whr"). The event views take its events file (the same name
    // ending in 'e'); they also accept the events file itself. false when refused.
    bool OpenRecordingStats(const std::string &path, const ViewSource &source = {});
    bool OpenEventStats(const std::string &path, const ViewSource &source = {});
    bool OpenEventLog(const std::string &path, const ViewSource &source = {});
    // The CamWin menu's "Recording stats", "Event stats" and "Event log": the recording the
    // CamWin plays, or "No active recording is currently available for CamWin %u".
    bool openForCamWin(WindowKind kind, uint32_t camWin, const ViewSource &source = {});

    // "&Refresh" of a window in use.
    void refresh(WindowKind kind, uint32_t index);
    // "&Close": hidden, free for the next request.
    void close(WindowKind kind, uint32_t index);
    // An event log's jump (its menu items and keys): 0, 87 refused, 88 no recording path.
    // The notice of a refusal is shown.
    uint32_t jump(uint32_t logIndex, recordings::JumpHow how);

    // Ends the readers; no answer reaches a window afterwards.
    void shutdown();

    // The window of a view record, null when not created.
    ViewWindow *window(WindowKind kind, uint32_t index) const;

    // Tests: the clock of the key repeat gate, and a hold on the reader threads before each read.
    void setClock(ViewWindow::Clock clock);
    void setReadGate(ViewReader::Gate gate);

private:
    struct KindState {
        std::array<recordings::ViewSlot, recordings::kViewWindows> viewSlots;
        std::array<std::unique_ptr<ViewWindow>, recordings::kViewWindows> windows;
        std::array<uint64_t, recordings::kViewWindows> generation{};
        std::array<ViewSource, recordings::kViewWindows> sources;
    };

    KindState &state(recordings::ViewKind kind);
    ViewWindow *ensureWindow(recordings::ViewKind kind, uint32_t index);
    bool open(recordings::ViewKind kind, const std::string &path, const ViewSource &source);
    void startRead(recordings::ViewKind kind, uint32_t index, bool refresh);
    void deliver(ViewContent content);
    void place(recordings::ViewKind kind, uint32_t index, uint32_t camWin);
    void command(recordings::ViewKind kind, uint32_t index, uint16_t id);
    void tell(const std::string &text);

    WindowRecords &m_records;
    platform::Prompt &m_prompt;
    ViewHost &m_host;
    ViewWindow::Clock m_clock;
    std::array<KindState, 3> m_kinds;
    std::unique_ptr<QObject> m_context;                   // the readers' answers arrive through it
    std::array<std::unique_ptr<ViewReader>, 3> m_readers; // last: stopped before anything else goes
};

} // namespace ui
