// The desktop's camera-tree pane: the tree's owner (labels, reorder, drops, tooltips, icons)
// and the pane's menu commands with their questions.
#include "ui/qt/desktop.h"

#include "app/application.h"
#include "app/camera_wiring.h"
#include "app/service_wiring.h"
#include "camera/camera_control.h"
#include "config/groups.h"
#include "net/upnp/discovery.h"
#include "platform/rc.h"
#include "ui/editors/group_settings_model.h"
#include "ui/upnp/upnp_list_window.h"
#include "config/preferences.h"
#include "config/template_flows.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "recordings/record_folder.h"
#include "recordings/record_text.h"
#include "recordings/view_reports.h"
#include "services/snapshot.h"

#include <QDesktopServices>
#include <QThreadPool>
#include <QDockWidget>
#include <QUrl>

namespace ui {

namespace {

// A negative slot is the tree's mark for a node outside any group, so it maps to null without
// asking the slot table; callers treat a null result as "no such group".
config::GroupRecord *groupAt(int32_t slot)
{
    return slot < 0 ? nullptr : config::GroupSlots::instance().record(static_cast<uint32_t>(slot));
}

// The "Camera name" of a group's camera; nullopt when it cannot be read.
std::optional<std::string> cameraNameOf(const config::GroupRecord &group, uint32_t index)
{
    // The index is checked against the group before `cameras` is read, and a camera with no
    // template slot has nothing to read a name from.
    if (index >= group.cameraCount() || group.cameras[index].templateSlot == config::kNoTemplateSlot)
        return std::nullopt;
    std::string *name = nullptr;
    // Either a nonzero result or a null out-pointer counts as a failed read, so callers only ever
    // see a name or nullopt.
    if (config::lookupItemInSlot(group.cameras[index].templateSlot, 0, "Camera name", &name) != 0 || !name)
        return std::nullopt;
    return *name;
}

} // namespace

// ---- the tree's owner -------------------------------------------------------------------

uint32_t Desktop::camWinOfCamera(uint32_t groupSlot, uint32_t cameraIndex) const
{
    // Without camera control no CamWin holds anything, so the answer is 0. CamWins are numbered
    // from 1, which leaves 0 free to mean "in no CamWin".
    if (!m_cameras)
        return 0;
    // A linear scan over every CamWin's assignment; the first CamWin whose group slot and camera
    // index both match is returned.
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w) {
        const auto [g, c] = m_cameras->cameras().assignment(w);
        if (g == static_cast<int32_t>(groupSlot) && c == static_cast<int32_t>(cameraIndex))
            return w;
    }
    return 0;
}

// Counts the CamWins holding a camera of the given group, or of any group when `groupSlot` is
// negative. Among those, it also counts the ones whose camera has no thread or reports the stopped
// status.
Desktop::ActiveCount Desktop::activeCameras(int32_t groupSlot) const
{
    ActiveCount n;
    if (!m_cameras)
        return n;
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w) {
        const auto [g, c] = m_cameras->cameras().assignment(w);
        // A negative group in an assignment marks a free CamWin, which never counts.
        if (g < 0 || (groupSlot >= 0 && g != groupSlot))
            continue;
        ++n.active;
        // A CamWin with no camera record still counts as active but not as stopped.
        if (const camera::CameraRecord *r = camera::cameraRecords().record(w);
            r && (!r->thread || r->status.load() == camera::kStatusStopped))
            ++n.stopped;
    }
    return n;
}

// Only the menu items' enabled and checked states depend on the selection, so they are all
// evaluated again here.
void Desktop::treeSelectionChanged()
{
    updateTreeMenu();
}

// Returns true when the tree may keep the typed label. For a group, an unchanged name is accepted
// without marking the group modified. A changed name is cut to its first 63 characters, so a
// 70-character name keeps characters 0 to 62.
bool Desktop::treeRelabel(const TreeNode &node, const std::string &typed)
{
    config::GroupRecord *group = groupAt(node.groupSlot);
    if (!group)
        return false;
    // The character check runs before anything is changed, so a rejected label leaves the group
    // and its template untouched.
    if (!relabelAllowed(typed)) {
        tell(config::kNameCharactersText);
        return false;
    }
    if (node.kind == TreeNodeKind::Group) {
        if (group->name != typed) {
            group->name = typed.substr(0, 63);
            group->modified = true;
            if (m_editors)
                m_editors->groupChanged(static_cast<uint32_t>(node.groupSlot));
        }
        return true;
    }
    // A camera node must point inside the group's current camera list; a stale index is refused.
    if (node.cameraIndex < 0 || static_cast<uint32_t>(node.cameraIndex) >= group->cameraCount())
        return false;
    // The name lives in the camera's template: the file gets it, and the loaded template when
    // no CamWin holds the camera (a running camera keeps its name until its template is
    // reloaded).
    const config::GroupCamera &camera = group->cameras[static_cast<size_t>(node.cameraIndex)];
    config::TemplateRecord *record = config::TemplateSlots::instance().record(camera.templateSlot);
    if (!record)
        return false;
    // The edit goes into a copy, so the loaded template changes only through the reload below, and
    // only if the save worked.
    config::TemplateRecord copy = *record;
    bool found = false;
    // The "Camera name" item is matched without regard to case, and only the first match takes the
    // new value.
    for (config::TemplateItem &item : copy.items)
        if (!found && config::equalsIgnoringCase(item.name, "Camera name")) {
            item.value = typed;
            found = true;
        }
    // A template with no "Camera name" item gets one added as its first item.
    if (!found)
        copy.items.insert(copy.items.begin(), config::TemplateItem{"Camera name", typed});
    // A failed save reports the file and the returned code, and returns before the group is marked
    // modified.
    if (const uint32_t r = config::saveTemplate(camera.templateFile, copy); r != 0) {
        tell(platform::formatText("%s\r\n\r\nThis camera template file save failed, errno= %d ",
                                  camera.templateFile.c_str(), static_cast<int>(r)));
        return false;
    }
    if (camWinOfCamera(static_cast<uint32_t>(node.groupSlot), static_cast<uint32_t>(node.cameraIndex)) == 0)
        config::TemplateSlots::instance().reload(camera.templateSlot);
    // The group is flagged modified and the editors are told, although only the template file
    // changed, so open group editors show the new name.
    group->modified = true;
    if (m_editors)
        m_editors->groupChanged(static_cast<uint32_t>(node.groupSlot));
    return true;
}

