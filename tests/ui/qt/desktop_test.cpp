// The desktop as the program runs it, on Qt's offscreen platform: the windows of the start,
// the docked layout and its size marks, a fixture driver's pictures painted in a CamWin (read
// back), pictures changing size mid-stream, the menu states, the max-ring, floating and
// docking under a burst of commands, the layout kept across runs, the second start's raise,
// a window that cannot be created, and the display going away.
#include "tests/ui/qt/desktop_fixture.h"

#include "services/snapshot.h"
#include "tools/camsim/camsim.h"
#include "ui/model/layout_store.h"

#include <QDockWidget>
#include <QMenuBar>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace desktop_test;
using testing_support::runUntil;

TEST_F(DesktopTest, StartUpCreatesEveryWindowWithItsNames)
{
    app::Options options;
    options.maxCamWins = 4;
    open(options);
    // 0 means every window was created, so services are attached.
    ASSERT_EQ(m_created, 0u);
    ui::MainWindow *main = m_desktop->mainWindow();
    EXPECT_EQ(main->windowTitle(), "Wardhouse2_RAVO");
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->treeDock()->windowTitle(), "Cameras");
    ASSERT_EQ(main->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(main->tree()->topLevelItem(0)->text(0), "Cameras");
    QStringList top;
    for (QAction *a : main->menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{"&File", "&Edit"}));
    // The corner holds a separate QMenuBar. qobject_cast gives null if the corner widget is of
    // another kind.
    auto *corner = qobject_cast<QMenuBar *>(main->menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->actions().value(0)->text(), "&WC") << "right-justified, W the access key";

    for (uint32_t k = 1; k <= 4; ++k) {
        ASSERT_NE(camWin(k), nullptr) << k;
        EXPECT_EQ(camWin(k)->title(), QString("CamWin %1").arg(k));
        EXPECT_TRUE(camWin(k)->isVisible());
        auto *cwCorner = qobject_cast<QMenuBar *>(camWin(k)->menuBar()->cornerWidget(Qt::TopRightCorner));
        ASSERT_NE(cwCorner, nullptr);
        EXPECT_EQ(cwCorner->actions().value(0)->text(), QString("&CW %1").arg(k));
    }
    // The CamWin count follows options.maxCamWins.
    EXPECT_EQ(camWin(5), nullptr) << "-maxcw=4";

    // Each tool window is found by its object name, with the title and the starting size it must
    // have.
    const struct {
        const char *className, *title;
        QSize size;
    } tools[] = {{"wh2_cfgA_parent", "CFG-A", {1100, 400}},
                 {"wh2_groupD_parent", "GROUP-D", {800, 400}},
                 {"wh2_listupnp_parent", "UPnP Camera List", {896, 400}},
                 {"wh2_recstatsB_parent", "RSTATS-B", {704, 400}},
                 {"wh2_eventstatsC_parent", "ESTATS-C", {672, 328}},
                 {"wh2_eventlogA_parent", "ELOG-A", {460, 400}},
                 {"wh2_prefA_parent", "PREF-A", {920, 400}}};
    for (const auto &t : tools) {
        QWidget *w = topLevelNamed(t.className);
        ASSERT_NE(w, nullptr) << t.className;
        EXPECT_EQ(w->windowTitle(), t.title);
        EXPECT_EQ(w->size(), t.size) << t.className;
        EXPECT_FALSE(w->isVisible()) << t.className << " starts hidden";
    }
}

