// The desktop's layouts: docking (equal and varying), floating, true size, the user's
// resizing, the maximised CamWin and the max-ring, full screen, and the layout kept across runs.
#include "ui/qt/desktop.h"

#include "camera/frame_handler.h"
#include "config/preferences.h"
#include "platform/clock.h"
#include "ui/model/layout_store.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

namespace ui {

namespace {

// Places CamWin windows and the tree pane: docked in a grid computed by layoutDocked, floating on
// the screens, at the picture's true size, with one CamWin maximised, or cycling through the
// max-ring. WindowRecord entries in m_records hold each CamWin's mode, dock mode and remembered
// rectangles. The commands here change those records and then call relayout, which recomputes
// docked geometry, resizes the desk and, when asked, resizes the main window. m_layingOut makes
// relayout, clientAreaChanged and camWinResized ignore calls while a layout is in progress. The
// max-ring is driven by MaxRing changes and a queue timer, and applySavedLayout and saveLayoutNow
// carry the records across runs through the layout store.
Rect toRect(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}
QRect toQRect(const Rect &r)
{
    return QRect(r.x, r.y, r.width, r.height);
}

DockedSizes preferenceSizes()
{
    // Preferences are read anew on each call, so a changed docked size takes effect at the next
    // layout.
    const config::Preferences prefs = config::preferences();
    DockedSizes sizes;
    for (size_t i = 0; i < kDockedSizeCount; ++i)
        sizes[i] = {static_cast<int>(prefs.dockedSizes[i].width), static_cast<int>(prefs.dockedSizes[i].height)};
    return sizes;
}

// The picture's own size: the view rectangle when the template crops, else the decoded size.
Size pictureSize(uint32_t camWin)
{
    const camera::FrameHandlerState s = camera::frameHandler().state(camWin);
    if (!s.view.empty())
        return {s.view.width, s.view.height};
    return {s.currentWidth, s.currentHeight};
}

} // namespace

std::vector<Rect> Desktop::screenAreas() const
{
    // The primary screen's area always comes first, then every other screen's; applySavedLayout's
    // first-start centring relies on front() being the primary screen.
    std::vector<Rect> areas;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        areas.push_back(toRect(primary->availableGeometry()));
    for (QScreen *s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            areas.push_back(toRect(s->availableGeometry()));
    return areas;
}

TreeSide Desktop::treeSide() const
{
    QDockWidget *dock = m_main->treeDock();
    // A hidden or floating tree takes no room beside the CamWins, so it counts as Away.
    if (dock->isHidden() || dock->isFloating())
        return TreeSide::Away;
    return m_main->dockWidgetArea(dock) == Qt::RightDockWidgetArea ? TreeSide::Right : TreeSide::Left;
}

int Desktop::treeWidth() const
{
    return m_main->treeDock()->width();
}

Size Desktop::dockedVideo() const
{
    return dockedVideoSize(preferenceSizes(), static_cast<DockedSize>(m_dockedSize));
}

void Desktop::relayout(bool resizeMain)
{
    // Returns at once if a layout is already in progress, since m_layingOut is set for the whole
    // of this call.
    if (!m_main || m_layingOut || !m_records)
        return;
    m_layingOut = true;
    QWidget *desk = m_main->desk();
    const QSize client = m_main->clientSize();
    // Kept so clientAreaChanged can tell a change of width from other client-area events.
    m_lastClientWidth = client.width();
    const uint32_t count = m_records->camWinCount();

    // m_maximised holds a CamWin number starting at 1, with 0 meaning none; a floating maximised
    // CamWin is maximised by the window system, so only a docked one takes this branch.
    const WindowRecord *max = m_maximised ? m_records->camWin(m_maximised) : nullptr;
    if (max && !max->floating()) {
        // One CamWin fills the client area; the other docked ones wait hidden.
        for (uint32_t k = 1; k <= count; ++k) {
            if (m_records->camWin(k)->floating())
                continue;
            if (k == m_maximised) {
                // The maximised CamWin covers the scroll viewport from the desk's origin, and the
                // desk is resized to the same viewport size.
                camWin(k)->setGeometryQuietly(QRect(QPoint(0, 0), m_main->scrollArea()->viewport()->size()));
                camWin(k)->show();
                camWin(k)->raise();
            } else {
                camWin(k)->hide();
            }
        }
        desk->resize(m_main->scrollArea()->viewport()->size());
        m_layingOut = false;
        return;
    }

    LayoutArea area;
    area.tree = treeSide();
    // The tree's width is added to the area because layoutDocked works in coordinates that include
    // a docked tree; results are shifted back by that width when the tree is on the left.
    area.treeWidth = area.tree == TreeSide::Away ? 0 : treeWidth();
    area.clientWidth = client.width() + area.treeWidth;
    const Size video = dockedVideo();
    std::vector<LayoutEntry> entries;
    for (uint32_t k = 1; k <= count; ++k) {
        const WindowRecord &rec = *m_records->camWin(k);
        LayoutEntry e;
        e.mode = rec.mode;
        // A varying CamWin keeps its remembered size; an equal one, or a varying one with no
        // remembered rectangle, gets the frame for the preferred docked video size, with room for
        // the menu bar if it is shown.
        if (rec.mode == LayoutMode::DockedVarying && !rec.varyingRect.empty())
            e.frame = rec.varyingRect.size();
        else
            e.frame = frameSizeFor(video, rec.menuBarShown);
        // Entries are added for floating CamWins too, so rects stays indexed by CamWin number
        // minus one.
        entries.push_back(e);
    }
    const std::vector<Rect> rects = layoutDocked(area, entries);
    const int left = area.tree == TreeSide::Left ? area.treeWidth : 0;
    for (uint32_t k = 1; k <= count; ++k) {
        WindowRecord &rec = *m_records->camWin(k);
        if (rec.floating())
            continue;
        rec.rect = rects[k - 1];
        // The grid position is written back into varyingRect, so the next layout starts from where
        // this one placed the CamWin.
        if (rec.mode == LayoutMode::DockedVarying)
            rec.varyingRect = rec.rect;
        CamWinWidget *w = camWin(k);
        // Desk coordinates exclude a tree on the left, hence the shift by its width.
        w->setGeometryQuietly(QRect(rec.rect.x - left, rec.rect.y, rec.rect.width, rec.rect.height));
        w->show();
    }
    const Size extent = layoutExtent(area, rects);
    // The desk's width is the layout's width minus the tree, at least 1; for example, an extent
    // 1500 wide with a 250-wide tree gives a desk 1250 wide.
    const int deskWidth = extent.width - area.treeWidth;
    const int deskHeight = extent.height;
    desk->resize(std::max(deskWidth, 1), std::max(deskHeight, 1));

    if (resizeMain && !m_main->isFullScreen() && !m_main->isMaximized()) {
        // The main window takes the layout's size, within the screen it is on.
        QScrollArea *scroll = m_main->scrollArea();
        const int scrollBar = scroll->verticalScrollBar()->sizeHint().width();
        // The main window grows by the gap between desk and scroll area, plus room for a vertical
        // scroll bar; for example, a 1250 desk in an 1100 scroll area with a 17-pixel bar adds 167
        // to the width.
        QSize target = m_main->size() + QSize(deskWidth + scrollBar - scroll->width(), deskHeight - scroll->height());
        QScreen *screen = m_main->screen() ? m_main->screen() : QGuiApplication::primaryScreen();
        // The target is never below 200x150, and it is then capped at the screen's available area
        // minus the window frame.
        target = target.expandedTo(QSize(200, 150));
        if (screen) {
            const QRect avail = screen->availableGeometry();
            const QSize frame = m_main->frameGeometry().size() - m_main->size();
            target = target.boundedTo(avail.size() - frame);
            // Keep the whole window on the screen.
            QPoint at = m_main->geometry().topLeft();
            at.setX(std::clamp(at.x(), avail.left(),
                               std::max(avail.left(), avail.right() + 1 - target.width() - frame.width())));
            at.setY(std::clamp(at.y(), avail.top(),
                               std::max(avail.top(), avail.bottom() + 1 - target.height() - frame.height())));
            // move places the frame, so the clamped client position is shifted back by the frame's
            // left and top widths.
            m_main->move(at - QPoint(m_main->geometry().x() - m_main->frameGeometry().x(),
                                     m_main->geometry().y() - m_main->frameGeometry().y()));
        }
        m_main->resize(target);
    }
    m_layingOut = false;
    updateStreamWishes();
}

void Desktop::clientAreaChanged()
{
    if (!m_main || m_layingOut)
        return;
    // The tree pane stays between its minimum and half of the main window's client width.
    QDockWidget *dock = m_main->treeDock();
    // Passing the largest possible width to clampTreeWidth yields the upper bound for the tree
    // pane.
    const int most = clampTreeWidth(QWIDGETSIZE_MAX, m_main->width(), dock->minimumSizeHint().width());
    if (dock->maximumWidth() != most && !dock->isFloating())
        dock->setMaximumWidth(most);
    // The relayout is deferred to m_relayoutTimer and queued only when the width changed or a
    // CamWin is maximised, because a maximised CamWin follows the viewport's whole size.
    if (m_maximised || m_main->clientSize().width() != m_lastClientWidth)
        m_relayoutTimer.start();
}

void Desktop::dockAllEqual(int sizeIndex)
{
    // An out-of-range index is clamped into the preference table; for example, an index past the
    // end becomes kDockedSizeCount - 1.
    m_dockedSize = std::clamp(sizeIndex, 0, static_cast<int>(kDockedSizeCount) - 1);
    // The focused widget is remembered because docking moves CamWins into the desk; focus is given
    // back after the relayout.
    QWidget *focus = QApplication::focusWidget();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_maximised = 0;
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        WindowRecord &rec = *m_records->camWin(k);
        CamWinWidget *w = camWin(k);
        // A floating CamWin's place is kept in floatRect, so floating it again later returns it
        // there.
        if (rec.floating())
            rec.floatRect = toRect(w->geometry());
        // Minimised, maximised or full-screen CamWins are restored to normal first, so they dock
        // at normal size.
        if (w->isMinimized() || w->isMaximized() || w->isFullScreen())
            w->showNormal();
        rec.mode = LayoutMode::DockedEqual;
        // dockMode is set too, so a later float-then-dock returns the CamWin to equal docking.
        rec.dockMode = LayoutMode::DockedEqual;
        w->dock(m_main->desk(), LayoutMode::DockedEqual);
        w->show();
    }
    relayout(true);
    if (focus)
        focus->setFocus();
    QApplication::restoreOverrideCursor();
    m_main->update();
}

void Desktop::dockAllVarying()
{
    QWidget *focus = QApplication::focusWidget();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_maximised = 0;
    const Size video = dockedVideo();
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        WindowRecord &rec = *m_records->camWin(k);
        CamWinWidget *w = camWin(k);
        if (rec.floating())
            rec.floatRect = toRect(w->geometry());
        if (w->isMinimized() || w->isMaximized() || w->isFullScreen())
            w->showNormal();
        // A CamWin never sized in varying mode starts at the frame for the preferred docked size.
        if (rec.varyingRect.empty()) {
            const Size frame = frameSizeFor(video, rec.menuBarShown);
            rec.varyingRect = {0, 0, frame.width, frame.height};
        }
        rec.mode = LayoutMode::DockedVarying;
        rec.dockMode = LayoutMode::DockedVarying;
        w->dock(m_main->desk(), LayoutMode::DockedVarying);
        w->show();
    }
    relayout(true);
    if (focus)
        focus->setFocus();
    QApplication::restoreOverrideCursor();
    m_main->update();
}