// Moves one camera inside a group's load order. It refuses indexes outside the list and a move
// onto the same position.
bool Desktop::treeReorder(uint32_t groupSlot, uint32_t from, uint32_t to)
{
    config::GroupRecord *group = groupAt(static_cast<int32_t>(groupSlot));
    if (!group || from >= group->cameraCount() || to >= group->cameraCount() || from == to)
        return false;
    // Reordering needs either the tree-wide unlock or an open group editor for this group that
    // allows changes (see orderUnlocked).
    if (!orderUnlocked(groupSlot)) {
        tell("Settings change is not enabled  \r\nEnable from the Edit menu");
        return false;
    }
    // Any CamWin holding one of the group's cameras blocks the move, running or stopped, because
    // CamWin assignments refer to cameras by index.
    if (activeCameras(static_cast<int32_t>(groupSlot)).active > 0) {
        tell(platform::formatText("Group %s has camera template(s) in use  \r\nCannot change camera load order while "
                                  "camera(s) in use  ",
                                  group->name.c_str()));
        return false;
    }
    // The camera is copied out before erase, since erasing destroys the element in the vector.
    const config::GroupCamera moved = group->cameras[from];
    group->cameras.erase(group->cameras.begin() + from);
    group->cameras.insert(group->cameras.begin() + to, moved);
    group->modified = true;
    // newIndex maps each old index to its new one. Example with 5 cameras, from=1, to=3: 0→0, 1→3,
    // 2→1, 3→2, 4→4. With from=3, to=1: 1→2, 2→3, 3→1.
    std::vector<int32_t> newIndex(group->cameraCount());
    for (uint32_t i = 0; i < newIndex.size(); ++i) {
        int32_t n = static_cast<int32_t>(i);
        if (i == from)
            n = static_cast<int32_t>(to);
        else if (from < to && i > from && i <= to)
            n = static_cast<int32_t>(i) - 1;
        else if (from > to && i >= to && i < from)
            n = static_cast<int32_t>(i) + 1;
        newIndex[i] = n;
    }
    // The old-to-new map goes to camera control so its per-group assignments follow the new order.
    if (m_cameras)
        m_cameras->cameras().renumberGroup(groupSlot, newIndex);
    if (m_editors)
        m_editors->groupChanged(groupSlot);
    // Remembers an unsaved order change; removeGroup asks about it before the group is closed.
    m_reordered[groupSlot] = true;
    return true;
}

// A dropped template file is added to the group through the application's group flows; the tree
// and editors are refreshed only when that returns 0.
void Desktop::treeFileDropped(uint32_t groupSlot, const std::string &path)
{
    if (!m_app)
        return;
    // The tree node data for the group slot is what the flow receives to identify the target
    // group.
    if (m_app->groups().addTemplateToGroup(path, config::groupNodeData(groupSlot)) == 0)
        groupChangedHere(groupSlot);
}

// Builds the hover text for a tree node by its kind. Recordings are answered asynchronously, and
// unknown kinds get an empty tip.
QString Desktop::treeTooltip(const TreeNode &node, const QString &path)
{
    config::GroupSlots &groups = config::GroupSlots::instance();
    config::TemplateSlots &templates = config::TemplateSlots::instance();
    switch (node.kind) {
    case TreeNodeKind::Root:
        // The root tip compares open groups with all group slots, and loaded templates with all
        // template slots, and adds the total number of templates in use.
        return QString::fromStdString(config::templateStatisticsText(groups.openCount(), config::kGroupSlots,
                                                                     templates.loadedCount(), config::kTemplateSlots,
                                                                     templates.inUseTotal()));
    case TreeNodeKind::Group:
        // A group's tip adds the free disk space of its base path to its camera count; a missing
        // group gets no tip.
        if (const config::GroupRecord *g = groupAt(node.groupSlot))
            return QString::fromStdString(config::groupTemplateStatisticsText(g->cameraCount()) +
                                          diskSpaceTipText(diskSpaceOf(g->basePath)));
        return {};
    case TreeNodeKind::Camera:
    case TreeNodeKind::Device: {
        CameraTipInputs in;
        in.device = node.kind == TreeNodeKind::Device;
        // A camera that no CamWin holds keeps the defaults in CameraTipInputs; only the device
        // flag is set.
        const uint32_t w =
            node.groupSlot >= 0 && node.cameraIndex >= 0
                ? camWinOfCamera(static_cast<uint32_t>(node.groupSlot), static_cast<uint32_t>(node.cameraIndex))
                : 0;
        if (const camera::CameraRecord *r = w ? camera::cameraRecords().record(w) : nullptr) {
            in.camWin = w;
            const uint32_t status = r->status.load();
            in.lastResult = r->lastResult.load();
            // Error means no template, or a nonzero last result while not streaming. Example:
            // stopped with last result 5 is an error, but streaming with last result 5 is not.
            in.inError = status == camera::kStatusNoTemplate || (status != camera::kStatusStream && in.lastResult != 0);
            in.fps = r->stats.displayFrameRate.load();
            in.bitsPerSecond = r->stats.bitRate.load();
            // The video widget's size is taken only when the CamWin widget exists.
            if (const CamWinWidget *cw = camWin(w)) {
                in.videoWidth = cw->video()->width();
                in.videoHeight = cw->video()->height();
            }
            // The decoded picture size is read from the frame handler only while decoding and
            // viewing are both on; otherwise the picture size stays at its default.
            if (r->decoded.load() != 0 && !r->viewingDisabled.load()) {
                const camera::FrameHandlerState fs = camera::frameHandler().state(w);
                in.pictureWidth = fs.currentWidth;
                in.pictureHeight = fs.currentHeight;
            }
            in.keyFrameInterval = r->stats.keyFrameDistance.load();
            in.lastFrameBytes = r->stats.lastPayload.load();
            in.authKinds[0] = r->authKinds[0].load();
            in.authKinds[1] = r->authKinds[1].load();
        }
        return QString::fromStdString(cameraTooltip(in));
    }
    case TreeNodeKind::Recording:
        return recordingTooltip(path);
    default:
        return {};
    }
}

