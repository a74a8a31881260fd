/*
 * Implements the editing state machine every editor shares. markOpen starts a session with changes
 * locked. beginEdit then refuses the row, fills it from the folder chooser, or opens the edit box
 * through startAt. commitEdit and tabEdit pass the trimmed text to the editor's commitRow.
 * m_editing names the one row under edit and is cleared before any commit, so a second commit that
 * comes from a focus change finds kNoRow. requestClose asks only when m_changed is set, and
 * forceClose resets the flags and empties the rows.
 */
#include "ui/editors/editor_model.h"

#include "config/settings_file.h"

namespace ui {

EditorModel::EditorModel(platform::Prompt &prompt) : m_prompt(prompt) {}

std::string EditorModel::lockText() const
{
    return "Value change is not enabled  \r\nEnable from the Edit menu";
}

bool EditorModel::fileDialogsAllowed() const
{
    return config::preferences().fileDialogs != 0;
}

void EditorModel::markOpen()
{
    m_inUse = true;
    m_changed = false;
    m_changeAllowed = false;
    m_editing = kNoRow;
}

void EditorModel::setValue(int row, std::string text)
{
    if (!validRow(row))
        return;
    std::string &cell = m_rows[static_cast<size_t>(row)].value;
    // Only a different text sets the changed flag, so committing an unchanged value does not bring
    // up the close question.
    if (cell != text)
        m_changed = true;
    cell = std::move(text);
}

void EditorModel::tell(std::string_view text, platform::Icon icon)
{
    m_prompt.ask(platform::kCaption, text, platform::Buttons::Ok, icon, platform::Answer::Ok);
}

EditStart EditorModel::beginEdit(int row)
{
    EditStart start;
    if (!m_inUse || !validRow(row))
        return start;
    // The lock is checked before rowEditable, so while changes are locked every row shows the lock
    // message, including rows that could never be changed.
    if (!m_changeAllowed) {
        tell(lockText());
        return start;
    }
    if (!rowEditable(row)) {
        tell(refusalText());
        return start;
    }
    const std::string title = folderPickerTitle(row);
    if (!title.empty()) {
        // When file dialogs are not allowed, the refusal is shown and control falls through to the
        // typed edit box.
        if (!fileDialogsAllowed()) {
            tell(kFileDialogsRefusedText);
        } else if (m_chooser) {
            const platform::FileChoice choice = m_chooser(title, folderPickerStart(row));
            if (choice.result == platform::FileChoice::Result::Chosen && !choice.path.empty()) {
                // Set before commitEdit, which reads the row from m_editing and clears it.
                m_editing = row;
                commitEdit(choice.path);
                start.kind = EditStart::Kind::Picked;
                start.row = row;
                return start;
            }
            // Cancelled: the value can still be typed (also to go back to "default").
        }
    }
    return startAt(row);
}

EditStart EditorModel::startAt(int row)
{
    EditStart start;
    start.kind = EditStart::Kind::EditBox;
    start.row = row;
    start.maxChars = maxChars(row);
    start.text = config::copyField(editText(row), start.maxChars + 1, false);
    m_editing = row;
    return start;
}

bool EditorModel::commitEdit(std::string_view text)
{
    const int row = m_editing;
    // Forgotten before commitRow runs, so a message box that takes the focus and causes a second
    // commit finds no row.
    m_editing = kNoRow;
    if (!m_inUse || !validRow(row))
        return false;
    // One line, at most the box's capacity, without leading and trailing blanks.
    return commitRow(row, config::copyField(text, maxChars(row) + 1));
}

EditStart EditorModel::tabEdit(std::string_view text, bool backwards)
{
    const int row = m_editing;
    if (row == kNoRow)
        return {};
    commitEdit(text);
    // If the editor is no longer in use after the commit, no next row is started.
    if (!m_inUse)
        return {};
    const int n = rowCount();
    for (int step = 1; step <= n; ++step) {
        // The double modulo keeps negative values in range, since C++ % keeps the dividend's sign.
        // For example, with n = 5, row = 0 and backwards: (-1 % 5 + 5) % 5 = 4. At most n steps
        // are taken, so the row itself is tried last, and if no row is editable the result is
        // Refused.
        const int next = ((backwards ? row - step : row + step) % n + n) % n;
        if (rowEditable(next))
            return startAt(next); // typed: the folder picker is for a double click or ENTER
    }
    return {};
}

int EditorModel::tabRow(int current, bool backwards) const
{
    const int n = rowCount();
    if (n == 0)
        return kNoRow;
    // An invalid current row, such as kNoRow, selects the last row when going backwards and the
    // first row otherwise.
    if (!validRow(current))
        return backwards ? n - 1 : 0;
    return ((backwards ? current - 1 : current + 1) % n + n) % n;
}

bool EditorModel::requestClose()
{
    if (!m_inUse)
        return true;
    m_editing = kNoRow;
    // The default answer is No, and any answer other than Yes keeps the editor open.
    if (m_changed && m_prompt.ask(platform::kCaption, closeQuestion(), platform::Buttons::YesNo,
                                  platform::Icon::Question, platform::Answer::No) != platform::Answer::Yes)
        return false;
    forceClose();
    return true;
}

void EditorModel::forceClose()
{
    // released runs once per session: it is guarded by m_inUse, which is cleared right after.
    if (m_inUse)
        released();
    m_inUse = false;
    m_changed = false;
    m_changeAllowed = false;
    m_editing = kNoRow;
    m_rows.clear();
}

} // namespace ui
