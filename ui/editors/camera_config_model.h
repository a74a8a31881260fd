// The camera configuration editor (CFG-A to CFG-D): one row per template item in file order
// (nameless continuation items included), credentials shown as stars when the preference
// "Show credentials as stars" asks for it, the camera-name character rule, "&Save" and
// "Save &as..." through the template flows (config/template_flows.h).
//
// The editor works either on the record of a template slot (a group's camera; it holds one
// use of the slot while open) or on a record of its own (a new template started from an
// existing file, or after a save under a new name). Its rows are copied into a copy of the
// record for a save; the slot's record takes the saved items only while no camera runs on
// it (EditorHost::templateRunning), because camera threads read it without a lock.
//
// Main thread only.
#pragma once

#include "ui/editors/editor_host.h"
#include "ui/editors/editor_model.h"

#include "config/template_flows.h"
#include "config/templates.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

inline constexpr const char *kStarsText = "*****";

class CameraConfigModel final : public EditorModel {
public:
    CameraConfigModel(platform::Prompt &prompt, EditorHost &host);

    // Edits the template of a template slot and takes one use of it. false (nothing opened)
    // for an empty slot or an editor already in use.
    bool openSlot(uint32_t templateSlot, bool deviceForm);
    // Edits a record of its own (read with config::openTemplateForNew: read-only, so it is
    // saved under a new name first). false for an editor already in use.
    bool openOwn(config::TemplateRecord record, bool deviceForm);

    uint32_t templateSlot() const { return m_slot; } // kNoTemplateSlot for a record of its own
    const std::string &fileName() const { return m_fileName; }
    bool deviceForm() const { return m_deviceForm; }
    // The value a row stands for (a starred credential's real value).
    const std::string &storedValue(int row) const { return m_values.at(static_cast<size_t>(row)); }

    // "&Save": the template under its own name. Done clears the changed flag and tells the host.
    config::FlowOutcome save();
    // "Save &as...": the save dialog (refused while "Allow system file dialogs" forbids it),
    // then the template under the chosen name; the editor goes on with that file.
    config::FlowOutcome saveAs();

    std::string windowText(const std::string &stem) const override;
    std::string statusText() const override;

protected:
    size_t maxChars(int row) const override;
    bool commitRow(int row, std::string text) override;
    std::string closeQuestion() const override;
    void released() override;

private:
    void fillRows(const config::TemplateRecord &record);
    bool starred(const std::string &itemName) const;
    bool flushRows(config::TemplateRecord &record) const;
    // A copy of the record being edited (the slot's or the editor's own).
    bool copyRecord(config::TemplateRecord *out) const;

    EditorHost &m_host;
    uint32_t m_slot = kNoTemplateSlot;
    config::TemplateRecord m_own;
    std::string m_fileName;
    bool m_deviceForm = false;
    uint32_t m_stars = 0;              // "Show credentials as stars" when the editor opened
    std::vector<std::string> m_names;  // item name per row
    std::vector<std::string> m_values; // stored value per row
};

} // namespace ui