// A recording's tooltip reads its header and its events file (up to 10 MiB, perhaps on a
// network drive): that happens on a pool thread, never on the GUI thread. The tip says it is
// reading and is shown again when the text is there; texts are kept for a few seconds.
QString Desktop::recordingTooltip(const QString &path)
{
    // Cached tips stay valid for 5000 ms from the moment their text arrived.
    constexpr qint64 kKeepMs = 5000;
    // A stale entry is dropped, so this same call starts a fresh read below.
    if (auto it = m_recordingTips.find(path); it != m_recordingTips.end()) {
        if (it->second.age.elapsed() < kKeepMs)
            return it->second.text;
        m_recordingTips.erase(it);
    }
    // A path already being read starts no second read; every hover until the text arrives gets the
    // placeholder.
    if (!m_tipReads.contains(path)) {
        m_tipReads.insert(path);
        // The tree pointer is captured so the result can be queued to the tree object and handled
        // on its thread.
        CameraTree *tree = m_main->tree();
        QThreadPool::globalInstance()->start([this, tree, path] {
            const std::string file = path.toStdString();
            recordings::RecordingHeader header;
            const uint32_t headerRc = recordings::ReadRecordingHeader(file, header);
            // The events file path is the recording path with its last character set to 'e' by
            // withLastCharacter.
            const std::string eventsPath = recordings::withLastCharacter(file, 'e');
            recordings::EventsFile events;
            const uint32_t eventsRc = recordings::ReadEventsFile(eventsPath, events);
            // Both return codes go to the text builders, so a failed read still yields a tip,
            // built from that code.
            const QString text =
                QString::fromStdString(recordings::recordingTooltip(headerRc, header, file, {}) + "\n\n" +
                                       recordings::eventsTooltip(eventsRc, events, eventsPath));
            // Runs on the GUI thread, and only while the tree (and so the desktop) exists.
            QMetaObject::invokeMethod(
                tree,
                [this, tree, path, text] {
                    // The pending mark is cleared before the text is stored, and tooltipReady lets
                    // the tree show the tip again now that the cache can answer.
                    m_tipReads.remove(path);
                    RecordingTip &tip = m_recordingTips[path];
                    tip.text = text;
                    tip.age.start();
                    tree->tooltipReady(path);
                },
                Qt::QueuedConnection);
        });
    }
    // Every cache miss returns this placeholder, whether it started the read or a read was already
    // pending.
    return QStringLiteral("reading the recording ...");
}

// Gives a camera's recording folder: the template's "Record folder" item resolved against the
// group's base path. Any missing group, index, template slot or item gives an empty string.
std::string Desktop::treeRecordFolder(uint32_t groupSlot, uint32_t cameraIndex)
{
    const config::GroupRecord *group = groupAt(static_cast<int32_t>(groupSlot));
    if (!group || cameraIndex >= group->cameraCount())
        return {};
    std::string *folder = nullptr;
    const uint32_t slot = group->cameras[cameraIndex].templateSlot;
    if (slot == config::kNoTemplateSlot || config::lookupItemInSlot(slot, 0, "Record folder", &folder) != 0 || !folder)
        return {};
    return recordings::resolveRecordFolder(*folder, group->basePath);
}

// Chooses a camera's tree icon. A camera with no template is marked before any CamWin is looked
// at, so such a camera never shows as idle.
CameraIcon Desktop::treeCameraIcon(uint32_t groupSlot, uint32_t cameraIndex)
{
    const config::GroupRecord *group = groupAt(static_cast<int32_t>(groupSlot));
    if (group && cameraIndex < group->cameraCount() &&
        group->cameras[cameraIndex].templateSlot == config::kNoTemplateSlot)
        return CameraIcon::NoTemplate;
    // No CamWin, or a CamWin with no camera record, shows Idle.
    const uint32_t w = camWinOfCamera(groupSlot, cameraIndex);
    const camera::CameraRecord *r = w ? camera::cameraRecords().record(w) : nullptr;
    if (!r)
        return CameraIcon::Idle;
    switch (r->status.load()) {
    case camera::kStatusStream:
        // While streaming, the camera shows Starting until its first frame has arrived.
        return r->firstFrame.load() != 0 ? CameraIcon::Streaming : CameraIcon::Starting;
    case camera::kStatusConnecting:
    case camera::kStatusSetup:
    case camera::kStatusStartup:
        return CameraIcon::Starting;
    case camera::kStatusNoTemplate:
        return CameraIcon::NoTemplate;
    case camera::kStatusStopped:
    case camera::kStatusStopping:
    case camera::kStatusClosing:
        // Stopping, closing and stopped cameras show Error when the last result is nonzero, and
        // Stopped otherwise.
        return r->lastResult.load() != 0 ? CameraIcon::Error : CameraIcon::Stopped;
    default:
        // Any other status falls back to Idle, or to Error on a nonzero last result.
        return r->lastResult.load() != 0 ? CameraIcon::Error : CameraIcon::Idle;
    }
}

bool Desktop::treeRecordingPlaying(const QString &)
{
    return false; // no CamWin plays recordings yet
}