TEST_F(DesktopTest, DockedEqualWrapsAtTheRightLimitAndChecksTheSize)
{
    app::Options options;
    options.maxCamWins = 3;
    open(options);
    ui::MainWindow *main = m_desktop->mainWindow();
    // A client area 1000 pixels wide, the tree pane included.
    auto clientOf1000 = [&] {
        main->resize(main->width() + 1000 - (main->clientSize().width() + main->treeDock()->width()), 900);
        return runUntil([&] { return main->clientSize().width() + main->treeDock()->width() == 1000; });
    };
    ASSERT_TRUE(clientOf1000());
    // With the tree pane at 300, 700 pixels are left for the CamWins.
    ASSERT_EQ(main->treeDock()->width(), 300);

    // dockAllEqual takes the size as an index, so the enum is passed as int.
    m_desktop->dockAllEqual(static_cast<int>(ui::DockedSize::Medium));
    EXPECT_EQ(camWin(1)->geometry(), QRect(0, 0, 482, 410)) << "x 300 in the client area: right of the tree pane";
    // The first CamWin ends at 300 + 482 = 782; a second would end at 1264, past 1000, so it
    // starts a new row 410 down.
    EXPECT_EQ(camWin(2)->geometry(), QRect(0, 410, 482, 410)) << "300 + 2 x 482 passes 1000: a new row";
    m_desktop->updateMainMenu();
    const auto &actions = main->menus().actions;
    // Only kDockTiny + 2, the Medium entry, is checked after a Medium layout.
    for (uint16_t id = ui::cmd::kDockTiny; id <= ui::cmd::kDockHuge; ++id)
        EXPECT_EQ(actions.at(id)->isChecked(), id == ui::cmd::kDockTiny + 2) << id;

    // The main window took the layout's size (one column); give it the 1000 pixels again.
    EXPECT_LT(main->clientSize().width(), 1000 - 300);
    ASSERT_TRUE(clientOf1000());
    // Triggering the action tests the menu's own path into the layout, not a direct call.
    actions.at(ui::cmd::kDockTiny + 1)->trigger(); // "Small", as the menu gives it
    m_desktop->updateMainMenu();
    EXPECT_TRUE(actions.at(ui::cmd::kDockTiny + 1)->isChecked());
    EXPECT_FALSE(actions.at(ui::cmd::kDockTiny + 2)->isChecked());
    EXPECT_EQ(camWin(1)->size(), QSize(322, 290));
    // 300 + 2 × 322 = 944, within 1000, so the second Small CamWin sits beside the first.
    EXPECT_EQ(camWin(2)->pos(), QPoint(322, 0)) << "two Small ones fit on a row";
}

class DesktopPictureTest : public DesktopTest, public testing::WithParamInterface<int32_t> {};

TEST_P(DesktopPictureTest, APictureFromADriverIsPaintedInItsCamWin)
{
    app::Options options;
    options.maxCamWins = 2;
    // Run with a display pool of 2 and with -1 for none; see the instantiation below.
    options.poolRequest = GetParam(); // a display pool, or none: the CamWin shows its own pictures
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 320, 240));
    // Puts group g's camera into CamWin 1; 0 means it was accepted.
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ui::CamWinSink *sink = m_desktop->sink(1);
    // Three presented pictures, so the view is past its first picture before it is read back.
    ASSERT_TRUE(runUntil([&] { return sink->presentedCount() >= 3; })) << "no picture reached the CamWin";

    ui::VideoView *view = camWin(1)->video();
    int wantW = 0, wantH = 0;
    // The size the sink asks for is the video rectangle in device pixels, not logical pixels.
    sink->wantedSize(&wantW, &wantH);
    EXPECT_EQ(QSize(wantW, wantH), view->videoRect().size() * view->devicePixelRatioF()) << "device pixels";
    ASSERT_TRUE(runUntil([&] { return view->paintedSequence() > 0; }));
    const QImage shot = view->grab().toImage();
    const QRect video = view->videoRect();
    // Sampling at a quarter of the video rectangle, then half a width and half a height further,
    // reads the middle of each quadrant. The quadrants are expected red, green, blue and white,
    // and near() allows for JPEG error.
    const QPointF quarter(video.width() / 4.0, video.height() / 4.0);
    const QPointF topLeft = video.topLeft() + quarter;
    EXPECT_TRUE(media_test::near(rgbAt(shot, topLeft), 0xFF0000)) << std::hex << rgbAt(shot, topLeft);
    EXPECT_TRUE(media_test::near(rgbAt(shot, topLeft + QPointF(video.width() / 2.0, 0)), 0x00FF00));
    EXPECT_TRUE(media_test::near(rgbAt(shot, topLeft + QPointF(0, video.height() / 2.0)), 0x0000FF));
    EXPECT_TRUE(media_test::near(rgbAt(shot, topLeft + QPointF(video.width() / 2.0, video.height() / 2.0)), 0xFFFFFF));
    // The point (2, 2) lies in the strip above the video, which is not from the JPEG, so its
    // colour is compared exactly.
    EXPECT_EQ(rgbAt(shot, {2, 2}), 0x202020u) << "the strip above the video keeps the window colour";

    const std::string stamp = sink->timeText();
    // The time stamp is 17 characters, with a space at index 8 and a colon at index 11.
    ASSERT_EQ(stamp.size(), 17u) << stamp;
    EXPECT_EQ(stamp[8], ' ');
    EXPECT_EQ(stamp[11], ':');
    // A CamWin showing a camera is titled with "-" and the camera's name.
    EXPECT_EQ(camWin(1)->title(), "CamWin 1-Gate");
    EXPECT_EQ(view->timeStripRect().top(), 0);
    EXPECT_EQ(view->timeStripRect().right(), view->width() - 1);
}

