/*
 * Carries out the template commands of the editor and of adding a template to a group, doing the
 * file and slot work through the templates functions and reporting every outcome through the given
 * Prompt. Save and save-as share saveTo, which checks read-only status, flushes the editor's rows
 * into the record, then writes. A load or read that ends in a credential mismatch is repeated once
 * with blank credentials, and only when the user picks Retry. Each public function returns a
 * FlowOutcome or a result code, and a message has already been shown for each failure it reports.
 */
#include "template_flows.h"

#include "settings_file.h"

#include "platform/paths.h"
#include "platform/strings.h"

#include <cstdarg>
#include <cstdio>

namespace config {

namespace {

using platform::Answer;
using platform::Buttons;
using platform::Icon;

using platform::formatText;

void showError(platform::Prompt &prompt, const std::string &text)
{
    // Ok is both the only button and the default answer, so a prompt without a screen returns at
    // once.
    prompt.ask(platform::kCaption, text, Buttons::Ok, Icon::Stop, Answer::Ok);
}

bool askRetryWithBlankCredentials(platform::Prompt &prompt, uint32_t mismatchResult, const std::string &fileName)
{
    // Cancel is passed as the default answer, so only an explicit Retry from the user returns
    // true.
    return prompt.ask(platform::kCaption, credentialRetryText(mismatchResult, fileName), Buttons::RetryCancel,
                      Icon::Stop, Answer::Cancel) == Answer::Retry;
}

std::string templatesFolder()
{
    std::string folder;
    uint32_t length = 0;
    // Returns an empty string when the join fails; the dialogs are then given that empty starting
    // folder.
    if (platform::DataPathJoin(&folder, platform::kMaxPath, &length, "templates", "") != 0)
        return {};
    return folder;
}

bool sameTemplateFile(const std::string &a, const std::string &b)
{
    const std::string fullA = templateFullPath(a);
    // A name that cannot be resolved gives an empty full path and never counts as the same file,
    // even when both names fail to resolve.
    return !fullA.empty() && equalsIgnoringCase(fullA, templateFullPath(b));
}

// Steps 2 to 4 of a save, once the target is known.
FlowOutcome saveTo(platform::Prompt &prompt, const std::string &target, bool recordReadOnly, TemplateRecord &record,
                   const FlushRows &flush)
{
    // The read-only check runs before the flush, so a refused save leaves the record exactly as it
    // was.
    if (recordReadOnly || isTemplateReadOnlyTarget(target)) {
        prompt.ask(
            platform::kCaption,
            formatText("%s\r\n\r\nThis camera template file is read-only \r\nSave as another file", target.c_str()),
            Buttons::Ok, Icon::Information, Answer::Ok);
        return FlowOutcome::Failed;
    }
    // A failed flush only warns; the save goes on with whatever the record already holds.
    if (flush && !flush(record))
        showError(prompt, "LV_FlushToCamConfig failed\r\n\r\nSaved configuration data may be incomplete  ");
    // On success saveTemplate clears record.modified itself.
    const uint32_t rc = saveTemplate(target, record);
    if (rc != 0) {
        showError(prompt, formatText("%s\r\n\r\nThis camera template file save failed, errno= %d ", target.c_str(),
                                     static_cast<int>(rc)));
        return FlowOutcome::Failed;
    }
    return FlowOutcome::Done;
}

} // namespace

std::string credentialRetryText(uint32_t mismatchResult, const std::string &fileName)
{
    return formatText("%sOpen of this camera template failed rc= %d (0x%X) \r\n\r\n%s\r\n\r\n Pick RETRY to open the "
                      "camera template again, but with user and password set to blank  \r\n Pick CANCEL to continue "
                      "without using this camera template\r\n",
                      credentialMismatchText(mismatchResult).c_str(), static_cast<int>(kCredentialMismatchShownCode),
                      kCredentialMismatchShownCode, fileName.c_str());
}

bool refuseNoGroupTemplate(platform::Prompt &prompt, const std::string &fileName)
{
    // Only the file name part is checked, so a folder called ro_wht_ does not refuse its files.
    if (!hasNoGroupPrefix(fileName))
        return false;
    showError(prompt, formatText("ro_wht_* templates cannot be added to a group \r\n\r\n%s", fileName.c_str()));
    return true;
}

void showTemplateOpenFailed(platform::Prompt &prompt)
{
    showError(prompt, "Camera template open failed  ");
}

uint32_t loadTemplateForGroup(platform::Prompt &prompt, const std::string &fileName, uint32_t groupFlags,
                              uint32_t *slot)
{
    TemplateSlots &slots = TemplateSlots::instance();
    // The first attempt never blanks credentials; a slot already holding this file is reused
    // without reading it again.
    uint32_t rc = slots.load(fileName, groupFlags, false, slot);
    if (isCredentialMismatch(rc)) {
        if (!askRetryWithBlankCredentials(prompt, rc, fileName))
            return rc;
        // The retry is not checked for a second mismatch; any non-zero result falls through to the
        // parse-failed message.
        rc = slots.load(fileName, groupFlags, true, slot);
    }
    // 1 is the result TemplateSlots::load gives when every slot is taken.
    if (rc == 1)
        showError(prompt,
                  formatText("Camera template parse failed (no more camera slots)  \r\n\r\n%s", fileName.c_str()));
    else if (rc != 0)
        showError(prompt, formatText("Camera template parse failed rc= %d  (0x%X) \r\n\r\n%s", static_cast<int>(rc), rc,
                                     fileName.c_str()));
    return rc;
}

FlowOutcome openTemplateForNew(platform::Prompt &prompt, TemplateRecord &record)
{
    const platform::FileChoice choice =
        prompt.chooseFile(platform::FileDialog::Open,
                          "Load an existing camera template to use for a NEW camera template", templatesFolder());
    if (choice.result == platform::FileChoice::Result::Cancelled)
        return FlowOutcome::Cancelled;
    if (choice.result == platform::FileChoice::Result::Failed) {
        showError(prompt, "Camera template load failed  ");
        return FlowOutcome::Failed;
    }
    TemplateRecord loaded;
    // The file is read into a local record so that the caller's record changes only on Done.
    uint32_t rc = readTemplate(choice.path, false, loaded);
    if (isCredentialMismatch(rc)) {
        if (!askRetryWithBlankCredentials(prompt, rc, choice.path))
            return FlowOutcome::Cancelled;
        rc = readTemplate(choice.path, true, loaded);
    }
    if (rc != 0) {
        showError(prompt, formatText("Camera template parse failed, rc= %d  (0x%X) \r\n\r\n%s", static_cast<int>(rc),
                                     rc, choice.path.c_str()));
        return FlowOutcome::Failed;
    }
    // Only ever saved under a new name.
    loaded.flags |= kTemplateReadOnly;
    // loaded.fileName is the path as chosen, because readTemplate stores the name it was given.
    record = std::move(loaded);
    return FlowOutcome::Done;
}

FlowOutcome saveTemplateFromEditor(platform::Prompt &prompt, TemplateRecord &record, const FlushRows &flush)
{
    // The record's own read-only flag counts here, so a record opened by openTemplateForNew can
    // only be saved through save-as.
    return saveTo(prompt, record.fileName, record.readOnly(), record, flush);
}

FlowOutcome saveTemplateAs(platform::Prompt &prompt, TemplateRecord &record, const FlushRows &flush,
                           std::string *savedAs)
{
    const platform::FileChoice choice =
        prompt.chooseFile(platform::FileDialog::Save, "Save template as", templatesFolder());
    // A failed dialog is treated as a cancel: no message is shown.
    if (choice.result != platform::FileChoice::Result::Chosen || choice.path.empty())
        return FlowOutcome::Cancelled;
    // Full paths are compared, so a relative and an absolute name for the same file are both
    // caught.
    if (sameTemplateFile(choice.path, record.fileName)) {
        showError(prompt, "Save-as requires a filename different from the current filename \r\nSave-as again using a "
                          "different path or filename ");
        return FlowOutcome::Failed;
    }
    // The record's read-only flag is deliberately not passed: only the target's prefix or
    // permissions can refuse a save-as.
    const FlowOutcome outcome = saveTo(prompt, choice.path, false, record, flush);
    if (outcome == FlowOutcome::Done && savedAs)
        *savedAs = choice.path;
    return outcome;
}

FlowOutcome reloadTemplateWithPrompt(platform::Prompt &prompt, uint32_t slot, std::span<const TemplateUser> users)
{
    // Example: users CW 3 and editor B build the list " CW 3, CFG-B".
    if (!users.empty()) {
        std::string list;
        for (const TemplateUser &user : users) {
            if (!list.empty())
                list += ',';
            list += user.kind == TemplateUser::Kind::CameraWindow ? formatText(" CW %u", user.cameraWindow)
                                                                  : formatText(" CFG-%c", user.editor);
        }
        showError(prompt, formatText("Cannot reload this template while it is in use  %s  ", list.c_str()));
        return FlowOutcome::Failed;
    }
    // reload replaces the record's items only when the file was read successfully, so a failure
    // keeps the old data.
    const uint32_t rc = TemplateSlots::instance().reload(slot);
    if (rc != 0) {
        showError(prompt,
                  formatText("Failed to reload camera template, rc= %u (0x%X)\r\n\r\n Restart Wardhouse As Soon As "
                             "Possible  ",
                             rc, rc));
        return FlowOutcome::Failed;
    }
    return FlowOutcome::Done;
}

} // namespace config
