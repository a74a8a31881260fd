// The main window: its menu bar (the main-window table, "WC" at the right end), the camera-tree
// pane as a dock, and the client area ("desk") in which docked CamWins sit, scrolling when the
// layout is larger than the window. Commands and the layout rules live in the desktop
// (MainWindowOwner). GUI thread.
#pragma once

#include "ui/qt/camera_tree.h"
#include "ui/qt/menu_builder.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QTreeWidget>

namespace ui {

class MainWindowOwner {
public:
    virtual ~MainWindowOwner() = default;
    virtual void mainCommand(uint16_t id) = 0;
    virtual void updateMainMenu() = 0;
    virtual void mainCloseRequested() = 0;
    // The client area changed size (the user resized the window, the tree pane moved).
    virtual void clientAreaChanged() = 0;
    virtual void toggleFullScreen() = 0;
    // The tree pane's menu bar (and the tree's context menu).
    virtual void treeCommand(uint16_t id) = 0;
    virtual void updateTreeMenu() = 0;
};

class MainWindow final : public QMainWindow {
public:
    MainWindow(MainWindowOwner &owner, CameraTreeOwner &treeOwner);

    QWidget *desk() const { return m_desk; }
    void setDeskColour(const QColor &colour);
    QScrollArea *scrollArea() const { return m_scroll; }
    QDockWidget *treeDock() const { return m_treeDock; }
    CameraTree *tree() const { return m_tree; }
    const BuiltMenus &menus() const { return m_menus; }
    const BuiltMenus &treeMenus() const { return m_treeMenus; }
    QMenuBar *treeMenuBar() const { return m_treeMenuBar; }
    void setItemState(uint16_t id, bool enabled, bool checked);
    void setTreeItemState(uint16_t id, bool enabled, bool checked);
    void setTreeMenuBarShown(bool shown);
    void popUpTreeContextMenu(const QPoint &globalPos);
    // The size of the area CamWins are laid out in (the desk's visible part).
    QSize clientSize() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindowOwner &m_owner;
    BuiltMenus m_menus;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_desk = nullptr;
    QDockWidget *m_treeDock = nullptr;
    CameraTree *m_tree = nullptr;
    BuiltMenus m_treeMenus;
    QMenuBar *m_treeMenuBar = nullptr;
    QMenu *m_treeContext = nullptr;
};

} // namespace ui
