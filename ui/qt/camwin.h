// One CamWin: a frame with its caption (drawn here while docked; the window manager's while
// floating), its menu bar built from the CamWin table, and its video area. Docked, it is a
// child of the main window's client area placed by the docked layout; floating, a top-level
// window. The CamWin's commands, menu states and resizing rules live in the desktop
// (CamWinOwner); this widget only shows them and reports what the user does. GUI thread.
#pragma once

#include "ui/model/windows.h"
#include "ui/qt/menu_builder.h"
#include "ui/qt/video_view.h"

#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSizeGrip>
#include <QWidget>

#include <optional>

namespace ui {

class CamWinOwner : public VideoViewOwner {
public:
    virtual void camWinCommand(uint32_t camWin, uint16_t id) = 0;
    // Before a menu of the CamWin opens: bring its items' states up to date.
    virtual void updateCamWinMenu(uint32_t camWin) = 0;
    // The window manager's close of a floating CamWin: docks it back.
    virtual void camWinCloseRequested(uint32_t camWin) = 0;
    // The user resized the CamWin (frame rectangles, screen or client coordinates).
    virtual void camWinResized(uint32_t camWin, const QRect &before, const QRect &after) = 0;
    // A camera-tree node dragged over the CamWin (its node data): whether a drop would be
    // taken, and the drop itself.
    virtual bool camWinAcceptsNode(uint32_t camWin, uint32_t nodeData) = 0;
    virtual void camWinNodeDropped(uint32_t camWin, uint32_t nodeData) = 0;
};

class CaptionBar;

class CamWinWidget final : public QWidget {
public:
    CamWinWidget(uint32_t camWin, CamWinSink &sink, CamWinOwner &owner, QWidget *desk);
    ~CamWinWidget() override;

    uint32_t camWin() const { return m_camWin; }
    VideoView *video() const { return m_video; }
    const BuiltMenus &menus() const { return m_menus; }
    QMenuBar *menuBar() const { return m_menuBar; }

    // Docked (mode 10 or 20) as a child of desk, or floating at a screen rectangle.
    void dock(QWidget *desk, LayoutMode mode);
    void float_(const QRect &frame);
    bool isFloating() const { return m_floating; }
    void setMenuBarShown(bool shown);
    bool menuBarShown() const { return m_menuBarShown; }
    void setOnTop(bool onTop);
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    // Applies the enabled and checked states to the actions (menus and context menu alike).
    void setItemState(uint16_t id, bool enabled, bool checked);
    void popUpContextMenu(const QPoint &globalPos);
    // Geometry changes made by the program (layout), not by the user.
    void setGeometryQuietly(const QRect &r);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void updateChrome();
    // The node data a drag carries; nullopt for anything else.
    std::optional<uint32_t> nodeOf(const QMimeData *mime) const;

    uint32_t m_camWin;
    CamWinOwner &m_owner;
    CaptionBar *m_caption = nullptr;
    QMenuBar *m_menuBar = nullptr;
    VideoView *m_video = nullptr;
    QSizeGrip *m_grip = nullptr;
    BuiltMenus m_menus;
    QMenu *m_context = nullptr;
    QAction *m_dockAction = nullptr;
    QAction *m_onTopAction = nullptr;
    QAction *m_showMenuBarAction = nullptr;
    QString m_title;
    bool m_floating = false;
    bool m_menuBarShown = true;
    bool m_quiet = false;
    QRect m_lastGeometry;
};

} // namespace ui
