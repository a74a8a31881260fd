/*
 * Shows a view's rows in a QTreeView through ViewRowsModel, a read-only table model that reads the
 * window's own m_lines and m_log.rows by reference. The model is reset around every change to
 * those vectors. startReading empties both and shows the busy state; showContent moves in the
 * reader's rows, clears the busy state and fits the columns. The menu bar is built from viewMenu,
 * with each action passing its id to the command handler, and the close box goes the same way. For
 * the event log, an event filter on the list and its viewport turns keys into row moves and
 * rate-limited jump commands, and turns wheel turns into arrow-key presses.
 */
#include "ui/views/view_window.h"

#include "ui/views/view_menus.h"

#include "config/preferences.h"
#include "platform/clock.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeView>
#include <QWheelEvent>

namespace ui {

// The rows of a view as the list shows them: the statistics' lines, or the event log's rows.
// The model reads the window's own vectors; the window resets it around every change.
class ViewRowsModel final : public QAbstractTableModel {
public:
    // Only references to the vectors are kept. In ViewWindow they are declared before m_model, so
    // they outlive it.
    ViewRowsModel(recordings::ViewKind kind, const std::vector<std::string> &lines,
                  const std::vector<recordings::EventLogRow> &logRows)
        : m_kind(kind), m_columns(viewColumns(kind)), m_lines(lines), m_logRows(logRows)
    {
    }

    void beginChange() { beginResetModel(); }
    void endChange() { endResetModel(); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (parent.isValid())
            return 0;
        // The kind picks one vector; the other is ignored.
        return static_cast<int>(isLog() ? m_logRows.size() : m_lines.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Checked against the current rowCount, so an index made before a reset cannot read past
        // the vector.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        if (role == Qt::TextAlignmentRole)
            return alignment(index.column());
        if (role != Qt::DisplayRole)
            return {};
        return text(index.row(), index.column());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(m_columns[static_cast<size_t>(section)].header);
        if (role == Qt::TextAlignmentRole)
            return alignment(section);
        return {};
    }

    QString text(int row, int column) const
    {
        // Column 0, the hidden one, is always empty.
        if (row < 0 || row >= rowCount() || column <= 0)
            return {};
        if (!isLog())
            return column == 1 ? fromUtf8(m_lines[static_cast<size_t>(row)]) : QString();
        const recordings::EventLogRow &r = m_logRows[static_cast<size_t>(row)];
        // Columns 1 to 7 map to fields 0 to 6. For example, column 3 shows r.type and column 7
        // shows r.timestamp.
        const std::string *fields[] = {&r.index, &r.eventTime, &r.type, &r.mode, &r.frame, &r.note, &r.timestamp};
        return column <= 7 ? fromUtf8(*fields[column - 1]) : QString();
    }

private:
    bool isLog() const { return m_kind == recordings::ViewKind::EventLog; }
    static QString fromUtf8(const std::string &s)
    {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    QVariant alignment(int column) const
    {
        // Callers pass only a checked column, because data() needs a valid index and headerData()
        // tests the range.
        switch (m_columns[static_cast<size_t>(column)].align) {
        case ColumnAlign::Right:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        case ColumnAlign::Centre:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        case ColumnAlign::Left:
            break;
        }
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }

    recordings::ViewKind m_kind;
    std::span<const ViewColumn> m_columns;
    const std::vector<std::string> &m_lines;
    const std::vector<recordings::EventLogRow> &m_logRows;
};

ViewWindow::ViewWindow(recordings::ViewKind kind, uint32_t index, const QString &className, CommandHandler onCommand)
    : QMainWindow(nullptr, Qt::Window), m_kind(kind), m_index(index), m_onCommand(std::move(onCommand)),
      m_clock([] { return platform::monotonicMs(); })
{
    setObjectName(className);
    m_log.windowIndex = static_cast<int>(index);
    // The model must exist before the list, since setModel below takes it.
    m_model = std::make_unique<ViewRowsModel>(kind, m_lines, m_log.rows);

    m_list = new QTreeView(this);
    // chopped(7) drops the last seven characters, the "_parent" suffix.
    m_list->setObjectName(className.chopped(7)); // "wh2_eventlogA" of "wh2_eventlogA_parent"
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_model.get());
    const auto columns = viewColumns(kind);
    const bool log = kind == recordings::ViewKind::EventLog;
    m_list->header()->setStretchLastSection(!log); // the statistics' text is as wide as the window
    // Columns with width 0 keep the view's default width.
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].width > 0)
            m_list->setColumnWidth(static_cast<int>(c), columns[c].width);
    m_list->setColumnHidden(0, true); // zero wide, as it always was
    // Key events reach the list, and wheel events reach its viewport, so both are filtered.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    setCentralWidget(m_list);

