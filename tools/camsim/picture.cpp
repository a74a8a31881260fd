/*
 * Draws a synthetic test picture into a caller's RGB buffer of width × height × 3 bytes, with rows
 * top to bottom and three bytes per pixel. It paints drifting colour bands, a white block moving
 * left and right, and a dark plate with the clock text and "#<picture number>" in a built-in 5 × 7
 * dot font. renderPicture paints in that order so the block and the text lie over the bands.
 * drawText turns each lit dot into a square through fillRect, which clips to the picture.
 */
#include "tools/camsim/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace camsim {

namespace {

// 5 x 7 glyphs, one byte per row, bit 4 is the leftmost dot.
struct Glyph {
    char ch;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

// Linear search; a character absent from kFont gives null, which drawText leaves as a blank cell
// while still advancing.
const uint8_t *glyphRows(char ch)
{
    for (const Glyph &g : kFont) {
        if (g.ch == ch)
            return g.rows;
    }
    return nullptr;
}

void fillRect(uint8_t *rgb, uint32_t width, uint32_t height, int x0, int y0, int w, int h, uint8_t r, uint8_t g,
              uint8_t b)
{
    // x1 and y1 come from the unclamped origin, so a rectangle hanging off the left keeps its
    // visible part: x0 = -3 and w = 10 give columns 0 to 6. An empty rectangle, or one wholly
    // outside the picture, draws nothing.
    const int x1 = std::min<int>(x0 + w, static_cast<int>(width));
    const int y1 = std::min<int>(y0 + h, static_cast<int>(height));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    for (int y = y0; y < y1; ++y) {
        uint8_t *p = rgb + (static_cast<size_t>(y) * width + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

} // namespace

void drawText(uint8_t *rgb, uint32_t width, uint32_t height, int x, int y, uint32_t scale, std::string_view text,
              uint8_t r, uint8_t g, uint8_t b)
{
    const int s = static_cast<int>(scale);
    for (char ch : text) {
        if (const uint8_t *rows = glyphRows(ch)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // 0x10 >> col tests bit 4 for col 0 down to bit 0 for col 4; each lit dot
                    // becomes a scale × scale square.
                    if (rows[row] & (0x10 >> col))
                        fillRect(rgb, width, height, x + col * s, y + row * s, s, s, r, g, b);
                }
            }
        }
        x += static_cast<int>(kGlyphWidth) * s;
    }
}

void renderPicture(uint8_t *rgb, uint32_t width, uint32_t height, uint64_t frame, std::string_view clock)
{
    // Diagonal colour bands drifting right and down, so every picture differs from the last.
    const uint32_t t = static_cast<uint32_t>(frame);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *p = rgb + static_cast<size_t>(y) * width * 3;
        // Values 0..511 fold into a triangle 0..255..0, e.g. 300 gives 211. Green rises down the
        // picture and shifts 3 steps a picture, red follows x + y + 4 a picture, and blue falls
        // from 255 at the left edge.
        const uint32_t gv = (y * 512 / height + t * 3) & 0x1FF;
        const uint8_t g = static_cast<uint8_t>(gv < 256 ? gv : 511 - gv);
        const uint32_t diag = y + t * 4;
        for (uint32_t x = 0; x < width; ++x, p += 3) {
            const uint32_t v = (x + diag) & 0x1FF;
            p[0] = static_cast<uint8_t>(v < 256 ? v : 511 - v);
            p[1] = g;
            p[2] = static_cast<uint8_t>(255 - (x * 256 / width));
        }
    }

    // A white block sweeping across the middle, one width every 4 seconds at 25 fps.
    const uint32_t block = std::max<uint32_t>(height / 6, 4);
    const uint32_t travel = width > block ? width - block : 1;
    // The block goes back and forth over travel columns, 8 a picture. 640 × 480 gives an 80-pixel
    // block, a travel of 560 and a 140-picture round trip, and picture 100 puts it at 1120 - 800 =
    // 320. When the picture is no wider than the block, a travel of 1 keeps it at column 0.
    const uint32_t pos = static_cast<uint32_t>((frame * 8) % (2 * travel));
    const int bx = static_cast<int>(pos < travel ? pos : 2 * travel - pos);
    fillRect(rgb, width, height, bx, static_cast<int>(height / 2 - block / 2), static_cast<int>(block),
             static_cast<int>(block), 255, 255, 255);

    // Clock and frame number on a dark plate.
    char number[32];
    std::snprintf(number, sizeof number, "#%llu", static_cast<unsigned long long>(frame));
    // Scale 1 up to a height of 239, and 4 at 480; the plate fits the longer of the two lines plus
    // a pad on each side.
    const uint32_t scale = std::max<uint32_t>(1, height / 120);
    const size_t chars = std::max(clock.size(), std::strlen(number));
    const int pad = static_cast<int>(scale) * 2;
    fillRect(rgb, width, height, 0, 0, static_cast<int>(chars * kGlyphWidth * scale) + 2 * pad,
             static_cast<int>(2 * kGlyphHeight * scale) + 2 * pad, 16, 16, 16);
    drawText(rgb, width, height, pad, pad, scale, clock, 255, 255, 255);
    drawText(rgb, width, height, pad, pad + static_cast<int>(kGlyphHeight * scale), scale, number, 255, 230, 0);
}

} // namespace camsim