// A negative pool request names the case NoDisplayPool; any other names it DisplayPool.
INSTANTIATE_TEST_SUITE_P(Pools, DesktopPictureTest, testing::Values(2, -1), [](const auto &info) {
    return info.param < 0 ? std::string("NoDisplayPool") : std::string("DisplayPool");
});

TEST_F(DesktopTest, PicturesThatChangeSizeMidStreamRestartTheCameraAndShowTheNewSize)
{
    app::Options options;
    options.maxCamWins = 1;
    options.poolRequest = 1;
    open(options);
    startContinuation();
    // The first 6 pictures are 320×240, and after them the pictures are 640×480.
    const uint32_t g = addCamera("Lobby", writePicture("small.jpg", 320, 240), writePicture("big.jpg", 640, 480), 6);
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ui::CamWinSink *sink = m_desktop->sink(1);
    // Each pass forces a repaint so the view keeps taking pictures. It waits up to 20000 for the
    // sink's front picture to be 640 wide.
    ASSERT_TRUE(runUntil(
        [&] {
            camWin(1)->video()->repaint();
            return sink->front().width() == 640;
        },
        20000))
        << "the restarted camera shows the new size";
    const QImage shot = camWin(1)->video()->grab().toImage();
    const QRect video = camWin(1)->video()->videoRect();
    EXPECT_TRUE(
        media_test::near(rgbAt(shot, video.topLeft() + QPointF(video.width() / 4.0, video.height() / 4.0)), 0xFF0000));
}

TEST_F(DesktopTest, MenuItemsFollowTheCameraInTheMenuBarAndTheContextMenu)
{
    app::Options options;
    options.maxCamWins = 2;
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 160, 120));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return camera::cameraRecords().record(1)->status.load() == camera::kStatusStream; }));

    // Refreshes the CamWin's menu first, so the enabled state read reflects the camera as it is
    // now.
    auto state = [&](uint32_t k, uint16_t id) {
        m_desktop->updateCamWinMenu(k);
        return camWin(k)->menus().actions.at(id)->isEnabled();
    };
    EXPECT_FALSE(state(1, ui::cmd::kStartCamera));
    EXPECT_TRUE(state(1, ui::cmd::kStopCamera));
    EXPECT_TRUE(state(1, ui::cmd::kCloseCamWin));
    EXPECT_FALSE(state(2, ui::cmd::kStopCamera)) << "a free CamWin";
    EXPECT_FALSE(state(2, ui::cmd::kCloseCamWin));
    EXPECT_TRUE(state(1, ui::cmd::kSnapshot));
    EXPECT_FALSE(state(2, ui::cmd::kSnapshot)) << "no camera, no snapshot";

    // Stop (the stop question is answered OK): Start comes back, Stop goes.
    m_prompt.script(platform::Answer::Ok);
    camWin(1)->menus().actions.at(ui::cmd::kStopCamera)->trigger();
    EXPECT_TRUE(state(1, ui::cmd::kStartCamera));
    EXPECT_FALSE(state(1, ui::cmd::kStopCamera));
    EXPECT_FALSE(state(1, ui::cmd::kSnapshot)) << "a stopped camera has no picture to save";

    // The context menu holds the very same actions, so the same states.
    bool found = false;
    // The context menu is a direct-child QMenu with an empty title. It must hold the very QAction
    // object of the menu bar, so the states match by pointer.
    for (QMenu *menu : camWin(1)->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        for (QAction *a : menu->actions())
            found |= a == camWin(1)->menus().actions.at(ui::cmd::kStartCamera) && menu->title().isEmpty();
    EXPECT_TRUE(found);
}

