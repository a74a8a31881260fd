// The text the recorder writes: the header at the start of a recording (".whr") and the
// lines of an events file (".whe"), the readers of both, and the one line splitter.
//
// Recording header: 8-bit text lines at the start of the file, ending at the first byte 0x1A
// or 0x00; only the first 8,192 bytes are read. Events file: read whole, up to 10 MiB; its
// text ends at the first 0x00 (a recorder that pre-allocates pads its file with zeros).
// Lines end at any run of CR and LF; blank lines do not count; a line is cut to 387
// characters (never inside a UTF-8 character) and the rest of it is skipped.
//
// Threads: no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recordings {

inline constexpr size_t kHeaderBytes = 8192;
inline constexpr size_t kEventsCap = 10485760; // bytes of an events file read at most
inline constexpr size_t kEventsSlack = 4096;   // room for lines added while the file is read
inline constexpr size_t kLineChars = 387;
inline constexpr uint32_t kAreas = 16; // motion-detect areas
inline constexpr uint32_t kInputs = 8; // digital and alternate inputs

// Splits text into lines. The text ends at its first 0x00. next() gives the next line (cut
// to maxChars characters) and an empty view at the end; a leading run of line ends is
// skipped like every other.
class LineReader {
public:
    explicit LineReader(std::string_view text, size_t maxChars = kLineChars);
    std::string_view next();
    bool atEnd() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
    size_t m_maxChars;
};

// The items of a recording header. A header without any of them gives an empty summary.
struct RecordingSummary {
    std::string created;    // "YYYY-MM-DD hh:mm:ss" after the first '[' of "Created:"
    std::string cameraName; // "Camera name:" from column 13, at most 29 characters
    std::string cameraIp;   // "Camera IP address:" from column 19 to the first blank, at most 29
    std::optional<uint32_t> videoFrames;
    std::optional<uint32_t> audioFrames; // 0 counts as absent
    bool closed = false;
    std::string closedAt;    // "Closed:" time after the first '['
    std::string span;        // "3600 s": the recording span, from "(" to the "s" of "s first"
    std::string excerptSpan; // without "s first": from "(" to the "s" of "s start"
    bool paused = false;
    std::string pausedAt;
    bool recordingInProgress = false; // a " -recording in progress" line
    bool exportInProgress = false;    // a " -EXPORT in progress" line
};
RecordingSummary parseRecordingHeader(std::string_view header);

// A recording's header as read.
struct RecordingHeader {
    std::string text;        // at most 8,192 bytes, cut at the first 0x1A or 0x00
    uint64_t fileSize = 0;   // at the open
    bool inProgress = false; // a writer's lock, growth during the read, or the header's own word
};
// 0; 13 for a file below 65,536 bytes; 5 for something that is not a regular file; or the
// error of the open or the read. A file that ends before 8,192 bytes is read whole (0).
uint32_t ReadRecordingHeader(const std::string &path, RecordingHeader &out);
// The header cut: up to the first 0x1A or 0x00 of the first 8,192 bytes.
std::string_view cutHeader(std::string_view bytes);

// An events file as read.
struct EventsFile {
    std::string text;        // up to its first 0x00, at most 10 MiB
    uint64_t fileSize = 0;   // at the open
    bool inProgress = false; // a writer's lock, or the file grew during the read
};
// 0 (a read that meets the end of the file after some bytes is 0 too); 13 for a file below
// 64 bytes; 5 for something that is not a regular file; 8 when the buffer cannot be had; or
// the error of the open or the read.
uint32_t ReadEventsFile(const std::string &path, EventsFile &out);

// One line of an events file, as the reports take it apart.
enum class EventKind { Other, MotionBegin, MotionEnd, DigitalToggle, AlternateToggle, LogBegin, LogEnd };
struct EventLine {
    bool isEvent = false;       // characters 0-1 "20" and character 8 '_'
    std::string_view timestamp; // the line up to its first ','
    bool logRecord = false;     // contains "EVENT,"
    EventKind kind = EventKind::Other;
    std::string_view typeText;     // the 5 characters from "MD:", "DI:" or "AI:"
    uint32_t number = 0;           // area or input number as written (range not checked)
    uint32_t level = 0;            // motion end "{nn%}" level 1 to 100, else 0
    std::optional<uint32_t> frame; // after "Fr:"
    std::string_view localTime;    // the 19 characters after "[" of "[20"
    std::string_view note;         // between "(" and ")" after "local"
    // The counted tokens, each searched on its own: the number after "BEG,MD:", "TGL,DI:",
    // "TGL,AI:" (0 when the token is missing or has no number).
    uint32_t motionBeginArea = 0;
    uint32_t digitalInput = 0;
    uint32_t alternateInput = 0;
};
EventLine parseEventLine(std::string_view line);

// A header line that ends the event list.
bool isClosedLine(std::string_view line); // "Closed:" in any case, at the start

} // namespace recordings
