/*
 * Carries the user-facing flows for camera groups: opening a group file into a slot of m_groups,
 * loading each camera's template into TemplateSlots and adding nodes to m_tree, saving and
 * save-as, the exit-time save, and the open_groups.txt list that records which groups to reopen.
 * openGroup reads the file, installs the record, then calls loadCameras, which asks the user
 * through askTemplateFailure when a template fails and may remove the camera. Each change marks
 * the record modified; saveGroup clears it after a successful write. At exit saveAtExit is meant
 * to run first; saveAtExitCleanup then does nothing unless that flow never finished.
 */
#include "group_flows.h"

#include "preferences.h"
#include "template_flows.h"
#include "templates.h"

#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/utf.h"
#include "platform/rc.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

namespace config {

namespace {

using platform::Answer;
using platform::Buttons;
using platform::Icon;

using platform::formatText;

bool fileExists(const std::string &path)
{
    // An empty path is reported as missing without calling stat; any stat failure, not only a
    // missing file, also gives false.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string cameraLabel(uint32_t templateSlot)
{
    std::string *name = nullptr;
    // Falls back to a made-up label, for example "unk-name:slot5", when the template has no camera
    // name item or the lookup fails.
    if (lookupItem(TemplateSlots::instance().record(templateSlot), kItemCameraName, {}, &name) == 0 && name)
        return *name;
    return formatText("unk-name:slot%u", templateSlot);
}

} // namespace

std::string openGroupsPath()
{
    std::string path;
    uint32_t length = 0;
    // An empty result means the path could not be built; writeOpenGroups and openListedGroups both
    // treat it as a failure.
    if (platform::DataPathJoin(&path, platform::kMaxPath, &length, "open_groups.txt", "ini") != 0)
        return {};
    return path;
}

std::string formatOpenGroupsText(const GroupSlots &groups)
{
    std::string out;
    // Each saved group adds two lines: its CamWin text, then its file name.
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot) {
        const GroupRecord *group = groups.record(slot);
        if (!group || group->fileName.empty()) // never saved: nothing to reopen
            continue;
        out += formatCamWinText(*group);
        out += '\n';
        // As the reader takes it back: one line of at most 259 characters.
        const std::string_view name(group->fileName);
        // The name is cut at the first line break and then to kLineCapacity - 1 bytes on a UTF-8
        // character boundary, so one entry can never spill into the next line.
        out += platform::utf8Prefix(name.substr(0, name.find_first_of("\r\n")), kLineCapacity - 1);
        out += '\n';
    }
    return out;
}

GroupFlows::GroupFlows(platform::Prompt &prompt, GroupTreeView &tree, FileChooser chooser, uint32_t camWinCount,
                       GroupSlots &groups)
    : m_prompt(prompt), m_tree(tree), m_chooser(std::move(chooser)), m_camWinCount(camWinCount), m_groups(groups)
{
    // With no chooser supplied, a default one asks through the same prompt object; it captures the
    // prompt reference, so the prompt must live as long as this object.
    if (!m_chooser)
        m_chooser = [&prompt](platform::FileDialog kind, std::string_view title, std::string_view subFolder) {
            return chooseFileIfAllowed(prompt, kind, title, subFolder);
        };
}

void GroupFlows::tell(std::string_view text, Icon icon)
{
    // A message box with only OK, where OK is also the default answer.
    m_prompt.ask(platform::kCaption, text, Buttons::Ok, icon, Answer::Ok);
}

uint32_t GroupFlows::openGroup(std::string_view fileNameIn, std::string_view camWinText, uint32_t *slotOut)
{
    std::string fileName(fileNameIn);
    // With no file name given, the user picks one; a cancelled or empty choice returns
    // kFlowCancelled before any slot is claimed.
    if (fileName.empty()) {
        if (!m_chooser)
            return kFlowCancelled;
        platform::FileChoice choice = m_chooser(platform::FileDialog::Open, "Open camera group", "groups");
        if (choice.result != platform::FileChoice::Result::Chosen || choice.path.empty())
            return kFlowCancelled;
        fileName = std::move(choice.path);
    }

    // A group already open is not opened twice: the user is told its slot, and *slotOut receives
    // that slot even though the result is not 0.
    if (const std::optional<uint32_t> open = m_groups.isOpen(fileName)) {
        tell(formatText("This group is already open at slot %u  \r\n\r\n%s", *open, fileName.c_str()),
             Icon::Information);
        if (slotOut)
            *slotOut = *open;
        return kGroupAlreadyOpen;
    }

    const std::optional<uint32_t> claimed = m_groups.claim();
    if (!claimed) {
        tell("No more group slots are available  ", Icon::Stop);
        return kNoGroupSlot;
    }
    const uint32_t slot = *claimed;

    auto group = std::make_unique<GroupRecord>();
    const std::string fullPath = groupFullPath(fileName);
    // A full path that cannot be built is reported as the fixed code 87 without reading anything.
    const uint32_t rc = fullPath.empty() ? 87 : readGroupFile(fullPath, *group);
    if (rc != 0) {
        // The claimed slot is released before the message, so a failed parse leaves no empty slot
        // claimed.
        m_groups.release(slot);
        const std::string part(fileNamePart(fileName));
        tell(formatText("Group parse failed (rc= %u) \r\n\r\n%s", rc, part.c_str()), Icon::Stop);
        return rc;
    }

    // A base path that cannot be created only produces a warning; opening goes on.
    if (!group->basePath.empty()) {
        // The group opens even when its recordings have nowhere to go yet.
        if (const uint32_t made = platform::MakeFolder(group->basePath); made != 0)
            tell(formatText("Group: \"%s\" (file: \"%s\") \r\n\r\nBase path for recordings: \"%s\"   \r\n\r\ncannot be "
                            "created (rc= %u)",
                            group->name.c_str(), fileName.c_str(), group->basePath.c_str(), made),
                 Icon::Stop);
    }

    group->fileName = fileName;
    // Read-only is decided from the file name alone here.
    if (isReadOnlyGroupFile(fileName))
        group->flags |= kGroupReadOnly;

    // The reference is taken before the unique_ptr is moved into the slot table; it stays valid
    // while the slot holds the record.
    GroupRecord &record = *group;
    m_groups.install(slot, std::move(group));
    if (!m_tree.addGroupNode(slot, record.name, groupNodeData(slot))) {
        // If the tree node cannot be added, the slot is released and no camera is loaded.
        m_groups.release(slot);
        return kTreeFailed;
    }

    // Saved CamWin numbers are given as wishes; loadCameras decides which ones each camera
    // actually keeps.
    std::vector<uint32_t> wishes = parseCamWinText(camWinText, m_camWinCount);
    loadCameras(record, std::move(wishes));
    if (slotOut)
        *slotOut = slot;
    return 0;
}

void GroupFlows::loadCameras(GroupRecord &group, std::vector<uint32_t> wishes)
{
    // Wishes are padded with 0 (no wish) or cut so that wishes[i] always belongs to cameras[i].
    wishes.resize(group.cameras.size(), 0);
    size_t i = 0;
    while (i < group.cameras.size()) {
        GroupCamera &camera = group.cameras[i];
        if (camera.templateFile.empty()) {
            ++i;
            continue;
        }
        bool blankCredentials = false;
        LoadFailure outcome = LoadFailure::Skip;
        uint32_t templateSlot = kNoTemplateSlot;
        bool loaded = false;
        // At most two loads per camera: the first with the saved credentials and, if the user
        // picks Try Again, a second with blank ones. A retry asked for after that second load
        // becomes a skip.
        for (;;) {
            const uint32_t rc =
                TemplateSlots::instance().load(camera.templateFile, group.flags, blankCredentials, &templateSlot);
            // The result of the last load attempt is kept on the camera, 0 when it loaded.
            camera.templateResult = rc;
            if (rc == 0) {
                loaded = true;
                break;
            }
            outcome = askTemplateFailure(group, camera, rc);
            if (outcome == LoadFailure::Retry && blankCredentials)
                outcome = LoadFailure::Skip; // blank credentials cannot mismatch: never loop
            if (outcome != LoadFailure::Retry)
                break;
            blankCredentials = true; // Try Again: load once more with user and password blank
        }

        // First come, first served within the group.
        const uint32_t wish = wishes[i];
        // A wish is taken when an earlier camera already holds that CamWin. Example: wishes {3, 3}
        // give the first camera CamWin 3 and the second 0.
        bool taken = wish == 0;
        for (size_t earlier = 0; earlier < i && !taken; ++earlier)
            taken = group.cameras[earlier].camWin == wish;
        if (loaded) {
            camera.templateSlot = templateSlot;
            addCameraNode(group, static_cast<uint32_t>(i));
            camera.camWin = taken ? 0 : wish;
            ++i;
            continue;
        }
        // i is not advanced after an erase, because the next camera now sits at index i.
        if (outcome == LoadFailure::Remove) {
            // Later cameras (and their wishes) move up one place.
            group.cameras.erase(group.cameras.begin() + static_cast<std::ptrdiff_t>(i));
            wishes.erase(wishes.begin() + static_cast<std::ptrdiff_t>(i));
            group.modified = true;
            m_tree.repaint();
            continue;
        }
        // Skipped this time: the camera stays in the group without a template and keeps its
        // CamWin, where it starts once its template loads.
        camera.camWin = taken ? 0 : wish;
        ++i;
    }
}

GroupFlows::LoadFailure GroupFlows::askTemplateFailure(const GroupRecord &group, const GroupCamera &camera, uint32_t rc)
{
    // A credential mismatch offers Try Again with blank credentials; other failures only offer
    // skip or remove. The mismatch message shows kCredentialMismatchShownCode, not rc.
    if (isCredentialMismatch(rc)) {
        const std::string text =
            credentialMismatchText(rc) +
            formatText("Group (%s) open of this camera template failed rc= %d (0x%X) \r\n\r\n%s\r\n\r\n Pick CANCEL to "
                       "remove this camera template filename from the group\r\n Pick TRY AGAIN to load the camera "
                       "template again, but with user and password set to blank  \r\n Pick CONTINUE to not load this "
                       "template this time\r\n\r\nIf you pick CANCEL to remove the template, you must follow up by "
                       "saving the group ",
                       group.name.c_str(), static_cast<int>(kCredentialMismatchShownCode), kCredentialMismatchShownCode,
                       camera.templateFile.c_str());
        // Continue is the default: a prompt without a screen must not take cameras out of a group.
        const Answer answer =
            m_prompt.ask(platform::kCaption, text, Buttons::CancelTryContinue, Icon::Stop, Answer::Continue);
        if (answer == Answer::Cancel)
            return LoadFailure::Remove;
        if (answer == Answer::TryAgain)
            return LoadFailure::Retry;
        return LoadFailure::Skip;
    }
    const std::string text = formatText(
        "Group (%s) open of this camera template failed rc= %d (0x%X) \r\n\r\n%s\r\n\r\n Pick OK to not load "
        "(skip) this template this time\r\n Pick CANCEL to remove this camera template filename from the "
        "group\r\n\r\nIf you pick CANCEL to remove the template, you must follow up by saving the group ",
        group.name.c_str(), static_cast<int>(rc), rc, camera.templateFile.c_str());
    // OK, the default, skips the template for this time; only Cancel removes the camera.
    const Answer answer = m_prompt.ask(platform::kCaption, text, Buttons::OkCancel, Icon::Stop, Answer::Ok);
    return answer == Answer::Cancel ? LoadFailure::Remove : LoadFailure::Skip;
}

void GroupFlows::addCameraNode(const GroupRecord &group, uint32_t cameraIndex)
{
    const GroupCamera &camera = group.cameras[cameraIndex];
    const std::string label = cameraLabel(camera.templateSlot);
    // A failure to add the node only warns; the camera and its loaded template stay in the group.
    if (!m_tree.addCameraNode(group.slot, cameraIndex, label, cameraNodeData(group.slot, camera.templateSlot)))
        tell(formatText("Camera template failed to add to the TV \r\n\r\n%s\r\n\r\nOK to continue  ",
                        camera.templateFile.c_str()),
             Icon::Warning);
}

uint32_t GroupFlows::closeGroup(uint32_t slot)
{
    GroupRecord *group = m_groups.record(slot);
    // With no record in the slot, the slot is still released and its result returned.
    if (!group)
        return m_groups.release(slot);
    for (GroupCamera &camera : group->cameras) {
        // Each loaded template slot is given back once and reset, so the cameras no longer refer
        // to it.
        if (camera.templateSlot != kNoTemplateSlot)
            TemplateSlots::instance().release(camera.templateSlot);
        camera.templateSlot = kNoTemplateSlot;
    }
    m_tree.removeGroup(slot);
    return m_groups.release(slot);
}

uint32_t GroupFlows::saveGroup(uint32_t slot, SaveMode mode, bool fromTreeMenu)
{
    GroupRecord *group = m_groups.record(slot);
    if (!group)
        return rc::InvalidParameter;
    // A group without a usable file name can only be saved with save-as.
    if (group->fileName.empty() || fileNamePart(group->fileName).empty())
        mode = SaveMode::SaveAs;

    std::string target = group->fileName;
    if (mode == SaveMode::SaveAs) {
        if (!m_chooser)
            return kFlowCancelled;
        platform::FileChoice choice =
            m_chooser(platform::FileDialog::Save, formatText("Save group %s as", group->name.c_str()), "groups");
        if (choice.result != platform::FileChoice::Result::Chosen || choice.path.empty())
            return kFlowCancelled;
        target = std::move(choice.path);
        // Save-as onto the group's own file, compared by full path ignoring case, is refused; a
        // plain save is used for that.
        if (!group->fileName.empty() && equalsIgnoringCase(groupFullPath(target), groupFullPath(group->fileName))) {
            tell("Save as requires a filename different from the current filename \r\nSave-as again using a "
                 "different path or filename ",
                 Icon::Stop);
            return kSameNameRefused;
        }
    }

    const std::string fullPath = groupFullPath(target);
    const std::string part(fileNamePart(target));
    if (fullPath.empty()) {
        // The message shows errno 87 while the function returns rc::InvalidParameter.
        tell(formatText("%s\r\n\r\nThis group file save failed, errno= %d ", part.c_str(), 87), Icon::Stop);
        return rc::InvalidParameter;
    }
    // A plain save of a read-only group, and a save-as onto a file without write permission,
    // are refused. A save-as may create a new "ro_" file: that is how read-only groups are made.
    const bool readOnlyTarget =
        mode == SaveMode::Save ? (group->readOnly() || isReadOnlyGroupFile(target)) : hasReadOnlyAttribute(fullPath);
    if (readOnlyTarget) {
        tell(formatText("%s\r\n\r\nThis group file is read-only \r\nSave as another file", target.c_str()),
             Icon::Information);
        return kGroupReadOnlyRefused;
    }
    if (mode == SaveMode::SaveAs && fileExists(fullPath)) {
        // The overwrite question defaults to No, so a prompt without a screen does not overwrite.
        const Answer answer = m_prompt.ask(platform::kCaption,
                                           formatText("%s\r\n\r\nThis group file exists, overwrite?  ", target.c_str()),
                                           Buttons::YesNo, Icon::Question, Answer::No);
        if (answer != Answer::Yes)
            return kFlowCancelled;
    }

    // A save-as gives the group a new identifier from the current time; a plain save writes the
    // identifier it already has.
    const uint64_t identifier = mode == SaveMode::SaveAs ? platform::fileTimeNow() : group->identifier;
    if (const uint32_t rc = writeGroupFile(fullPath, *group, identifier); rc != 0) {
        tell(formatText("%s\r\n\r\nThis group file save failed, errno= %d ", part.c_str(), static_cast<int>(rc)),
             Icon::Stop);
        return rc;
    }
    // The file name, identifier and read-only flag change only after the write succeeds, so a
    // failed save-as leaves the group as it was.
    if (mode == SaveMode::SaveAs) {
        group->identifier = identifier;
        group->fileName = target;
        group->flags &= ~kGroupReadOnly;
        if (isReadOnlyGroupFile(target))
            group->flags |= kGroupReadOnly;
    }
    group->modified = false;
    m_tree.repaint();
    // Callers from the tree menu also rewrite open_groups.txt so that the new file name is
    // reopened next time.
    if (fromTreeMenu)
        writeOpenGroups();
    return 0;
}

bool GroupFlows::saveAtExit()
{
    uint32_t modified = 0;
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot)
        if (const GroupRecord *group = m_groups.record(slot); group && group->modified)
            ++modified;