TEST_F(DesktopTest, MaxRingClampsItsPeriodsAndShowsOneCamWinMaximised)
{
    app::Options options;
    options.maxCamWins = 3;
    open(options);
    // Periods are clamped: 1 becomes 2 and 90 becomes 60.
    m_desktop->setMaxRing(1, 1);
    m_desktop->setMaxRing(3, 90);
    EXPECT_EQ(m_desktop->records().camWin(1)->maxRingPeriod, 2u);
    EXPECT_EQ(m_desktop->records().camWin(3)->maxRingPeriod, 60u);
    EXPECT_EQ(m_desktop->maximised(), 1u);
    const QSize viewport = m_desktop->mainWindow()->scrollArea()->viewport()->size();
    // The maximised CamWin fills the scroll area's viewport while the others are hidden; its title
    // names the next CamWin in the ring.
    EXPECT_EQ(camWin(1)->geometry(), QRect(QPoint(0, 0), viewport));
    EXPECT_FALSE(camWin(2)->isVisible());
    EXPECT_EQ(camWin(1)->title(), "CamWin 1  (max-ring, next CW 3)");

    // Period 0 takes a CamWin out of the ring; the remaining member takes over, and when none is
    // left the layout returns.
    m_desktop->setMaxRing(1, 0);
    EXPECT_EQ(m_desktop->maximised(), 3u) << "the next one takes over";
    m_desktop->setMaxRing(3, 0);
    EXPECT_EQ(m_desktop->maximised(), 0u);
    EXPECT_TRUE(camWin(2)->isVisible()) << "the layout is back";
    EXPECT_EQ(camWin(3)->title(), "CamWin 3");

    // A double click on the video toggles the maximised view of that CamWin.
    m_desktop->videoDoubleClicked(2);
    EXPECT_EQ(m_desktop->maximised(), 2u) << "a double click shows the camera maximised";
    m_desktop->videoDoubleClicked(2);
    EXPECT_EQ(m_desktop->maximised(), 0u);
}

TEST_F(DesktopTest, FloatingDockingAndABurstOfLayoutCommands)
{
    app::Options options;
    options.maxCamWins = 6;
    open(options);
    m_desktop->floatCamWin(3, false);
    EXPECT_TRUE(camWin(3)->isWindow());
    EXPECT_TRUE(camWin(3)->isVisible());
    EXPECT_EQ(camWin(3)->windowTitle(), "CamWin 3");
    // Closing a floating CamWin docks it back into the main window's desk.
    m_desktop->camWinCloseRequested(3); // the window manager's close docks it again
    EXPECT_FALSE(camWin(3)->isWindow());
    EXPECT_EQ(camWin(3)->parentWidget(), m_desktop->mainWindow()->desk());

    // A fixed seed makes the same 400 commands on every run, with k in 1..6 and docked size
    // indexes 0..5. Case 8 and above just runs pending events.
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        const uint32_t k = 1 + random() % 6;
        switch (random() % 9) {
        case 0:
            m_desktop->dockAllEqual(random() % 6);
            break;
        case 1:
            m_desktop->dockAllVarying();
            break;
        case 2:
            m_desktop->floatAllVisible();
            break;
        case 3:
            m_desktop->camWinCommand(k, ui::cmd::kFloat);
            break;
        case 4:
            m_desktop->setMaxRing(k, static_cast<int>(random() % 70));
            break;
        case 5:
            m_desktop->camWinCommand(k, ui::cmd::kHideMenubar);
            break;
        case 6:
            m_desktop->videoDoubleClicked(k);
            break;
        case 7:
            m_desktop->showAllMenubars(random() % 2);
            break;
        default:
            QCoreApplication::processEvents();
            break;
        }
    }
    // Afterwards every CamWin leaves the ring, menu bars are shown and everything is docked equal
    // at index 0. Then each CamWin must be docked, visible, in DockedEqual mode and overlap none
    // of the lower-numbered ones.
    for (uint32_t k = 1; k <= 6; ++k)
        m_desktop->setMaxRing(k, 0);
    m_desktop->showAllMenubars(true);
    m_desktop->dockAllEqual(0);
    QCoreApplication::processEvents();
    for (uint32_t k = 1; k <= 6; ++k) {
        EXPECT_FALSE(camWin(k)->isWindow()) << k;
        EXPECT_TRUE(camWin(k)->isVisible()) << k;
        EXPECT_EQ(m_desktop->records().camWin(k)->mode, ui::LayoutMode::DockedEqual);
        for (uint32_t j = 1; j < k; ++j)
            EXPECT_FALSE(camWin(k)->geometry().intersects(camWin(j)->geometry())) << k << " over " << j;
    }
}

TEST_F(DesktopTest, TheLayoutSurvivesARestartAndLostScreensAreLeftBehind)
{
    app::Options options;
    options.maxCamWins = 3;
    open(options);
    m_desktop->dockAllEqual(3);
    m_desktop->floatCamWin(2, false);
    camWin(2)->setGeometryQuietly(QRect(200, 150, 400, 330));
    m_desktop->setMaxRing(3, 15);
    const QRect mainBefore = m_desktop->mainWindow()->geometry();
    // close() saves the layout, and the reopen below must restore it: size index, floating
    // geometry, max-ring period and main window geometry.
    close();

    open(options);
    EXPECT_EQ(m_desktop->dockedSizeIndex(), 3);
    EXPECT_TRUE(camWin(2)->isWindow());
    EXPECT_EQ(camWin(2)->geometry(), QRect(200, 150, 400, 330));
    EXPECT_EQ(m_desktop->records().camWin(3)->maxRingPeriod, 15u);
    EXPECT_EQ(m_desktop->mainWindow()->geometry(), mainBefore);
    close();

    // Geometry of a screen that is gone, written by hand.
    ui::SavedLayout saved = ui::loadLayout(ui::layoutPath());
    saved.mainWindow = ui::Rect{9000, -7000, 800, 600};
    saved.camWins[2]->floatRect = {-5000, 40, 300, 250};
    ASSERT_EQ(ui::saveLayout(ui::layoutPath(), saved), 0u);
    open(options);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // After the reopen, both windows are pulled back inside the primary screen's available area.
    EXPECT_TRUE(screen.contains(m_desktop->mainWindow()->geometry())) << "main window back on the screen";
    EXPECT_TRUE(screen.contains(camWin(2)->geometry())) << "floating CamWin back on the screen";
}

