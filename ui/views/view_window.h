// One recording view window (RSTATS-x, ESTATS-x or ELOG-x): a menu bar built from the view's
// table, a report list filling the window, and a status bar with the group~camera text and,
// while the file is read, "working ...". The window renders what its reader made
// (ViewContent); it never reads a file itself.
//
// The event log's list takes the keys of the log:
//   - TAB selects the next row (after the last, the first), Shift+TAB the previous;
//   - "z"/"Z" is "&Previous event", "x"/"X"/space "&Next event", each through the repeat
//     gate (1,000 ms / "Max. event log auto-repeat rate EPS" between two jumps one way,
//     halved with Shift or a capital letter, at least 33 ms);
//   - ENTER is "&Jump to selected event" (also the menu item's shortcut);
//   - a wheel step forward moves the selection up one row, backward down one row.
// Menu commands (and the close box, as "&Close") go to the command handler. The window is
// created once and shown and hidden, never destroyed before the end of the run.
//
// GUI thread only.
#pragma once

#include "recordings/event_view.h"
#include "ui/views/view_content.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QTreeView;
class QWheelEvent;

namespace ui {

class ViewRowsModel;

class ViewWindow final : public QMainWindow {
public:
    using CommandHandler = std::function<void(uint16_t id)>;
    using Clock = std::function<uint64_t()>; // monotonic milliseconds

    // className: the window's object name ("wh2_eventlogA_parent").
    ViewWindow(recordings::ViewKind kind, uint32_t index, const QString &className, CommandHandler onCommand);
    ~ViewWindow() override;

    recordings::ViewKind kind() const { return m_kind; }
    uint32_t index() const { return m_index; }

    // Deletes the rows and shows the working state until showContent.
    void startReading();
    // The rows of a read. An event log re-read (content.request.refresh) with more than one
    // row selects its last row.
    void showContent(ViewContent content);
    bool working() const { return m_working; }

    void setStatusText(const QString &text);
    QString statusText() const;
    QString workingText() const;

    // Event log: its rows, selection and associated CamWin as JumpToEvent works on them.
    // Views keeps selected in step with the list (selectedRow / selectRow).
    recordings::EventLogState &logState() { return m_log; }
    int rowCount() const;
    // The text of a cell as shown (column 0 is the empty one).
    QString cellText(int row, int column) const;
    int selectedRow() const;
    // Selects row (none for -1), gives it the focus and scrolls it into view.
    void selectRow(int row);

    QTreeView *list() const { return m_list; }
    QAction *action(uint16_t id) const;
    void command(uint16_t id);
    void setClock(Clock clock) { m_clock = std::move(clock); }

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void buildMenus();
    bool logKey(QKeyEvent *e);
    bool logWheel(QWheelEvent *e);

    recordings::ViewKind m_kind;
    uint32_t m_index;
    CommandHandler m_onCommand;
    Clock m_clock;
    std::vector<std::string> m_lines; // statistics
    recordings::EventLogState m_log;  // event log (its rows are the list's)
    std::unique_ptr<ViewRowsModel> m_model;
    QTreeView *m_list = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_workingLabel = nullptr;
    std::map<uint16_t, QAction *> m_actions;
    recordings::JumpKeyGate m_gate;
    int m_wheelRest = 0; // wheel angle not yet turned into a step (1/8 degrees)
    bool m_working = false;
};

} // namespace ui
