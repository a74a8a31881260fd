// The group settings editor (GROUP-A to GROUP-D): the group's name, file, record base path,
// disk space, keep days and camera count, then one row per camera in load order with its
// CamWin, its template's own keep days and its template file. Only the record base path and
// the keep days are typed (they go into the group record at "&Save"); the camera load order
// changes by dragging camera rows, which reorders the group record at once, as the camera
// tree does (the group is marked modified and the tree told).
//
// Main thread only. The group record belongs to its group slot; the editor reads it through
// the slot each time. The program closes the editor before it removes the group
// (EditorSet::groupClosed); an emptied slot, or one holding another record object, also
// closes it at the next refresh.
#pragma once

#include "ui/editors/editor_host.h"
#include "ui/editors/editor_model.h"

#include "config/groups.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

class GroupSettingsModel final : public EditorModel {
public:
    static constexpr int kRowGroupName = 0;
    static constexpr int kRowFileName = 1;
    static constexpr int kRowBasePath = 2;
    static constexpr int kRowDiskSpace = 3;
    static constexpr int kRowKeepDays = 4;
    static constexpr int kRowCameras = 5;
    static constexpr int kFirstCameraRow = 6;

    GroupSettingsModel(platform::Prompt &prompt, EditorHost &host,
                       config::GroupSlots &groups = config::GroupSlots::instance());

    // Shows the group of a group slot. false for an empty slot or an editor already in use.
    bool open(uint32_t groupSlot);
    uint32_t groupSlot() const { return m_slot; }

    // The group changed elsewhere (renamed, cameras added or removed, saved from the tree):
    // the rows again, with this editor's base path and keep days. Closes the editor when the
    // group is gone.
    void refresh();

    // The camera of a row (load-order index), and the row of a camera.
    std::optional<uint32_t> cameraOfRow(int row) const;
    // Drag and drop: moves camera `from` to the place of camera `to`. Refused with the lock
    // message while settings changes are locked, and while a camera template of the group is
    // in use. The group record is reordered and marked modified at once.
    bool moveCamera(uint32_t from, uint32_t to);

    // "&Save": asks first when the record base path is empty, puts the base path and keep
    // days into the record, and has the program save the group. 0, config::kFlowCancelled
    // when the user stopped it, 87 when the group is gone, else the save's result.
    uint32_t save();

    std::string windowText(const std::string &stem) const override;
    std::string statusText() const override;

protected:
    bool rowEditable(int row) const override;
    std::string refusalText() const override;
    std::string lockText() const override;
    size_t maxChars(int row) const override;
    std::string folderPickerTitle(int row) const override;
    std::string folderPickerStart(int row) const override;
    bool commitRow(int row, std::string text) override;
    std::string closeQuestion() const override;
    void released() override;

private:
    config::GroupRecord *record() const;
    void fillRows();

    EditorHost &m_host;
    config::GroupSlots &m_groups;
    uint32_t m_slot = config::kGroupSlots;
    const config::GroupRecord *m_opened = nullptr; // the record the slot held at the open
    std::string m_basePath;                        // this editor's values until "&Save"
    uint32_t m_keepDays = 0;
};

// "Keep recordings, days" as the editor shows it: 1 to 3 written out (ONE, TWO, THREE), as
// they must be typed, other counts as numbers.
std::string keepDaysText(uint32_t days);
// "Disk space available": "%1.1f GB of %1.1f GB total" with at least 1 GB free, else
// "%1.1f MB of %1.1f MB total" (free, then total).
std::string formatDiskSpace(uint64_t freeBytes, uint64_t totalBytes);
// The same for the file system of path, or "base path does not currently exist, rc= %u
// (0x%X)" when it cannot be asked (a missing path: 2).
std::string diskSpaceText(const std::string &path);

} // namespace ui
