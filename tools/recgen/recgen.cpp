/*
 * Writes recording fixtures to disk. Each Recording becomes a .whr file under YYYY/MM/DD/ that
 * holds a text header, with its size extended to r.size. Optionally it also gets a .whe events
 * file and an empty .whx companion. writeTree and writeRecentDays fill in Recording values and
 * call writeRecording for each one, stopping at the first error code. Every file goes through
 * writeSparseFile.
 */
#include "recgen.h"

#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/rc.h"
#include "platform/strings.h"
#include "recordings/record_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace recgen {

namespace {

// The recording's start moved on by seconds within its day (fixture times never cross
// midnight; a later time stays at 23:59:59).
struct Clock {
    uint32_t hour, minute, second;
};

Clock later(const Recording &r, uint32_t seconds)
{
    // Seconds of the day, capped at the last one: 23:59:50 plus 20 s gives 86410, kept at 86399,
    // which is 23:59:59.
    uint32_t total = (r.hour * 60 + r.minute) * 60 + r.second + seconds;
    if (total > 86399)
        total = 86399;
    return {total / 3600, total / 60 % 60, total % 60};
}

std::string bracketed(const Recording &r, uint32_t seconds)
{
    const Clock c = later(r, seconds);
    return platform::formatText("[%04u-%02u-%02u %02u:%02u:%02u]", r.year, r.month, r.day, c.hour, c.minute, c.second);
}

uint32_t writeWhole(const std::string &path, const std::string &content)
{
    return writeSparseFile(path, content, content.size());
}

} // namespace

std::string recordingName(const Recording &r)
{
    if (!r.nameOverride.empty())
        return r.nameOverride;
    // YYYYMMDD_HHMMSS, the kind letter, then ".whr"; a non-empty nameOverride is used as it is.
    return platform::formatText("%04u%02u%02u_%02u%02u%02u%c.whr", r.year, r.month, r.day, r.hour, r.minute, r.second,
                                r.kind);
}

std::string dayFolder(const Recording &r)
{
    return platform::formatText("%04u/%02u/%02u/", r.year, r.month, r.day);
}

std::string headerText(const Recording &r)
{
    std::string text = "WH2 recording file\r\n";
    text += "Created: " + bracketed(r, 0) + " UTC\r\n";
    text += "Camera name: " + r.cameraName + "\r\n";
    text += "Camera IP address: " + r.cameraIp + " port 80\r\n";
    // An in-progress recording has a marker line and no frame counts. Closed and paused ones also
    // get a time that is spanSeconds after the start, and excerpt kinds e and E word the closed
    // line differently.
    if (r.state == Recording::State::InProgress) {
        text += " -recording in progress\r\n";
    } else {
        text += platform::formatText("Video frames: %u\r\n", r.videoFrames);
        text += platform::formatText("Audio frames: %u\r\n", r.audioFrames);
    }
    if (r.state == Recording::State::Closed) {
        if (r.kind == 'e' || r.kind == 'E')
            text += "Closed: " + bracketed(r, r.spanSeconds) +
                    platform::formatText(" (%u s start to end of excerpt)\r\n", r.spanSeconds);
        else
            text += "Closed: " + bracketed(r, r.spanSeconds) +
                    platform::formatText(" (%u s first to last frame)\r\n", r.spanSeconds);
    } else if (r.state == Recording::State::Paused) {
        text += "Paused: " + bracketed(r, r.spanSeconds) + "\r\n";
    }
    text += r.extraHeader;
    // The Ctrl-Z byte ends the text header, after extraHeader.
    text += '\x1A';
    return text;
}

// Timestamp, "z", the event, the frame number, then the bracketed time. The millisecond field is
// secondsIn % 4 * 250, so 9 s in gives .250.
std::string eventLine(const Recording &r, uint32_t secondsIn, const std::string &what, uint32_t frame)
{
    const Clock c = later(r, secondsIn);
    return platform::formatText("%04u%02u%02u_%02u%02u%02u.%03uz,%s,Fr:%u,", r.year, r.month, r.day, c.hour, c.minute,
                                c.second, secondsIn % 4 * 250, what.c_str(), frame) +
           bracketed(r, secondsIn);
}

std::string eventsText(const Recording &r)
{
    std::string text = "WH2 events file\r\nCamera name: " + r.cameraName + "\r\n";
    // With no lines given, a stock log is written: event begin, a motion begin and end, an input
    // toggle, and event end at spanSeconds with the frame count.
    if (r.eventLines.empty()) {
        text += eventLine(r, 0, "BEG,EVENT", 0) + " local(log started)\r\n";
        text += eventLine(r, 9, "BEG,MD:3", 77) + "\r\n";
        text += eventLine(r, 12, "END,MD:3,{42%}", 120) + "\r\n";
        text += eventLine(r, 20, "TGL,DI:1", 300) + "\r\n";
        text += eventLine(r, r.spanSeconds, "END,EVENT", r.videoFrames) + " local(log ended)\r\n";
    } else {
        for (const std::string &line : r.eventLines)
            text += line + "\r\n";
    }
    if (r.closeEvents)
        text += "Closed: " + bracketed(r, r.spanSeconds) + "\r\n";
    // The events file is at least 64 bytes, as the recorder's always are.
    while (text.size() < 64)
        text += "\r\n";
    return text;
}

