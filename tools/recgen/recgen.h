// Writes recordings as the recorder lays them out, for tests and the demo: a ".whr" file
// with the header lines the readers use, its ".whe" events file and its ".whx" companion,
// in YEAR/MONTH/DAY folders under a record folder. The media part of a recording is left as
// a hole (a sparse file), so a tree of tens of thousands of recordings costs little disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recgen {

struct Recording {
    // UTC start, the name's date and time. Fields are written as given (a 13th month or a
    // 31 February make names that look like dates but are none).
    uint32_t year = 2010, month = 5, day = 12, hour = 13, minute = 45, second = 1;
    char kind = 'r';          // 'e' or 'E': an exported excerpt
    std::string nameOverride; // a file name to use instead of the dated one (".whr" included)

    std::string cameraName = "Gate";
    std::string cameraIp = "192.168.1.20";
    uint32_t videoFrames = 900;
    uint32_t audioFrames = 0;
    uint32_t spanSeconds = 3600;
    // Closed (with the span), paused, or still being written (" -recording in progress").
    enum class State { Closed, Paused, InProgress } state = State::Closed;
    std::string extraHeader; // more header lines, written before the end byte

    uint64_t size = 65536; // bytes of the .whr file (the header, then a hole)

    bool writeEvents = true;
    // The events file's lines; empty: a begin, three events and an end of the log.
    std::vector<std::string> eventLines;
    bool closeEvents = true; // end the events file with its "Closed:" line
    bool writeCompanion = true;
};

// "20100512_134501r.whr", or nameOverride.
std::string recordingName(const Recording &r);
// "YYYY/MM/DD/" of the recording.
std::string dayFolder(const Recording &r);
// The header text (ending in the 0x1A byte) and the events file text.
std::string headerText(const Recording &r);
std::string eventsText(const Recording &r);
// Event line in the recorder's form: "20100512_134510.250z,BEG,MD:3,Fr:77,[2010-05-12 13:45:10]".
std::string eventLine(const Recording &r, uint32_t secondsIn, const std::string &what, uint32_t frame);

// Writes the recording (and its events file and companion as asked) below recordFolder,
// creating the day folder. 0 or the first error. path receives the .whr path.
uint32_t writeRecording(const std::string &recordFolder, const Recording &r, std::string *path = nullptr);
// A file of exactly size bytes: content, then a hole.
uint32_t writeSparseFile(const std::string &path, const std::string &content, uint64_t size);

// A whole tree: for every year, month (1 to months) and day (1 to days) folder, perDay
// recordings an hour apart from 00:00:01. Days past a month's end are written too (their
// names are no dates). count receives the number of recordings written.
struct Tree {
    uint32_t firstYear = 2009;
    uint32_t years = 3;
    uint32_t months = 12;
    uint32_t days = 31;
    uint32_t perDay = 20;
    bool writeEvents = true;
    bool writeCompanion = true;
    std::string cameraName = "Gate";
};
uint32_t writeTree(const std::string &recordFolder, const Tree &tree, uint64_t *count = nullptr);

// The demo's recordings: days days ending with the UTC day of lastDayFileTime, perDay
// recordings a day, for one camera.
uint32_t writeRecentDays(const std::string &recordFolder, const std::string &cameraName, uint64_t lastDayFileTime,
                         uint32_t days, uint32_t perDay);

} // namespace recgen
