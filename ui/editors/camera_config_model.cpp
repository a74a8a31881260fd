/*
 * Implements the camera configuration editor's model. Opening either takes one use of a template
 * slot or keeps a record of the editor's own; fillRows then builds a display row for each item,
 * alongside parallel name and stored-value vectors, starring values as the preference read at open
 * time asks. commitRow puts edits into the stored values. A save copies the current record, and
 * the template flow writes the stored values into that copy through flushRows. After a successful
 * save the copy is adopted into the editor's own record, or its items go into the slot's record
 * while no camera runs on it. released gives back the slot use and empties the state.
 */
#include "ui/editors/camera_config_model.h"

#include "config/credentials.h"
#include "config/settings_file.h"

namespace ui {

namespace {

// A value line, "v:" + value + line feed, must fit the reader's 260-character line buffer,
// or the value's tail would read back as an item of its own.
constexpr size_t kMaxTemplateValue = config::kLineCapacity - 3;

// The search runs on a lowered copy of the name, so names such as "AdminPassword" or "PASSWORD2"
// match too.
bool containsPassword(const std::string &name)
{
    return config::lowerCopy(name).find("password") != std::string::npos;
}

} // namespace

CameraConfigModel::CameraConfigModel(platform::Prompt &prompt, EditorHost &host) : EditorModel(prompt), m_host(host) {}

// A nonzero addUse result leaves the editor closed with nothing changed; on success the use is
// held until released() gives it back.
bool CameraConfigModel::openSlot(uint32_t templateSlot, bool deviceForm)
{
    // An editor already open keeps its current record and slot use.
    if (inUse())
        return false;
    config::TemplateSlots &slots = config::TemplateSlots::instance();
    const config::TemplateRecord *record = slots.record(templateSlot);
    if (!record || slots.addUse(templateSlot) != 0)
        return false;
    m_slot = templateSlot;
    m_fileName = record->fileName;
    m_deviceForm = deviceForm;
    markOpen();
    fillRows(*record);
    return true;
}

bool CameraConfigModel::openOwn(config::TemplateRecord record, bool deviceForm)
{
    if (inUse())
        return false;
    m_slot = kNoTemplateSlot;
    m_own = std::move(record);
    // The editor's own copy belongs to no slot and holds no use, so its inUse count starts at
    // zero.
    m_own.inUse = 0;
    m_fileName = m_own.fileName;
    m_deviceForm = deviceForm;
    markOpen();
    fillRows(m_own);
    return true;
}

// m_rows, m_names and m_values stay the same length and index-aligned: row i shows item i,
// m_names[i] is its name and m_values[i] its real value, even while the row shows stars.
void CameraConfigModel::fillRows(const config::TemplateRecord &record)
{
    // Read once here, so a later change of the preference does not restar or unstar an open
    // editor.
    m_stars = config::preferences().credentialStars;
    m_rows.clear();
    m_names.clear();
    m_values.clear();
    for (const config::TemplateItem &item : record.items) {
        EditorRow row;
        row.item = item.name;
        row.value = starred(item.name) ? kStarsText : item.value;
        m_rows.push_back(std::move(row));
        m_names.push_back(item.name);
        m_values.push_back(item.value);
    }
}

// A value of 1 stars the items that config::isCredentialItem names, 2 stars any name containing
// "password", and any other value stars nothing; nameless continuation items are never starred.
bool CameraConfigModel::starred(const std::string &itemName) const
{
    if (itemName.empty())
        return false;
    if (m_stars == 1)
        return config::isCredentialItem(itemName);
    if (m_stars == 2)
        return containsPassword(itemName);
    return false;
}

size_t CameraConfigModel::maxChars(int row) const
{
    // A credential is stored scrambled: its text must stay within what one line holds.
    if (config::isCredentialItem(m_names[static_cast<size_t>(row)]))
        return config::kMaxCredentialBytes;
    // With the 260-character line, this allows 257 characters: two for "v:" and one for the line
    // feed.
    return kMaxTemplateValue;
}

bool CameraConfigModel::commitRow(int row, std::string text)
{
    const size_t i = static_cast<size_t>(row);
    const bool stars = starred(m_names[i]);
    // Left as the stars: the stored credential stays.
    if (stars && text == kStarsText)
        return true;
    // The rule runs before the change test, so text that the rule turns back into the stored name
    // leaves m_changed as it was.
    if (config::equalsIgnoringCase(m_names[i], config::hostItemName(config::kItemCameraName)))
        text = config::applyCameraNameRule(text);
    // A new credential behind the same stars is a change too.
    if (m_values[i] != text)
        m_changed = true;
    m_values[i] = text;
    // For a starred item, m_values keeps the typed credential while the row goes back to showing
    // the stars.
    setValue(row, stars ? std::string(kStarsText) : std::move(text));
    return true;
}

// Values go onto items by position and names stay untouched. With 12 items and 10 rows, items 0 to
// 9 take the rows, items 10 and 11 keep their old values, and the result is false, which the save
// flow receives from this callback.
bool CameraConfigModel::flushRows(config::TemplateRecord &record) const
{
    const size_t n = std::min(record.items.size(), m_values.size());
    for (size_t i = 0; i < n; ++i)
        record.items[i].value = m_values[i];
    return record.items.size() == m_values.size();
}

// Saves work on this copy, so the flow writes the editor's values without touching the slot's
// record, which camera threads may be reading.
bool CameraConfigModel::copyRecord(config::TemplateRecord *out) const
{
    if (m_slot == kNoTemplateSlot) {
        *out = m_own;
        return true;
    }
    const config::TemplateRecord *record = config::TemplateSlots::instance().record(m_slot);
    if (!record)
        return false;
    *out = *record;
    return true;
}

config::FlowOutcome CameraConfigModel::save()
{
    config::TemplateRecord copy;
    if (!inUse() || !copyRecord(&copy))
        return config::FlowOutcome::Failed;
    // The flow calls flushRows on the copy; the slot's record is not touched during the flow.
    const config::FlowOutcome outcome =
        config::saveTemplateFromEditor(m_prompt, copy, [this](config::TemplateRecord &r) { return flushRows(r); });
    if (outcome != config::FlowOutcome::Done)
        return outcome;
    // Only a Done outcome is adopted. When a camera runs on the slot, the file holds the new
    // values while the record keeps its old items.
    if (m_slot == kNoTemplateSlot) {
        m_own = std::move(copy);
    } else if (!m_host.templateRunning(m_slot)) {
        if (config::TemplateRecord *record = config::TemplateSlots::instance().record(m_slot)) {
            record->items = copy.items;
            record->utf16 = false; // written as 8-bit text
            record->modified = false;
        }
    }
    // The file was written, so the changed flag clears even when the slot's record kept its old
    // items.
    m_changed = false;
    m_host.templateSaved(m_slot, m_fileName, false);
    return outcome;
}

config::FlowOutcome CameraConfigModel::saveAs()
{
    if (!inUse())
        return config::FlowOutcome::Failed;
    // Refused before any copy is made or any dialog is shown.
    if (!fileDialogsAllowed()) {
        tell(kFileDialogsRefusedText);
        return config::FlowOutcome::Failed;
    }
    config::TemplateRecord copy;
    if (!copyRecord(&copy))
        return config::FlowOutcome::Failed;
    std::string savedAs;
    const config::FlowOutcome outcome = config::saveTemplateAs(
        m_prompt, copy, [this](config::TemplateRecord &r) { return flushRows(r); }, &savedAs);
    if (outcome != config::FlowOutcome::Done)
        return outcome;
    // The new file is the one edited from now on; the slot's template is not touched.
    const uint32_t before = m_slot;
    // The editor now edits its own record, so the slot use is given back here; before keeps the
    // old slot number for the host's templateSaved call. released() then finds kNoTemplateSlot and
    // does not release again.
    if (m_slot != kNoTemplateSlot) {
        config::TemplateSlots::instance().release(m_slot);
        m_slot = kNoTemplateSlot;
    }
    m_own = std::move(copy);
    m_own.fileName = savedAs;
    m_own.flags = 0; // a read-only target was refused
    m_own.utf16 = false;
    m_own.inUse = 0;
    m_own.modified = false;
    m_fileName = savedAs;
    m_changed = false;
    m_host.templateSaved(before, savedAs, true);
    return outcome;
}

std::string CameraConfigModel::windowText(const std::string &stem) const
{
    // For example, stem "Camera configuration" with file "cam1.txt" gives: Camera configuration
    // "cam1.txt" (two spaces before the quote).
    return stem + "  \"" + m_fileName + "\"";
}

std::string CameraConfigModel::statusText() const
{
    return m_deviceForm ? "Server recording device configuration" : "Camera configuration";
}

std::string CameraConfigModel::closeQuestion() const
{
    return "Camera configuration was changed but not yet saved  \r\nDo you want to EXIT this configuration and lose "
           "changes made?";
}

void CameraConfigModel::released()
{
    // This balances the addUse of openSlot. Afterwards templateSlot() returns kNoTemplateSlot and
    // no stored values remain, so a later open starts from empty.
    if (m_slot != kNoTemplateSlot)
        config::TemplateSlots::instance().release(m_slot);
    m_slot = kNoTemplateSlot;
    m_own = config::TemplateRecord();
    m_fileName.clear();
    m_names.clear();
    m_values.clear();
}

} // namespace ui
