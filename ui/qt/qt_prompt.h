// Message boxes and file dialogs on the screen. The core composes the exact text; it is shown
// as plain text ("\r\n" becomes a line break, nothing is read as markup), topmost and active,
// with the buttons, icon and default answer asked for. GUI thread only; a box runs a nested
// event loop, so the main queue's messages keep being handled while it is open.
#pragma once

#include "platform/prompt.h"

#include <QPointer>
#include <QWidget>

namespace ui {

class QtPrompt final : public platform::Prompt {
public:
    // Boxes are centred over parent while it exists.
    void setParent(QWidget *parent) { m_parent = parent; }
    // The display went away: boxes are written to stderr and the log, and take their default
    // answer, as without a screen.
    void setDisplayGone() { m_gone = true; }

    platform::Answer ask(std::string_view caption, std::string_view text, platform::Buttons buttons,
                         platform::Icon icon, platform::Answer defaultAnswer) override;
    platform::FileChoice chooseFile(platform::FileDialog kind, std::string_view title,
                                    std::string_view startFolder) override;

private:
    QPointer<QWidget> m_parent;
    bool m_gone = false;
    platform::HeadlessPrompt m_headless;
};

// "\r\n" and lone "\r" as "\n"; the text is otherwise kept as the core composed it.
QString boxText(std::string_view text);

} // namespace ui
