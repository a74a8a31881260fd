/*
 * Paints one camera window's video widget. Across the top is a strip kStripHeight pixels high with
 * indicator letters and a time stamp. Below it goes the sink's newest picture, or the state text
 * when there is none, and an optional snapshot mark. Each paint asks the owner for VideoPaintInfo,
 * and clicks, double-clicks and context menus go back to the owner with the camera window number.
 * The sink is kept told the video area's size in device pixels, and after each drawn picture it is
 * told it was painted. Surfaces are wrapped in QImages without copying, kept in a ring of three.
 */
#include "ui/qt/video_view.h"

#include "camera/host_services.h"
#include "ui/model/layout.h"
#include "ui/model/overlay.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>

namespace ui {

namespace {

// Gap to the right of the time stamp, and the least width of the stamp's band.
constexpr int kStampMargin = 6;
constexpr int kMinStampBand = 90;

} // namespace

VideoView::VideoView(uint32_t camWin, CamWinSink &sink, VideoViewOwner &owner, QWidget *parent)
    : QWidget(parent), m_camWin(camWin), m_sink(sink), m_owner(owner)
{
    // Everything is painted here: no background fill before each picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Keeps at least one pixel of video area under the strip.
    setMinimumSize(1, kStripHeight + 1);
    setFocusPolicy(Qt::ClickFocus);
}

QRect VideoView::videoRect() const
{
    // The height is clamped, so the rect is empty rather than negative when the widget is no
    // taller than the strip.
    return QRect(0, kStripHeight, width(), std::max(0, height() - kStripHeight));
}

QRect VideoView::timeStripRect() const
{
    // The band is measured on the widest sample stamp plus a margin each side, and is at least
    // kMinStampBand wide. x never goes left of kStripHeight, so a narrow widget shrinks the band.
    // If the sample is 118 pixels on a 200-wide widget, band is 130 and the rect is (70, 0, 130,
    // kStripHeight).
    const int textWidth = fontMetrics().horizontalAdvance(QStringLiteral("88888888 88:88:88")) + 2 * kStampMargin;
    const int band = std::max(kMinStampBand, textWidth);
    const int x = std::max(kStripHeight, width() - band);
    return QRect(x, 0, width() - x, kStripHeight);
}

void VideoView::updateWantedSize()
{
    const qreal ratio = devicePixelRatioF();
    // Remembered so paintEvent can see a change of scale.
    m_ratio = ratio;
    const QRect video = videoRect();
    // Rounded to the nearest device pixel: 301 logical pixels at ratio 1.5 gives 451.5 + 0.5,
    // which is 452.
    m_sink.setWantedSize(static_cast<int>(video.width() * ratio + 0.5), static_cast<int>(video.height() * ratio + 0.5));
}

void VideoView::resizeEvent(QResizeEvent *)
{
    updateWantedSize();
}

const QImage &VideoView::imageOf(const media::Surface &s)
{
    // A cached image is reused only if pointer, size and stride all match, so a buffer reused at a
    // new size gets a new image.
    for (Wrapped &w : m_wrapped)
        if (w.pixels == s.pixels() && w.width == s.width() && w.height == s.height() && w.stride == s.stride())
            return w.image;
    // Otherwise the slots are overwritten in turn. The QImage does not own the pixels, so it is
    // valid only while the surface's memory is.
    Wrapped &w = m_wrapped[m_nextWrap];
    m_nextWrap = (m_nextWrap + 1) % m_wrapped.size();
    w.pixels = s.pixels();
    w.width = s.width();
    w.height = s.height();
    w.stride = s.stride();
    // Over the surface's own memory: no copy, no conversion (xRGB is the raster engine's own
    // format).
    w.image = QImage(s.pixels(), s.width(), s.height(), s.stride(), QImage::Format_RGB32);
    return w.image;
}

void VideoView::paintEvent(QPaintEvent *event)
{
    // Moving to a screen of another scale changes the device pixels of the same area.
    if (devicePixelRatioF() != m_ratio)
        updateWantedSize();
    const VideoPaintInfo info = m_owner.paintInfo(m_camWin);
    QPainter p(this);
    const QRect strip(0, 0, width(), kStripHeight);
    const QRect video = videoRect();

    // The strip is painted only when the update region touches it, as it does for the stamp band's
    // own updates.
    if (event->rect().intersects(strip)) {
        p.fillRect(strip.intersected(event->rect()), info.background);
        // Indicators: yellow letters at the top left.
        if (info.indicators[0] != ' ' || info.indicators[1] != ' ' || info.indicators[2] != ' ') {
            p.setPen(QColor(0xFF, 0xFF, 0x00));
            p.drawText(QRect(34, 0, 47, kStripHeight), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromLatin1(info.indicators.data(), 3));
        }
        const std::string stamp = m_sink.timeText();
        if (!stamp.empty()) {
            const QString text = QString::fromLatin1(stamp.data(), static_cast<qsizetype>(stamp.size()));
            // The text is right-aligned inside the strip less the right margin. A black copy one
            // pixel down and right sits under the coloured text.
            const QRect band = strip.adjusted(0, 0, -kStampMargin, 0);
            p.setPen(Qt::black);
            p.drawText(band.translated(1, 1), Qt::AlignVCenter | Qt::AlignRight, text);
            p.setPen(info.stampColour);
            p.drawText(band, Qt::AlignVCenter | Qt::AlignRight, text);
        }
    }

    if (!video.isEmpty() && event->rect().intersects(video)) {
        bool drawn = false;
        if (info.showVideo) {
            // front() is read only after takeNewest, so it holds the newest picture the sink has.
            m_sink.takeNewest();
            const media::Surface &front = m_sink.front();
            if (!front.empty()) {
                const QImage &image = imageOf(front);
                // Scaled to the area; the decoder already picked the scale closest above it.
                p.setRenderHint(QPainter::SmoothPixmapTransform, false);
                p.drawImage(QRectF(video), image, QRectF(0, 0, image.width(), image.height()));
                m_paintedSequence = m_sink.frontSequence();
                // The sequence is recorded for paintedSequence, then the sink is told the picture
                // was painted, with a frame-clock reading.
                m_sink.painted(camera::frameClock().next(0));
                drawn = true;
            }
        }
        // Used when video is off or the sink has no picture yet. The state text is word-wrapped
        // and centred over the whole video area.
        if (!drawn) {
            p.fillRect(video.intersected(event->rect()), info.background);
            if (!info.stateText.isEmpty()) {
                p.setPen(info.foreground);
                p.drawText(video, Qt::AlignCenter | Qt::TextWordWrap, info.stateText);
            }
        }
        if (info.snapshotMark) {
            const Rect mark = snapshotMarkRect({video.width(), video.height()});
            // The mark's rect is relative to the video area, so only y is shifted down by the
            // strip.
            const QRect r(mark.x, video.top() + mark.y, mark.width, mark.height);
            p.fillRect(r, QColor(0x30, 0x30, 0x30));
            p.setPen(QColor(0xFF, 0xFF, 0xFF));
            // The outline is shrunk by one pixel so it stays inside r, and a circle of radius 5
            // sits at the centre.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            p.drawEllipse(r.center(), 5, 5);
        }
    }
}

void VideoView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        // Only a left release on the indicators goes to the owner, with whether Ctrl was held;
        // anything else goes to QWidget.
        if (onIndicators(at.x(), at.y())) {
            m_owner.indicatorsClicked(m_camWin, event->modifiers() & Qt::ControlModifier);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Double-clicks on the strip are not forwarded.
    if (event->button() == Qt::LeftButton && event->position().y() >= kStripHeight) {
        m_owner.videoDoubleClicked(m_camWin);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void VideoView::contextMenuEvent(QContextMenuEvent *event)
{
    // Every context menu request goes to the owner at its global position, never to QWidget.
    m_owner.contextMenuAt(m_camWin, event->globalPos());
}

} // namespace ui
