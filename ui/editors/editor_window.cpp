/*
 * Implements the Qt window over an EditorModel. The constructor builds a tree list with a hidden
 * column 0 and one column per EditorColumn, a line edit inside the list's viewport that floats
 * over the value cell, and a status label, then builds the menus from the MenuEntry table. Keys
 * and clicks reach the model through the EditorListOwner callbacks and through eventFilter on the
 * edit box. Every way of leaving the box goes through finishEdit or the TAB branch; both set
 * m_finishing, so the focus loss they cause does not commit again. refresh copies the model's rows
 * into the list, and updateMenus reapplies editorItemState to every action.
 */
#include "ui/editors/editor_window.h"

#include "ui/editors/editor_menus.h"

#include "config/preferences.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>

namespace ui {

namespace {

// "\t" starts the key text of an item; Qt puts that in the shortcut column by itself.
QString itemText(const char *text)
{
    return QString::fromUtf8(text);
}

// Text from a file or a camera is plain text: a line break would make a row two lines high.
QString cellText(const std::string &text)
{
    QString s = QString::fromStdString(text);
    // Every control character becomes a space, tab and line breaks included; for example, "a\r\nb"
    // shows as "a  b".
    for (QChar &c : s)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    return s;
}

constexpr int kMinValueWidth = 30;

} // namespace

EditorWindow::EditorWindow(EditorModel &model, const QString &className, const QString &stem,
                           std::span<const MenuEntry> menu, uint16_t closeCommand, std::vector<EditorColumn> columns,
                           CommandHandler onCommand)
    : QMainWindow(nullptr), m_model(model), m_stem(stem), m_closeCommand(closeCommand), m_columns(std::move(columns)),
      m_onCommand(std::move(onCommand))
{
    setObjectName(className);
    setWindowTitle(stem);
    // The window is not deleted when closed; closeEvent ignores the close and the command decides
    // what happens.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_list = new EditorList(*this, this);
    setCentralWidget(m_list);
    // The empty column 0 is hidden, so EditorColumn i is list column i + 1; every column index
    // below adds 1 for this reason.
    QStringList headers{QString()};
    for (const EditorColumn &c : m_columns)
        headers << QString::fromUtf8(c.header);
    m_list->setColumnCount(static_cast<int>(headers.size()));
    m_list->setHeaderLabels(headers);
    m_list->hideColumn(0);
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].centred)
            m_list->headerItem()->setTextAlignment(static_cast<int>(i) + 1, Qt::AlignCenter);

    // As a child of the viewport, the box's setGeometry is relative to the viewport, and the box
    // is clipped to it.
    m_edit = new QLineEdit(m_list->viewport());
    m_edit->setObjectName(QStringLiteral("wh2_editor_edit"));
    m_edit->hide();
    // The window watches the box's events to catch ENTER, ESC, TAB and the loss of focus.
    m_edit->installEventFilter(this);

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);
    statusBar()->setSizeGripEnabled(true);

    buildMenus(menu);
    // Scrolling or resizing a section moves the cell, so the box is placed over it again.
    QObject::connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEditBox(); });
    QObject::connect(m_list->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEditBox(); });
    QObject::connect(m_list->header(), &QHeaderView::sectionResized, this, [this] { placeEditBox(); });
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::buildMenus(std::span<const MenuEntry> menu)
{
    // Plain QMenus from the table: the popups at depth 0 go into the bar, the right-justified
    // last one into a small bar in the top-right corner (Qt has no right-justified item).
    QMenu *popup = nullptr;
    QMenuBar *corner = nullptr;
    for (const MenuEntry &e : menu) {
        // An entry at depth 0 starts a new popup; entries that come before any popup are skipped.
        if (e.depth == 0) {
            QMenuBar *bar = menuBar();
            if (e.rightJustified) {
                corner = new QMenuBar(menuBar());
                menuBar()->setCornerWidget(corner, Qt::TopRightCorner);
                bar = corner;
            }
            popup = bar->addMenu(itemText(e.text));
            QObject::connect(popup, &QMenu::aboutToShow, this, [this] { updateMenus(); });
            continue;
        }
        if (!popup)
            continue;
        if (e.type == EntryType::Separator) {
            popup->addSeparator();
            continue;
        }
        QAction *a = popup->addAction(itemText(e.text));
        a->setData(e.id);
        // Whether an item is checkable is decided once, from its state with changeAllowed set;
        // updateMenus later sets only the check mark.
        a->setCheckable(editorItemState(e.id, {.changeAllowed = true}).checked);
        const uint16_t id = e.id;
        QObject::connect(a, &QAction::triggered, this, [this, id] { command(id); });
        // Actions are keyed by id: a repeated id replaces the earlier action in the map, and
        // updateMenus then skips the earlier one.
        m_actions[id] = a;
    }
    updateMenus();
}

