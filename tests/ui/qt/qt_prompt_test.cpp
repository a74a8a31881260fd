// Message boxes on the screen: the core's text shown as plain text with its line breaks, the
// caption, and the answer of the default button, or of Escape.
#include "ui/qt/qt_prompt.h"

#include "tests/ui/qt/qt_support.h"

#include <gtest/gtest.h>

namespace {

using platform::Answer;
using platform::Buttons;
using platform::Icon;

// Each row pairs a button set with a default answer; the BoxAnswerer clicks the box's default
// button, so the answer returned shows which button the prompt made the default.
TEST(QtPrompt, TextIsPlainAndTheDefaultButtonAnswers)
{
    testing_support::qtApplication();
    ui::QtPrompt prompt;
    struct Row {
        Buttons buttons;
        Answer defaultAnswer;
    } rows[] = {{Buttons::OkCancel, Answer::Cancel},
                {Buttons::OkCancel, Answer::Ok},
                {Buttons::YesNo, Answer::No},
                {Buttons::AbortRetryIgnore, Answer::Retry},
                {Buttons::Ok, Answer::Ok}};
    for (const Row &r : rows) {
        // A fresh answerer for each row, made before ask() so its 20 ms timer is already running
        // when the modal box opens and blocks this thread.
        testing_support::BoxAnswerer answerer;
        const Answer given = prompt.ask("Wardhouse2_RAVO", "C01: <b>Gate</b>\r\nStop camera?", r.buttons,
                                        Icon::Question, r.defaultAnswer);
        EXPECT_EQ(given, r.defaultAnswer);
        EXPECT_TRUE(answerer.plain()) << "never read as markup";
        // The CRLF pair comes out as a single newline, and the tags stay as literal characters.
        EXPECT_EQ(answerer.text(), "C01: <b>Gate</b>\nStop camera?");
        EXPECT_EQ(answerer.title(), "Wardhouse2_RAVO");
    }
    // A "\r\n" pair and a lone "\r" each become "\n"; the tab is left as it is.
    EXPECT_EQ(ui::boxText("a\r\nb\rc\n\td"), "a\nb\nc\n\td");
}

TEST(QtPrompt, AfterTheDisplayIsGoneBoxesTakeTheirDefault)
{
    testing_support::qtApplication();
    ui::QtPrompt prompt;
    // From here on, ask() returns its default answer and shows nothing, and chooseFile() reports
    // Cancelled.
    prompt.setDisplayGone();
    testing_support::BoxAnswerer answerer;
    EXPECT_EQ(prompt.ask("Wardhouse2_RAVO", "There is 1 active camera", Buttons::YesNo, Icon::Question, Answer::No),
              Answer::No);
    EXPECT_EQ(answerer.count(), 0) << "no box is shown";
    EXPECT_EQ(prompt.chooseFile(platform::FileDialog::Open, "t", "/tmp").result,
              platform::FileChoice::Result::Cancelled);
}

} // namespace