void Desktop::treeContextMenu(const QPoint &globalPos)
{
    // The main window owns the pane's context menu, so the tree's request is passed to it.
    m_main->popUpTreeContextMenu(globalPos);
}

void Desktop::treeDoubleClicked(const TreeNode &node)
{
    // Only camera and device nodes with a real group and index react, and only when camera control
    // exists.
    if ((node.kind != TreeNodeKind::Camera && node.kind != TreeNodeKind::Device) || node.groupSlot < 0 ||
        node.cameraIndex < 0 || !m_cameras)
        return;
    // A camera in no CamWin starts in the first free one; one that has a CamWin comes to view.
    const auto g = static_cast<uint32_t>(node.groupSlot), c = static_cast<uint32_t>(node.cameraIndex);
    if (const uint32_t w = camWinOfCamera(g, c)) {
        if (CamWinWidget *cw = camWin(w)) {
            cw->raise();
            if (!cw->isFloating())
                m_main->scrollArea()->ensureWidgetVisible(cw);
        }
        return;
    }
    // The first CamWin that is unassigned and not marked unusable takes the camera. With none free
    // nothing starts, but the tree is still refreshed.
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w)
        if (m_cameras->cameras().assignment(w).first < 0 && !m_cameras->cameras().unusable(w)) {
            m_cameras->cameras().dropCamera(w, g, c);
            break;
        }
    // The refresh brings the tree's camera icons up to date with the new assignment.
    m_main->tree()->refreshCameras();
}

// ---- drops on CamWins ----------------------------------------------------------------------

bool Desktop::camWinAcceptsNode(uint32_t k, uint32_t data)
{
    // The drag data is decoded back into a node. A missing group, missing camera control or an
    // unusable CamWin refuses every drop.
    const TreeNode node = nodeOf(data);
    if (!m_cameras || !groupAt(node.groupSlot) || m_cameras->cameras().unusable(k))
        return false;
    // A camera or a whole group; recordings are not played here.
    return node.kind == TreeNodeKind::Group ||
           ((node.kind == TreeNodeKind::Camera || node.kind == TreeNodeKind::Device) && node.cameraIndex >= 0);
}

void Desktop::camWinNodeDropped(uint32_t k, uint32_t data)
{
    // The acceptance test runs again at drop time, since the state may have changed after the drag
    // entered.
    if (!camWinAcceptsNode(k, data))
        return;
    const TreeNode node = nodeOf(data);
    camera::CameraControl &control = m_cameras->cameras();
    const auto g = static_cast<uint32_t>(node.groupSlot);
    if (node.kind == TreeNodeKind::Group) {
        control.startGroup(k, g); // the group start thread gives each camera a free CamWin
        return;
    }
    // A CamWin that holds another camera: that one is closed first (its own question).
    if (control.assignment(k).first >= 0) {
        // `true` lets CloseCamera ask its own question. A nonzero result, or a CamWin that is
        // still assigned afterwards (a declined or failed close), abandons the drop.
        if (control.CloseCamera(true, k) != 0 || control.assignment(k).first >= 0)
            return;
    }
    // The CamWin is now free, so the dropped camera is assigned to it; the tree refresh then shows
    // its icon.
    control.dropCamera(k, g, static_cast<uint32_t>(node.cameraIndex));
    m_main->tree()->refreshCameras();
}

// ---- the pane's menu -------------------------------------------------------------------

TreePaneMenuInputs Desktop::treeMenuInputs() const
{
    // Collects everything the pane menu's item states depend on, starting from the selected node.
    TreePaneMenuInputs in;
    const TreeNode node = m_main->tree()->selectedNode();
    in.selected = node.kind;
    if ((node.kind == TreeNodeKind::Camera || node.kind == TreeNodeKind::Device) && node.groupSlot >= 0 &&
        node.cameraIndex >= 0) {
        // The camera fields are filled only when the selected camera has a CamWin; otherwise
        // cameraAttached stays false and status stays 0.
        if (const uint32_t w =
                camWinOfCamera(static_cast<uint32_t>(node.groupSlot), static_cast<uint32_t>(node.cameraIndex))) {
            const camera::CameraRecord *r = camera::cameraRecords().record(w);
            in.cameraAttached = true;
            in.running = r && r->thread != nullptr;
            in.status = r ? r->status.load() : 0;
            in.viewingDisabled = r && r->viewingDisabled.load();
        }
    }
    // The UPnP fields stay at their defaults when there is no discovery object.
    if (m_discovery) {
        in.upnp = true;
        in.upnpResults = m_discovery->hasResults();
        in.upnpScanning = m_discovery->scanning();
        in.upnpEnabled = m_discovery->enabled();
    }
    const QDockWidget *dock = m_main->treeDock();
    in.floating = dock->isFloating();
    // The docked side comes from the recorded last side, which kTreeDockLeft keeps current, not
    // from the dock's present area.
    in.dockedLeft = m_records->treePane().lastTreeSide == LayoutMode::TreeLeft;
    // Beeps count as paused while the beeper's hold-off time is above zero.
    in.beepPaused = config::eventBeeper().holdOffMs() > 0;
    return in;
}

void Desktop::updateTreeMenu()
{
    const TreePaneMenuInputs in = treeMenuInputs();
    // Every action in the pane's menus has its state computed again from one shared snapshot of
    // inputs; only the id is used.
    for (const auto &[id, action] : m_main->treeMenus().actions) {
        (void)action;
        const ItemState state = treePaneItemState(id, in, m_features);
        m_main->setTreeItemState(id, state.enabled, state.checked);
    }
}

platform::Prompt &Desktop::userPrompt()
{
    // Without an application, the desktop's own prompt object answers questions.
    return m_app ? m_app->prompt() : static_cast<platform::Prompt &>(m_prompt);
}

void Desktop::tell(const std::string &text)
{
    // An information message with only an OK button; the answer is not used.
    userPrompt().ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Information,
                     platform::Answer::Ok);
}