    if (modified > 0) {
        const std::string text =
            modified == 1
                ? formatText("There is %d unsaved group.  Save it now?  \r\n\r\n\tYes to save\r\n\tNo to lose "
                             "changes\r\n\tor Cancel exit",
                             static_cast<int>(modified))
                : formatText("There are %d unsaved groups.  Save them now?  \r\n\r\n\tYes to save\r\n\tNo to lose "
                             "changes\r\n\tor Cancel exit",
                             static_cast<int>(modified));
        // Cancel is the default; a first No asks once more before changes are lost.
        Answer answer = m_prompt.ask(platform::kCaption, text, Buttons::YesNoCancel, Icon::Question, Answer::Cancel);
        if (answer == Answer::No)
            answer = m_prompt.ask(platform::kCaption, "Last chance:  Yes to save, No to lose changes, or Cancel exit",
                                  Buttons::YesNoCancel, Icon::Question, Answer::Cancel);
        // Any answer but Yes or No stops the exit: open_groups.txt is not written and the flag
        // stays unset, so saveAtExitCleanup can still run later.
        if (answer != Answer::Yes && answer != Answer::No)
            return false;
        // The result of each save is not looked at, so exit goes on after a refused or failed
        // save. For a group never saved, saveGroup turns this into a save-as with a file dialog.
        if (answer == Answer::Yes)
            for (uint32_t slot = 0; slot < kGroupSlots; ++slot)
                if (const GroupRecord *group = m_groups.record(slot); group && group->modified)
                    saveGroup(slot, SaveMode::Save);
    }
    writeOpenGroups();
    m_exitSaveDone = true;
    return true;
}