    m_status = new QLabel(QStringLiteral(".~."), this);
    m_workingLabel = new QLabel(this);
    // A stretch of 1 gives the status text the free width. The working label stays at the right as
    // a permanent widget.
    statusBar()->addWidget(m_status, 1);
    statusBar()->addPermanentWidget(m_workingLabel);
    buildMenus();
}

ViewWindow::~ViewWindow()
{
    // The list goes before the model it shows; while it goes, its events are not ours.
    m_list->removeEventFilter(this);
    m_list->viewport()->removeEventFilter(this);
    QTreeView *list = m_list;
    // eventFilter tests m_list, so it is nulled before the delete.
    m_list = nullptr;
    delete list;
}

void ViewWindow::buildMenus()
{
    QMenu *popup = nullptr;
    // Items before the first Popup and entries of other types are skipped.
    for (const MenuEntry &e : viewMenu(m_kind)) {
        if (e.type == EntryType::Popup) {
            popup = menuBar()->addMenu(QString::fromUtf8(e.text));
            continue;
        }
        if (!popup || e.type != EntryType::Item)
            continue;
        // QMenu shows what follows the tab as the item's key text.
        QAction *a = popup->addAction(QString::fromUtf8(e.text));
        a->setData(e.id);
        const uint16_t id = e.id;
        // The id is captured by value for each action.
        connect(a, &QAction::triggered, this, [this, id] { command(id); });
        m_actions[id] = a;
    }
    // Only the event log's table has this item; for the other kinds action() returns null.
    if (QAction *jump = action(cmd::kElogJumpSelected)) {
        // The window's accelerator for ENTER.
        jump->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
        // WindowShortcut makes ENTER fire from any widget of this window, not only the list.
        jump->setShortcutContext(Qt::WindowShortcut);
    }
}

QAction *ViewWindow::action(uint16_t id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void ViewWindow::command(uint16_t id)
{
    if (m_onCommand)
        m_onCommand(id);
}

void ViewWindow::startReading()
{
    // Clearing inside a model reset keeps the view from reading the vectors while they change.
    m_model->beginChange();
    m_lines.clear();
    m_log.rows.clear();
    m_log.selected = -1;
    m_model->endChange();
    m_working = true;
    m_workingLabel->setText(QString::fromUtf8(kViewWorkingText));
    m_list->setCursor(Qt::BusyCursor);
}

void ViewWindow::showContent(ViewContent content)
{
    m_model->beginChange();
    m_lines = std::move(content.lines);
    m_log.rows = std::move(content.logRows);
    // A new fill never keeps an old selection; the refresh case below picks its own.
    m_log.selected = -1;
    m_model->endChange();
    m_working = false;
    m_workingLabel->clear();
    m_list->unsetCursor();
    const auto columns = viewColumns(m_kind);
    // Only fitContent columns are resized, and only after the rows are in.
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].fitContent)
            m_list->resizeColumnToContents(static_cast<int>(c));
    // For example, a refresh giving 5 rows selects row 4. A single row or a first read leaves no
    // row selected.
    if (m_kind == recordings::ViewKind::EventLog && content.request.refresh && m_log.rows.size() > 1)
        selectRow(static_cast<int>(m_log.rows.size()) - 1);
}