TEST_F(DesktopTest, ASecondStartRaisesTheMainWindow)
{
    app::Options options;
    options.maxCamWins = 1;
    open(options);
    ui::MainWindow *main = m_desktop->mainWindow();
    // Minimised and then hidden, so the raise must both show and restore it.
    main->showMinimized();
    main->hide();
    ASSERT_FALSE(main->isVisible());
    // The same message a second start would post; it is handled through the queue, hence the wait.
    m_desktop->queue().post(platform::msg::kRaiseWindow);
    ASSERT_TRUE(runUntil([&] { return main->isVisible() && !main->isMinimized(); }));
}

TEST_F(DesktopTest, AWindowThatCannotBeCreatedEndsTheStartWithItsName)
{
    // The answerer is made before open(), so it catches the message box that createWindows shows.
    testing_support::BoxAnswerer answerer;
    app::Options options;
    options.maxCamWins = 2;
    // Refuses only the RecordingStats window, and only when n is 1.
    open(options,
         [](const ui::WindowSpec &spec, uint32_t n) { return spec.kind == ui::WindowKind::RecordingStats && n == 1; });
    // The failure gives 8, and the same code is shown in the box text.
    EXPECT_EQ(m_created, 8u);
    EXPECT_EQ(m_desktop->creationFailure(), "CC_CreateWindow() failed [CC_RSTAT]");
    EXPECT_EQ(answerer.count(), 1);
    EXPECT_EQ(answerer.title(), "Wardhouse2_RAVO");
    EXPECT_EQ(answerer.text(), "CC_CreateWindow() failed [CC_RSTAT]\n\nrc= 8 (0x8)");
}

TEST_F(DesktopTest, DriverNoticesAreShownAsPlainTextAndOddCameraNamesStayText)
{
    app::Options options;
    options.maxCamWins = 1;
    open(options);
    startContinuation();
    testing_support::BoxAnswerer answerer;
    // The block is a title and a text separated by a NUL; sizeof includes the final NUL, so both
    // are copied.
    const char notice[] = "Camera driver\0<b>bold?</b>\r\nline two";
    platform::Message m;
    m.id = camera::kDriverNoticeBox;
    m.block.reset(new char[sizeof notice]);
    std::memcpy(m.block.get(), notice, sizeof notice);
    ASSERT_TRUE(m_desktop->queue().post(std::move(m)));
    ASSERT_TRUE(runUntil([&] { return answerer.count() == 1; }));
    EXPECT_TRUE(answerer.plain());
    // The box is plain text: the markup stays as written and the CR LF becomes a single LF.
    EXPECT_EQ(answerer.text(), "<b>bold?</b>\nline two");

    // A camera name made of markup characters, kept in a file named "odd.txt".
    const uint32_t g = addCamera("a<i>b</i>&c", writePicture("gate.jpg", 160, 120), {}, 0, "odd");
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return camWin(1)->title().startsWith("CamWin 1-"); }));
    EXPECT_EQ(camWin(1)->title().toStdString(), "CamWin 1-" + camera::cameraRecords().record(1)->cameraName)
        << "the name as text, nothing read";
    // A CamWin squeezed to nothing asks for the smallest picture and still paints.
    camWin(1)->video()->resize(0, 0);
    int w = -1, h = -1;
    m_desktop->sink(1)->wantedSize(&w, &h);
    EXPECT_LE(w, 1);
    EXPECT_LE(h, 1);
    camWin(1)->video()->repaint();
    const uint64_t shown = m_desktop->sink(1)->presentedCount();
    EXPECT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > shown + 2; })) << "pictures go on";
}

