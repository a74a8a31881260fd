// Where the frame handler puts decoded pictures.
//
// VideoSink is what the camera runtime presents to: it asks the size the picture is shown at
// (0x0 while unknown: decode at full size), draws into the surface the sink hands out, then calls
// present(). One producer per sink (the display thread running the camera's frame handler);
// the methods return at once and never call back into the core.
//
// OffscreenSink is the sink without a screen (tests, the demo's headless mode, benchmarks): it
// has a fixed wanted size, keeps the latest presented picture and counts the pictures. Its
// draw surface belongs to the producer; present() swaps it with the front surface under a lock,
// so readers on any thread see whole pictures only. After the first pictures at a given size
// no memory is allocated.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "media/surface.h"

namespace media {

class VideoSink {
public:
    virtual ~VideoSink() = default;

    // The size pictures are shown at; 0x0 when not yet known.
    virtual void wantedSize(int *width, int *height) const = 0;
    // The surface to draw the next picture into (producer only; valid until present()).
    virtual Surface &drawSurface() = 0;
    // The picture in drawSurface() is complete: show it.
    virtual void present() = 0;
};

class OffscreenSink final : public VideoSink {
public:
    OffscreenSink(int width = 0, int height = 0) : m_width(width), m_height(height) {}

    void setWantedSize(int width, int height);
    void wantedSize(int *width, int *height) const override;
    Surface &drawSurface() override { return m_back; }
    void present() override;

    // Pictures presented so far.
    uint64_t presentedCount() const;
    // Calls reader with the latest presented picture (empty before the first) under the sink's
    // lock; reader must not call back into the sink.
    void readLatest(const std::function<void(const Surface &)> &reader) const;
    // Waits until at least `count` pictures were presented; false on time-out.
    bool waitForCount(uint64_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_presented;
    int m_width;
    int m_height;
    uint64_t m_count = 0;
    Surface m_back;
    Surface m_front;
};

} // namespace media
