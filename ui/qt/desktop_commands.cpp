// The desktop's menus: what each command does, and the items' states before a menu opens.
#include "ui/qt/desktop.h"

#include "app/camera_wiring.h"
#include "app/run_record.h"
#include "app/service_wiring.h"
#include "services/snapshot.h"
#include "camera/camera_control.h"
#include "platform/paths.h"

#include <QApplication>

namespace ui {

// Turns menu commands from the main window and from each CamWin into actions, and sets each menu
// item's enabled and checked state before a menu opens. menuInputs gathers one CamWin's facts into
// a CamWinMenuInputs: its window record, camera record, max-ring period, stream state, and beep
// and macro flags. camWinItemState maps those facts to each item's state, which updateCamWinMenu
// applies before rebuilding the macro slots from the automation service. camWinCommand checks the
// same state again, so a greyed item reached another way does nothing, then dispatches by id and
// ends most commands by calling refreshCamWin.
CamWinMenuInputs Desktop::menuInputs(uint32_t k) const
{
    CamWinMenuInputs in;
    in.camWinCount = m_records->camWinCount();
    const WindowRecord *rec = m_records->camWin(k);
    camera::CameraRecord *r = camera::cameraRecords().record(k);
    // When either record is missing, only camWinCount is filled and every other field keeps its
    // default value.
    if (!rec || !r)
        return in;
    in.floating = rec->floating();
    in.dockedVarying = rec->mode == LayoutMode::DockedVarying;
    // A CamWin that is not in the max-ring reports period 0.
    in.maxRingPeriod = m_ring.query(k).value_or(0);
    // A negative group from assignment means no camera is attached, and without a camera layer
    // nothing counts as attached.
    in.cameraAttached = m_cameras && m_cameras->cameras().assignment(k).first >= 0;
    in.running = r->thread != nullptr;
    in.status = r->status.load();
    in.videoWindow = camWin(k) != nullptr;
    in.decoded = r->decoded.load() != 0;
    in.viewingDisabled = r->viewingDisabled.load();
    // Video counts as shown only when a camera is attached, viewing is enabled, the status is
    // streaming and the sink has presented at least one frame; sink(k) is tested for null before
    // presentedCount is read.
    in.videoShown = in.cameraAttached && !in.viewingDisabled && in.status == camera::kStatusStream && sink(k) &&
                    sink(k)->presentedCount() > 0;
    in.beepOn = m_beep[k];
    // A non-zero running marker from automation means a macro is running for this CamWin.
    in.macroRunning = m_services && m_services->automation().runningMarker(k) != 0;
    return in;
}

void Desktop::updateCamWinMenu(uint32_t k)
{
    CamWinWidget *w = camWin(k);
    if (!w)
        return;
    const CamWinMenuInputs in = menuInputs(k);
    // Every action the CamWin's menus hold is visited, but only its id is needed, because
    // setItemState takes the id.
    for (const auto &[id, action] : w->menus().actions) {
        (void)action;
        const ItemState state = camWinItemState(id, in, m_features);
        w->setItemState(id, state.enabled, state.checked);
    }
    // Macro slots are handled separately because their text and visibility come from the
    // automation service, not from camWinItemState.
    updateMacroMenu(k, in);
}

void Desktop::updateMacroMenu(uint32_t k, const CamWinMenuInputs &in)
{
    CamWinWidget *w = camWin(k);
    // When the Execute Macro item itself is disabled, nothing is rebuilt and the slots keep what
    // they showed last.
    if (!w || !m_services || !camWinItemState(cmd::kExecMacro, in, m_features).enabled)
        return;
    // Returns null for an id this CamWin's menus do not hold, so a missing slot is skipped rather
    // than dereferenced.
    const auto action = [w](uint16_t id) -> QAction * {
        const auto it = w->menus().actions.find(id);
        return it == w->menus().actions.end() ? nullptr : it->second;
    };
    // Nine slots, or one greyed "no macros found"; then "&Load...".
    for (uint16_t id = cmd::kMacroSlot1; id <= cmd::kMacroSlot9; ++id)
        if (QAction *a = action(id))
            a->setVisible(false);
    for (const services::MacroMenuItem &item : m_services->automation().macroMenuItems(k)) {
        // kLoadSlot maps to the Load item, slots 0 and 1 both land on kMacroSlot1, and slot n
        // lands on kMacroSlot1 + n - 1; for example, slot 3 becomes kMacroSlot1 + 2.
        const uint16_t id = item.slot == services::kLoadSlot ? cmd::kMacroLoad
                            : item.slot == 0                 ? cmd::kMacroSlot1
                                                             : static_cast<uint16_t>(cmd::kMacroSlot1 + item.slot - 1);
        if (QAction *a = action(id)) {
            a->setText(entryText(item.text.c_str()));
            a->setEnabled(!item.greyed);
            a->setVisible(true);
        }
    }
}

void Desktop::runMacro(uint32_t k, uint16_t id)
{
    if (!m_services)
        return;
    // This is the reverse of the mapping in updateMacroMenu: kMacroSlot1 + 2 gives slot 3, and the
    // Load item gives kLoadSlot.
    const uint32_t slot =
        id == cmd::kMacroLoad ? services::kLoadSlot : static_cast<uint32_t>(id - cmd::kMacroSlot1 + 1);
    m_services->automation().runMenuMacro(k, slot, userPrompt());
}

void Desktop::updateMainMenu()
{
    for (const auto &[id, action] : m_main->menus().actions) {
        (void)action;
        const ItemState state = mainItemState(id, m_dockedSize, m_features);
        m_main->setItemState(id, state.enabled, state.checked);
    }
}

void Desktop::mainCommand(uint16_t id)
{
    // dockSizeOfCommand returns a negative value for any id that is not a docked-size command, so
    // those ids fall through to the switch.
    if (const int size = dockSizeOfCommand(id); size >= 0) {
        dockAllEqual(size);
        return;
    }
    switch (id) {
    case cmd::kExit:
        mainCloseRequested();
        return;
    case cmd::kAbout: {
        // The About text joins the record version with the data folder path, using CRLF line
        // breaks.
        const std::string text = std::string("Wardhouse2 ") + app::kRecordVersion +
                                 "\r\n\r\nWatches and manages networked IP cameras.\r\n\r\nData folder:\r\n" +
                                 platform::dataFolder();
        m_prompt.ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Information,
                     platform::Answer::Ok);
        return;
    }
    case cmd::kPreferences:
        if (m_editors)
            m_editors->OpenPreferencesEditor();
        return;
    case cmd::kCameras: {
        // If the tree pane floats minimised, showNormal brings it back; raise and setFocus then
        // put it in front with keyboard focus on the tree.
        QDockWidget *dock = m_main->treeDock();
        dock->show();
        if (dock->isFloating() && dock->isMinimized())
            dock->showNormal();
        dock->raise();
        m_main->tree()->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    case cmd::kDockAllVarying:
        dockAllVarying();
        return;
    case cmd::kFloatAllVisible:
        floatAllVisible();
        return;
    case cmd::kShowAllMenubars:
        showAllMenubars(true);
        return;
    case cmd::kHideAllMenubars:
        showAllMenubars(false);
        return;
    default:
        return; // items of later parts stay disabled
    }
}

void Desktop::camWinCommand(uint32_t k, uint16_t id)
{
    WindowRecord *rec = m_records->camWin(k);
    CamWinWidget *w = camWin(k);
    if (!rec || !w)
        return;
    // A command that a menu showed disabled (a shortcut, a stale menu) does nothing.
    if (findEntry(camWinMenu(), id)) {
        // Only ids that findEntry finds in the CamWin menu are checked; any other id goes straight
        // on to dispatch.
        const ItemState state = camWinItemState(id, menuInputs(k), m_features);
        if (!state.enabled)
            return;
    }
    // maxRingPeriodOfCommand returns a negative value for other ids; setMaxRing refreshes the
    // CamWin itself, hence the early return.
    if (const int period = maxRingPeriodOfCommand(id); period >= 0) {
        setMaxRing(k, period);
        return;
    }
    if (id >= cmd::kMacroSlot1 && id <= cmd::kMacroSlot9) {
        runMacro(k, id);
        refreshCamWin(k);
        return;
    }
    // Without a camera layer, control is null and the camera commands below do nothing.
    camera::CameraControl *control = m_cameras ? &m_cameras->cameras() : nullptr;
    switch (id) {
    case cmd::kStartCamera:
        if (control) {
            const auto [group, slot] = control->assignment(k);
            // The camera starts only when the CamWin has both a group and a slot assigned.
            if (group >= 0 && slot >= 0)
                control->CC_StartCamera(k, static_cast<uint32_t>(group), static_cast<uint32_t>(slot), false);
        }
        break;
    case cmd::kStopCamera:
        if (control)
            control->StopCamera(true, k);
        break;
    case cmd::kCloseCamWin:
        if (control)
            control->CloseCamera(true, k);
        break;
    case cmd::kDisableViewing:
        if (camera::CameraRecord *r = camera::cameraRecords().record(k)) {
            // Viewing toggles; when it is turned off, the sink is cleared as well.
            const bool disable = !r->viewingDisabled.load();
            r->viewingDisabled = disable;
            if (disable)
                sink(k)->clear();
        }
        break;
    case cmd::kBeepOnEvent:
        m_beep[k] = !m_beep[k];
        break;
    case cmd::kFloat:
        // A floating CamWin docks back, and a docked one floats.
        if (rec->floating())
            dockCamWin(k);
        else
            floatCamWin(k, false);
        break;
    case cmd::kFloatTrueSize:
        floatCamWin(k, true);
        break;
    case cmd::kTrueSize:
        trueSize(k);
        break;
    case cmd::kHideMenubar:
        rec->menuBarShown = !rec->menuBarShown;
        w->setMenuBarShown(rec->menuBarShown);
        // Only a docked CamWin needs a relayout, because relayout sizes docked frames according to
        // whether the menu bar is shown.
        if (!rec->floating())
            relayout(false);
        break;
    case cmd::kRecordingStats:
    case cmd::kEventStats:
    case cmd::kEventLog:
        if (m_views && control) {
            const auto [group, slot] = control->assignment(k);
            // The view kind follows the command: recording stats, event stats, or otherwise the
            // event log.
            m_views->openForCamWin(id == cmd::kRecordingStats ? WindowKind::RecordingStats
                                   : id == cmd::kEventStats   ? WindowKind::EventStats
                                                              : WindowKind::EventLog,
                                   k, viewSourceOf(group, slot, k));
        }
        break;
    case cmd::kSnapshot:
    case cmd::kSystemSnapshot:
        // Both snapshot commands make the same request.
        services::requestSnapshot(k);
        break;
    case cmd::kMacroLoad:
        runMacro(k, id);
        break;
    case cmd::kOnTop:
        rec->onTop = !rec->onTop;
        w->setOnTop(rec->onTop);
        break;
    default:
        break; // items of later parts stay disabled
    }
    refreshCamWin(k);
}

} // namespace ui
