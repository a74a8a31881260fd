// The list of an editor window: a QTreeWidget shown as a flat list of rows (a hidden first
// column, then "Item", "Value" and, in the group settings editor, "CW#", "Keep" and "Template
// filename"). It passes its keys and clicks to its owner: ENTER, TAB / Shift+TAB, a double
// click on a value cell, a right click; and it drags rows the owner allows, with an image of
// the row following the pointer, dropping them on another row.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QTreeWidget>

#include <memory>

namespace ui {

inline constexpr int kValueColumn = 2; // column 0 is hidden, 1 is "Item"

class EditorListOwner {
public:
    virtual ~EditorListOwner() = default;
    virtual void listEnter(int row) = 0;
    virtual void listTab(bool backwards) = 0;
    virtual void valueDoubleClicked(int row) = 0;
    virtual bool canDragRow(int row) = 0;
    virtual void rowDropped(int from, int to) = 0;
    virtual void listContextMenu(const QPoint &globalPos) = 0;
};

class EditorList final : public QTreeWidget {
public:
    EditorList(EditorListOwner &owner, QWidget *parent);
    ~EditorList() override;

    int currentRow() const;
    void setCurrentRow(int row);
    // The row under a point of the viewport, -1 for none.
    int rowAt(const QPoint &viewportPos) const;
    // The value cell of a row in viewport coordinates.
    QRect valueCellRect(int row) const;
    // The image that follows a drag (tests).
    QWidget *dragImage() const { return m_dragImage.get(); }

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void endDrag();

    EditorListOwner &m_owner;
    int m_dragRow = -1;
    bool m_dragging = false;
    QPoint m_pressPos;
    QPoint m_grabOffset;
    std::unique_ptr<QLabel> m_dragImage;
};

} // namespace ui