void EditorWindow::addContextAction(QAction *action)
{
    m_contextExtras.push_back(action);
}

void EditorWindow::setDragRules(DragRule canDrag, DropHandler drop)
{
    m_canDrag = std::move(canDrag);
    m_drop = std::move(drop);
}

QAction *EditorWindow::action(uint16_t id) const
{
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

QString EditorWindow::statusText() const
{
    return m_status->text();
}

void EditorWindow::setStatusText(const QString &text)
{
    m_status->setText(text);
    // repaint paints at once instead of waiting for the event loop, so the text shows during work
    // that follows on this thread.
    m_status->repaint();
}

void EditorWindow::updateMenus()
{
    EditorMenuInputs in;
    // An edit in progress counts: the command commits it first (a menu takes no focus away).
    in.changed = m_model.changed() || m_model.editingRow() != kNoRow;
    in.changeAllowed = m_model.changeAllowed();
    in.fileDialogs = m_model.fileDialogsAllowed();
    for (auto &[id, a] : m_actions) {
        const ItemState state = editorItemState(id, in);
        a->setEnabled(state.enabled);
        // Only actions made checkable in buildMenus receive a check state.
        if (a->isCheckable())
            a->setChecked(state.checked);
    }
}

void EditorWindow::refresh()
{
    const int current = m_list->currentRow();
    const std::vector<EditorRow> &rows = m_model.rows();
    // Rows are kept where they can be, so the selection and the scroll position stay.
    while (m_list->topLevelItemCount() > static_cast<int>(rows.size()))
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(static_cast<int>(i));
        if (!item) {
            item = new QTreeWidgetItem(m_list);
            for (size_t c = 0; c < m_columns.size(); ++c)
                if (m_columns[c].centred)
                    item->setTextAlignment(static_cast<int>(c) + 1, Qt::AlignCenter);
        }
        const EditorRow &r = rows[i];
        const std::string *texts[] = {&r.item, &r.value, &r.camWin, &r.keep, &r.templateFile};
        // Column c shows the c-th field in the order item, value, camWin, keep, templateFile. With
        // three columns, for example, these are item, value and camWin; any column past the fifth
        // stays blank.
        for (size_t c = 0; c < m_columns.size() && c < std::size(texts); ++c)
            item->setText(static_cast<int>(c) + 1, cellText(*texts[c]));
    }
    // The earlier selection is restored only when that row still exists.
    if (current >= 0 && current < static_cast<int>(rows.size()))
        m_list->setCurrentRow(current);
    // A free editor shows its stem ("CFG-A"), as the window list names it.
    const std::string text = m_model.windowText(m_stem.toStdString());
    setWindowTitle(text.empty() ? m_stem : QString::fromStdString(text));
    m_status->setText(QString::fromStdString(m_model.statusText()));
    updateMenus();
}

void EditorWindow::showOpened()
{
    hideEditBox();
    m_list->clear();
    QFont font = QApplication::font();
    const uint32_t percent = config::preferences().listFontPercent;
    // For example, 10 pt at 80 percent gives 8 pt. A font set in pixels has pointSizeF of -1 and
    // keeps its size.
    if (font.pointSizeF() > 0 && percent != 100)
        font.setPointSizeF(font.pointSizeF() * percent / 100.0);
    m_list->setFont(font);
    m_edit->setFont(font);
    refresh();
    m_list->setCurrentRow(0);
    applyColumnWidths();
    show();
    raise();
    activateWindow();
    m_list->setFocus();
}

void EditorWindow::applyColumnWidths()
{
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const EditorColumn &col = m_columns[c];
        // With a 500 px window and width 200, the value column gets 300 px; with a 220 px window
        // it gets max(30, 20) = 30.
        const int width = col.valueColumn ? std::max(kMinValueWidth, this->width() - col.width) : col.width;
        m_list->setColumnWidth(static_cast<int>(c) + 1, width);
    }
}

void EditorWindow::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    applyColumnWidths();
    placeEditBox();
}

void EditorWindow::command(uint16_t id)
{
    // The edit is committed first, so the command sees the committed value.
    finishEdit();
    if (m_onCommand)
        m_onCommand(id);
}

void EditorWindow::closeEvent(QCloseEvent *e)
{
    // The close box is the editor's "&Close": it may ask, and the window is only hidden.
    e->ignore();
    command(m_closeCommand);
}

void EditorWindow::listEnter(int row)
{
    startEdit(m_model.beginEdit(row));
}

void EditorWindow::valueDoubleClicked(int row)
{
    startEdit(m_model.beginEdit(row));
}

void EditorWindow::listTab(bool backwards)
{
    const int row = m_model.tabRow(m_list->currentRow(), backwards);
    // tabRow returns kNoRow for an empty list, and the selection then stays where it was.
    if (row >= 0)
        m_list->setCurrentRow(row);
}

