/*
 * Holds the start-up table of frame windows and builds the run's list of window records from it.
 * formatWindowText expands the table's class, title and short-name formats for one window number.
 * The WindowRecords constructor uses it to create, in order, the tree pane, CamWins 1 to N, and
 * every tool window of toolWindowSpecs(). The lookups rely on that order: the tree pane sits at
 * position 0 and CamWin k at position k.
 */
#include "ui/model/windows.h"

#include <cstdio>

namespace ui {

namespace {

// There is a single tree pane with fixed names. Its table size is 0x0 because the constructor sets
// its width itself.
const WindowSpec kTreePane{
    WindowKind::TreePane, "wh2_cc00_parent", "Cameras list", "Cameras", 1, {0, 0}, "CC_CreateWindow() failed [TV_P]"};
// The CamWin row's count is the maximum; the constructor creates only camWinCountFor() of them.
const WindowSpec kCamWin{WindowKind::CamWin,
                         "wh2_cc%2.2u_parent",
                         "CamWin %u",
                         "CW %u",
                         kMaxCamWins,
                         {0, 0},
                         "CC_CreateWindow() failed [CC_CW]"};

} // namespace

const std::vector<WindowSpec> &toolWindowSpecs()
{
    // The table is built on the first call and kept for the run, so the returned reference stays
    // valid. Its counts give 4+4+1+4+4+4+1 = 22 tool windows.
    static const std::vector<WindowSpec> specs = {
        {WindowKind::CameraConfig,
         "wh2_cfg%c_parent",
         "CFG-%c",
         "C-%c",
         4,
         {1100, 400},
         "CC_CreateWindow() failed [CC_CFG]"},
        {WindowKind::GroupSettings,
         "wh2_group%c_parent",
         "GROUP-%c",
         "G-%c",
         4,
         {800, 400},
         "CC_CreateWindow() failed [CC_GROUP]"},
        {WindowKind::UpnpList,
         "wh2_listupnp_parent",
         "UPnP Camera List",
         "LIST UPNP",
         1,
         {896, 400},
         "CC_CreateWindow() failed [CC_UPNP]"},
        {WindowKind::RecordingStats,
         "wh2_recstats%c_parent",
         "RSTATS-%c",
         "R-%c",
         4,
         {704, 400},
         "CC_CreateWindow() failed [CC_RSTAT]"},
        {WindowKind::EventStats,
         "wh2_eventstats%c_parent",
         "ESTATS-%c",
         "E-%c",
         4,
         {672, 328},
         "CC_CreateWindow() failed [CC_ESTAT]"},
        {WindowKind::EventLog,
         "wh2_eventlog%c_parent",
         "ELOG-%c",
         "L-%c",
         4,
         {460, 400},
         "EventLogLV_CreateWindow() failed"},
        {WindowKind::Preferences,
         "wh2_pref%s_parent",
         "PREF-%s",
         "P-%s",
         1,
         {920, 400},
         "CC_CreateWindow() failed [CC_PREF]"},
    };
    return specs;
}

const WindowSpec &treePaneSpec()
{
    return kTreePane;
}
const WindowSpec &camWinSpec()
{
    return kCamWin;
}

std::string formatWindowText(const char *format, uint32_t n)
{
    std::string out;
    // Scans the format once, copying plain characters and expanding each recognised '%' directive
    // with n.
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        char buffer[16];
        if (p[1] == 'c') {
            // Letters wrap modulo 26: n 2 gives 'C', and n 27 gives 'B'.
            out.push_back(static_cast<char>('A' + n % 26));
            ++p;
        } else if (p[1] == 's') {
            // '%s' yields the same single letter as '%c', so "PREF-%s" with n 0 gives "PREF-A".
            out.push_back(static_cast<char>('A' + n % 26));
            ++p;
        } else if (p[1] == 'u') {
            std::snprintf(buffer, sizeof buffer, "%u", n);
            out += buffer;
            ++p;
        } else if (std::string_view(p).substr(0, 5) == "%2.2u") {
            std::snprintf(buffer, sizeof buffer, "%2.2u", n);
            out += buffer;
            p += 4;
        } else {
            // Any other '%', including one at the very end of the format, is copied as it stands.
            out.push_back('%');
        }
    }
    return out;
}

std::string camWinTitle(uint32_t camWin)
{
    return formatWindowText(kCamWin.titleFormat, camWin);
}
std::string camWinShortName(uint32_t camWin)
{
    return formatWindowText(kCamWin.shortFormat, camWin);
}

uint32_t camWinCountFor(uint32_t requested)
{
    // Values outside 1..25, such as 0 or 26, fall back to 25.
    return requested >= 1 && requested <= kMaxCamWins ? requested : kDefaultCamWins;
}

// m_camWins is set from the clamped count before the body runs, because the CamWin loop and
// camWin() both read it.
WindowRecords::WindowRecords(uint32_t camWins) : m_camWins(camWinCountFor(camWins))
{
    WindowRecord tree;
    tree.kind = WindowKind::TreePane;
    tree.mode = LayoutMode::TreeLeft;
    tree.lastTreeSide = LayoutMode::TreeLeft;
    tree.visible = true;
    tree.title = kTreePane.titleFormat;
    tree.shortName = kTreePane.shortFormat;
    tree.className = kTreePane.classFormat;
    // The tree pane starts at the origin, 300 wide, with zero height.
    tree.rect = {0, 0, kTreePaneDefaultWidth, 0};
    m_records.push_back(tree);

    // CamWins are pushed right after the tree pane and numbered from 1, so CamWin k lands at
    // m_records[k].
    for (uint32_t k = 1; k <= m_camWins; ++k) {
        WindowRecord w;
        w.kind = WindowKind::CamWin;
        w.index = k;
        w.mode = LayoutMode::DockedEqual;
        w.visible = true;
        w.title = camWinTitle(k);
        w.shortName = camWinShortName(k);
        w.className = formatWindowText(kCamWin.classFormat, k);
        m_records.push_back(w);
    }
    for (const WindowSpec &spec : toolWindowSpecs()) {
        // Tool windows are numbered from 0, which gives the letter A for the first. They keep
        // visible false from the record's default, and their rectangle starts at the origin with
        // the table's size.
        for (uint32_t n = 0; n < spec.count; ++n) {
            WindowRecord w;
            w.kind = spec.kind;
            w.index = n;
            w.mode = LayoutMode::Floating;
            w.title = formatWindowText(spec.titleFormat, n);
            w.shortName = formatWindowText(spec.shortFormat, n);
            w.className = formatWindowText(spec.classFormat, n);
            w.initialSize = spec.initialSize;
            w.rect = {0, 0, spec.initialSize.width, spec.initialSize.height};
            m_records.push_back(w);
        }
    }
}

WindowRecord *WindowRecords::camWin(uint32_t camWin)
{
    // Direct indexing relies on the constructor's order; 0 or a number above the count returns
    // null instead.
    return camWin >= 1 && camWin <= m_camWins ? &m_records[camWin] : nullptr;
}

const WindowRecord *WindowRecords::camWin(uint32_t camWin) const
{
    return camWin >= 1 && camWin <= m_camWins ? &m_records[camWin] : nullptr;
}

WindowRecord *WindowRecords::find(WindowKind kind, uint32_t index)
{
    // CamWins go through the bounds-checked index. Other kinds take a linear scan that returns the
    // first record with that kind and index, e.g. the tree pane with index 0.
    if (kind == WindowKind::CamWin)
        return camWin(index);
    for (WindowRecord &w : m_records)
        if (w.kind == kind && w.index == index)
            return &w;
    return nullptr;
}

} // namespace ui
