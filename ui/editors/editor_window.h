// One editor window (CFG-x, GROUP-x or PREF): its menu bar built from the editor's table, the
// list of the model's rows, the in-place edit box laid over a value cell, and the status bar.
// The window renders an EditorModel and turns keys and clicks into its calls:
//   - ENTER on a row or a double click on its value cell starts editing (EditorModel::beginEdit);
//   - in the edit box ENTER finishes, ESC cancels, TAB / Shift+TAB go to the next / previous
//     row, and losing the focus commits;
//   - TAB / Shift+TAB in the list select the next / previous row, wrapping around;
//   - a right click opens the window's commands as a context menu;
//   - camera rows of the group settings editor are dragged to a new place.
// Menu commands (and the close box, as "&Close") go to the command handler, after any edit
// in progress is committed. The window is created once and shown and hidden, never destroyed
// before the end of the run.
//
// GUI thread only.
#pragma once

#include "ui/editors/editor_list.h"
#include "ui/editors/editor_model.h"
#include "ui/model/menus.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

#include <functional>
#include <map>
#include <span>
#include <vector>

namespace ui {

struct EditorColumn {
    const char *header;
    int width; // pixels; for the value column the part of the window it leaves
    bool centred = false;
    bool valueColumn = false; // width = max(30, window width - width)
};

class EditorWindow final : public QMainWindow, private EditorListOwner {
public:
    using CommandHandler = std::function<void(uint16_t id)>;
    // The group settings editor's camera rows: can this row be dragged, and the drop.
    using DragRule = std::function<bool(int row)>;
    using DropHandler = std::function<void(int from, int to)>;

    // className: the window's object name ("wh2_cfgA_parent"); stem: its title stem ("CFG-A");
    // closeCommand: the menu's "&Close", which the close box runs too.
    EditorWindow(EditorModel &model, const QString &className, const QString &stem, std::span<const MenuEntry> menu,
                 uint16_t closeCommand, std::vector<EditorColumn> columns, CommandHandler onCommand);
    ~EditorWindow() override;

    void setDragRules(DragRule canDrag, DropHandler drop);
    // Extra context-menu items after the menu's commands (the preferences editor's "On top").
    void addContextAction(QAction *action);

    // The rows, title, status text and menu states again from the model.
    void refresh();
    // Shows the window as an editor that was just opened (list font from the preferences,
    // first row selected) and brings it to the front.
    void showOpened();
    // Commits the edit in progress, if any (before a command runs).
    void finishEdit();
    // The status bar's text for a while (the preferences' "working ...").
    void setStatusText(const QString &text);

    EditorList *list() const { return m_list; }
    QLineEdit *editBox() const { return m_edit; }
    QAction *action(uint16_t id) const;
    QString statusText() const;
    // The window's command (menu, context menu, tests).
    void command(uint16_t id);

protected:
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // EditorListOwner
    void listEnter(int row) override;
    void listTab(bool backwards) override;
    void valueDoubleClicked(int row) override;
    bool canDragRow(int row) override;
    void rowDropped(int from, int to) override;
    void listContextMenu(const QPoint &globalPos) override;

    void buildMenus(std::span<const MenuEntry> menu);
    void updateMenus();
    void startEdit(const EditStart &start);
    void placeEditBox();
    void hideEditBox();
    void applyColumnWidths();

    EditorModel &m_model;
    QString m_stem;
    uint16_t m_closeCommand;
    std::vector<EditorColumn> m_columns;
    CommandHandler m_onCommand;
    DragRule m_canDrag;
    DropHandler m_drop;
    EditorList *m_list = nullptr;
    QLineEdit *m_edit = nullptr;
    QLabel *m_status = nullptr;
    std::map<uint16_t, QAction *> m_actions;
    std::vector<QAction *> m_contextExtras;
    int m_editRow = kNoRow;   // the row under the edit box while it shows
    bool m_finishing = false; // an edit is being finished: its focus changes do not commit again
};

} // namespace ui