void Desktop::floatAllVisible()
{
    std::vector<uint32_t> chosen;
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        CamWinWidget *w = camWin(k);
        // Only docked CamWins that are shown and that visibleEnoughToFloat accepts are chosen.
        if (m_records->camWin(k)->floating() || !w->isVisible())
            continue;
        const QRect part = w->visibleRegion().boundingRect();
        if (visibleEnoughToFloat(toRect(part), {w->width(), w->height()}))
            chosen.push_back(k);
    }
    // They are collected first because each floatCamWin relayouts the dock and so changes what is
    // visible.
    for (uint32_t k : chosen)
        floatCamWin(k, false);
    // relayout(true) then fits the main window to the CamWins that remain docked.
    relayout(true);
    m_main->update();
}

void Desktop::floatCamWin(uint32_t k, bool trueSize)
{
    WindowRecord *rec = m_records->camWin(k);
    CamWinWidget *w = camWin(k);
    if (!rec || !w)
        return;
    const bool wasFloating = rec->floating();
    // Only a docked mode is kept in dockMode, so docking again later returns the CamWin to equal
    // or varying.
    if (!wasFloating)
        rec->dockMode = rec->mode == LayoutMode::DockedVarying ? LayoutMode::DockedVarying : LayoutMode::DockedEqual;
    QRect frame;
    // The frame comes from the current geometry when already floating, else the remembered
    // floatRect, else the CamWin's current screen position with a frame sized for its current
    // video area.
    if (wasFloating)
        frame = w->geometry();
    else if (!rec->floatRect.empty())
        frame = toQRect(rec->floatRect);
    else {
        // Where it sits now, at its video area's size.
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        const Size video = videoSizeFor({w->width(), w->height()}, rec->menuBarShown);
        const Size size = frameSizeFor(video, rec->menuBarShown, false);
        frame = QRect(at, QSize(size.width, size.height));
    }
    // True size replaces only the size: the picture plus kStripHeight, inside a frame with the
    // menu bar if it is shown.
    if (trueSize) {
        const Size picture = pictureSize(k);
        if (picture.width > 0 && picture.height > 0) {
            const Size size = frameSizeFor({picture.width, picture.height + kStripHeight}, rec->menuBarShown, false);
            frame.setSize(QSize(size.width, size.height));
        }
    }
    // Whatever its source, the frame is placed onto the available screen areas before it is stored
    // in both floatRect and rect.
    const Rect placed = placeOnScreens(toRect(frame), screenAreas(), frameSizeFor(dockedVideo(), true, false));
    rec->mode = LayoutMode::Floating;
    rec->floatRect = placed;
    rec->rect = placed;
    // Floating the maximised CamWin ends the docked maximise.
    if (m_maximised == k)
        m_maximised = 0;
    // An already floating window only moves; a docked one is floated with float_, gets its on-top
    // flag back, and relayout closes the gap it left.
    if (wasFloating) {
        w->setGeometryQuietly(toQRect(placed));
    } else {
        w->float_(toQRect(placed));
        w->setOnTop(rec->onTop);
        relayout(false);
    }
}