TEST_F(DesktopTest, TheDisplayGoingAwayEndsAsAForcedClose)
{
    app::Options options;
    options.maxCamWins = 1;
    options.poolRequest = 1;
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 160, 120));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > 0; }));
    // Losing the display must run the forced close by itself: the exiting flag is set and camera
    // 1's thread is gone.
    m_desktop->displayLost();
    EXPECT_TRUE(platform::exiting());
    EXPECT_FALSE(camera::cameraRecords().record(1)->thread) << "the camera was stopped and closed";
    uint64_t end = 0;
    // Reading "append" must succeed (0) and give a nonzero value, meaning the end of the run was
    // written to the run record.
    EXPECT_EQ(m_store.readU64("append", end), 0u);
    EXPECT_NE(end, 0u) << "the clean end is recorded";
    // The group's camera keeps its CamWin 1 assignment, so the next run can put it back.
    EXPECT_EQ(config::GroupSlots::instance().record(g)->cameras[0].camWin, 1u) << "kept for the next run";
}

TEST_F(DesktopTest, ExitAsksAboutActiveCamerasAndAboutNamesTheProgram)
{
    app::Options options;
    options.maxCamWins = 2;
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 160, 120));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return camera::cameraRecords().record(1)->status.load() == camera::kStatusStream; }));
    const auto &actions = m_desktop->mainWindow()->menus().actions;
    {
        testing_support::BoxAnswerer answerer;
        actions.at(ui::cmd::kAbout)->trigger();
        EXPECT_EQ(answerer.count(), 1);
        // The About text must include the data folder.
        EXPECT_NE(answerer.text().find("Wardhouse2 2.01.029"), std::string::npos) << answerer.text();
        EXPECT_NE(answerer.text().find(platform::dataFolder()), std::string::npos) << answerer.text();
    }

    const size_t asked = m_prompt.asked().size();
    // Nothing is scripted, so the prompt answers No; the program does not exit and CamWin 1 keeps
    // group g.
    actions.at(ui::cmd::kExit)->trigger(); // No is the default answer
    ASSERT_TRUE(runUntil([&] { return m_prompt.asked().size() > asked; }));
    EXPECT_EQ(m_prompt.asked().back().text,
              "There is 1 active camera  \r\nStop and close all active cameras in all groups and EXIT?  ");
    EXPECT_FALSE(platform::exiting());
    EXPECT_EQ(m_wiring->cameras().assignment(1).first, int32_t(g));

    // With Yes, exit goes ahead, and the camera is stopped and closed, leaving CamWin 1 unassigned
    // (-1).
    m_prompt.script(platform::Answer::Yes);
    actions.at(ui::cmd::kExit)->trigger();
    ASSERT_TRUE(runUntil([&] { return platform::exiting(); }));
    EXPECT_EQ(m_wiring->cameras().assignment(1).first, -1) << "stopped and closed";
}

// The time stamp's band is repainted once a second, the picture below it with every picture:
// no paint of a streaming CamWin covers both unless something else changed.
TEST_F(DesktopTest, TheTimeStripIsRepaintedOnlyWhenItsSecondChanges)
{
    app::Options options;
    options.maxCamWins = 1;
    options.poolRequest = 1;
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 320, 240));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ui::VideoView *view = camWin(1)->video();
    ui::CamWinSink *sink = m_desktop->sink(1);
    ASSERT_TRUE(runUntil([&] { return sink->presentedCount() >= 5; }));
    // A predicate that is never true just runs events for 300.
    runUntil([] { return false; }, 300); // the first picture's full repaints are over

    // Sorts each paint event by whether its rectangle touches only the strip, only the video, or
    // both. It returns false so the paint still happens.
    struct PaintWatch : QObject {
        QRect strip, video;
        int stripPaints = 0, videoPaints = 0, both = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                const QRect r = static_cast<QPaintEvent *>(e)->rect();
                const bool s = r.intersects(strip), v = r.intersects(video);
                stripPaints += s && !v;
                videoPaints += v && !s;
                both += s && v;
            }
            return false;
        }
    } watch;
    // The strip is the top kStripHeight rows of the view, over its full width.
    watch.strip = QRect(0, 0, view->width(), ui::kStripHeight);
    watch.video = view->videoRect();
    view->installEventFilter(&watch);
    const uint64_t before = sink->presentedCount();
    // Watches for 2500; at 25 pictures a second that would be about 62 pictures, so 30 is a loose
    // lower bound.
    runUntil([] { return false; }, 2500);
    view->removeEventFilter(&watch);
    const uint64_t pictures = sink->presentedCount() - before;
    ASSERT_GE(pictures, 30u) << "the camera streams at 25 pictures a second";
    EXPECT_GE(watch.videoPaints, 20) << "the picture area follows the pictures";
    // The strip is painted about once a second, alone or in a paint that Qt merged with a
    // picture's when both were pending (a busy machine merges more); a whole-area repaint per
    // picture would show here as dozens.
    EXPECT_GE(watch.stripPaints + watch.both, 1);
    EXPECT_LE(watch.stripPaints + watch.both, 4) << "about once a second in 2.5 s";
}

