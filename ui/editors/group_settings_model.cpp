/*
 * Backs the group settings editor for one group slot. It builds the rows, keeps the typed base
 * path and keep days apart from the group record until save, and reorders the record's cameras on
 * drag. open() records the slot and the record object it held at that moment. record() returns the
 * slot's record only while it is still that same object, so reads and writes stop, and refresh()
 * closes the editor, once the slot is emptied or refilled. The first six rows sit at fixed
 * indices, and camera rows follow in load order. Disk space is asked of statvfs whenever the rows
 * are filled or the base path is committed.
 */
#include "ui/editors/group_settings_model.h"

#include "config/group_flows.h"
#include "config/templates.h"
#include "platform/errno_map.h"
#include "platform/strings.h"

#include <sys/statvfs.h>

namespace ui {

namespace {

// Binary units: 2^30 and 2^20 bytes.
constexpr double kGigabyte = 1073741824.0;
constexpr double kMegabyte = 1048576.0;

// The base path as a group file holds it: one line of at most 259 characters.
constexpr size_t kMaxBasePath = config::kGroupPathField - 1;

} // namespace

// 1 to 3 become words; every other count, 0 included, is a decimal number, so 7 gives "7".
std::string keepDaysText(uint32_t days)
{
    switch (days) {
    case 1:
        return "ONE";
    case 2:
        return "TWO";
    case 3:
        return "THREE";
    default:
        return std::to_string(days);
    }
}

std::string formatDiskSpace(uint64_t freeBytes, uint64_t totalBytes)
{
    const double free = static_cast<double>(freeBytes);
    const double total = static_cast<double>(totalBytes);
    // The unit depends on the free space only. 512 MiB free of 2 TiB gives "512.0 MB of 2097152.0
    // MB total".
    if (free >= kGigabyte)
        return platform::formatText("%1.1f GB of %1.1f GB total", free / kGigabyte, total / kGigabyte);
    return platform::formatText("%1.1f MB of %1.1f MB total", free / kMegabyte, total / kMegabyte);
}

std::string diskSpaceText(const std::string &path)
{
    struct statvfs fs {};
    // Any statvfs failure, not only a missing path, gives this text, with the error code shown in
    // decimal and hex.
    if (::statvfs(path.c_str(), &fs) != 0) {
        const uint32_t rc = platform::lastErrorRc();
        return platform::formatText("base path does not currently exist, rc= %u (0x%X)", rc, rc);
    }
    // Free space is f_bavail (the blocks available to unprivileged users) times the fragment size,
    // and total is f_blocks times the same. Widening to 64 bits before multiplying keeps large
    // file systems from overflowing.
    return formatDiskSpace(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize,
                           static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
}

GroupSettingsModel::GroupSettingsModel(platform::Prompt &prompt, EditorHost &host, config::GroupSlots &groups)
    : EditorModel(prompt), m_host(host), m_groups(groups)
{
}

bool GroupSettingsModel::open(uint32_t groupSlot)
{
    if (inUse())
        return false;
    const config::GroupRecord *group = m_groups.record(groupSlot);
    if (!group)
        return false;
    m_slot = groupSlot;
    // The pointer is kept only for comparison in record(), to notice a slot that now holds another
    // record.
    m_opened = group;
    m_basePath = group->basePath;
    m_keepDays = group->keepDays;
    markOpen();
    fillRows();
    return true;
}

config::GroupRecord *GroupSettingsModel::record() const
{
    // After released(), m_slot equals kGroupSlots, so the bound check also stands for "no group".
    if (!inUse() || m_slot >= config::kGroupSlots)
        return nullptr;
    config::GroupRecord *group = m_groups.record(m_slot);
    return group == m_opened ? group : nullptr;
}

void GroupSettingsModel::fillRows()
{
    const config::GroupRecord *group = record();
    if (!group)
        return;
    auto row = [](std::string item, std::string value) {
        EditorRow r;
        r.item = std::move(item);
        r.value = std::move(value);
        return r;
    };
    m_rows.clear();
    // The push order must match the kRow constants, because rowEditable, commitRow and cameraOfRow
    // index by them.
    m_rows.push_back(row("Group name", group->name));
    m_rows.push_back(row("Filename", group->fileName));
    m_rows.push_back(row("Record base path", m_basePath));
    m_rows.push_back(row("Disk space available", diskSpaceText(m_basePath)));
    m_rows.push_back(row("Keep recordings, days", keepDaysText(m_keepDays)));
    m_rows.push_back(row("Cameras", platform::formatText("   %u", group->cameraCount())));
    for (const config::GroupCamera &camera : group->cameras) {
        const config::TemplateRecord *t = config::TemplateSlots::instance().record(camera.templateSlot);
        EditorRow r;
        r.item = config::templateValue(t, "Camera name");
        // A CamWin of 0 shows as a blank cell.
        r.camWin = camera.camWin != 0 ? std::to_string(camera.camWin) : std::string();
        r.keep = config::templateValue(t, "Keep recordings, days");
        r.templateFile = camera.templateFile;
        m_rows.push_back(std::move(r));
    }
}

void GroupSettingsModel::refresh()
{
    if (!inUse())
        return;
    if (!record()) {
        forceClose();
        return;
    }
    fillRows();
}

std::optional<uint32_t> GroupSettingsModel::cameraOfRow(int row) const
{
    const config::GroupRecord *group = record();
    if (!group || row < kFirstCameraRow)
        return std::nullopt;
    // Row 8 gives camera 2, which is valid only when the group has at least three cameras.
    const uint32_t camera = static_cast<uint32_t>(row - kFirstCameraRow);
    if (camera >= group->cameraCount())
        return std::nullopt;
    return camera;
}

bool GroupSettingsModel::moveCamera(uint32_t from, uint32_t to)
{
    config::GroupRecord *group = record();
    // Equal or out-of-range indices are refused without any message.
    if (!group || from == to || from >= group->cameraCount() || to >= group->cameraCount())
        return false;
    if (!changeAllowed()) {
        tell(lockText());
        return false;
    }
    // The lock is checked before template use, so a locked editor shows the lock message first.
    if (m_host.groupInUse(m_slot)) {
        tell(platform::formatText("Group %s has camera template(s) in use  \r\nCannot change camera load order while "
                                  "camera(s) in use  ",
                                  group->name.c_str()));
        return false;
    }
    // The camera is taken out, then inserted at `to` in the shortened vector. With [A,B,C], moving
    // 0 to 2 gives [B,C,A], and moving 2 to 0 gives [C,A,B].
    config::GroupCamera moved = std::move(group->cameras[from]);
    group->cameras.erase(group->cameras.begin() + from);
    group->cameras.insert(group->cameras.begin() + to, std::move(moved));
    group->modified = true;
    // Set so that closing the editor asks about unsaved changes.
    m_changed = true;
    m_host.groupOrderChanged(m_slot);
    fillRows();
    return true;
}

uint32_t GroupSettingsModel::save()
{
    config::GroupRecord *group = record();
    if (!group)
        return rc::InvalidParameter;
    // An empty base path needs a Yes to go on; any other answer cancels before the record is
    // touched.
    if (m_basePath.empty() &&
        m_prompt.ask(platform::kCaption,
                     "Record base path is not set (it should be set to a valid path name) \r\n\r\n Do you want to "
                     "continue with the GROUP save?  ",
                     platform::Buttons::YesNo, platform::Icon::Question,
                     platform::Answer::Yes) != platform::Answer::Yes)
        return config::kFlowCancelled;
    // The record is marked modified only when a value actually differs.
    if (group->basePath != m_basePath || group->keepDays != m_keepDays) {
        group->basePath = m_basePath;
        group->keepDays = m_keepDays;
        group->modified = true;
    }
    const uint32_t rc = m_host.saveGroup(m_slot);
    // The changed flag is kept after a failed save, so closing still asks.
    if (rc == 0)
        m_changed = false;
    // A save-as gives the group a new file name; a closed group closes the editor.
    refresh();
    return rc;
}

bool GroupSettingsModel::rowEditable(int row) const
{
    return row == kRowBasePath || row == kRowKeepDays;
}

std::string GroupSettingsModel::refusalText() const
{
    return "Only the Record base path, days to keep recordings, and camera load order (via drag-drop), can be changed "
           "here";
}

std::string GroupSettingsModel::lockText() const
{
    return "Settings change is not enabled  \r\nEnable from the Edit menu";
}

size_t GroupSettingsModel::maxChars(int row) const
{
    return row == kRowBasePath ? kMaxBasePath : kEditBoxChars;
}

std::string GroupSettingsModel::folderPickerTitle(int row) const
{
    if (row != kRowBasePath)
        return std::string();
    return platform::formatText("PICK THE GROUP'S RECORD BASE PATH FOLDER\r\n  %s ", m_basePath.c_str());
}

std::string GroupSettingsModel::folderPickerStart(int row) const
{
    return row == kRowBasePath ? m_basePath : std::string();
}

bool GroupSettingsModel::commitRow(int row, std::string text)
{
    if (row == kRowBasePath) {
        // Stored with '/' as the group file reader takes it.
        m_basePath = config::toForwardSlashes(text);
        setValue(row, m_basePath);
        // The disk space row is recomputed at once, so a path that does not exist shows
        // immediately.
        m_rows[static_cast<size_t>(kRowDiskSpace)].value = diskSpaceText(m_basePath);
        return true;
    }
    if (row == kRowKeepDays) {
        const config::KeepDaysInput in = config::parseKeepDays(text);
        if (in.refusedSmall) {
            tell(config::kKeepDaysSmallText);
            return false;
        }
        m_keepDays = in.value;
        // The parsed count is shown through keepDaysText, so 2 reads as TWO.
        setValue(row, keepDaysText(in.value));
        return true;
    }
    return false;
}

std::string GroupSettingsModel::closeQuestion() const
{
    return "Group settings were changed but not yet saved  \r\nDo you want to EXIT this group settings edit and lose "
           "changes made?";
}

void GroupSettingsModel::released()
{
    // kGroupSlots marks no slot, so record() returns null from now on.
    m_slot = config::kGroupSlots;
    m_opened = nullptr;
    m_basePath.clear();
    m_keepDays = 0;
}

std::string GroupSettingsModel::windowText(const std::string &stem) const
{
    const config::GroupRecord *group = record();
    // A group that is gone leaves empty quotes after the stem.
    return stem + "  \"" + (group ? group->fileName : std::string()) + "\"";
}

std::string GroupSettingsModel::statusText() const
{
    return "Group settings";
}

} // namespace ui