bool Desktop::askYes(const std::string &text)
{
    // No is the default answer, so anything other than an explicit Yes counts as no.
    return userPrompt().ask(platform::kCaption, text, platform::Buttons::YesNo, platform::Icon::Question,
                            platform::Answer::No) == platform::Answer::Yes;
}

void Desktop::forEachCamWinOf(int32_t groupSlot, const std::function<void(uint32_t)> &action)
{
    // Without camera control there are no assignments to visit.
    if (!m_cameras)
        return;
    // Visits the assigned CamWins in number order; a negative groupSlot means every group, and
    // free CamWins are always skipped.
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w) {
        const int32_t g = m_cameras->cameras().assignment(w).first;
        if (g >= 0 && (groupSlot < 0 || g == groupSlot))
            action(w);
    }
}

void Desktop::restartCameras(int32_t groupSlot)
{
    camera::CameraControl &control = m_cameras->cameras();
    // Cameras that sit stopped in their CamWins start again there...
    forEachCamWinOf(groupSlot, [&](uint32_t w) {
        const camera::CameraRecord *r = camera::cameraRecords().record(w);
        const auto [g, c] = control.assignment(w);
        // Only CamWins whose camera has no thread are started; running cameras are left alone.
        if (r && !r->thread && g >= 0 && c >= 0)
            control.CC_StartCamera(w, static_cast<uint32_t>(g), static_cast<uint32_t>(c), false);
    });
    // ... and the group's cameras without one get free CamWins from the group start.
    for (uint32_t g = 0; g < config::kGroupSlots; ++g)
        if ((groupSlot < 0 || static_cast<int32_t>(g) == groupSlot) && groupAt(static_cast<int32_t>(g)))
            if (control.startGroup(1, g) == 0)
                control.waitGroupStart(60000);
}

void Desktop::stopCameras(int32_t groupSlot, bool close)
{
    // Without active cameras there is nothing to ask or stop.
    const ActiveCount n = activeCameras(groupSlot);
    if (n.active == 0)
        return;
    const config::GroupRecord *group = groupAt(groupSlot);
    std::string rest;
    if (groupSlot < 0)
        rest =
            close ? "Stop and close all active cameras in all groups?  " : "Stop all active cameras in all groups?  ";
    else
        rest = platform::formatText(close ? "Stop and close all active cameras in group %s?  "
                                          : "Stop all active cameras in group %s?  ",
                                    group ? group->name.c_str() : "");
    // The question text combines the active and stopped counts with the stop or close wording; a
    // negative group slot uses the all-groups wording.
    if (!askYes(activeCamerasQuestion(n.active, n.stopped, rest)))
        return;
    camera::CameraControl &control = m_cameras->cameras();
    // Closing closes every assigned CamWin without a further question. Stopping only touches
    // CamWins whose camera thread is running.
    forEachCamWinOf(groupSlot, [&](uint32_t w) {
        if (close)
            control.CloseCamera(false, w);
        else if (const camera::CameraRecord *r = camera::cameraRecords().record(w); r && r->thread)
            control.StopCamera(false, w);
    });
}

// Removes a group after up to three questions: the unsaved order, other unsaved changes, then
// either the active cameras or plain removal. Declining any of them keeps the group.
void Desktop::removeGroup(uint32_t slot)
{
    config::GroupRecord *group = groupAt(static_cast<int32_t>(slot));
    if (!group || !m_app)
        return;
    const std::string name = group->name;
    // A new camera order not saved yet: save it, drop it, or keep the group.
    if (group->modified && m_reordered[slot]) {
        const platform::Answer a = userPrompt().ask(
            platform::kCaption,
            "Group camera load order was changed but not yet saved  \r\nDo you want to save the changes now? "
            "\r\n(No = lose reorder changes) ",
            platform::Buttons::YesNoCancel, platform::Icon::Question, platform::Answer::Cancel);
        // A dismissed dialog (None) is treated like Cancel.
        if (a == platform::Answer::Cancel || a == platform::Answer::None)
            return;
        // Yes saves the group, and a failed save keeps it. No goes on without saving.
        if (a == platform::Answer::Yes && m_app->groups().saveGroup(slot, config::SaveMode::Save, true) != 0)
            return;
        // The record is looked up again after the save flow instead of reusing the earlier
        // pointer; a group that is gone ends the removal.
        group = groupAt(static_cast<int32_t>(slot));
        if (!group)
            return;
        group->modified = false; // the order is saved, or dropped with the group
    }
    // Changes other than the order still need their own confirmation to be lost.
    if (group->modified &&
        !askYes(platform::formatText("Group %s was changed but not yet saved  \r\nDo you want to remove this group "
                                     "and lose changes made?  ",
                                     name.c_str())))
        return;
    // Active cameras bring a stop-and-close question. Otherwise an unmodified group gets a plain
    // remove question, and a modified group, already confirmed above, gets none.
    const ActiveCount n = activeCameras(static_cast<int32_t>(slot));
    if (n.active > 0) {
        if (!askYes(
                countQuestion(n.active, "active camera", "",
                              platform::formatText("Stop and close all active cameras in group %s?  ", name.c_str()))))
            return;
    } else if (!group->modified && !askYes(platform::formatText("Remove group %s from Cameras view?", name.c_str()))) {
        return;
    }
    // Each CamWin of the group is closed without its own question, since the user already agreed.
    forEachCamWinOf(static_cast<int32_t>(slot), [&](uint32_t w) { m_cameras->cameras().CloseCamera(false, w); });
    if (activeCameras(static_cast<int32_t>(slot)).active > 0)
        return; // a camera that would not close keeps its group
    // Editors are told before the slot is closed. The reorder flag is then reset for whatever
    // group uses the slot next, and the list of open groups is written last.
    if (m_editors)
        m_editors->groupClosed(slot);
    m_app->groups().closeGroup(slot);
    m_reordered[slot] = false;
    m_app->groups().writeOpenGroups();
}

