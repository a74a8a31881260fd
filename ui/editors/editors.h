// The list-view editors of a run: the windows CFG-A to CFG-D (camera configuration), GROUP-A
// to GROUP-D (group settings) and the preferences editor, over the models of EditorSet.
//
// The desktop creates one Editors after its window records, and creates each editor window
// through createWindow() in its window-creation loop (instead of a plain tool window), so a
// failure is reported as for any window. It routes the menu items that open editors to
// OpenCameraEditor, createCameraTemplate, OpenGroupEditor and OpenPreferencesEditor, tells the
// editors when a group changes or goes away, asks editorsOfTemplate before a template reload,
// and calls shutdown() before the template and group slots are emptied at the end of the run.
// The window records of the editors follow their windows (inUse and visible).
//
// GUI thread only. The records, the prompt and the host must outlive the Editors.
#pragma once

#include "ui/editors/editor_host.h"
#include "ui/editors/editor_set.h"
#include "ui/editors/editor_window.h"
#include "ui/model/windows.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

class Editors {
public:
    Editors(WindowRecords &records, platform::Prompt &prompt, EditorHost &host);
    ~Editors();
    Editors(const Editors &) = delete;
    Editors &operator=(const Editors &) = delete;

    // CameraConfig, GroupSettings and Preferences.
    static bool isEditorKind(WindowKind kind);
    // Creates (once) the hidden window of the editor record (kind, index) and returns it;
    // null for another kind or index. The Editors own it.
    QWidget *createWindow(WindowKind kind, uint32_t index);
    // All nine at once (windows not created yet are also created on first use).
    void createWindows();

    // The tree's "&Camera configuration..." (deviceForm false) and "&SRD configuration..." /
    // "&RVRD configuration..." (true) for the template of a group's camera. false when
    // refused (no free editor: its message) or the slot is empty.
    bool OpenCameraEditor(uint32_t templateSlot, bool deviceForm);
    // The tree's "Create camera template...".
    bool createCameraTemplate(bool deviceForm = false);
    // The tree's "&Group settings...".
    bool OpenGroupEditor(uint32_t groupSlot);
    // The main window's "&Preferences...". An open editor is brought to the front after the
    // "already editing" message.
    bool OpenPreferencesEditor();

    // The open CFG editors on a template slot, as letters (for "Cannot reload this template
    // while it is in use").
    std::vector<char> editorsOfTemplate(uint32_t templateSlot) const;
    // A group changed elsewhere: its editors show it again.
    void groupChanged(uint32_t groupSlot);
    // A group is being removed: its editors close without asking.
    void groupClosed(uint32_t groupSlot);
    // End of the run: every editor closes without asking and lets go of its template use.
    void shutdown();

    // The folder picker (default: the system's folder dialog).
    void setFolderChooser(FolderChooser chooser);

    EditorSet &models() { return m_set; }
    // The window of an editor record, null when not created.
    EditorWindow *window(WindowKind kind, uint32_t index) const;

private:
    EditorModel *model(WindowKind kind, uint32_t index);
    EditorWindow *ensureWindow(WindowKind kind, uint32_t index);
    void command(WindowKind kind, uint32_t index, uint16_t id);
    void show(WindowKind kind, uint32_t index);
    // Windows follow their models: open ones are refreshed, closed ones hidden.
    void sync();

    WindowRecords &m_records;
    EditorSet m_set;
    std::array<std::unique_ptr<EditorWindow>, kCameraEditors> m_cameraWindows;
    std::array<std::unique_ptr<EditorWindow>, kGroupEditors> m_groupWindows;
    std::unique_ptr<EditorWindow> m_preferencesWindow;
    std::unique_ptr<QAction> m_onTop; // the preferences editor's "On top"
};

} // namespace ui
