// What a CamWin paints over its video: the time stamp and its colour, the M D A indicators
// and where a click clears them, the snapshot mark, and the centred state words and error
// texts when no video is shown; and the CamWin's title. Pure functions, main thread.
//
// Texts that come from cameras, templates or drivers are shown as plain text only: control
// characters are replaced, nothing is ever read as markup (plainText).
#pragma once

#include "ui/model/geometry.h"
#include "ui/model/windows.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// Colours as 0xRRGGBB.
inline constexpr uint32_t kTimeStampWhite = 0xFFFFFF;
inline constexpr uint32_t kTimeStampRed = 0xFF0000;
inline constexpr uint32_t kTimeStampLightBlue = 0x20C0FF;
inline constexpr uint32_t kTimeStampGreen = 0x00E000;
inline constexpr uint32_t kTimeStampYellow = 0xFFFF00;
inline constexpr uint32_t kIndicatorYellow = 0xFFFF00;
inline constexpr uint32_t kNoColourOption = 0xFFFFFFFFu; // "-colorwin=sys" or no option
inline constexpr uint32_t kSnapshotMarkMs = 2000;
inline constexpr Size kSnapshotMarkSize{29, 20};
inline constexpr uint64_t kLatePictureMs = 3000;

// The camera states the time stamp shows by its colour.
struct PictureState {
    bool decoderErrors = false;      // the newest picture did not decode
    bool waitingForKeyFrame = false; // MPEG-4: no picture that can start a decode yet
    bool late = false;               // streaming, but no new picture for kLatePictureMs
    bool recording = false;
    bool operator==(const PictureState &) const = default;
};

// Red for decoder errors, yellow while waiting for a key frame, light blue for late pictures,
// green while recording; otherwise white, or the command line's foreground colour when one
// was given (foreground kNoColourOption: none).
uint32_t timeStampColour(const PictureState &state, uint32_t foreground);

// The indicator letters "MDA", a blank for each inactive one.
std::string indicatorText(const CamWinOverlay &overlay);
// A left-button release at (x, y) in the video area falls on the indicators.
bool onIndicators(int x, int y);

// The snapshot mark shows for 2,000 ms after a snapshot, 8 pixels in from the left and
// 2 pixels above the bottom of the video area.
bool snapshotMarkShown(const CamWinOverlay &overlay, uint64_t nowMs);
Rect snapshotMarkRect(Size videoArea);

// The text a result code adds to the state word ("401\ncannot authenticate"); empty for 0.
std::string resultText(int32_t result);

// What a CamWin shows centred when no video is shown (lines separated by '\n'): ": Viewing
// disabled" while viewing is off; for a camera its status word ("Connecting", "Stream",
// "Stopped", ...), then its result text; "Waiting for I frame" for MPEG-4 before the first
// decodable picture; empty for a free CamWin.
struct StateTextInputs {
    bool cameraAttached = false;
    const char *statusWord = "";
    int32_t lastResult = 0;
    bool viewingDisabled = false;
    bool waitingForKeyFrame = false;
};
std::string stateText(const StateTextInputs &in);

// The CamWin's title: "CamWin 3", "CamWin 3-Gate" with a camera, and while in the max-ring
// "CamWin 3-Gate  (max-ring, next CW 4)".
std::string camWinTitleText(uint32_t camWin, std::string_view cameraName, uint32_t ringNext);

// Plain text for the screen: control characters (below 32 except '\n', and 127) become spaces,
// invalid UTF-8 bytes U+FFFD, at most maxBytes bytes (never a split character).
std::string plainText(std::string_view text, size_t maxBytes = 1024);
// A text for a menu item: plainText with every '&' doubled (no access key from outside text).
std::string menuText(std::string_view text);

} // namespace ui
