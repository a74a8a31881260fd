// The group flows: opening a group (with its templates and camera windows), saving and
// save-as, saving at exit, adding a template to a group, the group settings editor's name and
// keep-days rules, and open_groups.txt (written at exit, read at start-up to reopen the groups).
//
// Threads: main thread only. Every message box and question goes through the Prompt given to
// GroupFlows, every file dialog through its FileChooser, every tree change through its
// GroupTreeView; none of them may call back into the flows.
// Ownership: GroupFlows borrows the prompt, the tree and the group slot table; they must
// outlive it. Templates are loaded into TemplateSlots::instance(): each camera of an open
// group whose template is loaded holds one use of its template slot; closeGroup releases them.
#pragma once

#include "groups.h"

#include "platform/prompt.h"
#include "platform/rc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace config {

// Camera-tree node data: kind in bits 0-7, group slot + 1 in bits 8-15, for a camera node
// the template slot + 1 in bits 16-23.
inline constexpr uint32_t kNodeGroup = 1;
inline constexpr uint32_t kNodeCamera = 2;
inline constexpr uint32_t groupNodeData(uint32_t groupSlot)
{
    return kNodeGroup | ((groupSlot + 1) & 0xFF) << 8;
}
inline constexpr uint32_t cameraNodeData(uint32_t groupSlot, uint32_t templateSlot)
{
    return kNodeCamera | ((groupSlot + 1) & 0xFF) << 8 | ((templateSlot + 1) & 0xFF) << 16;
}
inline constexpr uint32_t nodeKind(uint32_t data)
{
    return data & 0xFF;
}
// The group slot of a node, kGroupSlots when the node names none.
inline constexpr uint32_t nodeGroupSlot(uint32_t data)
{
    return ((data >> 8) & 0xFF) == 0 ? kGroupSlots : ((data >> 8) & 0xFF) - 1;
}

// The camera tree as the group flows use it. The Qt tree implements it; every call returns at
// once. false means the node could not be made (or the call failed).
class GroupTreeView {
public:
    virtual ~GroupTreeView() = default;
    virtual bool addGroupNode(uint32_t groupSlot, std::string_view name, uint32_t nodeData) = 0;
    // label: the template's "Camera name", or "unk-name:slot%u" with the template slot.
    virtual bool addCameraNode(uint32_t groupSlot, uint32_t cameraIndex, std::string_view label, uint32_t nodeData) = 0;
    virtual bool removeGroup(uint32_t groupSlot) = 0;
    virtual bool repaint() = 0;
};

// No tree (headless): every call succeeds.
class NullGroupTreeView final : public GroupTreeView {
public:
    bool addGroupNode(uint32_t, std::string_view, uint32_t) override { return true; }
    bool addCameraNode(uint32_t, uint32_t, std::string_view, uint32_t) override { return true; }
    bool removeGroup(uint32_t) override { return true; }
    bool repaint() override { return true; }
};

// A file dialog: kind, title, and the data sub-folder it starts in ("groups", "templates").
// An empty chooser given to GroupFlows means the preferences' gate, chooseFileIfAllowed with
// the process-wide preferences (a forbidden dialog shows its message and fails).
using FileChooser =
    std::function<platform::FileChoice(platform::FileDialog kind, std::string_view title, std::string_view subFolder)>;

enum class SaveMode { Save, SaveAs };

// Results of the flows besides 0 and the reader / writer results.
inline constexpr uint32_t kFlowCancelled = 1223; // dialog cancelled, or the user said no
inline constexpr uint32_t kGroupAlreadyOpen = 183;
inline constexpr uint32_t kNoGroupSlot = 1;
inline constexpr uint32_t kTreeFailed = 6;                          // the tree could not take the group node
inline constexpr uint32_t kGroupFull = 8;                           // a 26th camera
inline constexpr uint32_t kGroupReadOnlyRefused = rc::AccessDenied; // plain save of a read-only group
inline constexpr uint32_t kSameNameRefused = rc::InvalidParameter;  // save-as to the current file

// "<data folder>/ini/open_groups.txt"; empty when the path would not fit.
std::string openGroupsPath();
// The 8-bit text of open_groups.txt for the open groups in slot order: "*cw=" line (see
// formatCamWinText) and file name line per group that has a file name.
std::string formatOpenGroupsText(const GroupSlots &groups);

