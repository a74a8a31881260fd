/*
 * Maps each recording view kind to its menu table, its close and refresh command ids, its list
 * columns and its window kind, and maps event log jump commands to their jump. Each function is a
 * switch over the three view kinds, or over the command id. The tables are file-scope arrays, so
 * the spans handed out stay valid for the whole run. A kind outside the enum gets an empty span,
 * command 0 or the RecordingStats window kind. The window builds its menu bar and list columns
 * from these, and Views routes the commands back through the same ids.
 */
#include "ui/views/view_menus.h"

namespace ui {

namespace {

constexpr auto Item = EntryType::Item;
constexpr auto Popup = EntryType::Popup;

// The first field is 0 for a Popup and 1 for the Items under it. The items after a Popup belong to
// it until the next Popup. Popups carry cmd::kPopup rather than a command.
const MenuEntry kRecordingStatsMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Close", cmd::kRstatsClose},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "&Refresh", cmd::kRstatsRefresh},
};

const MenuEntry kEventStatsMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Close", cmd::kEstatsClose},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "&Refresh", cmd::kEstatsRefresh},
};

// The four jump ids here are the ones jumpOfCommand turns into a JumpHow. The text after the tab
// is only shown as the key text; the keys themselves are handled by the window.
const MenuEntry kEventLogMenu[] = {
    {0, Popup, "&File", cmd::kPopup},
    {1, Item, "&Close", cmd::kElogClose},
    {0, Popup, "&View", cmd::kPopup},
    {1, Item, "&Refresh", cmd::kElogRefresh},
    {1, Item, "&Jump to selected event\tENTER", cmd::kElogJumpSelected},
    {1, Item, "&Previous event\tZ", cmd::kElogPrevious},
    {1, Item, "&Next event\tX or SPACE", cmd::kElogNext},
    {1, Item, "&Lastest/end frame", cmd::kElogLast},
};

constexpr auto L = ColumnAlign::Left;
constexpr auto R = ColumnAlign::Right;
constexpr auto C = ColumnAlign::Centre;

// Column 0 is empty and hidden by the window. Column 1 has width 0, so no fixed width is set, and
// as the last section it stretches.
const ViewColumn kRecordingStatsColumns[] = {{"", 0, L, false}, {"Recording stats", 0, L, false}};
const ViewColumn kEventStatsColumns[] = {{"", 0, L, false}, {"Event stats", 0, L, false}};
// Header and width come from the recordings tables index by index. Columns 4, 6 and 7 are refitted
// to their content after each fill. Columns 2, 3 and 5 are right-aligned.
const ViewColumn kEventLogColumns[] = {
    {recordings::kEventLogHeaders[0], recordings::kEventLogWidths[0], L, false},
    {recordings::kEventLogHeaders[1], recordings::kEventLogWidths[1], L, false},
    {recordings::kEventLogHeaders[2], recordings::kEventLogWidths[2], R, false},
    {recordings::kEventLogHeaders[3], recordings::kEventLogWidths[3], R, false},
    {recordings::kEventLogHeaders[4], recordings::kEventLogWidths[4], L, true},
    {recordings::kEventLogHeaders[5], recordings::kEventLogWidths[5], R, false},
    {recordings::kEventLogHeaders[6], recordings::kEventLogWidths[6], L, true},
    {recordings::kEventLogHeaders[7], recordings::kEventLogWidths[7], C, true},
};

} // namespace

std::span<const MenuEntry> viewMenu(recordings::ViewKind kind)
{
    switch (kind) {
    case recordings::ViewKind::RecordingStats:
        return kRecordingStatsMenu;
    case recordings::ViewKind::EventStats:
        return kEventStatsMenu;
    case recordings::ViewKind::EventLog:
        return kEventLogMenu;
    }
    // Only reached for a value outside the enum.
    return {};
}

uint16_t viewCloseCommand(recordings::ViewKind kind)
{
    switch (kind) {
    case recordings::ViewKind::RecordingStats:
        return cmd::kRstatsClose;
    case recordings::ViewKind::EventStats:
        return cmd::kEstatsClose;
    case recordings::ViewKind::EventLog:
        return cmd::kElogClose;
    }
    return 0;
}

uint16_t viewRefreshCommand(recordings::ViewKind kind)
{
    switch (kind) {
    case recordings::ViewKind::RecordingStats:
        return cmd::kRstatsRefresh;
    case recordings::ViewKind::EventStats:
        return cmd::kEstatsRefresh;
    case recordings::ViewKind::EventLog:
        return cmd::kElogRefresh;
    }
    return 0;
}

// Close, refresh and any other id give nullopt, so Views::command tests close and refresh before
// asking here.
std::optional<recordings::JumpHow> jumpOfCommand(uint16_t id)
{
    switch (id) {
    case cmd::kElogJumpSelected:
        return recordings::JumpHow::Selected;
    case cmd::kElogPrevious:
        return recordings::JumpHow::Previous;
    case cmd::kElogNext:
        return recordings::JumpHow::Next;
    case cmd::kElogLast:
        return recordings::JumpHow::Last;
    default:
        return std::nullopt;
    }
}

WindowKind windowKindOf(recordings::ViewKind kind)
{
    switch (kind) {
    case recordings::ViewKind::RecordingStats:
        return WindowKind::RecordingStats;
    case recordings::ViewKind::EventStats:
        return WindowKind::EventStats;
    case recordings::ViewKind::EventLog:
        return WindowKind::EventLog;
    }
    return WindowKind::RecordingStats;
}

std::optional<recordings::ViewKind> viewKindOf(WindowKind kind)
{
    switch (kind) {
    case WindowKind::RecordingStats:
        return recordings::ViewKind::RecordingStats;
    case WindowKind::EventStats:
        return recordings::ViewKind::EventStats;
    case WindowKind::EventLog:
        return recordings::ViewKind::EventLog;
    // Every window kind that is not a view lands here.
    default:
        return std::nullopt;
    }
}

std::span<const ViewColumn> viewColumns(recordings::ViewKind kind)
{
    switch (kind) {
    case recordings::ViewKind::RecordingStats:
        return kRecordingStatsColumns;
    case recordings::ViewKind::EventStats:
        return kEventStatsColumns;
    case recordings::ViewKind::EventLog:
        return kEventLogColumns;
    }
    return {};
}

} // namespace ui
