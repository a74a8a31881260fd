// The state machine every list-view editor shares: the in-use, changed and change-allowed
// flags, the rows (item and value), the row being edited in place, what starting, committing
// and cancelling an edit do, the TAB wrap, the value-change lock, the folder pickers and the
// close question. The three editors (camera configuration, group settings, preferences)
// add their rows and item rules; the Qt windows only render the rows and pass keys and clicks.
//
// Main thread only. Every message and question goes through the Prompt given (caption
// platform::kCaption); refusals are informational and leave the value and the flags as they
// were. The Prompt and the folder chooser must outlive the model.
#pragma once

#include "config/preferences.h"
#include "platform/prompt.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

inline constexpr int kNoRow = -1;
inline constexpr size_t kEditBoxChars = 260; // the in-place edit box's capacity (characters)

// One row of a list. group settings camera rows also fill camWin, keep and templateFile.
struct EditorRow {
    std::string item;
    std::string value;
    std::string camWin;
    std::string keep;
    std::string templateFile;
    bool operator==(const EditorRow &) const = default;
};

// The system's folder picker: title, start folder. The Qt editors use QFileDialog; tests script it.
using FolderChooser = std::function<platform::FileChoice(std::string_view title, std::string_view startFolder)>;

// What starting an in-place edit did.
struct EditStart {
    enum class Kind {
        Refused, // nothing is edited (the message has been shown)
        EditBox, // the edit box opens over the value cell with text
        Picked,  // a folder picker chose the value; it is committed already
    };
    Kind kind = Kind::Refused;
    int row = kNoRow;
    std::string text;                // EditBox: the text the box starts with
    size_t maxChars = kEditBoxChars; // EditBox: the box takes at most this many characters
};

class EditorModel {
public:
    explicit EditorModel(platform::Prompt &prompt);
    virtual ~EditorModel() = default;
    EditorModel(const EditorModel &) = delete;
    EditorModel &operator=(const EditorModel &) = delete;

    bool inUse() const { return m_inUse; }
    bool changed() const { return m_changed; }
    bool changeAllowed() const { return m_changeAllowed; }
    int editingRow() const { return m_editing; }
    const std::vector<EditorRow> &rows() const { return m_rows; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }

    // "&Enable value change" / "&Enable settings change": allows changes, or locks them again.
    void toggleChangeAllowed() { m_changeAllowed = !m_changeAllowed; }

    // A double click on the row's value cell, or ENTER on the selected row. While changes are
    // locked shows the lock message; a row that cannot be changed shows the editor's refusal;
    // a folder row offers the folder picker first (when "Allow system file dialogs" allows
    // it; otherwise says so and the value is typed).
    EditStart beginEdit(int row);
    // ENTER or the edit box losing the focus: commits the edited row with the box's text
    // (trimmed, then the item's rules). false when no row was being edited or the value was
    // refused (its message shown). The row is forgotten first, so a message box that takes
    // the focus does not commit it twice.
    bool commitEdit(std::string_view text);
    // ESC: the row is forgotten, nothing is committed.
    void cancelEdit() { m_editing = kNoRow; }
    // TAB / Shift+TAB in the edit box: commits the row, then starts editing the next /
    // previous row that can be changed, wrapping around at the ends.
    EditStart tabEdit(std::string_view text, bool backwards);
    // TAB / Shift+TAB in the list: the row to select after current, wrapping around.
    int tabRow(int current, bool backwards) const;

    // "&Close" or the window's close box. With unsaved changes asks the editor's question:
    // No keeps it open (false); Yes drops the changes. Closing clears the flags and releases
    // what the editor holds.
    bool requestClose();
    // Closes without asking (the program ends, the group went away).
    void forceClose();

    // The menu's inputs as they stand.
    bool fileDialogsAllowed() const;

    void setFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

    // The window's title ("CFG-A  \"gate.txt\"") and status text, given the stem.
    virtual std::string windowText(const std::string &stem) const = 0;
    virtual std::string statusText() const = 0;

protected:
    // A row the user may change; the others show refusalText().
    virtual bool rowEditable(int row) const
    {
        (void)row;
        return true;
    }
    virtual std::string refusalText() const { return std::string(); }
    virtual std::string lockText() const;
    // The text the edit box starts with and the most characters it takes.
    virtual std::string editText(int row) const { return m_rows[static_cast<size_t>(row)].value; }
    virtual size_t maxChars(int row) const
    {
        (void)row;
        return kEditBoxChars;
    }
    // A folder row: the picker's title (empty for other rows) and the folder it starts in.
    virtual std::string folderPickerTitle(int row) const
    {
        (void)row;
        return std::string();
    }
    virtual std::string folderPickerStart(int row) const
    {
        (void)row;
        return std::string();
    }
    // The item's rules on the trimmed text: true when taken (setValue does the rest), false
    // when refused (after its message).
    virtual bool commitRow(int row, std::string text) = 0;
    virtual std::string closeQuestion() const = 0;
    // The editor closes: let go of the template, group or preferences it holds.
    virtual void released() {}

    // Starts using the editor: flags cleared, changes locked, no row edited.
    void markOpen();
    // Puts text into the value cell; a different text sets the changed flag.
    void setValue(int row, std::string text);
    void tell(std::string_view text, platform::Icon icon = platform::Icon::Information);

    platform::Prompt &m_prompt;
    std::vector<EditorRow> m_rows;
    bool m_changed = false;

private:
    EditStart startAt(int row);
    bool validRow(int row) const { return row >= 0 && row < rowCount(); }

    FolderChooser m_chooser;
    bool m_inUse = false;
    bool m_changeAllowed = false;
    int m_editing = kNoRow;
};

// The text "Access to system file dialogs is not enabled in Preferences  " shows when the
// folder picker is refused.
inline constexpr const char *kFileDialogsRefusedText = "Access to system file dialogs is not enabled in Preferences  ";

} // namespace ui