class GroupFlows {
public:
    // camWinCount: the number of camera windows (1 to 25); wishes above it are ignored.
    // chooser: empty for the preferences' gate.
    GroupFlows(platform::Prompt &prompt, GroupTreeView &tree, FileChooser chooser, uint32_t camWinCount,
               GroupSlots &groups = GroupSlots::instance());

    // Opens a group. An empty fileName asks with the open dialog "Open camera group".
    // camWinText: the "*cw=" line kept from open_groups.txt, or empty.
    // 0 (and *slot); kFlowCancelled (no name); kGroupAlreadyOpen (told, *slot = that slot);
    // kNoGroupSlot; a reader result 2, 87 or 9101 (told "Group parse failed"); kTreeFailed.
    // A base path that cannot be created and templates that fail do not stop the open.
    uint32_t openGroup(std::string_view fileName, std::string_view camWinText = {}, uint32_t *slot = nullptr);

    // Releases the group's template uses, removes its tree node and empties its slot. 0, 87.
    uint32_t closeGroup(uint32_t slot);

    // "Save group" / "Save group as...". A group without a file name (or without a name
    // part) is saved with save-as. 0; kFlowCancelled (dialog cancelled or failed, overwrite
    // refused); kGroupReadOnlyRefused; kSameNameRefused; 87 for a bad slot; else the writer's
    // result (5 or an errno), after its message. fromTreeMenu: rewrite open_groups.txt after
    // a successful save.
    uint32_t saveGroup(uint32_t slot, SaveMode mode, bool fromTreeMenu = false);

    // The ordinary close: asks about modified groups (Yes / No with its "Last chance" / Cancel),
    // saves on Yes, then writes open_groups.txt. false when the user cancelled the close
    // (nothing written then).
    bool saveAtExit();
    // The exit-time clean-up: unless saveAtExit already ran to its end, saves every modified
    // group that has a file name without asking and writes open_groups.txt. Once per run.
    void saveAtExitCleanup();

    // Writes open_groups.txt: 0, 87 (no path), 5 or an errno.
    uint32_t writeOpenGroups();
    // Start-up: reads open_groups.txt and opens every listed group with its camera-window
    // text, in file order. 0, or 2 when the file cannot be read.
    uint32_t openListedGroups();

    // Adds a camera template to the group selected in the tree (selectedNode: its node data).
    // droppedFile: a file dropped on the tree, or empty to ask with the open dialog.
    // 0 added; kFlowCancelled (dialog cancelled, or failed after its message); otherwise the
    // refusal (5 "ro_wht_", 87 no group selected, kGroupFull) or the load result, after its
    // message (the mismatch result without a further message when the user cancelled).
    uint32_t addTemplateToGroup(std::string_view droppedFile, uint32_t selectedNode);

    // Group settings editor. "Group name": false (and the character message) when refused;
    // a changed name marks the group modified.
    bool setGroupName(uint32_t slot, std::string_view typed);
    // "Keep recordings, days": applies parseKeepDays (its message for 1 to 3 typed as digits);
    // a changed value marks the group modified and saves it at once. The saveGroup result,
    // or 0 when nothing changed; 87 for a bad slot.
    uint32_t setKeepDays(uint32_t slot, std::string_view typed);
    // Before the editor saves a group with an empty record base path: true to go on.
    bool confirmEmptyBasePath(uint32_t slot);

private:
    enum class LoadFailure { Skip, Remove, Retry };
    LoadFailure askTemplateFailure(const GroupRecord &group, const GroupCamera &camera, uint32_t rc);
    void loadCameras(GroupRecord &group, std::vector<uint32_t> wishes);
    void addCameraNode(const GroupRecord &group, uint32_t cameraIndex);
    void tell(std::string_view text, platform::Icon icon);

    platform::Prompt &m_prompt;
    GroupTreeView &m_tree;
    FileChooser m_chooser;
    uint32_t m_camWinCount;
    GroupSlots &m_groups;
    bool m_exitSaveDone = false; // saving at exit happens once per run
};

} // namespace config