bool EditorWindow::canDragRow(int row)
{
    // Without a drag rule, no row can be dragged.
    return m_canDrag && m_canDrag(row);
}

void EditorWindow::rowDropped(int from, int to)
{
    // The edit is committed before the rows move, so the text lands on the row it was typed for.
    finishEdit();
    if (m_drop)
        m_drop(from, to);
}

void EditorWindow::listContextMenu(const QPoint &globalPos)
{
    // Right clicks go to the frame: its commands as a menu.
    updateMenus();
    QMenu menu(this);
    // findChildren searches recursively, so this also picks up the corner bar's popups. The
    // actions are shared, so choosing one runs the same command as the menu bar.
    for (QMenu *popup : menuBar()->findChildren<QMenu *>())
        for (QAction *a : popup->actions())
            menu.addAction(a);
    if (!m_contextExtras.empty())
        menu.addSeparator();
    for (QAction *a : m_contextExtras)
        menu.addAction(a);
    menu.exec(globalPos);
}

void EditorWindow::startEdit(const EditStart &start)
{
    // The model has already committed the picked value, so only the display needs updating.
    if (start.kind == EditStart::Kind::Picked) {
        refresh();
        return;
    }
    if (start.kind != EditStart::Kind::EditBox)
        return;
    m_list->setCurrentRow(start.row);
    m_editRow = start.row;
    // setMaxLength stops typing past the model's limit.
    m_edit->setMaxLength(static_cast<int>(start.maxChars));
    m_edit->setText(QString::fromStdString(start.text));
    // Selecting everything lets the first keystroke replace the old value.
    m_edit->selectAll();
    placeEditBox();
    m_edit->show();
    m_edit->setFocus();
    updateMenus();
}

void EditorWindow::placeEditBox()
{
    if (m_editRow == kNoRow)
        return;
    m_edit->setGeometry(m_list->valueCellRect(m_editRow));
}

void EditorWindow::hideEditBox()
{
    m_editRow = kNoRow;
    updateMenus();
    if (!m_edit->isVisible())
        return;
    // Read before hide(), because hiding a focused widget moves the focus elsewhere.
    const bool hadFocus = m_edit->hasFocus();
    m_edit->hide();
    if (hadFocus)
        m_list->setFocus();
}

void EditorWindow::finishEdit()
{
    // If a finish is already in progress, it returns at once. If no row is being edited, it still
    // hides the box, for example when the model closed or cancelled the edit.
    if (m_finishing || m_model.editingRow() == kNoRow) {
        if (!m_finishing)
            hideEditBox();
        return;
    }
    m_finishing = true;
    // The text is read before hiding: hiding sends FocusOut, which re-enters here and returns
    // because of m_finishing.
    const std::string text = m_edit->text().toStdString();
    hideEditBox();
    // commitEdit may show a message box; m_finishing keeps the focus loss it causes from
    // committing again.
    m_model.commitEdit(text);
    refresh();
    m_finishing = false;
}

bool EditorWindow::eventFilter(QObject *watched, QEvent *e)
{
    if (watched != m_edit)
        return QMainWindow::eventFilter(watched, e);
    if (e->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(e);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finishEdit();
            return true;
        case Qt::Key_Escape:
            // Forgotten first, so the focus going back to the list commits nothing.
            m_model.cancelEdit();
            hideEditBox();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            // Qt usually sends Shift+TAB as Key_Backtab; checking the Shift modifier also covers a
            // Key_Tab that arrives with Shift.
            const bool backwards = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            // Set before hiding, so the FocusOut from hide() commits nothing; tabEdit does the
            // commit instead.
            m_finishing = true;
            const std::string text = m_edit->text().toStdString();
            hideEditBox();
            const EditStart next = m_model.tabEdit(text, backwards);
            refresh();
            m_finishing = false;
            // Opens the box on the next editable row, or does nothing when the result is Refused.
            startEdit(next);
            return true;
        }
        default:
            break;
        }
    } else if (e->type() == QEvent::ShortcutOverride) {
        // The edit box keeps ESC, ENTER and TAB for itself.
        const auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Accepting ShortcutOverride makes Qt deliver the key to the box as a KeyPress instead
            // of firing a window shortcut.
            e->accept();
            return true;
        }
    } else if (e->type() == QEvent::FocusOut) {
        const auto *focus = static_cast<QFocusEvent *>(e);
        // A menu or a box opening over the window is not the user leaving the box; the
        // command that follows commits it.
        if (focus->reason() != Qt::PopupFocusReason && m_edit->isVisible())
            finishEdit();
    }
    return QMainWindow::eventFilter(watched, e);
}

} // namespace ui
