/*
 * Turns a QTreeWidget into the editors' row list, with single whole-row selection and no built-in
 * editing; keys and clicks are reported to the EditorListOwner rather than acted on here. A row
 * drag runs through press, move and release. Press notes a row the owner allows; a move past the
 * start-drag distance shows a translucent label of the grabbed row that follows the pointer;
 * release over another row reports rowDropped. endDrag resets the drag state at each press and
 * release, so no drag outlives its button.
 */
#include "ui/editors/editor_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

EditorList::EditorList(EditorListOwner &owner, QWidget *parent) : QTreeWidget(parent), m_owner(owner)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Values are changed through the owner (ENTER, double click), never by the tree's own cell
    // editors.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setTabKeyNavigation(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

EditorList::~EditorList() = default;

int EditorList::currentRow() const
{
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

// Column 1 is made current, not the hidden column 0; a row past the end does nothing.
void EditorList::setCurrentRow(int row)
{
    if (QTreeWidgetItem *item = topLevelItem(row)) {
        setCurrentItem(item, 1);
        scrollToItem(item);
    }
}

int EditorList::rowAt(const QPoint &viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

// The width comes from the header section and the height from the row, so the rectangle follows
// horizontal scrolling and column resizing; it is empty for a row that does not exist.
QRect EditorList::valueCellRect(int row) const
{
    QTreeWidgetItem *item = topLevelItem(row);
    if (!item)
        return {};
    const QRect line = visualItemRect(item);
    return {header()->sectionViewportPosition(kValueColumn), line.y(), header()->sectionSize(kValueColumn),
            line.height()};
}

// Tab and Backtab are caught before QTreeWidget::event, so the tree's own focus handling never
// sees them.
bool EditorList::event(QEvent *e)
{
    // TAB moves between rows here, not to the next widget.
    if (e->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Shift+TAB can arrive as Key_Backtab or as Key_Tab with Shift held; both count as
            // backwards.
            m_owner.listTab(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QTreeWidget::event(e);
}

void EditorList::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // With no current row, the owner receives -1.
        m_owner.listEnter(currentRow());
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

void EditorList::mouseDoubleClickEvent(QMouseEvent *e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    // Only a left double click on a value cell selects its row first and goes to the owner; any
    // other double click keeps the tree's behaviour.
    if (e->button() == Qt::LeftButton && index.isValid() && index.column() == kValueColumn) {
        setCurrentRow(index.row());
        m_owner.valueDoubleClicked(index.row());
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(e);
}

void EditorList::mousePressEvent(QMouseEvent *e)
{
    // Clears any drag state left over before a new press is considered.
    endDrag();
    if (e->button() == Qt::LeftButton) {
        const int row = rowAt(e->position().toPoint());
        if (row >= 0 && m_owner.canDragRow(row)) {
            m_dragRow = row;
            m_pressPos = e->position().toPoint();
        }
    }
    QTreeWidget::mousePressEvent(e);
}

void EditorList::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragRow < 0 || !(e->buttons() & Qt::LeftButton)) {
        QTreeWidget::mouseMoveEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    if (!m_dragging) {
        // With a start distance of 10, a press at (5,40) followed by a move to (9,44) is a
        // Manhattan length of 8, so no drag starts yet.
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragging = true;
        // The image of the dragged row, grabbed from the list as it is drawn.
        const QRect line = visualItemRect(topLevelItem(m_dragRow));
        const QRect rowRect(0, line.y(), viewport()->width(), line.height());
        // The label has no parent and is a frameless tool-tip window, so it can float over other
        // widgets while following the pointer.
        m_dragImage = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        m_dragImage->setObjectName(QStringLiteral("wh2_editor_drag"));
        m_dragImage->setPixmap(viewport()->grab(rowRect));
        m_dragImage->setWindowOpacity(0.7);
        m_dragImage->resize(rowRect.size());
        // Keeps the point that was pressed under the pointer, so the image does not jump to the
        // cursor's corner.
        m_grabOffset = m_pressPos - rowRect.topLeft();
        m_dragImage->show();
    }
    m_dragImage->move(viewport()->mapToGlobal(pos - m_grabOffset));
}

void EditorList::mouseReleaseEvent(QMouseEvent *e)
{
    // endDrag runs before rowDropped, so the owner reorders rows with no drag in progress; this
    // release is not passed on to the tree.
    if (m_dragging && e->button() == Qt::LeftButton) {
        const int from = m_dragRow;
        const int to = rowAt(e->position().toPoint());
        endDrag();
        // A drop outside every row, or on the row it started from, changes nothing.
        if (to >= 0 && to != from)
            m_owner.rowDropped(from, to);
        return;
    }
    endDrag();
    QTreeWidget::mouseReleaseEvent(e);
}

void EditorList::endDrag()
{
    m_dragRow = -1;
    m_dragging = false;
    m_dragImage.reset();
}

void EditorList::contextMenuEvent(QContextMenuEvent *e)
{
    // Every right click goes to the owner with its screen position; the tree shows no menu of its
    // own.
    m_owner.listContextMenu(e->globalPos());
}

} // namespace ui