TEST_F(DesktopTest, FloatingWithTheAspectLockKeepsThePicturesRatio)
{
    app::Options options;
    options.maxCamWins = 1;
    options.poolRequest = 1;
    open(options);
    config::Preferences prefs = config::preferences();
    prefs.lockAspectFloating = true; // "Lock aspect ratio, floating"
    config::setPreferences(prefs);
    startContinuation();
    // A 2:1 picture, so a width of 800 calls for a video height of 400.
    const uint32_t g = addCamera("Gate", writePicture("wide.jpg", 640, 320)); // 2:1
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > 0; }));
    m_desktop->floatCamWin(1, false);
    ui::CamWinWidget *w = camWin(1);
    const QRect before = w->geometry();
    const QRect dragged(before.topLeft(), QSize(800, before.height())); // the right edge
    w->setGeometry(dragged);                                            // as the window manager would
    // Waits until the CamWin has adjusted the dragged geometry to the picture's ratio.
    ASSERT_TRUE(runUntil([&] { return w->geometry() != dragged; }));
    const int menuBar = ui::kMenuBarHeight;
    EXPECT_EQ(w->geometry(), QRect(before.topLeft(), QSize(800, 400 + menuBar))) << "the height follows the width";
    // The saved floating rect holds the same adjusted size: 424 is 400 plus the menu bar height.
    EXPECT_EQ(m_desktop->records().camWin(1)->floatRect, (ui::Rect{before.x(), before.y(), 800, 424}));
}

TEST_F(DesktopTest, ViewingOffAndIndicatorsClearedForTheGroup)
{
    app::Options options;
    options.maxCamWins = 2;
    options.poolRequest = 1;
    open(options);
    startContinuation();
    const std::string picture = writePicture("gate.jpg", 160, 120);
    const uint32_t g = addCamera("Gate", picture);
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > 0; }));

    m_desktop->camWinCommand(1, ui::cmd::kDisableViewing);
    ui::VideoPaintInfo info = m_desktop->paintInfo(1);
    EXPECT_FALSE(info.showVideo);
    EXPECT_EQ(info.stateText, ": Viewing disabled");
    m_desktop->updateCamWinMenu(1);
    EXPECT_TRUE(camWin(1)->menus().actions.at(ui::cmd::kDisableViewing)->isChecked());
    // The second command turns viewing back on; the wait is needed because the change shows up
    // later.
    m_desktop->camWinCommand(1, ui::cmd::kDisableViewing);
    EXPECT_TRUE(runUntil([&] { return m_desktop->paintInfo(1).showVideo; }));

    camera::CameraRecord &r = *camera::cameraRecords().record(1);
    r.stats.eventsA = 2;
    r.stats.eventsC = 1;
    // With these counts the indicator text reads "M A". A click clears the text at once, but the
    // counters are reset later, by the camera thread.
    EXPECT_EQ(std::string(m_desktop->paintInfo(1).indicators.data()), "M A");
    m_desktop->indicatorsClicked(1, false);
    EXPECT_EQ(std::string(m_desktop->paintInfo(1).indicators.data()), "   ") << "cleared at once";
    EXPECT_TRUE(runUntil([&] { return r.stats.eventsA.load() == 0; })) << "the camera thread serves the reset";
}

// ---- snapshots and macros ------------------------------------------------------------

std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    // The error code absorbs a missing or unreadable folder, which gives an empty list.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