void Desktop::dockCamWin(uint32_t k)
{
    WindowRecord *rec = m_records->camWin(k);
    CamWinWidget *w = camWin(k);
    // Does nothing unless the CamWin floats; its float geometry is saved, so floating it again
    // returns it to the same place, and it docks in the mode it had before floating.
    if (!rec || !w || !rec->floating())
        return;
    if (w->isMinimized() || w->isMaximized() || w->isFullScreen())
        w->showNormal();
    rec->floatRect = toRect(w->geometry());
    rec->mode = rec->dockMode;
    if (m_maximised == k)
        m_maximised = 0;
    w->dock(m_main->desk(), rec->mode);
    relayout(false);
}

void Desktop::trueSize(uint32_t k)
{
    WindowRecord *rec = m_records->camWin(k);
    CamWinWidget *w = camWin(k);
    const Size picture = pictureSize(k);
    // Nothing happens without a decoded picture size.
    if (!rec || !w || picture.width <= 0 || picture.height <= 0)
        return;
    const Size video{picture.width, picture.height + kStripHeight};
    if (rec->floating()) {
        const Size size = frameSizeFor(video, rec->menuBarShown, false);
        QRect frame = w->geometry();
        frame.setSize(QSize(size.width, size.height));
        const Rect placed = placeOnScreens(toRect(frame), screenAreas(), size);
        rec->floatRect = placed;
        w->setGeometryQuietly(toQRect(placed));
    } else if (rec->mode == LayoutMode::DockedVarying) {
        const Size size = frameSizeFor(video, rec->menuBarShown);
        rec->varyingRect.width = size.width;
        rec->varyingRect.height = size.height;
        relayout(false);
    }
}

