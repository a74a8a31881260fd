/*
 * Builds the main window: the main menu bar, a scroll area whose widget is the desk, and a left
 * dock holding the tree pane with its own menu bar and a context menu that shares the pane's
 * actions. Commands, menu openings, close requests and client-area changes all go to the
 * MainWindowOwner, which pushes item states back through setItemState and setTreeItemState. The
 * owner reads clientSize to lay out docked CamWins on the desk, and the viewport's resize filter
 * and the dock's moves tell it when to lay them out again.
 */
#include "ui/qt/main_window.h"

#include "platform/prompt.h"
#include "ui/model/menus.h"
#include "ui/model/windows.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace ui {

// The client area behind the docked CamWins, in the window colour. Its own palette would be
// inherited by the CamWins' menu bars, so it paints the colour itself.
class Desk final : public QWidget {
public:
    void setColour(const QColor &c)
    {
        m_colour = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), m_colour);
    }

private:
    QColor m_colour = QColor(0x20, 0x20, 0x20);
};

void MainWindow::setDeskColour(const QColor &c)
{
    // m_desk is created as a Desk in the constructor, so this downcast holds.
    static_cast<Desk *>(m_desk)->setColour(c);
}

MainWindow::MainWindow(MainWindowOwner &owner, CameraTreeOwner &treeOwner) : m_owner(owner)
{
    setWindowTitle(QString::fromUtf8(platform::kCaption));
    setObjectName(QStringLiteral("wh2_winbase"));
    menuBar()->setNativeMenuBar(false);
    m_menus = buildMenus(mainWindowMenu(), this, QString(), [this](uint16_t id) { m_owner.mainCommand(id); });
    fillMenuBar(menuBar(), m_menus);
    // Refreshing on aboutToShow lets the owner set enabled and checked states just before a popup
    // opens, so nothing has to track them in between.
    for (QMenu *menu : m_menus.popups)
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { m_owner.updateMainMenu(); });
    // The size items show a check mark; the others never do.
    for (uint16_t id = cmd::kDockTiny; id <= cmd::kDockHuge; ++id)
        m_menus.actions[id]->setCheckable(true);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The desk keeps whatever size it is given rather than following the viewport, so scroll bars
    // appear when it is larger.
    m_scroll->setWidgetResizable(false);
    m_desk = new Desk;
    m_desk->setObjectName(QStringLiteral("desk"));
    m_scroll->setWidget(m_desk);
    // Viewport resizes are caught in eventFilter and reported as client-area changes.
    m_scroll->viewport()->installEventFilter(this);
    setCentralWidget(m_scroll);

    const WindowSpec &tree = treePaneSpec();
    m_treeDock = new QDockWidget(QString::fromUtf8(tree.shortFormat), this);
    m_treeDock->setObjectName(QString::fromUtf8(tree.classFormat));
    m_treeDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // The pane: its own menu bar above the tree.
    auto *pane = new QWidget(m_treeDock);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_treeMenuBar = new QMenuBar(pane);
    m_treeMenuBar->setNativeMenuBar(false);
    // The pane's short name becomes the text of a top-level popup whose table text is empty.
    m_treeMenus = buildMenus(treePaneMenu(), this, QString::fromUtf8(tree.shortFormat),
                             [this](uint16_t id) { m_owner.treeCommand(id); });
    fillMenuBar(m_treeMenuBar, m_treeMenus);
    for (QMenu *menu : m_treeMenus.popups)
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { m_owner.updateTreeMenu(); });
    m_treeContext = new QMenu(pane);
    // The context menu reuses the pane's actions, so a state set for the menu bar also shows here.
    fillContextMenu(m_treeContext, m_treeMenus);
    m_tree = new CameraTree(treeOwner, pane);
    m_tree->setAccessibleName(QString::fromUtf8(tree.titleFormat));
    layout->addWidget(m_treeMenuBar);
    // Stretch factor 1 gives the tree all the height the menu bar leaves.
    layout->addWidget(m_tree, 1);
    m_treeDock->setWidget(pane);
    addDockWidget(Qt::LeftDockWidgetArea, m_treeDock);
    resizeDocks({m_treeDock}, {kTreePaneDefaultWidth}, Qt::Horizontal);
    // Moving the pane to the other side or floating it is also reported as a client-area change.
    QObject::connect(m_treeDock, &QDockWidget::dockLocationChanged, this, [this] { m_owner.clientAreaChanged(); });
    QObject::connect(m_treeDock, &QDockWidget::topLevelChanged, this, [this] { m_owner.clientAreaChanged(); });

    auto *fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    // Application context keeps F11 working when a floating tree pane or another window has focus.
    fullScreen->setContext(Qt::ApplicationShortcut);
    QObject::connect(fullScreen, &QShortcut::activated, this, [this] { m_owner.toggleFullScreen(); });
}

void MainWindow::setItemState(uint16_t id, bool enabled, bool checked)
{
    // Identifiers without an action are ignored. Checked only takes effect on checkable actions,
    // which the constructor makes of the dock-size items alone.
    auto it = m_menus.actions.find(id);
    if (it == m_menus.actions.end())
        return;
    it->second->setEnabled(enabled);
    if (it->second->isCheckable())
        it->second->setChecked(checked);
}

void MainWindow::setTreeItemState(uint16_t id, bool enabled, bool checked)
{
    auto it = m_treeMenus.actions.find(id);
    if (it == m_treeMenus.actions.end())
        return;
    QAction *a = it->second;
    a->setEnabled(enabled);
    // Only a checked item shows a mark.
    a->setCheckable(checked);
    a->setChecked(checked);
    // The label is read from the bar's visibility at the time of this call, so a later
    // setTreeMenuBarShown leaves it stale until the next update.
    if (id == cmd::kTreeHideMenubar)
        a->setText(m_treeMenuBar->isVisible() ? QStringLiteral("&Hide menubar") : QStringLiteral("&Show menubar"));
}

void MainWindow::setTreeMenuBarShown(bool shown)
{
    m_treeMenuBar->setVisible(shown);
}

void MainWindow::popUpTreeContextMenu(const QPoint &globalPos)
{
    // States are refreshed first, as aboutToShow does for the menu bar's popups.
    m_owner.updateTreeMenu();
    m_treeContext->popup(globalPos);
}

QSize MainWindow::clientSize() const
{
    // A vertical scroll bar's room is always kept, so that its coming and going never
    // changes where the CamWins wrap.
    return QSize(std::max(0, m_scroll->width() - m_scroll->verticalScrollBar()->sizeHint().width()),
                 m_scroll->height());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The close goes through the program's close request (exit question, cameras stopped);
    // the window itself goes when the program ends.
    event->ignore();
    // The owner decides whether and when the program ends.
    m_owner.mainCloseRequested();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        m_owner.clientAreaChanged();
    // Events pass on unfiltered, so the viewport still handles its own resizes.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ui
