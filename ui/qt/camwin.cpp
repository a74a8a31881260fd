/*
 * Builds each CamWin's frame: a caption it draws itself, a menu bar and the video view stacked in
 * a vertical layout, plus a context menu that adds the dock, on-top and show-menubar actions. Menu
 * actions, window closes, user resizes and tree-node drops are all passed to the CamWinOwner with
 * the CamWin number. The owner answers by calling setItemState, setTitle, dock, float_, setOnTop
 * and setMenuBarShown. updateChrome works out which parts show from m_floating and m_menuBarShown,
 * so each of those setters calls it after a change. m_quiet marks geometry changes made by the
 * program, so resizeEvent reports only the user's resizes, measured against m_lastGeometry.
 */
#include "ui/qt/camwin.h"

#include "ui/qt/camera_tree.h"

#include "ui/model/layout.h"
#include "ui/model/overlay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QMimeData>
#include <QDropEvent>
#include <QDragEnterEvent>

namespace ui {

// The caption a docked CamWin draws itself (24 pixels): its title, highlighted while the
// CamWin has the focus.
class CaptionBar final : public QWidget {
public:
    explicit CaptionBar(CamWinWidget *frame) : QWidget(frame), m_frame(frame)
    {
        setFixedHeight(kCaptionHeight);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The caption is highlighted when the focus is anywhere inside the frame (the video view
        // or the menu bar), not only on the frame itself.
        const bool active = m_frame->isAncestorOf(QApplication::focusWidget());
        const QPalette pal = palette();
        p.fillRect(rect(), active ? pal.color(QPalette::Highlight) : pal.color(QPalette::Dark));
        p.setPen(active ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::BrightText));
        // The text is inset 6 pixels on the left and 4 on the right, and the elide width of
        // width() - 10 matches those insets.
        p.drawText(rect().adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_frame->title(), Qt::ElideRight, width() - 10));
    }
    // Clicking the caption focuses the video view, which makes both this caption and the frame
    // border draw as active.
    void mousePressEvent(QMouseEvent *) override { m_frame->video()->setFocus(Qt::MouseFocusReason); }

private:
    CamWinWidget *m_frame;
};

CamWinWidget::CamWinWidget(uint32_t camWin, CamWinSink &sink, CamWinOwner &owner, QWidget *desk)
    : QWidget(desk), m_camWin(camWin), m_owner(owner)
{
    // With delete-on-close off, a window close can never destroy a widget the owner still holds;
    // closeEvent also ignores the close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true); // cameras and groups dragged from the camera tree
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFrameBorder, kFrameBorder, kFrameBorder, kFrameBorder);
    layout->setSpacing(0);
    m_caption = new CaptionBar(this);
    m_menuBar = new QMenuBar(this);
    m_menuBar->setNativeMenuBar(false);
    m_menuBar->setFixedHeight(kMenuBarHeight);
    m_video = new VideoView(camWin, sink, owner, this);
    layout->addWidget(m_caption);
    layout->addWidget(m_menuBar);
    layout->addWidget(m_video, 1);

    const QString shortName = QString::fromStdString(camWinShortName(camWin));
    // Every item id goes to the owner with this CamWin's number; the popup text is built from the
    // CamWin's short name.
    m_menus = buildMenus(camWinMenu(), this, QString::fromStdString(camWinPopupText(camWinShortName(camWin))),
                         [this](uint16_t id) { m_owner.camWinCommand(m_camWin, id); });
    fillMenuBar(m_menuBar, m_menus);
    // Right before each popup opens, the owner refreshes the item states through setItemState.
    for (QMenu *menu : m_menus.popups)
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { m_owner.updateCamWinMenu(m_camWin); });

    m_context = new QMenu(this);
    fillContextMenu(m_context, m_menus);
    m_context->addSeparator();
    // What a floating window's system menu offered: dock it again, keep it on top, and the
    // way back to a hidden menu bar.
    m_showMenuBarAction = m_context->addAction(QStringLiteral("&Show menubar"));
    // Sends kHideMenubar, the same command whose menu text setItemState switches between Hide and
    // Show.
    QObject::connect(m_showMenuBarAction, &QAction::triggered, this,
                     [this] { m_owner.camWinCommand(m_camWin, cmd::kHideMenubar); });
    m_dockAction = m_context->addAction(QStringLiteral("&Dock"));
    // Sends kFloat; updateChrome shows this action only while the CamWin floats.
    QObject::connect(m_dockAction, &QAction::triggered, this, [this] { m_owner.camWinCommand(m_camWin, cmd::kFloat); });
    m_onTopAction = m_context->addAction(QStringLiteral("On top"));
    m_onTopAction->setCheckable(true);
    QObject::connect(m_onTopAction, &QAction::triggered, this,
                     [this] { m_owner.camWinCommand(m_camWin, cmd::kOnTop); });
    QObject::connect(m_context, &QMenu::aboutToShow, this, [this] { m_owner.updateCamWinMenu(m_camWin); });

    // The grip stays hidden until dock() is called in DockedVarying mode; resizeEvent keeps it in
    // the lower right corner.
    m_grip = new QSizeGrip(this);
    m_grip->resize(12, 12);
    m_grip->hide();
    updateChrome();
}

