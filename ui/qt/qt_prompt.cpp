/*
 * Shows the core's questions and file choices through Qt's message box and file dialogs, and sends
 * questions to the headless prompt once the display is gone. ask turns the requested button set
 * into pairs of Qt standard buttons and answers, builds and runs a modal box from them, then maps
 * the pressed button back to an answer. boxText turns the core's CR and CRLF line ends into LF
 * before the text reaches the box. chooseFile picks the save or open dialog and reports an empty
 * result as a cancel.
 */
#include "ui/qt/qt_prompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace ui {

namespace {

using platform::Answer;

// One Qt standard button and the answer it stands for. The vector's order is also the order in
// which ask's fallback searches.
struct ButtonChoice {
    QMessageBox::StandardButton button;
    Answer answer;
};

// CancelTryContinue has no Qt buttons of its own, so Retry stands for TryAgain and Ignore for
// Continue, and the box shows Qt's labels for them. A value outside the enum falls through to a
// lone Ok.
std::vector<ButtonChoice> buttonsFor(platform::Buttons buttons)
{
    using B = QMessageBox;
    switch (buttons) {
    case platform::Buttons::Ok:
        return {{B::Ok, Answer::Ok}};
    case platform::Buttons::OkCancel:
        return {{B::Ok, Answer::Ok}, {B::Cancel, Answer::Cancel}};
    case platform::Buttons::AbortRetryIgnore:
        return {{B::Abort, Answer::Abort}, {B::Retry, Answer::Retry}, {B::Ignore, Answer::Ignore}};
    case platform::Buttons::YesNoCancel:
        return {{B::Yes, Answer::Yes}, {B::No, Answer::No}, {B::Cancel, Answer::Cancel}};
    case platform::Buttons::YesNo:
        return {{B::Yes, Answer::Yes}, {B::No, Answer::No}};
    case platform::Buttons::RetryCancel:
        return {{B::Retry, Answer::Retry}, {B::Cancel, Answer::Cancel}};
    case platform::Buttons::CancelTryContinue:
        return {{B::Cancel, Answer::Cancel}, {B::Retry, Answer::TryAgain}, {B::Ignore, Answer::Continue}};
    }
    return {{B::Ok, Answer::Ok}};
}

// Stop becomes Critical. None and any value outside the enum give NoIcon.
QMessageBox::Icon iconFor(platform::Icon icon)
{
    switch (icon) {
    case platform::Icon::Stop:
        return QMessageBox::Critical;
    case platform::Icon::Question:
        return QMessageBox::Question;
    case platform::Icon::Warning:
        return QMessageBox::Warning;
    case platform::Icon::Information:
        return QMessageBox::Information;
    case platform::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

// Each '\r' becomes '\n' and a '\n' right after it is skipped, so "a\r\nb" and "a\rb" both give
// "a\nb", while "a\n\rb" gives "a\n\nb". The output is never longer than the input, so the reserve
// is enough. Bytes are read as UTF-8.
QString boxText(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            plain.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            plain.push_back(text[i]);
        }
    }
    return QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
}

Answer QtPrompt::ask(std::string_view caption, std::string_view text, platform::Buttons buttons, platform::Icon icon,
                     Answer defaultAnswer)
{
    // Without a display every question goes to the headless prompt, with the same arguments.
    if (m_gone)
        return m_headless.ask(caption, text, buttons, icon, defaultAnswer);
    QMessageBox box(m_parent);
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(text));
    box.setIcon(iconFor(icon));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const std::vector<ButtonChoice> choices = buttonsFor(buttons);
    // The union of all the set's buttons is handed to the box at once.
    QMessageBox::StandardButtons set;
    for (const ButtonChoice &c : choices)
        set |= c.button;
    box.setStandardButtons(set);
    // If defaultAnswer matches no button, no default is set and Qt picks one.
    for (const ButtonChoice &c : choices) {
        if (c.answer == defaultAnswer)
            box.setDefaultButton(c.button);
    }
    // Escape gives Cancel, No or the only button, as a message box does.
    box.raise();
    box.activateWindow();
    // exec returns the pressed standard button's value, which compares directly with each choice's
    // button.
    const int pressed = box.exec();
    for (const ButtonChoice &c : choices)
        if (pressed == c.button)
            return c.answer;
    // No button matched, as when the box is closed. The first Cancel or No in list order is
    // returned, so YesNoCancel gives No before Cancel.
    for (const ButtonChoice &c : choices)
        if (c.answer == Answer::Cancel || c.answer == Answer::No)
            return c.answer;
    // A lone Ok gives Ok. AbortRetryIgnore has neither Cancel nor No, so it gives defaultAnswer.
    return choices.size() == 1 ? choices.front().answer : defaultAnswer;
}

platform::FileChoice QtPrompt::chooseFile(platform::FileDialog kind, std::string_view title,
                                          std::string_view startFolder)
{
    // Without a display no dialog is shown and a default-constructed choice is returned.
    if (m_gone)
        return {};
    const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    const QString folder = QString::fromUtf8(startFolder.data(), static_cast<qsizetype>(startFolder.size()));
    const QString chosen = kind == platform::FileDialog::Save ? QFileDialog::getSaveFileName(m_parent, caption, folder)
                                                              : QFileDialog::getOpenFileName(m_parent, caption, folder);
    platform::FileChoice choice;
    // Qt's static dialogs return an empty string when cancelled.
    if (chosen.isEmpty()) {
        choice.result = platform::FileChoice::Result::Cancelled;
        return choice;
    }
    choice.result = platform::FileChoice::Result::Chosen;
    // toStdString gives the path as UTF-8.
    choice.path = chosen.toStdString();
    return choice;
}

} // namespace ui
