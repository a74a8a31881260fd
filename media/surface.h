// A picture surface: 32-bit xRGB pixels in the byte order B, G, R, 0xFF (what a QImage of
// Format_RGB32 holds on a little-endian machine), rows of `stride` bytes.
//
// The surface owns its memory. resize() allocates only when the new picture needs more bytes
// than the surface already holds; a smaller or equal picture reuses the memory, so a decoder
// that draws the same size over and over never allocates. Not thread-safe: one writer at a
// time, readers synchronise with the writer through whoever hands the surface over (see
// video_sink.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

inline constexpr int kBytesPerPixel = 4;

class Surface {
public:
    Surface() = default;
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
    Surface(Surface &&) noexcept = default;
    Surface &operator=(Surface &&) noexcept = default;

    // Sets the picture size; stride becomes width * 4. Allocates only when the memory held is
    // too small. Returns false, leaving the surface as it was, for a size that is negative, too
    // large (more than 16384 pixels a side) or cannot be allocated; 0x0 empties the picture but
    // keeps the memory.
    bool resize(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int stride() const { return m_stride; }
    bool empty() const { return m_width == 0 || m_height == 0; }
    uint8_t *pixels() { return m_pixels.get(); }
    const uint8_t *pixels() const { return m_pixels.get(); }
    uint8_t *row(int y) { return m_pixels.get() + static_cast<size_t>(y) * m_stride; }
    const uint8_t *row(int y) const { return m_pixels.get() + static_cast<size_t>(y) * m_stride; }

    // Bytes of memory held; how many times memory was allocated since construction.
    size_t capacity() const { return m_capacity; }
    uint32_t allocationCount() const { return m_allocations; }

    // The pixel at (x, y) as 0xAARRGGBB; 0 outside the picture.
    uint32_t pixel(int x, int y) const;

    // Swaps everything, memory included (used by a sink to flip its front and back surfaces).
    void swap(Surface &other) noexcept;

    static constexpr int kMaxSide = 16384;

private:
    std::unique_ptr<uint8_t[]> m_pixels;
    size_t m_capacity = 0;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    uint32_t m_allocations = 0;
};

} // namespace media