void Desktop::showAllMenubars(bool shown)
{
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        WindowRecord &rec = *m_records->camWin(k);
        // Only floating CamWins change; docked ones keep their own menu bar setting.
        if (!rec.floating())
            continue;
        rec.menuBarShown = shown;
        camWin(k)->setMenuBarShown(shown);
    }
}

void Desktop::camWinCloseRequested(uint32_t k)
{
    // The ring's currently shown CamWin, if it is window-maximised, is restored before docking;
    // dockCamWin does nothing for a CamWin that is already docked.
    if (m_ring.query(k) && m_ring.current() == k && camWin(k)->isMaximized())
        camWin(k)->showNormal();
    dockCamWin(k);
}

void Desktop::camWinResized(uint32_t k, const QRect &before, const QRect &after)
{
    WindowRecord *rec = m_records->camWin(k);
    CamWinWidget *w = camWin(k);
    if (!rec || !w || m_layingOut)
        return;
    // Equal-docked CamWins cannot be resized by the user, so the previous geometry is put back.
    if (rec->mode == LayoutMode::DockedEqual) {
        w->setGeometryQuietly(before);
        return;
    }
    ResizeRules rules;
    rules.mode = rec->mode;
    rules.maximised = w->isMaximized() || w->isFullScreen() || m_maximised == k;
    // A maximised or full-screen CamWin's size is neither corrected nor recorded.
    if (rules.maximised)
        return;
    rules.lockAspectPreference = config::preferences().lockAspectFloating;
    // The Ctrl key is passed to resizeFrame together with the preference that locks the aspect for
    // floating CamWins.
    rules.ctrlHeld = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    const Size picture = pictureSize(k);
    rules.video = picture;
    rules.minimumVideo = smallestDockedSize(preferenceSizes());
    rules.menuBar = rec->menuBarShown;
    rules.caption = !rec->floating();
    const Rect b = toRect(before);
    const Rect a = toRect(after);
    // resizeFrame corrects the new rectangle using the dragged edge and these rules; the
    // correction is applied only when it differs from what the window manager produced.
    const Rect fixed = resizeFrame(b, a, draggedEdge(b, a), rules);
    if (!(fixed == a)) {
        // After the window manager's own change has gone through.
        QTimer::singleShot(0, w, [w, fixed] { w->setGeometryQuietly(toQRect(fixed)); });
    }
    // A docked varying CamWin's new rectangle is stored and a relayout is queued, so the other
    // docked CamWins are placed around it.
    if (rec->floating()) {
        rec->floatRect = fixed;
    } else {
        rec->varyingRect = fixed;
        m_relayoutTimer.start();
    }
}

