// What a CamWin paints over its video: time stamp colours, the indicators and where a click
// clears them, the snapshot mark, the state texts, the title, and outside text made plain.
#include "ui/model/overlay.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

// The checks add one state flag at a time, so each step shows what outranks the flags set before
// it. Late outranks recording, a wait for a key frame outranks late, and decoder errors outrank
// everything.
TEST(TimeStamp, ColourByCameraState)
{
    EXPECT_EQ(timeStampColour({}, kNoColourOption), kTimeStampWhite);
    // With no state set, a colour given as an option replaces white; kNoColourOption means none
    // was given.
    EXPECT_EQ(timeStampColour({}, 0x123456), 0x123456u) << "the command line's foreground";
    PictureState s;
    s.recording = true;
    EXPECT_EQ(timeStampColour(s, kNoColourOption), kTimeStampGreen);
    s.late = true;
    EXPECT_EQ(timeStampColour(s, kNoColourOption), kTimeStampLightBlue);
    s.waitingForKeyFrame = true;
    EXPECT_EQ(timeStampColour(s, kNoColourOption), kTimeStampYellow);
    s.decoderErrors = true;
    EXPECT_EQ(timeStampColour(s, 0x123456), kTimeStampRed) << "errors win over everything";
}

TEST(Indicators, LettersAndTheirClickArea)
{
    CamWinOverlay o;
    // There are three positions: motion in the first and the alternate input in the third, each a
    // space while off.
    EXPECT_EQ(indicatorText(o), "   ");
    o.motion = true;
    o.altInput = true;
    EXPECT_EQ(indicatorText(o), "M A");
    // The click area runs from x 34 to 80 and from y 0 to 24, both ends included, as the boundary
    // pairs show.
    EXPECT_FALSE(onIndicators(33, 10));
    EXPECT_TRUE(onIndicators(34, 0));
    EXPECT_TRUE(onIndicators(80, 24));
    EXPECT_FALSE(onIndicators(81, 10));
    EXPECT_FALSE(onIndicators(50, 25));
}

TEST(SnapshotMark, ShowsForTwoSecondsAtTheBottomLeft)
{
    CamWinOverlay o;
    EXPECT_FALSE(snapshotMarkShown(o, 5000)) << "no snapshot yet";
    o.snapshotAtMs = 10000;
    // The mark lasts from the snapshot time up to 2000 ms later, not including the end.
    EXPECT_TRUE(snapshotMarkShown(o, 10000));
    EXPECT_TRUE(snapshotMarkShown(o, 11999));
    EXPECT_FALSE(snapshotMarkShown(o, 12000));
    EXPECT_FALSE(snapshotMarkShown(o, 9000)) << "a clock before the snapshot shows nothing";
    // For a 480 x 336 picture the mark sits 8 in from the left and ends 2 above the bottom: 336 -
    // 2 - 20 = 314.
    EXPECT_EQ(snapshotMarkRect({480, 336}), (Rect{8, 314, 29, 20}));
}

TEST(StateText, StatusWordsAndResultTexts)
{
    struct Row {
        StateTextInputs in;
        const char *expected;
    } rows[] = {
        {{false, "", 0, false, false}, ""},
        {{false, "", 0, true, false}, ": Viewing disabled"},
        {{true, "Connecting", 0, false, false}, "Connecting"},
        {{true, "Stopped", 10061, false, false}, "Stopped\n10061"},
        {{true, "Stopped", 401, false, false}, "Stopped\n401\ncannot authenticate"},
        {{true, "Stopped", 53, false, false}, "Stopped\n53\nno IP addr/port"},
        {{true, "Stopped", 16503, false, false}, "Stopped\n16503\ncamcfg FPS mismatch"},
        {{true, "Stopped", -878, false, false}, "Stopped\n664\nnot implemented"},
        {{true, "Stopped", -882, false, false}, "Stopped\n665\nbogus stream"},
        {{true, "Stopped", -897, false, false}, "Stopped\n666\nno sync point"},
        {{true, "Stream", 0, false, true}, "Stream\nWaiting for I frame"},
        {{true, "Stream", 0, true, false}, ": Viewing disabled"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(stateText(r.in), r.expected) << r.expected;
}

TEST(CamWinTitle, NameAndTheMaxRingsNext)
{
    EXPECT_EQ(camWinTitleText(3, "", 0), "CamWin 3");
    EXPECT_EQ(camWinTitleText(3, "Gate", 0), "CamWin 3-Gate");
    // The name is joined with '-', and a non-zero next max-ring CamWin adds the suffix. Each
    // control character becomes a space.
    EXPECT_EQ(camWinTitleText(3, "Gate", 12), "CamWin 3-Gate  (max-ring, next CW 12)");
    EXPECT_EQ(camWinTitleText(3, "a\tb\x01", 0), "CamWin 3-a b ") << "control characters never reach a title";
}

TEST(PlainText, OutsideTextIsShownAsItIs)
{
    EXPECT_EQ(plainText("<b>Gate</b> &amp; yard"), "<b>Gate</b> &amp; yard") << "markup stays text";
    // \r and DEL become spaces while \n stays. Each invalid byte becomes one U+FFFD, encoded as EF
    // BF BD.
    EXPECT_EQ(plainText("one\r\ntwo\x7f"), "one \ntwo ");
    EXPECT_EQ(plainText("bad \xff\xfe end"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    // A limit of 4 bytes would split the second two-byte character, so only 3 bytes are kept.
    EXPECT_EQ(plainText("\xC3\xA9t\xC3\xA9", 4), "\xC3\xA9t") << "a cut never splits a character";
    EXPECT_EQ(plainText("trunc\xE2\x82", 64), "trunc\xEF\xBF\xBD\xEF\xBF\xBD") << "a truncated sequence";
    // menuText doubles & so that it cannot mark an access key, and it turns the newline into a
    // space.
    EXPECT_EQ(menuText("R&D cam\n2"), "R&&D cam 2") << "no access key from outside text";
}

} // namespace
