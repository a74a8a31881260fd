// A CamWin's video area: the 24-pixel top strip with the M D A indicators and the time stamp,
// the newest picture below it (scaled to the area, painted in place from the sink's surface),
// the snapshot mark, and the state words centred when no video is shown.
//
// GUI thread. Pictures arrive through the sink; the CamWin repaints only the area below the
// strip for a new picture, and only the time stamp's band when its second changes.
#pragma once

#include "ui/qt/camwin_sink.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>

namespace ui {

// What the view asks of the desktop when it paints and when the user clicks.
struct VideoPaintInfo {
    bool showVideo = false;
    QString stateText; // shown centred when there is no video
    QColor stampColour;
    QColor background;
    QColor foreground;
    std::array<char, 4> indicators{' ', ' ', ' ', 0};
    bool snapshotMark = false;
};

class VideoViewOwner {
public:
    virtual ~VideoViewOwner() = default;
    virtual VideoPaintInfo paintInfo(uint32_t camWin) = 0;
    virtual void indicatorsClicked(uint32_t camWin, bool ctrl) = 0;
    virtual void videoDoubleClicked(uint32_t camWin) = 0;
    virtual void contextMenuAt(uint32_t camWin, const QPoint &globalPos) = 0;
};

class VideoView final : public QWidget {
public:
    VideoView(uint32_t camWin, CamWinSink &sink, VideoViewOwner &owner, QWidget *parent);

    // The part below the strip, in widget coordinates.
    QRect videoRect() const;
    // The band of the time stamp (right end of the strip), in widget coordinates.
    QRect timeStripRect() const;
    // Keeps the sink's wanted size in device pixels (the screen or its scale changed).
    void updateWantedSize();

    // The last picture painted, as the screen got it (tests read the pixels back).
    uint64_t paintedSequence() const { return m_paintedSequence; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    const QImage &imageOf(const media::Surface &surface);

    uint32_t m_camWin;
    CamWinSink &m_sink;
    VideoViewOwner &m_owner;
    uint64_t m_paintedSequence = 0;
    qreal m_ratio = 0;
    // QImages over the surfaces' own memory, rebuilt only when a surface's memory or size
    // changes (three surfaces take turns).
    struct Wrapped {
        const uint8_t *pixels = nullptr;
        int width = 0, height = 0, stride = 0;
        QImage image;
    };
    std::array<Wrapped, 3> m_wrapped;
    size_t m_nextWrap = 0;
};

} // namespace ui
