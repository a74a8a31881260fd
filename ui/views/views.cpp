/*
 * Owns the windows, slot state and one ViewReader for each of the three view kinds, and ties them
 * to the window records, the prompt and the ViewHost. Opening resolves the path (the events file
 * for event views), takes a slot through recordings::takeViewWindow, makes the window on demand,
 * then titles, places and shows it and starts a read. Each read bumps the window's generation, and
 * deliver drops an answer whose generation no longer matches or whose slot is closed. Menu
 * commands come back through command() as close, refresh or an event log jump. A jump runs
 * JumpToEvent on a copy of the host's CamWin list and forwards only what changed.
 */
#include "ui/views/views.h"

#include "ui/views/view_menus.h"

#include "config/preferences.h"
#include "platform/ascii.h"
#include "platform/rc.h"
#include "platform/strings.h"
#include "recordings/record_folder.h"

#include <QApplication>
#include <QFont>
#include <QObject>
#include <QScreen>
#include <QTreeView>

namespace ui {

namespace {

using recordings::ViewKind;

constexpr ViewKind kKinds[] = {ViewKind::RecordingStats, ViewKind::EventStats, ViewKind::EventLog};
// Indexed by slotOf(kind), the enum's numeric value.
constexpr const char *kReaderNames[] = {"wh2_rstats", "wh2_estats", "wh2_elog"};
constexpr uint32_t kEmptyPath = rc::InvalidParameter; // a node without a file name

size_t slotOf(ViewKind kind)
{
    return static_cast<size_t>(kind);
}

// The events file of a recording ("...r.whr" gives "...r.whe"); other paths as they are.
std::string eventsPathOf(const std::string &path)
{
    // The suffix test ignores case, and a path shorter than four characters is returned unchanged.
    if (path.size() < 4 || !platform::equalsIgnoringAsciiCase(std::string_view(path).substr(path.size() - 4), ".whr"))
        return path;
    // Only the last character's case counts: "a.WHR" gives "a.WHE", "a.whr" gives "a.whe".
    return recordings::withLastCharacter(path, path.back() == 'R' ? 'E' : 'e');
}

QString qText(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

Views::Views(WindowRecords &records, platform::Prompt &prompt, ViewHost &host)
    : m_records(records), m_prompt(prompt), m_host(host), m_context(std::make_unique<QObject>())
{
    // All readers deliver through the one context object to deliver() on this object, so shutdown
    // stops them before Views goes.
    for (ViewKind kind : kKinds)
        m_readers[slotOf(kind)] = std::make_unique<ViewReader>(
            m_context.get(), [this](ViewContent content) { deliver(std::move(content)); }, kReaderNames[slotOf(kind)]);
}

Views::~Views()
{
    shutdown();
}

bool Views::isViewKind(WindowKind kind)
{
    return viewKindOf(kind).has_value();
}

Views::KindState &Views::state(ViewKind kind)
{
    return m_kinds[slotOf(kind)];
}

ViewWindow *Views::window(WindowKind kind, uint32_t index) const
{
    const std::optional<ViewKind> view = viewKindOf(kind);
    if (!view || index >= recordings::kViewWindows)
        return nullptr;
    return m_kinds[slotOf(*view)].windows[index].get();
}

QWidget *Views::createWindow(WindowKind kind, uint32_t index)
{
    const std::optional<ViewKind> view = viewKindOf(kind);
    return view ? ensureWindow(*view, index) : nullptr;
}

void Views::createWindows()
{
    for (ViewKind kind : kKinds)
        for (uint32_t i = 0; i < recordings::kViewWindows; ++i)
            ensureWindow(kind, i);
}

ViewWindow *Views::ensureWindow(ViewKind kind, uint32_t index)
{
    // A window is made only when a window record exists for its kind and index. A window that
    // already exists is returned as it is.
    const WindowRecord *record = m_records.find(windowKindOf(kind), index);
    if (!record || index >= recordings::kViewWindows)
        return nullptr;
    std::unique_ptr<ViewWindow> &w = state(kind).windows[index];
    if (w)
        return w.get();
    w = std::make_unique<ViewWindow>(kind, index, qText(record->className),
                                     [this, kind, index](uint16_t id) { command(kind, index, id); });
    w->setWindowTitle(qText(record->title));
    w->resize(record->initialSize.width, record->initialSize.height);
    // A clock set earlier through setClock also reaches windows made later.
    if (m_clock)
        w->setClock(m_clock);
    return w.get();
}

bool Views::OpenRecordingStats(const std::string &path, const ViewSource &source)
{
    return open(ViewKind::RecordingStats, path, source);
}

bool Views::OpenEventStats(const std::string &path, const ViewSource &source)
{
    return open(ViewKind::EventStats, eventsPathOf(path), source);
}

bool Views::OpenEventLog(const std::string &path, const ViewSource &source)
{
    return open(ViewKind::EventLog, eventsPathOf(path), source);
}

bool Views::openForCamWin(WindowKind kind, uint32_t camWin, const ViewSource &source)
{
    const std::optional<ViewKind> view = viewKindOf(kind);
    if (!view)
        return false;
    for (const recordings::CamWinPlayback &c : m_host.camWinPlayback()) {
        // The first CamWin with this number that is in use and plays a recording is taken. If none
        // matches, the user is told there is no active recording.
        if (c.number != camWin || !c.inUse || c.recordingPath.empty())
            continue;
        ViewSource from = source;
        from.camWin = camWin;
        const std::string path = *view == ViewKind::RecordingStats ? c.recordingPath : eventsPathOf(c.recordingPath);
        return open(*view, path, from);
    }
    tell(recordings::noActiveRecordingText(camWin));
    return false;
}

bool Views::open(ViewKind kind, const std::string &path, const ViewSource &source)
{
    if (path.empty()) {
        // A node without a file name is refused with kEmptyPath as its code.
        tell(platform::formatText("Failed to get node filename, rc= %u", kEmptyPath));
        return false;
    }
    KindState &k = state(kind);
    const bool log = kind == ViewKind::EventLog;
    // The slot choice is left to takeViewWindow. Only the event log passes the CamWin, and a
    // negative index is a refusal carrying a message.
    const recordings::ViewTake take = recordings::takeViewWindow(kind, k.viewSlots, path, log ? source.camWin : 0);
    if (take.index < 0) {
        tell(take.message);
        return false;
    }
    const uint32_t index = static_cast<uint32_t>(take.index);
    ViewWindow *w = ensureWindow(kind, index);
    if (!w)
        return false;
    recordings::ViewSlot &slot = k.viewSlots[index];
    // A closed window that showed this file is taken again: it is in use once more.
    slot.inUse = true;
    // A window that already shows this file keeps its CamWin.
    if (!take.alreadyShown && log)
        slot.camWin = source.camWin;
    k.sources[index] = source;
    w->setWindowTitle(qText(recordings::viewTitle(kind, index, path)));
    w->setStatusText(qText(recordings::viewStatusText(source.groupName, source.cameraName)));

    // The event log goes near the CamWin that plays its recording; the others near the one that asked.
    uint32_t nearCamWin = source.camWin;
    if (log) {
        recordings::EventLogState &state = w->logState();
        state.path = path;
        state.camWin = slot.camWin;
        // The associated CamWin is worked out from the log's path and previous CamWin against what
        // the host plays now. It is then written to both the slot and the log state.
        slot.camWin = recordings::associatedCamWin(state, m_host.camWinPlayback());
        state.camWin = slot.camWin;
        nearCamWin = slot.camWin;
    }

    // "Listview font size (80-200%)" as it stands now.
    QFont font = QApplication::font();
    const uint32_t percent = config::preferences().listFontPercent;
    // For example, a 10 pt font at 150% becomes 15 pt. A font sized in pixels (pointSizeF ≤ 0) is
    // left as it is.
    if (font.pointSizeF() > 0 && percent != 100)
        font.setPointSizeF(font.pointSizeF() * percent / 100.0);
    w->list()->setFont(font);

    // An event log opened again on the file it already shows is read as a refresh, so its last row
    // gets selected.
    startRead(kind, index, take.alreadyShown);
    // A window already on screen keeps its position.
    if (!w->isVisible())
        place(kind, index, nearCamWin);
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
    w->list()->setFocus();
    if (WindowRecord *record = m_records.find(windowKindOf(kind), index)) {
        record->inUse = true;
        record->visible = true;
    }
    return true;
}

void Views::startRead(ViewKind kind, uint32_t index, bool refresh)
{
    KindState &k = state(kind);
    ViewWindow *w = k.windows[index].get();
    if (!w)
        return;
    ViewRequest request;
    request.kind = kind;
    request.index = index;
    // The newest generation is the only one deliver accepts for this window.
    request.generation = ++k.generation[index];
    request.path = k.viewSlots[index].path;
    request.refresh = refresh;
    w->startReading();
    m_readers[slotOf(kind)]->post(std::move(request));
}

void Views::deliver(ViewContent content)
{
    const ViewKind kind = content.request.kind;
    const uint32_t index = content.request.index;
    if (index >= recordings::kViewWindows)
        return;
    KindState &k = state(kind);
    ViewWindow *w = k.windows[index].get();
    // An answer to a read that a newer one or a close overtook is dropped.
    if (!w || !k.viewSlots[index].inUse || content.request.generation != k.generation[index])
        return;
    // The slot records whether the recorder was still writing the file.
    k.viewSlots[index].inProgress = content.inProgress;
    w->showContent(std::move(content));
}

void Views::place(ViewKind kind, uint32_t index, uint32_t camWin)
{
    ViewWindow *w = state(kind).windows[index].get();
    // A CamWin number of 0 means none, and this area is then used.
    recordings::ViewRect area{0, 0, 1024, 600}; // no CamWin or no monitor to go by
    if (QWidget *near = camWin ? m_host.camWinWindow(camWin) : nullptr) {
        if (const QScreen *screen = near->screen()) {
            const QRect g = screen->availableGeometry();
            area = {g.x(), g.y(), g.width(), g.height()};
        }
    }
    // The tree pane's mode is handed to viewPlacement as a number.
    const uint32_t layoutMode = static_cast<uint32_t>(m_records.treePane().mode);
    const recordings::ViewRect r = recordings::viewPlacement(kind, index, area, w->width(), layoutMode);
    w->resize(r.width, r.height);
    w->move(r.x, r.y);
}

void Views::refresh(WindowKind kind, uint32_t index)
{
    const std::optional<ViewKind> view = viewKindOf(kind);
    // A closed window is not read again.
    if (!view || index >= recordings::kViewWindows || !state(*view).viewSlots[index].inUse)
        return;
    startRead(*view, index, true);
}

void Views::close(WindowKind kind, uint32_t index)
{
    const std::optional<ViewKind> view = viewKindOf(kind);
    if (!view || index >= recordings::kViewWindows)
        return;
    KindState &k = state(*view);
    // The window is only hidden; it and its reader stay.
    k.viewSlots[index].inUse = false;
    ++k.generation[index]; // a read still running shows nothing
    if (ViewWindow *w = k.windows[index].get())
        w->hide();
    if (WindowRecord *record = m_records.find(kind, index)) {
        record->inUse = false;
        record->visible = false;
    }
}

uint32_t Views::jump(uint32_t logIndex, recordings::JumpHow how)
{
    ViewWindow *w = window(WindowKind::EventLog, logIndex);
    if (!w)
        return rc::InvalidParameter;
    recordings::ViewSlot &slot = state(ViewKind::EventLog).viewSlots[logIndex];
    recordings::EventLogState &log = w->logState();
    // A closed slot gives JumpToEvent an empty path.
    log.path = slot.inUse ? slot.path : std::string();
    log.camWin = slot.camWin;
    log.selected = w->selectedRow();
    std::vector<recordings::CamWinPlayback> camWins = m_host.camWinPlayback();
    // This untouched copy is what the CamWins are compared against after the jump.
    const std::vector<recordings::CamWinPlayback> before = camWins;
    const recordings::JumpResult result = recordings::JumpToEvent(log, camWins, how);
    slot.camWin = log.camWin;
    // For any rc but 88, the list follows the selection JumpToEvent left.
    if (result.rc != 88)
        w->selectRow(log.selected);
    // The CamWins are compared index by index. A changed askingLog is reported as seekAsked, and a
    // newly set pending flag is reported as seekRequested with its target.
    for (size_t i = 0; i < camWins.size() && i < before.size(); ++i) {
        const recordings::CamWinPlayback &now = camWins[i];
        if (now.askingLog != before[i].askingLog)
            m_host.seekAsked(now.number, logIndex);
        if (now.seekPending && !before[i].seekPending)
            m_host.seekRequested(now.number, now.seekTarget);
    }
    if (!result.message.empty())
        tell(result.message);
    return result.rc;
}

void Views::command(ViewKind kind, uint32_t index, uint16_t id)
{
    const WindowKind windowKind = windowKindOf(kind);
    // Close and refresh are tested first, since jumpOfCommand knows only the jump ids.
    if (id == viewCloseCommand(kind)) {
        close(windowKind, index);
    } else if (id == viewRefreshCommand(kind)) {
        refresh(windowKind, index);
    } else if (kind == ViewKind::EventLog) {
        if (const std::optional<recordings::JumpHow> how = jumpOfCommand(id))
            jump(index, *how);
    }
}

void Views::shutdown()
{
    // The readers stop first, so no answer arrives while the open slots are closed.
    for (std::unique_ptr<ViewReader> &reader : m_readers)
        if (reader)
            reader->stop();
    for (ViewKind kind : kKinds)
        for (uint32_t i = 0; i < recordings::kViewWindows; ++i)
            if (state(kind).viewSlots[i].inUse)
                close(windowKindOf(kind), i);
}

void Views::setClock(ViewWindow::Clock clock)
{
    m_clock = std::move(clock);
    for (KindState &k : m_kinds)
        for (auto &w : k.windows)
            if (w && m_clock)
                w->setClock(m_clock);
}

void Views::setReadGate(ViewReader::Gate gate)
{
    for (std::unique_ptr<ViewReader> &reader : m_readers)
        reader->setGate(gate);
}

void Views::tell(const std::string &text)
{
    // Shown as an information prompt with an OK button only.
    m_prompt.ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Information, platform::Answer::Ok);
}

} // namespace ui
