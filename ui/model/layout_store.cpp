/*
 * Saves and restores the window layout as named items in a settings file. formatLayout writes
 * comma-separated integer lists. parseLayout reads them back, ignoring any item whose values fail
 * the checks, so its field keeps the default. loadLayout reads the file at the path layoutPath
 * builds under the data folder, and saveLayout returns config::writeSettingsFile's result.
 */
#include "ui/model/layout_store.h"

#include "config/settings_file.h"
#include "platform/file_io.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ui {

namespace {

constexpr int kMaxCoordinate = 65535;

bool validRect(const Rect &r, bool allowEmpty)
{
    // An all-zero rect passes only with allowEmpty; otherwise sizes must be 1 to 16384 and x and y
    // within ±65535.
    if (allowEmpty && r == Rect{})
        return true;
    return r.width > 0 && r.height > 0 && r.width <= 16384 && r.height <= 16384 && r.x >= -kMaxCoordinate &&
           r.x <= kMaxCoordinate && r.y >= -kMaxCoordinate && r.y <= kMaxCoordinate;
}

bool camWinMode(int value, LayoutMode *mode)
{
    // Only 10, 20 and 99 are cast to LayoutMode; any other value leaves *mode untouched.
    if (value == 10 || value == 20 || value == 99) {
        *mode = static_cast<LayoutMode>(value);
        return true;
    }
    return false;
}

std::string rectText(const Rect &r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Reads exactly `count` integers separated by commas; false for anything else.
template <size_t N>
bool readInts(const std::string &text, std::array<long, N> &out)
{
    const char *p = text.c_str();
    for (size_t i = 0; i < N; ++i) {
        char *end = nullptr;
        // strtol skips leading white space, so "1, 2" parses, and end == p means no digits were
        // found.
        out[i] = std::strtol(p, &end, 10);
        if (end == p)
            return false;
        p = end;
        if (i + 1 < N) {
            // Values must be separated by exactly one comma; a missing comma or an extra value
            // fails.
            if (*p != ',')
                return false;
            ++p;
        }
    }
    // Only trailing blanks may follow the last value, so "1,2,3,4,x" fails.
    while (*p == ' ')
        ++p;
    return *p == '\0';
}

Rect rectFrom(const long *v)
{
    return {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

} // namespace

std::string formatLayout(const SavedLayout &l)
{
    std::vector<config::Item> items;
    auto add = [&](std::string name, std::string value) { items.push_back({std::move(name), std::move(value)}); };
    // The main window is written only when known, as x, y, width, height, maximised, fullScreen.
    if (l.mainWindow)
        add("Main window",
            rectText(*l.mainWindow) + "," + (l.maximised ? "1" : "0") + "," + (l.fullScreen ? "1" : "0"));
    add("Docked size", std::to_string(l.dockedSize));
    // Eight values: mode, side, width, the floating rect's four values and visibility, in the
    // order parseLayout reads them.
    add("Tree pane", std::to_string(static_cast<int>(l.treeMode)) + "," + std::to_string(static_cast<int>(l.treeSide)) +
                         "," + std::to_string(l.treeWidth) + "," + rectText(l.treeFloatRect) + "," +
                         (l.treeVisible ? "1" : "0"));
    // CamWin numbers run from 1 to kMaxCamWins, and empty slots write nothing.
    for (uint32_t k = 1; k <= kMaxCamWins; ++k) {
        if (!l.camWins[k])
            continue;
        const SavedCamWin &c = *l.camWins[k];
        // Thirteen values: mode, dock mode, float rect, varying rect, menu bar, on top and ring
        // period.
        add("CamWin " + std::to_string(k),
            std::to_string(static_cast<int>(c.mode)) + "," + std::to_string(static_cast<int>(c.dockMode)) + "," +
                rectText(c.floatRect) + "," + rectText(c.varyingRect) + "," + (c.menuBar ? "1" : "0") + "," +
                (c.onTop ? "1" : "0") + "," + std::to_string(c.maxRingPeriod));
    }
    return config::formatItems(items);
}

SavedLayout parseLayout(std::string_view fileText)
{
    config::SettingsText text;
    text.parse(fileText);
    SavedLayout l;
    // Names match ignoring case, and a later valid item of the same name overwrites an earlier
    // one.
    for (const config::Item &item : config::readItems(text, false)) {
        if (config::equalsIgnoringCase(item.name, "Main window")) {
            std::array<long, 6> v{};
            // The rectangle must be non-empty and in range; any non-zero flag reads as true.
            if (readInts(item.value, v) && validRect(rectFrom(v.data()), false)) {
                l.mainWindow = rectFrom(v.data());
                l.maximised = v[4] != 0;
                l.fullScreen = v[5] != 0;
            }
        } else if (config::equalsIgnoringCase(item.name, "Docked size")) {
            std::array<long, 1> v{};
            // 0 to 4 matches the five docked sizes.
            if (readInts(item.value, v) && v[0] >= 0 && v[0] <= 4)
                l.dockedSize = static_cast<int>(v[0]);
        } else if (config::equalsIgnoringCase(item.name, "Tree pane")) {
            std::array<long, 8> v{};
            if (readInts(item.value, v) && (v[0] == 0 || v[0] == 1 || v[0] == 99) && (v[1] == 0 || v[1] == 1) &&
                v[2] >= 50 && v[2] <= 4096 && validRect(rectFrom(v.data() + 3), true)) {
                l.treeMode = static_cast<LayoutMode>(v[0]);
                l.treeSide = static_cast<LayoutMode>(v[1]);
                l.treeWidth = static_cast<int>(v[2]);
                l.treeFloatRect = rectFrom(v.data() + 3);
                l.treeVisible = v[7] != 0;
            }
        } else if (config::startsWithIgnoringCase(item.name, "CamWin ")) {
            // The number follows the 7 characters of "CamWin ". A non-number reads as 0, which k <
            // 1 rejects.
            const long k = std::strtol(item.name.c_str() + 7, nullptr, 10);
            std::array<long, 13> v{};
            SavedCamWin c;
            // An entry whose dock mode reads as LayoutMode::Floating is dropped whole.
            if (k < 1 || k > long(kMaxCamWins) || !readInts(item.value, v) || !camWinMode(int(v[0]), &c.mode) ||
                !camWinMode(int(v[1]), &c.dockMode) || c.dockMode == LayoutMode::Floating)
                continue;
            c.floatRect = rectFrom(v.data() + 2);
            c.varyingRect = rectFrom(v.data() + 6);
            if (!validRect(c.floatRect, true) || !validRect(c.varyingRect, true))
                continue;
            c.menuBar = v[10] != 0;
            c.onTop = v[11] != 0;
            // The ring period ends as 0 or 2 to 60. For example, -5 gives 0, 1 gives 2 and 90
            // gives 60.
            c.maxRingPeriod = v[12] <= 0 ? 0 : static_cast<uint32_t>(std::min<long>(v[12], 60));
            if (c.maxRingPeriod != 0 && c.maxRingPeriod < 2)
                c.maxRingPeriod = 2;
            l.camWins[static_cast<size_t>(k)] = c;
        }
    }
    return l;
}

std::string layoutPath()
{
    const std::string folder = platform::dataFolder();
    // An empty data folder gives an empty path, which loadLayout treats as no file.
    return folder.empty() ? std::string() : folder + "/ini/" + kLayoutFileName;
}

SavedLayout loadLayout(const std::string &path)
{
    std::string bytes;
    // An empty path or any non-zero result from readWholeFile, called with a 1 MiB limit, gives a
    // default SavedLayout.
    if (path.empty() || platform::readWholeFile(path, bytes, 1u << 20) != 0)
        return {};
    return parseLayout(bytes);
}

uint32_t saveLayout(const std::string &path, const SavedLayout &layout)
{
    return config::writeSettingsFile(path, formatLayout(layout));
}

} // namespace ui