uint32_t writeSparseFile(const std::string &path, const std::string &content, uint64_t size)
{
    int fd = -1;
    uint32_t code = recordings::OpenFileWithSize(path, O_WRONLY | O_CREAT | O_TRUNC, &fd);
    if (code != rc::Ok)
        return code;
    // Content beyond size is not written. ftruncate then sets the length to exactly size, so the
    // space after the header reads as zeros.
    const size_t head = content.size() < size ? content.size() : static_cast<size_t>(size);
    if (head > 0) {
        size_t count = head;
        code = recordings::WriteFileFully(fd, content.data(), &count);
    }
    if (code == rc::Ok && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        code = platform::lastErrorRc();
    const uint32_t closeCode = recordings::CloseFileChecked(fd);
    // The first error wins, and the file is closed in every case once it opened.
    return code != rc::Ok ? code : closeCode;
}

uint32_t writeRecording(const std::string &recordFolder, const Recording &r, std::string *path)
{
    std::string folder = recordFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += dayFolder(r);
    uint32_t code = recordings::CreateFolderPath(folder);
    if (code != rc::Ok)
        return code;
    const std::string whr = folder + recordingName(r);
    // The path is set before writing, so the caller has the name even when writing fails.
    if (path)
        *path = whr;
    code = writeSparseFile(whr, headerText(r), r.size);
    if (code != rc::Ok)
        return code;
    if (r.writeEvents) {
        std::string whe = whr;
        // The name's last character is replaced, so "...whr" becomes "...whe".
        whe.back() = 'e';
        if ((code = writeWhole(whe, eventsText(r))) != rc::Ok)
            return code;
    }
    if (r.writeCompanion) {
        std::string whx = whr;
        whx.back() = 'x';
        if ((code = writeSparseFile(whx, {}, 0)) != rc::Ok)
            return code;
    }
    return rc::Ok;
}

uint32_t writeTree(const std::string &recordFolder, const Tree &tree, uint64_t *count)
{
    uint64_t written = 0;
    uint32_t code = rc::Ok;
    // Every loop also stops at the first failure. Within a day, recording i starts at hour i % 24,
    // minute i / 24: 30 per day gives 24 at minute 0 and then 6 at minute 1.
    for (uint32_t y = 0; y < tree.years && code == rc::Ok; ++y)
        for (uint32_t m = 1; m <= tree.months && code == rc::Ok; ++m)
            for (uint32_t d = 1; d <= tree.days && code == rc::Ok; ++d)
                for (uint32_t i = 0; i < tree.perDay && code == rc::Ok; ++i) {
                    Recording r;
                    r.year = tree.firstYear + y;
                    r.month = m;
                    r.day = d;
                    r.hour = i % 24;
                    r.minute = i / 24;
                    r.second = 1;
                    r.cameraName = tree.cameraName;
                    r.writeEvents = tree.writeEvents;
                    r.writeCompanion = tree.writeCompanion;
                    code = writeRecording(recordFolder, r);
                    if (code == rc::Ok)
                        ++written;
                }
    if (count)
        *count = written;
    return code;
}

uint32_t writeRecentDays(const std::string &recordFolder, const std::string &cameraName, uint64_t lastDayFileTime,
                         uint32_t days, uint32_t perDay)
{
    constexpr uint64_t kDay = 86400ULL * platform::kFileTimePerSecond;
    for (uint32_t back = 0; back < days; ++back) {
        // Stops instead of going back past file time zero.
        if (lastDayFileTime < back * kDay)
            break;
        platform::CalendarTime day;
        if (!platform::fileTimeToCalendar(lastDayFileTime - back * kDay, day))
            return rc::InvalidParameter;
        for (uint32_t i = 0; i < perDay; ++i) {
            Recording r;
            r.year = day.year;
            r.month = day.month;
            r.day = day.day;
            // Spreads the recordings over the day: 5 per day start at hours 0, 4, 9, 14 and 19.
            r.hour = perDay > 0 ? i * 24 / perDay : 0;
            r.minute = 0;
            r.second = 1;
            r.cameraName = cameraName;
            r.spanSeconds = 600;
            if (const uint32_t code = writeRecording(recordFolder, r); code != rc::Ok)
                return code;
        }
    }
    return rc::Ok;
}

} // namespace recgen