void GroupFlows::saveAtExitCleanup()
{
    // The flag is set before the loop, so a second call does nothing.
    if (m_exitSaveDone)
        return;
    m_exitSaveDone = true;
    for (uint32_t slot = 0; slot < kGroupSlots; ++slot) {
        const GroupRecord *group = m_groups.record(slot);
        if (!group || !group->modified)
            continue;
        // No dialog at clean-up: a group never saved has no name to save under.
        if (group->fileName.empty() || fileNamePart(group->fileName).empty()) {
            platform::PostErrorLog(0, "<%s><>: group never saved, its changes are lost at exit", group->name.c_str());
            continue;
        }
        saveGroup(slot, SaveMode::Save);
    }
    writeOpenGroups();
}

uint32_t GroupFlows::writeOpenGroups()
{
    const std::string path = openGroupsPath();
    if (path.empty())
        return rc::InvalidParameter;
    // A write failure is logged, not shown, and its result returned.
    const uint32_t rc = writeSettingsFile(path, formatOpenGroupsText(m_groups));
    if (rc != 0)
        platform::PostErrorLog(0, "<><>: open_groups.txt write failed (rc= %u (0x%X))", rc, rc);
    return rc;
}

uint32_t GroupFlows::openListedGroups()
{
    const std::string path = openGroupsPath();
    SettingsText text;
    // A missing path or unreadable file gives FileNotFound; nothing is opened.
    if (path.empty() || text.read(path) != 0)
        return rc::FileNotFound;
    // Each listed group is opened in turn and its result ignored; failures show their own messages
    // and the next entry is still tried.
    for (const OpenGroupEntry &entry : parseOpenGroupsText(text))
        openGroup(entry.fileName, entry.camWinText);
    return 0;
}

