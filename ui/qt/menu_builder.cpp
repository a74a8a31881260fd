/*
 * Turns a flat menu table into Qt menus. Each entry's depth says which open popup it goes into;
 * open popups are kept on a stack, and each command becomes one QAction wired to the callback.
 * fillMenuBar and fillContextMenu then place the built popups, and both reuse the same actions.
 */
#include "ui/qt/menu_builder.h"

#include <QKeySequence>

namespace ui {

QString entryText(const char *text)
{
    QString s = QString::fromUtf8(text);
    const qsizetype tab = s.indexOf('\t');
    // The label is the text before the tab: "Open\tCtrl+O" gives "Open".
    return tab >= 0 ? s.left(tab) : s;
}

namespace {

QKeySequence keyOf(const char *text)
{
    const QString s = QString::fromUtf8(text);
    const qsizetype tab = s.indexOf('\t');
    // The text after the tab is parsed as a key sequence; with no tab the sequence is empty,
    // meaning no shortcut.
    return tab >= 0 ? QKeySequence(s.mid(tab + 1)) : QKeySequence();
}

} // namespace

BuiltMenus buildMenus(std::span<const MenuEntry> table, QWidget *parent, const QString &lastPopupText,
                      const std::function<void(uint16_t)> &onCommand)
{
    BuiltMenus built;
    std::vector<QMenu *> stack; // stack[d] = the popup entries of depth d + 1 go into
    for (const MenuEntry &e : table) {
        // Trimming to the entry's depth closes the deeper popups, so back() is the popup for this
        // depth. Example: a depth-2 entry after depth-3 entries keeps stack[0] and stack[1] and
        // goes into stack[1].
        stack.resize(e.depth);
        // A nonzero depth with no enclosing popup gives no target.
        QMenu *into = e.depth > 0 && !stack.empty() ? stack.back() : nullptr;
        if (e.type == EntryType::Separator) {
            if (into)
                into->addSeparator();
            // Separators at the top level are dropped.
            continue;
        }
        const QString text = e.depth == 0 && e.text[0] == '\0' ? lastPopupText : entryText(e.text);
        if (e.type == EntryType::Popup) {
            // Top-level popups are owned by parent, and sub-popups by the popup they are added to.
            QMenu *menu = into ? into->addMenu(text) : new QMenu(text, parent);
            built.popups.push_back(menu);
            if (e.depth == 0) {
                built.topLevel.push_back(menu);
                if (e.rightJustified)
                    built.rightJustified = menu;
            }
            if (e.id != cmd::kPopup)
                built.actions[e.id] = menu->menuAction();
            stack.push_back(menu);
            continue;
        }
        // Commands outside any popup are skipped.
        if (!into)
            continue;
        QAction *action = into->addAction(text);
        action->setData(e.id);
        const QKeySequence key = keyOf(e.text);
        if (!key.isEmpty()) {
            action->setShortcut(key);
            // Application context lets the shortcut fire from any window, not only the one holding
            // the menu.
            action->setShortcutContext(Qt::ApplicationShortcut);
        }
        const uint16_t id = e.id;
        // The action is the connection context, so the lambda goes with the action; each lambda
        // holds its own copy of the callback.
        QObject::connect(action, &QAction::triggered, action, [onCommand, id] { onCommand(id); });
        built.actions[e.id] = action;
    }
    return built;
}

void fillMenuBar(QMenuBar *bar, const BuiltMenus &menus)
{
    for (QMenu *menu : menus.topLevel)
        if (menu != menus.rightJustified)
            bar->addMenu(menu);
    if (menus.rightJustified) {
        auto *corner = new QMenuBar(bar);
        // The right-justified popup, alone in a corner bar, lands at the bar's top-right end.
        corner->addMenu(menus.rightJustified);
        bar->setCornerWidget(corner, Qt::TopRightCorner);
    }
}

void fillContextMenu(QMenu *menu, const BuiltMenus &menus)
{
    for (QMenu *top : menus.topLevel) {
        // Mnemonic ampersands are stripped from section titles: "&File" gives "File".
        menu->addSection(QString(top->title()).remove('&'));
        for (QAction *a : top->actions())
            menu->addAction(a);
    }
}

} // namespace ui