CamWinWidget::~CamWinWidget() = default;

void CamWinWidget::updateChrome()
{
    m_caption->setVisible(!m_floating);
    m_menuBar->setVisible(m_menuBarShown);
    m_showMenuBarAction->setVisible(!m_menuBarShown);
    m_dockAction->setVisible(m_floating);
    m_onTopAction->setVisible(m_floating);
    // A floating window gets its frame from the window manager, so it has no margin; docked, the
    // kFrameBorder margin leaves room for the border that paintEvent draws.
    layout()->setContentsMargins(m_floating ? QMargins()
                                            : QMargins(kFrameBorder, kFrameBorder, kFrameBorder, kFrameBorder));
}

void CamWinWidget::dock(QWidget *desk, LayoutMode mode)
{
    // A floating CamWin counts as visible so that it reappears once docked; setParent and
    // setWindowFlag hide a widget, which is why show() is called at the end.
    const bool wasVisible = isVisible() || m_floating;
    m_floating = false;
    // Reparenting and flag changes move and resize the widget, and these must not reach the owner
    // as user resizes.
    m_quiet = true;
    if (parentWidget() != desk || isWindow())
        setParent(desk, Qt::Widget);
    // A docked-varying CamWin keeps a sizing grip; QSizeGrip resizes the nearest sub-window.
    setWindowFlag(Qt::SubWindow, mode == LayoutMode::DockedVarying);
    m_grip->setVisible(mode == LayoutMode::DockedVarying);
    updateChrome();
    m_quiet = false;
    if (wasVisible)
        show();
}

void CamWinWidget::float_(const QRect &frame)
{
    m_floating = true;
    m_quiet = true;
    setParent(nullptr, Qt::Window);
    setWindowTitle(m_title);
    m_grip->hide();
    updateChrome();
    setGeometry(frame);
    m_quiet = false;
    m_lastGeometry = frame;
    // The title is copied to the window because the caption bar is hidden while floating;
    // m_lastGeometry starts as the given frame, so the first user resize is measured from it.
    show();
    raise();
}

void CamWinWidget::setMenuBarShown(bool shown)
{
    m_menuBarShown = shown;
    updateChrome();
}

void CamWinWidget::setOnTop(bool onTop)
{
    // The check mark always follows onTop, but the window flag is applied only to a floating
    // window.
    m_onTopAction->setChecked(onTop);
    if (!m_floating)
        return;
    // setWindowFlag hides a visible window, so it is shown again.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        show();
}

void CamWinWidget::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    if (m_floating)
        setWindowTitle(title);
    m_caption->update();
}