uint32_t GroupFlows::addTemplateToGroup(std::string_view droppedFile, uint32_t selectedNode)
{
    std::string fileName(droppedFile);
    bool dialogFailed = false;
    if (fileName.empty()) {
        if (!m_chooser)
            return kFlowCancelled;
        platform::FileChoice choice =
            m_chooser(platform::FileDialog::Open, "Add camera template to group", "templates");
        if (choice.result == platform::FileChoice::Result::Cancelled)
            return kFlowCancelled;
        // A dialog that failed, or returned an empty path, is reported after the no-group check is
        // skipped for it.
        dialogFailed = choice.result == platform::FileChoice::Result::Failed || choice.path.empty();
        fileName = std::move(choice.path);
    }
    if (!dialogFailed && refuseNoGroupTemplate(m_prompt, fileName))
        return rc::AccessDenied;
    if (dialogFailed) {
        showTemplateOpenFailed(m_prompt);
        return kFlowCancelled;
    }
    // The selected tree node must be a group node; its group slot is taken from the node value.
    if (nodeKind(selectedNode) != kNodeGroup) {
        tell("Select a group before loading a camera  ", Icon::Stop);
        return rc::InvalidParameter;
    }
    GroupRecord *group = m_groups.record(nodeGroupSlot(selectedNode));
    if (!group) {
        tell("tvGroup is not allocated", Icon::Stop);
        return rc::InvalidParameter;
    }
    // The check runs before the template is loaded, so a full group never takes a template slot.
    if (group->cameras.size() >= kCamerasPerGroup) {
        // The file keeps at most kCamerasPerGroup cameras: one more would be lost at the next open.
        tell(formatText("Group %s already holds %u cameras, the most a group can hold  ", group->name.c_str(),
                        kCamerasPerGroup),
             Icon::Stop);
        return kGroupFull;
    }

    uint32_t templateSlot = kNoTemplateSlot;
    // Errors from the load are returned as they are; the camera is not added.
    if (const uint32_t rc = loadTemplateForGroup(m_prompt, fileName, group->flags, &templateSlot); rc != 0)
        return rc;

    group->cameras.push_back({templateSlot, fileName, 0});
    // The new camera is the last one, so its index is cameraCount() - 1 after the push.
    addCameraNode(*group, group->cameraCount() - 1);
    group->modified = true;
    m_tree.repaint();
    return 0;
}