// Removes one camera from a group after asking. A camera with a CamWin is closed first, and the
// remaining cameras' assignments are renumbered.
void Desktop::removeCamera(uint32_t slot, uint32_t index)
{
    config::GroupRecord *group = groupAt(static_cast<int32_t>(slot));
    if (!group || index >= group->cameraCount())
        return;
    // A name that cannot be read shows as "[This camera]" in the question.
    const std::optional<std::string> name = cameraNameOf(*group, index);
    const uint32_t w = camWinOfCamera(slot, index);
    const std::string question =
        w != 0 ? platform::formatText("%s is an active camera  \r\nStop, close and remove this camera from group %s?  ",
                                      name ? name->c_str() : "[This camera]", group->name.c_str())
               : platform::formatText("Remove camera %s from group %s?", name ? name->c_str() : "[This camera]",
                                      group->name.c_str());
    if (!askYes(question))
        return;
    if (w != 0) {
        m_cameras->cameras().CloseCamera(false, w);
        // A camera still in a CamWin after the close stays in the group.
        if (camWinOfCamera(slot, index) != 0)
            return; // it would not close
    }
    // The group and index are checked again after the question and the close, before anything is
    // erased.
    group = groupAt(static_cast<int32_t>(slot));
    if (!group || index >= group->cameraCount())
        return;
    // The camera's template slot is released before the camera entry is erased.
    if (group->cameras[index].templateSlot != config::kNoTemplateSlot)
        config::TemplateSlots::instance().release(group->cameras[index].templateSlot);
    group->cameras.erase(group->cameras.begin() + index);
    group->modified = true;
    // The map covers the old camera count: the removed index maps to -1 and the later ones move
    // down one. Example: 4 cameras, removing index 1 gives {0, -1, 1, 2}.
    std::vector<int32_t> newIndex(group->cameraCount() + 1);
    for (uint32_t i = 0; i < newIndex.size(); ++i)
        newIndex[i] = i == index ? -1 : static_cast<int32_t>(i < index ? i : i - 1);
    m_cameras->cameras().renumberGroup(slot, newIndex);
    groupChangedHere(slot);
}

void Desktop::reloadCamera(uint32_t slot, uint32_t index)
{
    // A missing group, an index past the end or a camera without a template slot gets the same
    // message.
    config::GroupRecord *group = groupAt(static_cast<int32_t>(slot));
    if (!group || index >= group->cameraCount() || group->cameras[index].templateSlot == config::kNoTemplateSlot) {
        tell("Cannot locate a valid camera config slot for this item  ");
        return;
    }
    const uint32_t templateSlot = group->cameras[index].templateSlot;
    // Every CamWin showing any group's camera that shares this template slot is listed as a user,
    // each with letter 'A'.
    std::vector<config::TemplateUser> users;
    for (uint32_t g = 0; g < config::kGroupSlots; ++g) {
        const config::GroupRecord *other = groupAt(static_cast<int32_t>(g));
        for (uint32_t i = 0; other && i < other->cameraCount(); ++i)
            if (other->cameras[i].templateSlot == templateSlot)
                if (const uint32_t w = camWinOfCamera(g, i))
                    users.push_back({config::TemplateUser::Kind::CameraWindow, w, 'A'});
    }
    // Open editors of the template are added as users with their own letters.
    if (m_editors)
        for (char letter : m_editors->editorsOfTemplate(templateSlot))
            users.push_back({config::TemplateUser::Kind::Editor, 0, letter});
    // Templates can be shared between groups, so after a completed reload every open group's tree
    // and editors are refreshed.
    if (config::reloadTemplateWithPrompt(userPrompt(), templateSlot, users) == config::FlowOutcome::Done)
        for (uint32_t g = 0; g < config::kGroupSlots; ++g)
            if (groupAt(static_cast<int32_t>(g)))
                groupChangedHere(g);
}

// ---- the views' host ------------------------------------------------------------------

ViewSource Desktop::viewSourceOf(int32_t groupSlot, int32_t cameraIndex, uint32_t camWin)
{
    // Names for a view's title. The group name and the camera name stay empty when the group is
    // missing or the name cannot be read.
    ViewSource source;
    source.camWin = camWin;
    if (const config::GroupRecord *group = groupAt(groupSlot)) {
        source.groupName = group->name;
        if (cameraIndex >= 0)
            if (const std::optional<std::string> name = cameraNameOf(*group, static_cast<uint32_t>(cameraIndex)))
                source.cameraName = *name;
    }
    return source;
}

std::vector<recordings::CamWinPlayback> Desktop::camWinPlayback()
{
    std::vector<recordings::CamWinPlayback> list;
    // One entry per CamWin, numbered from 1; a CamWin is in use when it holds any camera. Without
    // camera control none is in use.
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w) {
        recordings::CamWinPlayback p;
        p.number = w;
        p.inUse = m_cameras && m_cameras->cameras().assignment(w).first >= 0;
        list.push_back(p);
    }
    return list;
}

void Desktop::seekAsked(uint32_t, uint32_t) {}

void Desktop::seekRequested(uint32_t, uint64_t) {}

QWidget *Desktop::camWinWindow(uint32_t k)
{
    // A CamWin's widget is handed out as a plain QWidget.
    return camWin(k);
}

// ---- the editors' host ----------------------------------------------------------------

void Desktop::groupChangedHere(uint32_t groupSlot)
{
    // The tree's group node is rebuilt first, then any editors of the group are told.
    m_main->tree()->rebuildGroup(groupSlot);
    if (m_editors)
        m_editors->groupChanged(groupSlot);
}

