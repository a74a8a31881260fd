// The preferences editor (PREF): one row per preference in table order, the value as the file
// stores it (choices by their texts), each committed by the preference's own reading rule on
// a working copy; "&Save" writes the whole file and makes the copy the program's preferences.
//
// Main thread only.
#pragma once

#include "ui/editors/editor_host.h"
#include "ui/editors/editor_model.h"

#include "config/preferences.h"

#include <cstdint>
#include <string>

namespace ui {

// Shown after the thread-pool item while its new count waits for the next start.
inline constexpr const char *kPoolRestartText = " (change to other than off requires restart)";

class PreferencesModel final : public EditorModel {
public:
    PreferencesModel(platform::Prompt &prompt, EditorHost &host);

    // Starts from the program's preferences. false when already in use.
    bool open();
    const config::Preferences &working() const { return m_working; }

    // "&Save": writes the preferences file. 0 (the program's preferences are then the
    // editor's, the changed flag cleared, the host told), or the writer's result after
    // "Preference save to file failed (rc= %d, 0x%X)\r\n".
    uint32_t save();

    std::string windowText(const std::string &stem) const override { return stem; }
    std::string statusText() const override { return "Preferences"; }

protected:
    std::string folderPickerTitle(int row) const override;
    std::string folderPickerStart(int row) const override;
    bool commitRow(int row, std::string text) override;
    std::string closeQuestion() const override;

private:
    void fillRows();
    std::string itemText(uint32_t index) const;
    std::string snapshotFolder() const;

    EditorHost &m_host;
    config::Preferences m_working;
    int32_t m_runningPool = 0; // the thread-pool count this run started with
};

} // namespace ui