void CamWinWidget::setItemState(uint16_t id, bool enabled, bool checked)
{
    auto it = m_menus.actions.find(id);
    if (it == m_menus.actions.end())
        return;
    QAction *a = it->second;
    a->setEnabled(enabled);
    // Only a checked item shows a mark (an unchecked one shows nothing, not an empty box).
    a->setCheckable(checked);
    a->setChecked(checked);
    // This item's text follows m_menuBarShown rather than the checked flag.
    if (id == cmd::kHideMenubar)
        a->setText(m_menuBarShown ? QStringLiteral("&Hide menubar") : QStringLiteral("&Show menubar"));
}

void CamWinWidget::popUpContextMenu(const QPoint &globalPos)
{
    m_context->popup(globalPos);
}

void CamWinWidget::setGeometryQuietly(const QRect &r)
{
    // m_lastGeometry is updated too, so the next user resize is measured from the layout's
    // rectangle.
    m_quiet = true;
    setGeometry(r);
    m_lastGeometry = r;
    m_quiet = false;
}

void CamWinWidget::paintEvent(QPaintEvent *)
{
    // Docked, a 1-pixel border is drawn inside the kFrameBorder margin, highlighted while the
    // focus is inside.
    if (m_floating)
        return;
    QPainter p(this);
    const bool active = isAncestorOf(QApplication::focusWidget());
    p.setPen(active ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CamWinWidget::resizeEvent(QResizeEvent *event)
{
    // The grip is placed before the quiet check, so it also follows resizes made by the program.
    m_grip->move(width() - m_grip->width() - kFrameBorder, height() - m_grip->height() - kFrameBorder);
    m_grip->raise();
    QWidget::resizeEvent(event);
    if (m_quiet)
        return;
    const QRect before = m_lastGeometry;
    m_lastGeometry = geometry();
    // A resize is reported only when the size changed and a previous geometry is known. For
    // example, 320x240 to 400x240 calls camWinResized, while a move alone does not.
    if (before.isValid() && before.size() != geometry().size())
        m_owner.camWinResized(m_camWin, before, geometry());
}

void CamWinWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Floating moves update only the position, so a later resize's "before" rectangle has the
    // current position.
    if (!m_quiet && m_floating)
        m_lastGeometry.moveTopLeft(geometry().topLeft());
}

void CamWinWidget::closeEvent(QCloseEvent *event)
{
    // "Close" of a floating CamWin's window docks it again; CamWins live as long as the program.
    event->ignore();
    if (m_floating)
        m_owner.camWinCloseRequested(m_camWin);
}

void CamWinWidget::changeEvent(QEvent *event)
{
    // The caption highlight depends on focus, so it is repainted when the window gains or loses
    // activation.
    if (event->type() == QEvent::ActivationChange)
        m_caption->update();
    QWidget::changeEvent(event);
}

std::optional<uint32_t> CamWinWidget::nodeOf(const QMimeData *mime) const
{
    const QString type = QString::fromLatin1(kNodeMimeType);
    if (!mime || !mime->hasFormat(type))
        return std::nullopt;
    bool ok = false;
    // Only the first line is parsed as an unsigned number: "42\n..." gives 42, and text that is
    // not a number gives nullopt.
    const uint32_t data = mime->data(type).split('\n').front().toUInt(&ok);
    return ok ? std::optional<uint32_t>(data) : std::nullopt;
}

void CamWinWidget::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event); // the same rule where the drag comes in and as it moves
}

void CamWinWidget::dragMoveEvent(QDragMoveEvent *event)
{
    const std::optional<uint32_t> node = nodeOf(event->mimeData());
    if (node && m_owner.camWinAcceptsNode(m_camWin, *node)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CamWinWidget::dropEvent(QDropEvent *event)
{
    const std::optional<uint32_t> node = nodeOf(event->mimeData());
    // The owner is asked again at drop time, since its answer can change after the last move.
    if (!node || !m_owner.camWinAcceptsNode(m_camWin, *node)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    m_owner.camWinNodeDropped(m_camWin, *node);
}

} // namespace ui
