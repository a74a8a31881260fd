/*
 * Owns the byte buffer behind a Surface. resize only changes size and stride unless more bytes are
 * needed, pixel packs one pixel's bytes, and swap exchanges all state, the allocation count
 * included.
 */
#include "media/surface.h"

#include <new>
#include <utility>

namespace media {

bool Surface::resize(int width, int height)
{
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // Example: 1280x720 gives a stride of 5120 and 3,686,400 bytes.
    const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
    const size_t bytes = stride * static_cast<size_t>(height);
    // On growth the old bytes are dropped, not copied.
    if (bytes > m_capacity) {
        std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[bytes]);
        if (!fresh)
            return false;
        m_pixels = std::move(fresh);
        m_capacity = bytes;
        ++m_allocations;
    }
    m_width = width;
    m_height = height;
    m_stride = static_cast<int>(stride);
    return true;
}

uint32_t Surface::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint8_t *p = row(y) + static_cast<size_t>(x) * kBytesPerPixel;
    // Bytes 10 20 30 FF read as 0xFF302010.
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

void Surface::swap(Surface &other) noexcept
{
    std::swap(m_pixels, other.m_pixels);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_stride, other.m_stride);
    std::swap(m_allocations, other.m_allocations);
}

} // namespace media
