// Test pictures for the media suites: a four-colour pattern compressed with TurboJPEG.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

namespace media_test {

// Quadrants: red top left, green top right, blue bottom left, white bottom right.
inline uint32_t patternColour(int x, int y, int width, int height)
{
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!right && !bottom)
        return 0xFF0000;
    if (right && !bottom)
        return 0x00FF00;
    if (!right && bottom)
        return 0x0000FF;
    return 0xFFFFFF;
}

inline std::vector<uint8_t> makeJpeg(int width, int height, int subsampling = TJSAMP_420, int quality = 90)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = patternColour(x, y, width, height);
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = c >> 16;
            p[1] = c >> 8;
            p[2] = c;
        }
    tjhandle h = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (h && tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    if (h)
        tjDestroy(h);
    return jpeg;
}

// Whether two 0xRRGGBB colours differ by at most `tolerance` in every channel.
inline bool near(uint32_t a, uint32_t b, int tolerance = 24)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int da = static_cast<int>((a >> shift) & 0xFF), db = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(da - db) > tolerance)
            return false;
    }
    return true;
}

} // namespace media_test
