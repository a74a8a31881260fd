// What the recording views need from the rest of the program: the CamWins that play
// recordings (for the event log's jumps and the CamWin menu's view items) and their windows
// (to place a view on the monitor of the CamWin it belongs to). The desktop implements it;
// while no CamWin plays recordings it answers "none" (an empty list, null windows), and the
// event log then shows its refusals.
//
// Main thread only. Every call returns at once and must not call back into the views.
#pragma once

#include "recordings/event_view.h"

#include <cstdint>
#include <vector>

class QWidget;

namespace ui {

class ViewHost {
public:
    virtual ~ViewHost() = default;

    // Every CamWin as the event log sees it: its number, whether it is in use, the path of the
    // recording it plays ("" none) and its seek request (pending flag and target).
    virtual std::vector<recordings::CamWinPlayback> camWinPlayback() = 0;

    // A jump of event log window logIndex (0..3 for ELOG-A..D) chose this CamWin: it
    // remembers that log as the one that asked (its player tells that log about the seek).
    virtual void seekAsked(uint32_t camWin, uint32_t logIndex) = 0;

    // The seek request for the CamWin's player: the target as a UTC file time (100 ns since
    // 1601), the two reserved words 0 and the pending flag set. The player takes it and
    // clears the flag; until then further jumps are refused and leave the target alone.
    virtual void seekRequested(uint32_t camWin, uint64_t targetFileTime) = 0;

    // The CamWin's window (for the monitor nearest to it), or null.
    virtual QWidget *camWinWindow(uint32_t camWin) = 0;
};

} // namespace ui
