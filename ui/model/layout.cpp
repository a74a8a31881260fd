/*
 * Implements the CamWin sizing and placement rules as pure functions over Rect and Size. Frame and
 * video sizes convert through the fixed caption, menu-bar and border sizes. resizeFrame works in
 * video space: it applies the aspect lock and the minimum, converts back to a frame, and anchors
 * the edge opposite the drag. layoutDocked places frames in rows, layoutExtent measures them, and
 * placeOnScreens and visibleEnoughToFloat check rectangles against screens and the client area.
 */
#include "ui/model/layout.h"

#include <algorithm>
#include <cmath>

namespace ui {

DockedSizes defaultDockedSizes()
{
    // All five out-of-the-box sizes are 4:3.
    return {{{160, 120}, {320, 240}, {480, 360}, {640, 480}, {944, 708}}};
}

Size smallestDockedSize(const DockedSizes &sizes)
{
    // Areas are multiplied in long long so large sizes cannot overflow int, and the strict < keeps
    // the first of equal areas.
    Size best = sizes[0];
    for (const Size &s : sizes)
        if (static_cast<long long>(s.width) * s.height < static_cast<long long>(best.width) * best.height)
            best = s;
    return best;
}

Size dockedVideoSize(const DockedSizes &sizes, DockedSize item)
{
    // An out-of-range item is clamped to the last size.
    const size_t i = std::min(static_cast<size_t>(item), kDockedSizeCount - 1);
    const Size smallest = smallestDockedSize(sizes);
    const Size s = sizes[i];
    // A size below the smallest on either side returns the smallest whole, not a mix. For example,
    // {100, 400} against {160, 120} gives {160, 120}.
    if (s.width < smallest.width || s.height < smallest.height)
        return smallest;
    return s;
}

Size frameSizeFor(Size video, bool menuBar, bool caption)
{
    // With caption and menu bar, a 320x240 video needs a 322x290 frame: 48 rows of chrome plus one
    // border pixel on each side.
    const int chrome = (caption ? kCaptionHeight : 0) + (menuBar ? kMenuBarHeight : 0);
    const int border = caption ? 2 * kFrameBorder : 0;
    return {video.width + border, video.height + chrome + border};
}

Size videoSizeFor(Size frame, bool menuBar, bool caption)
{
    const int chrome = (caption ? kCaptionHeight : 0) + (menuBar ? kMenuBarHeight : 0);
    const int border = caption ? 2 * kFrameBorder : 0;
    // Clamped at zero, so a frame smaller than its chrome gives an empty video size rather than a
    // negative one.
    return {std::max(0, frame.width - border), std::max(0, frame.height - chrome - border)};
}

std::vector<Rect> layoutDocked(const LayoutArea &area, const std::vector<LayoutEntry> &entries)
{
    const int left = area.tree == TreeSide::Left ? area.treeWidth : 0;
    const int rightLimit = area.clientWidth - (area.tree == TreeSide::Right ? area.treeWidth : 0);
    std::vector<Rect> out;
    out.reserve(entries.size());
    int x = left;
    int y = area.top;
    int previousBottom = area.top;
    int rowLowest = area.top;
    bool firstOnRow = true;
    for (const LayoutEntry &e : entries) {
        if (e.mode == LayoutMode::Floating) {
            // A floating entry gets an empty rectangle so indices still match, and it leaves x and
            // the row untouched.
            out.push_back({});
            continue;
        }
        const int w = e.frame.width;
        const int h = e.frame.height;
        // The first frame of a row is placed even when it overflows, so an over-wide frame still
        // takes a row of its own.
        if (!firstOnRow && x + w > rightLimit) {
            // For example, varying frames 100 and 200 high share a row, and the next wraps to top
            // + 200, the row's lowest bottom. A docked-equal frame would instead start at the
            // previous frame's bottom.
            y = e.mode == LayoutMode::DockedEqual ? previousBottom : rowLowest;
            x = left;
            rowLowest = y;
        }
        const Rect r{x, y, w, h};
        out.push_back(r);
        x = r.right();
        previousBottom = r.bottom();
        rowLowest = std::max(rowLowest, r.bottom());
        firstOnRow = false;
    }
    return out;
}

Size layoutExtent(const LayoutArea &area, const std::vector<Rect> &rects)
{
    // A left tree pane is the starting right edge, and a right one is added after the loop.
    int right = area.tree == TreeSide::Left ? area.treeWidth : 0;
    int bottom = area.top;
    for (const Rect &r : rects) {
        // Empty rectangles, such as those of floating entries, are ignored.
        if (r.empty())
            continue;
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    }
    if (area.tree == TreeSide::Right)
        right += area.treeWidth;
    return {right, bottom};
}

int clampTreeWidth(int width, int clientWidth, int minimum)
{
    // The maximum is never below the minimum, so std::clamp always gets an ordered range.
    const int most = std::max(minimum, clientWidth * kTreePaneMaxPercent / 100);
    return std::clamp(width, minimum, most);
}

bool aspectLockOn(const ResizeRules &rules)
{
    if (rules.mode != LayoutMode::Floating || rules.maximised || rules.video.width <= 0 || rules.video.height <= 0)
        return false;
    // Ctrl inverts the preference: preference on with Ctrl held gives false, and preference off
    // with Ctrl held gives true.
    return rules.lockAspectPreference != rules.ctrlHeld;
}

namespace {

bool movesLeft(Edge e)
{
    return e == Edge::Left || e == Edge::TopLeft || e == Edge::BottomLeft;
}
bool movesTop(Edge e)
{
    return e == Edge::Top || e == Edge::TopLeft || e == Edge::TopRight;
}

} // namespace

Rect resizeFrame(const Rect &before, const Rect &proposed, Edge edge, const ResizeRules &rules)
{
    // In these modes the frame does not resize and keeps its previous rectangle.
    if (rules.mode == LayoutMode::DockedEqual || rules.mode == LayoutMode::TreeLeft ||
        rules.mode == LayoutMode::TreeRight)
        return before;
    const Size minimum = rules.minimumVideo;
    Size video = videoSizeFor(proposed.size(), rules.menuBar, rules.caption);
    const double ratio = rules.video.height > 0 ? double(rules.video.width) / rules.video.height : 0.0;
    // A ratio of 0.25 or less, or no video, leaves the sides unlocked.
    if (aspectLockOn(rules) && ratio > 0.25) {
        switch (edge) {
        case Edge::Left:
        case Edge::Right:
            // For example, at a 4:3 ratio a dragged video width of 400 gives a height of 300.
            video.height = static_cast<int>(std::lround(video.width / ratio));
            break;
        case Edge::Top:
        case Edge::Bottom:
        case Edge::BottomRight:
            video.width = static_cast<int>(std::lround(video.height * ratio));
            break;
        case Edge::TopLeft:
        case Edge::TopRight:
        case Edge::BottomLeft:
            // These corners take the height, first raised to the minimum, and derive the width
            // from it.
            video.height = std::max(video.height, minimum.height);
            video.width = static_cast<int>(std::lround(video.height * ratio));
            break;
        }
        // Below the minimum: grow both sides, keeping the ratio.
        if (video.width > 0 && video.height > 0 && (video.width < minimum.width || video.height < minimum.height)) {
            // The larger factor brings both sides up to their minimum. For example, minimum
            // 160x120 and video 100x75 give f = 1.6 and a result of 160x120.
            const double f = std::max(double(minimum.width) / video.width, double(minimum.height) / video.height);
            video.width = static_cast<int>(std::ceil(video.width * f));
            video.height = static_cast<int>(std::ceil(video.height * f));
        }
    }
    // Without the lock each side is floored on its own, which can change the ratio.
    video.width = std::max(video.width, minimum.width);
    video.height = std::max(video.height, minimum.height);
    const Size frame = frameSizeFor(video, rules.menuBar, rules.caption);
    Rect out{before.x, before.y, frame.width, frame.height};
    // Placing x from the old right edge keeps that edge fixed while the left one moves. The same
    // goes for y below.
    if (movesLeft(edge))
        out.x = before.right() - frame.width;
    if (movesTop(edge))
        out.y = before.bottom() - frame.height;
    return out;
}

Edge draggedEdge(const Rect &before, const Rect &after)
{
    // An edge counts as dragged when it moved and its opposite did not. A pure move changes both
    // and matches none, which falls through to BottomRight.
    const bool left = after.x != before.x && after.right() == before.right();
    const bool right = after.right() != before.right() && after.x == before.x;
    const bool top = after.y != before.y && after.bottom() == before.bottom();
    const bool bottom = after.bottom() != before.bottom() && after.y == before.y;
    if (left && top)
        return Edge::TopLeft;
    if (left && bottom)
        return Edge::BottomLeft;
    if (right && top)
        return Edge::TopRight;
    if (right && bottom)
        return Edge::BottomRight;
    if (left)
        return Edge::Left;
    if (right)
        return Edge::Right;
    if (top)
        return Edge::Top;
    if (bottom)
        return Edge::Bottom;
    return Edge::BottomRight;
}

bool visibleEnoughToFloat(const Rect &visiblePart, Size client)
{
    if (visiblePart.empty())
        return false;
    if (visiblePart.width >= client.width && visiblePart.height >= client.height)
        return true;
    // The visible part must reach half on each side. For example, a 640x480 client with a 320x200
    // visible part fails because 400 < 480.
    return visiblePart.width * 2 >= client.width && visiblePart.height * 2 >= client.height;
}

Rect placeOnScreens(const Rect &rect, const std::vector<Rect> &workAreas, Size fallbackSize)
{
    constexpr int kMinShowing = 48;
    if (workAreas.empty())
        return rect.empty() ? Rect{0, 0, fallbackSize.width, fallbackSize.height} : rect;
    Rect r = rect;
    if (r.empty())
        r = {0, 0, fallbackSize.width, fallbackSize.height};
    const Rect *best = nullptr;
    long long bestArea = 0;
    for (const Rect &area : workAreas) {
        const Rect part = r.intersected(area);
        const long long a = static_cast<long long>(part.width) * part.height;
        // Only overlaps of at least 48x48 count, and the screen with the largest overlap wins.
        if (part.width >= kMinShowing && part.height >= kMinShowing && a > bestArea) {
            best = &area;
            bestArea = a;
        }
    }
    // lost tests the original rect, so an empty input is always centred even though r now holds
    // the fallback size.
    const bool lost = rect.empty() || best == nullptr;
    const Rect &screen = best ? *best : workAreas.front();
    // The size is cut to the chosen screen and kept at least 1.
    r.width = std::clamp(r.width, 1, std::max(1, screen.width));
    r.height = std::clamp(r.height, 1, std::max(1, screen.height));
    if (lost) {
        r.x = screen.x + (screen.width - r.width) / 2;
        r.y = screen.y + (screen.height - r.height) / 2;
    } else {
        // The size is clamped first, so screen.right() - r.width is never below screen.x and the
        // range stays ordered.
        r.x = std::clamp(r.x, screen.x, screen.right() - r.width);
        r.y = std::clamp(r.y, screen.y, screen.bottom() - r.height);
    }
    return r;
}

} // namespace ui