void ViewWindow::setStatusText(const QString &text)
{
    m_status->setText(text);
}

QString ViewWindow::statusText() const
{
    return m_status->text();
}

QString ViewWindow::workingText() const
{
    return m_workingLabel->text();
}

int ViewWindow::rowCount() const
{
    return m_model->rowCount();
}

QString ViewWindow::cellText(int row, int column) const
{
    return m_model->text(row, column);
}

int ViewWindow::selectedRow() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void ViewWindow::selectRow(int row)
{
    // The stored selection follows the request even when it is out of range, such as -1, while the
    // list is cleared.
    m_log.selected = row;
    if (row < 0 || row >= rowCount()) {
        m_list->clearSelection();
        return;
    }
    // Column 1 is used because column 0 is hidden.
    const QModelIndex at = m_model->index(row, 1);
    m_list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(at);
    m_list->setFocus();
}

void ViewWindow::closeEvent(QCloseEvent *e)
{
    // The close box is "&Close": the window is hidden and kept.
    e->ignore();
    command(viewCloseCommand(m_kind));
}

bool ViewWindow::eventFilter(QObject *watched, QEvent *e)
{
    // m_list is null while the window is being destroyed, so its events pass straight through.
    if (m_kind == recordings::ViewKind::EventLog && m_list) {
        if (watched == m_list && e->type() == QEvent::KeyPress && logKey(static_cast<QKeyEvent *>(e)))
            return true;
        if (watched == m_list->viewport() && e->type() == QEvent::Wheel && logWheel(static_cast<QWheelEvent *>(e)))
            return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

bool ViewWindow::logKey(QKeyEvent *e)
{
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // tabRow wraps around. It goes backward for Backtab or Shift+Tab.
        selectRow(recordings::tabRow(selectedRow(), m_log.rows.size(), e->key() == Qt::Key_Backtab || shift));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        command(cmd::kElogJumpSelected);
        return true;
    case Qt::Key_Z:
    case Qt::Key_X:
    case Qt::Key_Space: {
        // With Ctrl, Alt or Meta the key is left to the list.
        if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        const bool next = e->key() != Qt::Key_Z;
        const QString typed = e->text();
        // A capital typed without Shift, for example under Caps Lock, also counts as fast.
        const bool fast = shift || typed == QLatin1String("Z") || typed == QLatin1String("X");
        // The gate decides from the direction, the speed, the preference's rate and the clock's
        // current time.
        if (m_gate.allow(next, fast, config::preferences().maxEventLogEps, m_clock()))
            command(next ? cmd::kElogNext : cmd::kElogPrevious);
        return true; // a press inside the interval is swallowed
    }
    default:
        return false;
    }
}

bool ViewWindow::logWheel(QWheelEvent *e)
{
    // One step (120 eighths of a degree) forward is an up-arrow press and release, backward a
    // down-arrow one; the fine steps of a touchpad add up to whole ones.
    constexpr int kStep = 120;
    m_wheelRest += e->angleDelta().y();
    // For example, starting at rest 0, a delta of 300 gives two Up presses and leaves 60. A later
    // delta of -60 brings the rest back to 0 with no press.
    while (m_wheelRest >= kStep || m_wheelRest <= -kStep) {
        const int key = m_wheelRest > 0 ? Qt::Key_Up : Qt::Key_Down;
        m_wheelRest += m_wheelRest > 0 ? -kStep : kStep;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        // The sent presses pass this window's filter again. logKey does not handle Up or Down, so
        // the list moves its selection.
        QApplication::sendEvent(m_list, &press);
        QApplication::sendEvent(m_list, &release);
    }
    // The wheel is always consumed here, so the list never scrolls by itself.
    e->accept();
    return true;
}

} // namespace ui