// ---- maximised CamWin, max-ring, full screen ----------------------------------------------

void Desktop::maximise(uint32_t k)
{
    WindowRecord *rec = m_records->camWin(k);
    if (!rec)
        return;
    // Only one CamWin is maximised at a time; a previous one that floats and is window-maximised
    // is restored first.
    if (m_maximised && m_maximised != k) {
        WindowRecord *previous = m_records->camWin(m_maximised);
        if (previous && previous->floating() && camWin(m_maximised)->isMaximized())
            camWin(m_maximised)->showNormal();
    }
    m_maximised = k;
    // A floating CamWin is maximised by the window system; a docked one is handled by relayout's
    // maximised branch.
    if (rec->floating()) {
        camWin(k)->showMaximized();
        camWin(k)->raise();
    }
    relayout(false);
}

void Desktop::restoreLayout()
{
    // Does nothing when no CamWin is maximised.
    if (m_maximised == 0)
        return;
    const uint32_t k = m_maximised;
    m_maximised = 0;
    if (m_records->camWin(k)->floating())
        camWin(k)->showNormal();
    relayout(false);
}

void Desktop::videoDoubleClicked(uint32_t k)
{
    WindowRecord *rec = m_records->camWin(k);
    if (!rec)
        return;
    // A floating CamWin toggles window maximise; a docked one toggles the docked maximise.
    if (rec->floating()) {
        if (camWin(k)->isMaximized())
            camWin(k)->showNormal();
        else
            camWin(k)->showMaximized();
        return;
    }
    if (m_maximised == k)
        restoreLayout();
    else
        maximise(k);
}

