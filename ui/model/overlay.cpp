/*
 * Computes what a CamWin draws over its video and in its title: the time-stamp colour, the
 * indicator letters and where a click hits them, the snapshot mark, the centred state text and the
 * title text. Each function is a pure computation on the values passed in. stateText builds on
 * resultText. camWinTitleText and menuText pass outside text through plainText, so control bytes
 * and broken UTF-8 are replaced and a length limit never cuts a character in two.
 */
#include "ui/model/overlay.h"

#include <cstdio>

namespace ui {

uint32_t timeStampColour(const PictureState &state, uint32_t foreground)
{
    // The checks run in priority order, so a picture that both failed to decode and is late shows
    // red. The colour option applies only when none of the four states holds.
    if (state.decoderErrors)
        return kTimeStampRed;
    if (state.waitingForKeyFrame)
        return kTimeStampYellow;
    if (state.late)
        return kTimeStampLightBlue;
    if (state.recording)
        return kTimeStampGreen;
    // The option is cut to its low 24 bits, so 0x12345678 gives 0x345678.
    return foreground == kNoColourOption ? kTimeStampWhite : (foreground & 0xFFFFFF);
}

std::string indicatorText(const CamWinOverlay &o)
{
    // The result is always three characters, so the letters keep fixed positions: motion and alt
    // input alone give "M A".
    return {o.motion ? 'M' : ' ', o.digitalInput ? 'D' : ' ', o.altInput ? 'A' : ' '};
}

bool onIndicators(int x, int y)
{
    // Both x bounds are inclusive, and y runs from 0 up to 24.
    return x >= 34 && x <= 80 && y >= 0 && y < 25;
}

bool snapshotMarkShown(const CamWinOverlay &o, uint64_t nowMs)
{
    // The nowMs >= snapshotAtMs test keeps the unsigned subtraction from wrapping. With a snapshot
    // at 5000, the mark shows from 5000 through 6999.
    return o.snapshotAtMs != 0 && nowMs >= o.snapshotAtMs && nowMs - o.snapshotAtMs < kSnapshotMarkMs;
}

Rect snapshotMarkRect(Size area)
{
    // For a video area 480 pixels high, the mark's top is 480 - 2 - 20 = 458.
    return {8, area.height - 2 - kSnapshotMarkSize.height, kSnapshotMarkSize.width, kSnapshotMarkSize.height};
}

std::string resultText(int32_t result)
{
    if (result == 0)
        return {};
    int32_t shown = result;
    const char *meaning = nullptr;
    // Some codes are shown under another number: -878 and -879 both print as 664.
    switch (result) {
    case 53:
        meaning = "no IP addr/port";
        break;
    case 401:
        meaning = "cannot authenticate";
        break;
    case 16503:
        meaning = "camcfg FPS mismatch";
        break;
    case -878:
    case -879:
        shown = 664;
        meaning = "not implemented";
        break;
    case -882:
        shown = 665;
        meaning = "bogus stream";
        break;
    case -897:
        shown = 666;
        meaning = "no sync point";
        break;
    default:
        break;
    }
    // snprintf never writes past the 64 bytes and always terminates the text.
    char text[64];
    if (meaning)
        std::snprintf(text, sizeof text, "%d\n%s", shown, meaning);
    else
        std::snprintf(text, sizeof text, "%d", shown);
    return text;
}

std::string stateText(const StateTextInputs &in)
{
    if (in.viewingDisabled)
        return ": Viewing disabled";
    if (!in.cameraAttached)
        return {};
    // A null status word counts as empty. Lines are joined with '\n' only after a non-empty line,
    // so "Stream" with result 401 gives "Stream\n401\ncannot authenticate".
    std::string text = in.statusWord ? in.statusWord : "";
    if (in.waitingForKeyFrame)
        text += text.empty() ? "Waiting for I frame" : "\nWaiting for I frame";
    const std::string result = resultText(in.lastResult);
    if (!result.empty())
        text += text.empty() ? result : "\n" + result;
    return text;
}

std::string camWinTitleText(uint32_t camWin, std::string_view cameraName, uint32_t ringNext)
{
    std::string title = camWinTitle(camWin);
    // The camera name is capped at 128 bytes of plain text. A ringNext of 4 appends "  (max-ring,
    // next CW 4)".
    if (!cameraName.empty())
        title += "-" + plainText(cameraName, 128);
    if (ringNext != 0)
        title += "  (max-ring, next " + camWinShortName(ringNext) + ")";
    return title;
}

std::string plainText(std::string_view text, size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        bool valid = true;
        if (c >= 0x80) {
            // Lead bytes 0x80-0xC1 and 0xF5 and above get length 0 and are invalid. A valid
            // sequence must also fit in the text and have every following byte of the form
            // 10xxxxxx.
            length = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            valid = length != 0 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (!valid)
                length = 1;
        }
        std::string_view piece;
        char blank = ' ';
        if (!valid)
            piece = "\xEF\xBF\xBD";
        else if ((c < 0x20 && c != '\n') || c == 0x7F)
            piece = std::string_view(&blank, 1);
        else
            piece = text.substr(i, length);
        // The limit is checked per whole piece. With maxBytes 3, "ab" followed by a two-byte
        // character yields "ab", and a replacement counts as 3 bytes.
        if (out.size() + piece.size() > maxBytes)
            break;
        out.append(piece.data(), piece.size());
        i += length;
    }
    return out;
}

std::string menuText(std::string_view text)
{
    std::string out;
    // Doubling runs after plainText's 256-byte limit, so the result can be longer than 256 bytes.
    for (char c : plainText(text, 256)) {
        if (c == '\n')
            c = ' ';
        out.push_back(c);
        if (c == '&')
            out.push_back('&');
    }
    return out;
}

} // namespace ui