bool GroupFlows::setGroupName(uint32_t slot, std::string_view typed)
{
    GroupRecord *group = m_groups.record(slot);
    if (!group)
        return false;
    const std::optional<std::string> name = cleanGroupName(typed);
    // A name that cleanGroupName refuses leaves the group unchanged and returns false.
    if (!name) {
        tell(kNameCharactersText, Icon::Information);
        return false;
    }
    // Typing the same name again neither marks the group modified nor repaints.
    if (*name != group->name) {
        group->name = *name;
        group->modified = true;
        m_tree.repaint();
    }
    return true;
}

uint32_t GroupFlows::setKeepDays(uint32_t slot, std::string_view typed)
{
    GroupRecord *group = m_groups.record(slot);
    if (!group)
        return rc::InvalidParameter;
    const KeepDaysInput in = parseKeepDays(typed);
    // The message about a value that is too small is shown, but in.value is still used.
    if (in.refusedSmall)
        tell(kKeepDaysSmallText, Icon::Information);
    // An unchanged value returns 0 without saving; a changed one is saved at once and the save
    // result returned.
    if (in.value == group->keepDays)
        return 0;
    group->keepDays = in.value;
    group->modified = true;
    return saveGroup(slot, SaveMode::Save);
}

bool GroupFlows::confirmEmptyBasePath(uint32_t slot)
{
    const GroupRecord *group = m_groups.record(slot);
    // Only a group that exists and has an empty base path is asked about; Yes, the default, lets
    // the save go on.
    if (!group || !group->basePath.empty())
        return true;
    return m_prompt.ask(platform::kCaption,
                        "Record base path is not set (it should be set to a valid path name) \r\n\r\n Do you want to "
                        "continue with the GROUP save?  ",
                        Buttons::YesNo, Icon::Question, Answer::Yes) == Answer::Yes;
}

} // namespace config