void Desktop::setMaxRing(uint32_t k, int period)
{
    WindowRecord *rec = m_records->camWin(k);
    if (!rec || period < 0)
        return;
    const uint64_t now = platform::monotonicMs();
    // Period 0 takes the CamWin out of the ring; if it was the one shown and the ring names no
    // other to show, the normal layout comes back.
    if (period == 0) {
        const bool shown = m_ring.current() == k;
        const MaxRing::Change c = m_ring.remove(k, now);
        rec->maxRingPeriod = 0;
        if (shown && !c.show)
            restoreLayout();
        maxRingChange(c);
    } else {
        maxRingChange(m_ring.add(k, static_cast<uint32_t>(period), now));
        // The record stores the period the ring reports after the add, not the requested value.
        rec->maxRingPeriod = *m_ring.query(k);
    }
    updateRingTitles();
    refreshCamWin(k);
}

void Desktop::maxRingChange(const MaxRing::Change &c)
{
    if (c.show)
        maximise(*c.show);
    // m_ringInterval 0 means the timer is stopped; the timer restarts only when the interval
    // changes, so an unchanged ring keeps its running timer.
    if (c.timer == MaxRing::Timer::Stop) {
        m_queue.stopTimer(platform::kMaxRingTimer);
        m_ringInterval = 0;
    } else if (c.timer == MaxRing::Timer::Start && c.intervalMs != m_ringInterval) {
        m_queue.startTimer(platform::kMaxRingTimer, c.intervalMs);
        m_ringInterval = c.intervalMs;
    }
}

void Desktop::maxRingTimer()
{
    // Each tick asks the ring what to show at the current time, and the CamWins are refreshed only
    // when the tick names one to show.
    const MaxRing::Change c = m_ring.tick(platform::monotonicMs());
    maxRingChange(c);
    if (c.show)
        updateRingTitles();
}

void Desktop::updateRingTitles()
{
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k)
        if (m_ring.query(k) || m_records->camWin(k)->maxRingPeriod)
            refreshCamWin(k);
}

void Desktop::toggleFullScreen()
{
    QWidget *active = QApplication::activeWindow();
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        CamWinWidget *w = camWin(k);
        // A floating CamWin that is the active window toggles full screen itself; otherwise the
        // main window toggles.
        if (w && w == active && m_records->camWin(k)->floating()) {
            if (w->isFullScreen())
                w->showNormal();
            else
                w->showFullScreen();
            return;
        }
    }
    if (m_main->isFullScreen())
        m_main->showNormal();
    else
        m_main->showFullScreen();
}

// ---- kept across runs ---------------------------------------------------------------------

