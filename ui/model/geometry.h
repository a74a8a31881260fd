// Plain rectangles and sizes for the window model (pixels; docked windows in main-window client
// coordinates, floating ones in screen coordinates). No Qt: the Qt layer converts at its edge.
#pragma once

#include <algorithm>

namespace ui {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }   // one past the last column
    int bottom() const { return y + height; } // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    Size size() const { return {width, height}; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < right() && py < bottom(); }
    Rect intersected(const Rect &o) const
    {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return r > l && b > t ? Rect{l, t, r - l, b - t} : Rect{};
    }
    bool operator==(const Rect &) const = default;
};

} // namespace ui
