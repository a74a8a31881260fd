// Builds Qt menus from the declarative tables of ui/model/menus.h. Every command gets one
// QAction (its data() holds the identifier); the menu bar and the context menu share the
// actions, so an item has the same state wherever it shows.
#pragma once

#include "ui/model/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <map>
#include <span>
#include <vector>

namespace ui {

struct BuiltMenus {
    std::map<uint16_t, QAction *> actions; // command -> action
    std::vector<QMenu *> topLevel;         // the top-level popups, in table order
    QMenu *rightJustified = nullptr;       // the last popup (shown at the bar's right end)
    std::vector<QMenu *> popups;           // every popup, sub-popups included
};

// Builds the popups of table under parent (which owns them); lastPopupText replaces an empty
// text of a top-level popup. The actions are connected to onCommand(id).
BuiltMenus buildMenus(std::span<const MenuEntry> table, QWidget *parent, const QString &lastPopupText,
                      const std::function<void(uint16_t)> &onCommand);

// Puts the popups into a menu bar: all but the right-justified one in order, that one in a
// small bar in the top-right corner.
void fillMenuBar(QMenuBar *bar, const BuiltMenus &menus);

// A context menu with every item of the built popups, top-level popups as sections.
void fillContextMenu(QMenu *menu, const BuiltMenus &menus);

// The text of a table entry as Qt shows it: "\t" key texts go to the shortcut column.
QString entryText(const char *text);

} // namespace ui