bool Desktop::orderUnlocked(uint32_t groupSlot)
{
    // The tree-wide unlock allows reordering every group.
    if (m_treeOrderUnlocked)
        return true;
    if (!m_editors)
        return false;
    // Otherwise one of the four group editor models must be open on this group and allow changes.
    for (uint32_t i = 0; i < 4; ++i) {
        GroupSettingsModel &editor = m_editors->models().group(i);
        if (editor.inUse() && editor.groupSlot() == groupSlot && editor.changeAllowed())
            return true;
    }
    return false;
}

void Desktop::newGroup()
{
    // A free slot is claimed first; when none is left the user is told and nothing is created.
    std::optional<uint32_t> slot = config::GroupSlots::instance().claim();
    if (!slot) {
        tell("No more group slots are available  ");
        return;
    }
    auto group = std::make_unique<config::GroupRecord>();
    group->name = "New group";
    group->modified = true;
    // A nonzero install result leaves the tree untouched and no editor opened.
    if (config::GroupSlots::instance().install(*slot, std::move(group)) != 0)
        return;
    // The tree node gets the same "New group" label as the record, and the group editor opens on
    // it right away.
    m_main->tree()->addGroupNode(*slot, "New group", config::groupNodeData(*slot));
    if (m_editors)
        m_editors->OpenGroupEditor(*slot);
}

void Desktop::templateSaved(uint32_t templateSlot, const std::string &, bool savedAs)
{
    // A save under a new file name leaves the slot's current users unchanged, so nothing is
    // rebuilt then.
    if (savedAs || templateSlot == kNoTemplateSlot)
        return;
    for (uint32_t g = 0; g < config::kGroupSlots; ++g) {
        const config::GroupRecord *group = groupAt(static_cast<int32_t>(g));
        // Each group using the saved template is rebuilt once; break stops at its first matching
        // camera.
        for (uint32_t i = 0; group && i < group->cameraCount(); ++i)
            if (group->cameras[i].templateSlot == templateSlot) {
                m_main->tree()->rebuildGroup(g);
                break;
            }
    }
}

bool Desktop::templateRunning(uint32_t templateSlot)
{
    // True when any camera of any group that uses this template slot sits in a CamWin with a
    // running thread.
    for (uint32_t g = 0; g < config::kGroupSlots; ++g) {
        const config::GroupRecord *group = groupAt(static_cast<int32_t>(g));
        for (uint32_t i = 0; group && i < group->cameraCount(); ++i)
            if (group->cameras[i].templateSlot == templateSlot)
                if (const uint32_t w = camWinOfCamera(g, i))
                    if (const camera::CameraRecord *r = camera::cameraRecords().record(w); r && r->thread)
                        return true;
    }
    return false;
}

bool Desktop::groupInUse(uint32_t groupSlot)
{
    // Any assigned CamWin counts, whether its camera is running or stopped.
    return activeCameras(static_cast<int32_t>(groupSlot)).active > 0;
}

uint32_t Desktop::saveGroup(uint32_t groupSlot)
{
    // With no application there is nothing to save through, so InvalidParameter is returned.
    return m_app ? m_app->groups().saveGroup(groupSlot, config::SaveMode::Save, true) : rc::InvalidParameter;
}

void Desktop::groupOrderChanged(uint32_t groupSlot)
{
    // Slots outside the reorder table are only rebuilt in the tree.
    if (groupSlot < m_reordered.size())
        m_reordered[groupSlot] = true;
    m_main->tree()->rebuildGroup(groupSlot);
}

void Desktop::preferencesSaved()
{
    // The preferences are read again, then colours and the main menu follow them.
    const config::Preferences prefs = config::preferences();
    m_features.fileDialogs = prefs.fileDialogs != 0;
    applyColours();
    updateMainMenu();
}