void Desktop::applySavedLayout()
{
    const SavedLayout saved = loadLayout(layoutPath());
    const std::vector<Rect> screens = screenAreas();
    m_dockedSize = saved.dockedSize;

    QRect mainRect;
    if (saved.mainWindow) {
        // A saved main rectangle is placed onto the current screens before use.
        mainRect = toQRect(placeOnScreens(*saved.mainWindow, screens, {1024, 768}));
    } else if (!screens.empty()) {
        // A first start: most of the screen, centred.
        const Rect s = screens.front();
        // A first start takes 90% of the primary screen, centred; for example, 1920x1040 gives
        // 1728x936 at offset 96,52.
        const int w = s.width * 9 / 10, h = s.height * 9 / 10;
        mainRect = QRect(s.x + (s.width - w) / 2, s.y + (s.height - h) / 2, w, h);
    } else {
        // With no screens reported, a fixed 1024x768 rectangle at the origin is used.
        mainRect = QRect(0, 0, 1024, 768);
    }
    m_main->setGeometry(mainRect);

    QDockWidget *dock = m_main->treeDock();
    WindowRecord &tree = m_records->treePane();
    tree.lastTreeSide = saved.treeSide;
    if (saved.treeSide == LayoutMode::TreeRight)
        m_main->addDockWidget(Qt::RightDockWidgetArea, dock);
    // The saved tree width is clamped against the main window's width, with 100 as the minimum.
    const int width = clampTreeWidth(saved.treeWidth, mainRect.width(), 100);
    m_main->resizeDocks({dock}, {width}, Qt::Horizontal);
    if (saved.treeMode == LayoutMode::Floating) {
        dock->setFloating(true);
        if (!saved.treeFloatRect.empty())
            dock->setGeometry(toQRect(placeOnScreens(saved.treeFloatRect, screens, {300, 400})));
    }
    tree.mode = saved.treeMode;
    dock->setVisible(saved.treeVisible);

    const uint64_t now = platform::monotonicMs();
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        WindowRecord &rec = *m_records->camWin(k);
        CamWinWidget *w = camWin(k);
        if (const std::optional<SavedCamWin> &c = saved.camWins[k]) {
            rec.dockMode = c->dockMode;
            rec.floatRect = c->floatRect;
            rec.varyingRect = c->varyingRect;
            rec.menuBarShown = c->menuBar;
            rec.onTop = c->onTop;
            // A floating CamWin is first docked in its dock mode and then floated by floatCamWin,
            // which finds floatRect set and places it onto the screens.
            rec.mode = c->mode == LayoutMode::Floating ? c->dockMode : c->mode;
            w->setMenuBarShown(rec.menuBarShown);
            w->dock(m_main->desk(), rec.mode);
            if (c->mode == LayoutMode::Floating)
                floatCamWin(k, false);
            if (c->maxRingPeriod != 0) {
                // Ring membership is restored with the current time, and the record takes the
                // ring's period.
                maxRingChange(m_ring.add(k, c->maxRingPeriod, now));
                rec.maxRingPeriod = *m_ring.query(k);
            }
        } else {
            // CamWins with no saved state dock in equal mode.
            w->dock(m_main->desk(), LayoutMode::DockedEqual);
        }
    }
    m_firstLayoutResizes = !saved.mainWindow;
    // Full screen takes precedence over maximised when both were saved.
    if (saved.fullScreen)
        m_main->setWindowState(m_main->windowState() | Qt::WindowFullScreen);
    else if (saved.maximised)
        m_main->setWindowState(m_main->windowState() | Qt::WindowMaximized);
}

void Desktop::saveLayoutNow()
{
    if (!m_main || !m_records)
        return;
    SavedLayout s;
    // For a maximised or full-screen main window, the normal geometry is saved, and its state
    // flags are saved separately.
    const QRect normal =
        m_main->isMaximized() || m_main->isFullScreen() ? m_main->normalGeometry() : m_main->geometry();
    if (normal.isValid())
        s.mainWindow = toRect(normal);
    s.maximised = m_main->isMaximized();
    s.fullScreen = m_main->isFullScreen();
    s.dockedSize = m_dockedSize;
    QDockWidget *dock = m_main->treeDock();
    const TreeSide side = treeSide();
    // treeSide records the dock area even when the tree is hidden or floating, while treeMode is
    // Floating whenever it floats.
    s.treeSide = m_main->dockWidgetArea(dock) == Qt::RightDockWidgetArea ? LayoutMode::TreeRight : LayoutMode::TreeLeft;
    s.treeMode = dock->isFloating() ? LayoutMode::Floating : s.treeSide;
    // A tree that takes no room saves the default width, and any width is clamped to the range 50
    // to 4096.
    s.treeWidth = std::clamp(side == TreeSide::Away ? kTreePaneDefaultWidth : dock->width(), 50, 4096);
    if (dock->isFloating())
        s.treeFloatRect = toRect(dock->geometry());
    s.treeVisible = !dock->isHidden();
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        const WindowRecord &rec = *m_records->camWin(k);
        SavedCamWin c;
        c.mode = rec.mode;
        c.dockMode = rec.dockMode;
        // A floating CamWin saves its current normal geometry; a docked one keeps its last
        // floatRect.
        c.floatRect = rec.floating()
                          ? toRect(camWin(k)->isMaximized() || camWin(k)->isFullScreen() ? camWin(k)->normalGeometry()
                                                                                         : camWin(k)->geometry())
                          : rec.floatRect;
        c.varyingRect = rec.varyingRect;
        c.menuBar = rec.menuBarShown;
        c.onTop = rec.onTop;
        // The period is taken from the ring, 0 when the CamWin is not a member.
        c.maxRingPeriod = m_ring.query(k).value_or(0);
        s.camWins[k] = c;
    }
    saveLayout(layoutPath(), s);
}

} // namespace ui
