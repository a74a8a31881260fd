// A CamWin on a screen of scale 2 (the test's environment names an offscreen screen with a
// device pixel ratio of 2): the decoder is asked for the video area's device pixels, and the
// picture is painted at the screen's own resolution.
#include "tests/ui/qt/desktop_fixture.h"

#include <QScreen>

namespace {

using namespace desktop_test;

TEST_F(DesktopTest, PicturesArePaintedAtTheScreensDevicePixels)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0)
        << "run with QT_QPA_PLATFORM=offscreen:configfile=<a screen of dpr 2>";
    app::Options options;
    options.maxCamWins = 1;
    options.poolRequest = 1;
    open(options);
    startContinuation();
    const uint32_t g = addCamera("Gate", writePicture("gate.jpg", 1280, 960));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ui::CamWinSink *sink = m_desktop->sink(1);
    ui::VideoView *view = camWin(1)->video();
    ASSERT_TRUE(runUntil([&] { return sink->presentedCount() >= 2; }));

    int w = 0, h = 0;
    sink->wantedSize(&w, &h);
    EXPECT_EQ(QSize(w, h), view->videoRect().size() * 2) << "device pixels, not logical ones";
    // 1280x960 into 960x672 device pixels: a half-size decode would not cover it.
    ASSERT_TRUE(runUntil([&] {
        view->repaint();
        return sink->front().width() == 1280;
    }));

    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.devicePixelRatio(), 2.0);
    EXPECT_EQ(shot.size(), view->size() * 2);
    const QRect video = view->videoRect();
    // Just inside the red quadrant's right edge, in device pixels: a logical-pixel paint would
    // blur or shift this boundary by a whole logical pixel.
    const int boundaryX = (video.left() + video.width() / 2) * 2;
    const int y = (video.top() + video.height() / 4) * 2;
    EXPECT_TRUE(media_test::near(shot.pixel(boundaryX - 3, y) & 0xFFFFFF, 0xFF0000));
    EXPECT_TRUE(media_test::near(shot.pixel(boundaryX + 2, y) & 0xFFFFFF, 0x00FF00));
}

} // namespace
