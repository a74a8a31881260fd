// The nine editors of a run as one set: four camera configuration editors (CFG-A to CFG-D),
// four group settings editors (GROUP-A to GROUP-D) and the preferences editor, with the rules
// for taking a free one and the refusals when none is free. The Qt windows (editors.h) show
// the models this set owns.
//
// Main thread only. The Prompt and the host must outlive the set.
#pragma once

#include "ui/editors/camera_config_model.h"
#include "ui/editors/editor_host.h"
#include "ui/editors/group_settings_model.h"
#include "ui/editors/preferences_model.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

inline constexpr uint32_t kCameraEditors = 4;
inline constexpr uint32_t kGroupEditors = 4;

class EditorSet {
public:
    EditorSet(platform::Prompt &prompt, EditorHost &host);
    ~EditorSet();

    CameraConfigModel &camera(uint32_t index) { return *m_cameras.at(index); }
    GroupSettingsModel &group(uint32_t index) { return *m_groups.at(index); }
    PreferencesModel &preferences() { return *m_preferences; }

    // Takes the first free camera configuration editor for the template of a template slot
    // (deviceForm: "Server recording device configuration"). Its index (0 = CFG-A), or
    // nullopt: none free ("No camera edit control is available. ..."), or an empty slot.
    std::optional<uint32_t> OpenCameraEditor(uint32_t templateSlot, bool deviceForm);
    // "Create camera template...": a free editor, then the template to start from (the open
    // dialog of config::openTemplateForNew, refused while system file dialogs are not
    // allowed); the editor gets a copy that is saved under a new name.
    std::optional<uint32_t> createCameraTemplate(bool deviceForm);
    // Takes the first free group settings editor for the group of a group slot.
    std::optional<uint32_t> OpenGroupEditor(uint32_t groupSlot);
    // The one preferences editor; "You are already editing WC preferences" when it is open.
    bool OpenPreferencesEditor();

    // The letters of the open camera configuration editors on a template slot ('A'..'D'),
    // the users a template reload has to name.
    std::vector<char> editorsOfTemplate(uint32_t templateSlot) const;
    // The group changed elsewhere: its open editors show it again.
    void groupChanged(uint32_t groupSlot);
    // The group is being removed: its editors close without asking.
    void groupClosed(uint32_t groupSlot);
    // Every editor closes without asking and lets go of what it holds (end of the run).
    void closeAll();

    void setFolderChooser(const FolderChooser &chooser);

private:
    platform::Prompt &m_prompt;
    std::array<std::unique_ptr<CameraConfigModel>, kCameraEditors> m_cameras;
    std::array<std::unique_ptr<GroupSettingsModel>, kGroupEditors> m_groups;
    std::unique_ptr<PreferencesModel> m_preferences;
};

} // namespace ui