TEST_F(DesktopTest, SnapshotCommandWritesTheCamerasPictureAndShowsTheMarkForTwoSeconds)
{
    const std::string folder = m_tmp.path() + "/shots";
    std::filesystem::create_directories(folder);
    app::Options options;
    options.maxCamWins = 2;
    open(options);
    config::Preferences prefs = config::preferences();
    prefs.snapshotPath = folder;
    config::setPreferences(prefs);
    startContinuation();
    const std::string picture = writePicture("door.jpg", 320, 240);
    const uint32_t g = addCamera("Front door", picture);
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return m_desktop->sink(1)->presentedCount() > 0; }));

    m_desktop->updateCamWinMenu(1);
    camWin(1)->menus().actions.at(ui::cmd::kSnapshot)->trigger();
    // Waits for both the file and the recorded snapshot time of CamWin 1.
    ASSERT_TRUE(runUntil([&] { return !filesIn(folder).empty() && services::lastSnapshotTick(1) != 0; }));
    const std::vector<std::string> names = filesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    // The name starts with the group, then the camera with its space turned into "_", then "_",
    // and it ends with ".jpg".
    EXPECT_EQ(names[0].rfind("Yard_Front_door_", 0), 0u) << names[0];
    EXPECT_TRUE(names[0].ends_with(".jpg")) << names[0];
    std::ifstream in(folder + "/" + names[0], std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream original(picture, std::ios::binary);
    const std::string sent((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, sent) << "the camera's JPEG is written as it came";

    // The mark comes with the next look at the pictures and goes two seconds after the write.
    ASSERT_TRUE(runUntil([&] { return m_desktop->paintInfo(1).snapshotMark; }, 3000));
    EXPECT_FALSE(m_desktop->paintInfo(2).snapshotMark);
    EXPECT_TRUE(runUntil([&] { return !m_desktop->paintInfo(1).snapshotMark; }, 4000));
}

TEST_F(DesktopTest, ExecMacroMenuShowsTheMacrosFolderAndRunsTheChosenMacroOnTheCamera)
{
    // The simulator gives the camera a local port, which the template below points to with empty
    // credentials.
    camsim::CamSim cam{camsim::Options{}};
    ASSERT_EQ(cam.start(), 0u);
    app::Options options;
    options.maxCamWins = 1;
    open(options);
    startContinuation();
    const std::string macros = platform::dataFolder() + "/macros/door";
    std::filesystem::create_directories(macros);
    // Menu entries take the file names without ".txt": "1pan" sends a GET, and "2tilt" sends a
    // POST with body a=1.
    testing_support::writeFileOrDie(macros + "/1pan.txt", "GET /macro/pan?speed=2\nend\n");
    testing_support::writeFileOrDie(macros + "/2tilt.txt", "POST /macro/tilt a=1\n");
    // "Macros folder" is "door", the folder made above under the data folder's "macros".
    const uint32_t g =
        addCamera("Door", writePicture("door.jpg", 160, 120), {}, 0, {},
                  "i:Macros folder\nv:door\ni:Camera IP addr\nv:127.0.0.1\ni:Port\nv:" + std::to_string(cam.port()) +
                      "\ni:Authentication\nv:\ni:User name\nv:\ni:Password\nv:\n");
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(runUntil([&] { return camera::cameraRecords().record(1)->status.load() == camera::kStatusStream; }));

    m_desktop->updateCamWinMenu(1);
    const auto &actions = camWin(1)->menus().actions;
    EXPECT_TRUE(actions.at(ui::cmd::kExecMacro)->isEnabled());
    EXPECT_EQ(actions.at(ui::cmd::kMacroSlot1)->text(), QStringLiteral("1pan"));
    EXPECT_TRUE(actions.at(ui::cmd::kMacroSlot1)->isVisible());
    EXPECT_EQ(actions.at(ui::cmd::kMacroSlot1 + 1)->text(), QStringLiteral("2tilt"));
    // A slot with no macro shows only its number, greyed.
    EXPECT_EQ(actions.at(ui::cmd::kMacroSlot1 + 2)->text(), QStringLiteral("3"));
    EXPECT_FALSE(actions.at(ui::cmd::kMacroSlot1 + 2)->isEnabled()) << "an empty slot is greyed";

    actions.at(ui::cmd::kMacroSlot1 + 1)->trigger();
    // waitForMacros returns 0 once the macro has finished within 5000; the simulator must have
    // logged exactly the one POST.
    ASSERT_EQ(m_services->automation().waitForMacros(5000), 0u);
    const std::vector<camsim::CamSim::MacroRequest> want{{"POST", "/macro/tilt", "a=1"}};
    EXPECT_EQ(cam.macroLog(), want);
    EXPECT_EQ(m_services->automation().runningMarker(1), 0u) << "the marker is cleared when the macro ends";

    // A folder without macros: one greyed "no macros found".
    std::filesystem::remove(macros + "/1pan.txt");
    std::filesystem::remove(macros + "/2tilt.txt");
    m_desktop->updateCamWinMenu(1);
    EXPECT_EQ(actions.at(ui::cmd::kMacroSlot1)->text(), QStringLiteral("no macros found"));
    EXPECT_FALSE(actions.at(ui::cmd::kMacroSlot1)->isEnabled());
    EXPECT_FALSE(actions.at(ui::cmd::kMacroSlot1 + 1)->isVisible());
}

} // namespace