void Desktop::openFolder(const std::string &folder)
{
    // An empty folder or a failed open both end in the same message naming the folder.
    if (folder.empty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
        tell("The folder could not be opened in the file manager:  \r\n" + folder);
}

void Desktop::treeCommand(uint16_t id)
{
    // For items in the pane menu, the state is computed afresh from the current selection, so a
    // command whose item would be disabled now does nothing. Ids not in that menu skip this check.
    if (findEntry(treePaneMenu(), id) && !treePaneItemState(id, treeMenuInputs(), m_features).enabled)
        return;
    const TreeNode node = m_main->tree()->selectedNode();
    // With no group selected, kGroupSlots (one past the last slot) stands in for the group; with
    // no camera selected, index 0 is used.
    const uint32_t groupSlot = node.groupSlot >= 0 ? static_cast<uint32_t>(node.groupSlot) : config::kGroupSlots;
    const uint32_t cameraIndex = node.cameraIndex >= 0 ? static_cast<uint32_t>(node.cameraIndex) : 0;
    config::GroupFlows *flows = m_app ? &m_app->groups() : nullptr;
    switch (id) {
    case cmd::kOpenGroup:
        // The open-group list is written only when opening a group returns 0.
        if (flows && flows->openGroup({}) == 0)
            flows->writeOpenGroups();
        break;
    case cmd::kSaveGroup:
    case cmd::kSaveGroupAs:
        if (flows)
            flows->saveGroup(groupSlot, id == cmd::kSaveGroup ? config::SaveMode::Save : config::SaveMode::SaveAs,
                             true);
        break;
    case cmd::kSaveAllGroups:
        // Only modified groups are saved, each one in turn.
        for (uint32_t g = 0; flows && g < config::kGroupSlots; ++g)
            if (const config::GroupRecord *group = groupAt(static_cast<int32_t>(g)); group && group->modified)
                flows->saveGroup(g, config::SaveMode::Save, true);
        break;
    case cmd::kRemoveGroup:
        removeGroup(groupSlot);
        break;
    case cmd::kAddCamera:
        if (flows) {
            if (flows->addTemplateToGroup({}, config::groupNodeData(groupSlot)) == 0)
                groupChangedHere(groupSlot);
        }
        break;
    case cmd::kRemoveCamera:
        removeCamera(groupSlot, cameraIndex);
        break;
    case cmd::kReloadCamera:
        reloadCamera(groupSlot, cameraIndex);
        break;
    case cmd::kGroupRestart:
        restartCameras(static_cast<int32_t>(groupSlot));
        break;
    case cmd::kRestartAll:
        restartCameras(-1);
        break;
    case cmd::kGroupStop:
    case cmd::kGroupClose:
        stopCameras(static_cast<int32_t>(groupSlot), id == cmd::kGroupClose);
        break;
    case cmd::kStopAll:
    case cmd::kCloseAll:
        stopCameras(-1, id == cmd::kCloseAll);
        break;
    case cmd::kCameraRestart:
    case cmd::kCameraStop:
    case cmd::kCameraClose:
    case cmd::kCameraDisableViewing:
        // Camera commands go to the CamWin's own command handler. A camera with no CamWin ignores
        // them.
        if (const uint32_t w = camWinOfCamera(groupSlot, cameraIndex))
            camWinCommand(w, id == cmd::kCameraRestart ? cmd::kStartCamera
                             : id == cmd::kCameraStop  ? cmd::kStopCamera
                             : id == cmd::kCameraClose ? cmd::kCloseCamWin
                                                       : cmd::kDisableViewing);
        break;
    case cmd::kSnapshotFolder:
        openFolder(services::snapshotFolder(config::preferences().snapshotPath));
        break;
    case cmd::kErrorLogsFolder:
        // Error logs sit in "errorlogs" under the data folder; an empty data folder gives an empty
        // path, which openFolder reports.
        openFolder(platform::dataFolder().empty() ? std::string() : platform::dataFolder() + "/errorlogs");
        break;
    case cmd::kClearIndicatorsAll:
        // Every CamWin with a camera record gets its three reset flags set and its video widget
        // repainted.
        for (uint32_t w = 1; w <= m_records->camWinCount(); ++w)
            if (camera::CameraRecord *r = camera::cameraRecords().record(w)) {
                r->stats.resetA = true;
                r->stats.resetB = true;
                r->stats.resetC = true;
                camWin(w)->video()->update();
            }
        break;
    case cmd::kBeepPauseAll:
        config::eventBeeper().toggleHoldOff();
        break;
    case cmd::kTreeFloat: {
        QDockWidget *dock = m_main->treeDock();
        dock->setFloating(!dock->isFloating());
        break;
    }
    case cmd::kTreeDockLeft: {
        QDockWidget *dock = m_main->treeDock();
        // Docked right goes to the left; docked left goes to the right; floating always docks
        // left.
        const bool left = m_main->dockWidgetArea(dock) != Qt::LeftDockWidgetArea || dock->isFloating();
        dock->setFloating(false);
        m_main->addDockWidget(left ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, dock);
        // The side is recorded so the menu's docked-left state follows it.
        m_records->treePane().lastTreeSide = left ? LayoutMode::TreeLeft : LayoutMode::TreeRight;
        break;
    }
    case cmd::kTreeHideMenubar:
        m_main->setTreeMenuBarShown(!m_main->treeMenuBar()->isVisible());
        break;
    case cmd::kNewGroup:
        newGroup();
        break;
    case cmd::kCreateTemplate:
        if (m_editors)
            m_editors->createCameraTemplate(false);
        break;
    case cmd::kGroupSettings:
        // The check uses the node's own group slot, so with no selection the user is asked to pick
        // a group.
        if (!groupAt(node.groupSlot))
            tell("Select a group to edit  ");
        else if (m_editors)
            m_editors->OpenGroupEditor(groupSlot);
        break;
    case cmd::kCameraConfiguration:
    case cmd::kSrdConfiguration:
    case cmd::kRvrdConfiguration: {
        const config::GroupRecord *group = groupAt(node.groupSlot);
        // Both recording-device commands open the camera editor in device mode.
        const bool device = id != cmd::kCameraConfiguration;
        if (!group || cameraIndex >= group->cameraCount() ||
            group->cameras[cameraIndex].templateSlot == config::kNoTemplateSlot)
            tell(device ? "Select a server recording device to edit  " : "Select a camera to edit  ");
        else if (m_editors)
            m_editors->OpenCameraEditor(group->cameras[cameraIndex].templateSlot, device);
        break;
    }
    case cmd::kTreeRecordingStats:
    case cmd::kTreeEventStats:
    case cmd::kTreeEventLog: {
        const std::string path = m_main->tree()->selectedPath().toStdString();
        // These views need a selected recording node with a non-empty path.
        if (node.kind != TreeNodeKind::Recording || path.empty()) {
            tell(id == cmd::kTreeRecordingStats ? "Select a recording to view stats  "
                 : id == cmd::kTreeEventStats   ? "Select a recording to view event stats  "
                                                : "Select a recording to view event log  ");
            break;
        }
        if (!m_views)
            break;
        // The view is opened for the recording's group and camera, with 0 passed as the CamWin
        // number.
        const ViewSource source = viewSourceOf(node.groupSlot, node.cameraIndex, 0);
        if (id == cmd::kTreeRecordingStats)
            m_views->OpenRecordingStats(path, source);
        else if (id == cmd::kTreeEventStats)
            m_views->OpenEventStats(path, source);
        else
            m_views->OpenEventLog(path, source);
        break;
    }
    case cmd::kUpnpList:
        if (m_upnpList)
            m_upnpList->open();
        break;
    case cmd::kUpnpEnable:
        // Each command flips discovery between running and stopped.
        if (m_discovery) {
            if (m_discovery->enabled())
                m_discovery->stop();
            else
                m_discovery->start();
        }
        break;
    default:
        break; // recordings views and the recorder come with their windows
    }
    // After each handled command, the tree's camera icons and the menu item states are refreshed.
    m_main->tree()->refreshCameras();
    updateTreeMenu();
}

} // namespace ui
