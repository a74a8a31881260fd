// The simulator's test picture: a moving colour pattern with a clock and a frame number drawn
// in a small built-in bitmap font. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace camsim {

// Draws picture number `frame` into rgb (width * height * 3 bytes, rows top to bottom) with
// `clock` (for example "12:34:56.789") and the frame number in the top-left corner.
void renderPicture(uint8_t *rgb, uint32_t width, uint32_t height, uint64_t frame, std::string_view clock);

// Draws text (digits, ':', '.', '#', '-' and space; other characters draw as space) at x, y
// with each font dot scale x scale pixels, in the given colour, clipped to the picture.
void drawText(uint8_t *rgb, uint32_t width, uint32_t height, int x, int y, uint32_t scale, std::string_view text,
              uint8_t r, uint8_t g, uint8_t b);

// Font cell size in dots (5 x 7 glyphs with one dot of spacing).
inline constexpr uint32_t kGlyphWidth = 6;
inline constexpr uint32_t kGlyphHeight = 8;

} // namespace camsim
