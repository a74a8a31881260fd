// The template side of the user's commands: opening a template in the camera-configuration
// editor, saving from it, reloading a template, and the messages of adding a template to a
// group. The windows themselves belong to the user interface; these functions do the file
// and slot work and ask every question and show every message through the Prompt they are
// given, with the caption platform::kCaption: errors with the stop icon, the read-only
// notice with the information icon, the credential question with Retry and Cancel (Cancel
// is the default, so a prompt without a screen never clears a password).
//
// Main thread only (they change template slots and ask the user).
#pragma once

#include "templates.h"

#include "platform/prompt.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace config {

enum class FlowOutcome : uint32_t {
    Done,      // the work was done
    Cancelled, // the user cancelled a dialog or a question; nothing changed
    Failed,    // refused or failed; the message has been shown; nothing changed
};

// The credential question: "%sOpen of this camera template failed rc= %d (0x%X) \r\n\r\n%s
// \r\n\r\n Pick RETRY ..." with the mismatch text of the result (credentialMismatchText),
// the code 120 (0x78) and the file name.
std::string credentialRetryText(uint32_t mismatchResult, const std::string &fileName);

// --- Adding a template to a group (the groups' flow calls these in its order) ---

// Step 2: when the name part begins with "ro_wht_" (any case) shows "ro_wht_* templates
// cannot be added to a group \r\n\r\n%s" and returns true.
bool refuseNoGroupTemplate(platform::Prompt &prompt, const std::string &fileName);
// Step 3, the open dialog failed: "Camera template open failed  ".
void showTemplateOpenFailed(platform::Prompt &prompt);
// Step 5: loads fileName into a template slot (blank credentials off). On a credential
// mismatch asks the credential question; Retry loads again with blank credentials. Failures
// show "Camera template parse failed (no more camera slots)  \r\n\r\n%s" for 1 and
// "Camera template parse failed rc= %d  (0x%X) \r\n\r\n%s" for the rest. 0 and *slot (one
// use of it is the caller's); otherwise the result that stopped the load: the mismatch
// result when the user cancelled (no further message), else the result shown.
uint32_t loadTemplateForGroup(platform::Prompt &prompt, const std::string &fileName, uint32_t groupFlags,
                              uint32_t *slot);

// --- The camera-configuration editor ---

// To start a new template from an existing one: the open dialog "Load an existing camera
// template to use for a NEW camera template" (starting in the templates folder; a failing
// dialog shows "Camera template load failed  "), then the file is read into record (the
// editor's own, not a template slot) with the read-only flag set and fileName as chosen.
// A credential mismatch asks the credential question (Retry reads again with blank
// credentials); any other failure shows "Camera template parse failed, rc= %d  (0x%X)
// \r\n\r\n%s". record is changed only on Done.
FlowOutcome openTemplateForNew(platform::Prompt &prompt, TemplateRecord &record);

// Copies the editor's rows into the record; false when that failed.
using FlushRows = std::function<bool(TemplateRecord &record)>;

// Save under the record's own name (record.fileName). Refuses a read-only record or target
// with "%s\r\n\r\nThis camera template file is read-only \r\nSave as another file"
// (information icon). Then flushes (a failure shows "LV_FlushToCamConfig failed\r\n\r\nSaved
// configuration data may be incomplete  " and the save goes on; flush may be empty) and
// writes; a failed write shows "%s\r\n\r\nThis camera template file save failed, errno= %d "
// with saveTemplate's result. Done clears the modified flag.
FlowOutcome saveTemplateFromEditor(platform::Prompt &prompt, TemplateRecord &record, const FlushRows &flush);

// Save-as: the save dialog "Save template as" starting in the templates folder (cancelled
// or failed: Cancelled, no message). A name whose full path equals the record's own
// (ignoring case) shows "Save-as requires a filename different from the current filename
// \r\nSave-as again using a different path or filename " and saves nothing; a read-only
// target (name part "ro_", or a file this user may not write) shows the read-only text; then
// as saveTemplateFromEditor, to the chosen file. The record keeps its file name and flags
// (it may be a slot's record); *savedAs receives the chosen name on Done.
FlowOutcome saveTemplateAs(platform::Prompt &prompt, TemplateRecord &record, const FlushRows &flush,
                           std::string *savedAs);

// --- Reloading a template from disk ---

// Who uses a template: a camera window (" CW %u", its number) or an open editor
// (" CFG-%c", its letter).
struct TemplateUser {
    enum class Kind : uint32_t { CameraWindow, Editor };
    Kind kind = Kind::CameraWindow;
    uint32_t cameraWindow = 0;
    char editor = 'A';
};

// With users, shows "Cannot reload this template while it is in use  %s  " listing them
// separated by commas and returns Failed. Otherwise reads the slot's file again
// (TemplateSlots::reload); a failure shows "Failed to reload camera template, rc= %u
// (0x%X)\r\n\r\n Restart Wardhouse As Soon As Possible  " and keeps the record as it was.
FlowOutcome reloadTemplateWithPrompt(platform::Prompt &prompt, uint32_t slot, std::span<const TemplateUser> users);

} // namespace config
