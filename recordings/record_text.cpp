/*
 * Reads the text parts of recording and events files and picks fields out of their lines.
 * ReadRecordingHeader and ReadEventsFile open through openRecorderFile and read with
 * ReadFileFully. They call a file "in progress" on the lock probe, on a size change since the
 * open, or, for recordings, on the header's own marker lines. LineReader splits text at runs of CR
 * and LF. parseRecordingHeader and parseEventLine match fixed prefixes or tokens and cut
 * fixed-width pieces through the bounds-checked piece helper.
 */
#include "record_text.h"

#include "record_files.h"

#include "platform/ascii.h"
#include "platform/rc.h"
#include "platform/utf.h"

#include <new>
#include <sys/stat.h>

namespace recordings {

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// A decimal number after optional blanks; parsing stops at the first non-digit. Empty when
// no digit follows. Values past 32 bits stay at the largest one.
std::optional<uint32_t> readNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Without a digit after the blanks, as in "" or " x", the result is empty.
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Saturates instead of wrapping: "99999999999" gives 4,294,967,295.
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;
    }
    return static_cast<uint32_t>(value);
}

uint32_t numberAfter(std::string_view line, std::string_view token)
{
    const size_t at = line.find(token);
    if (at == std::string_view::npos)
        return 0;
    // A missing token and a token without digits both give 0, which cannot be told apart from a
    // real 0.
    return readNumber(line.substr(at + token.size())).value_or(0);
}

// At most count bytes from pos (fewer at the end of the text).
std::string_view piece(std::string_view text, size_t pos, size_t count)
{
    if (pos >= text.size())
        return {};
    // substr clamps the count, so a piece near the end is just shorter.
    return text.substr(pos, count);
}

// The 19 characters after the first '[' of a line.
std::string_view bracketTime(std::string_view line)
{
    const size_t open = line.find('[');
    if (open == std::string_view::npos)
        return {};
    return piece(line, open + 1, 19);
}

std::string_view stripAt(std::string_view text, size_t pos)
{
    return pos == std::string_view::npos ? text : text.substr(0, pos);
}

} // namespace

LineReader::LineReader(std::string_view text, size_t maxChars) : m_rest(text), m_maxChars(maxChars)
{
    // Everything from the first NUL on is ignored by every later call.
    const size_t zero = m_rest.find('\0');
    if (zero != std::string_view::npos)
        m_rest = m_rest.substr(0, zero);
}

std::string_view LineReader::next()
{
    size_t start = 0;
    // Leading line ends are skipped, so blank lines are never returned; before truncation, the
    // slice is empty only at the end of the text.
    while (start < m_rest.size() && isLineEnd(m_rest[start]))
        ++start;
    m_rest.remove_prefix(start);
    size_t end = 0;
    while (end < m_rest.size() && !isLineEnd(m_rest[end]))
        ++end;
    // The line is cut to m_maxChars characters, and the rest of a long line is dropped below
    // rather than returned as the next line.
    const std::string_view line = platform::utf8Prefix(m_rest.substr(0, end), m_maxChars);
    m_rest.remove_prefix(end);
    while (!m_rest.empty() && isLineEnd(m_rest.front()))
        m_rest.remove_prefix(1);
    return line;
}

bool isClosedLine(std::string_view line)
{
    return platform::startsWithIgnoringAsciiCase(line, "Closed:");
}

RecordingSummary parseRecordingHeader(std::string_view header)
{
    RecordingSummary out;
    LineReader lines(header);
    // The loop ends at the first empty line, which under LineReader's rule means the end of the
    // text.
    for (std::string_view line = lines.next(); !line.empty(); line = lines.next()) {
        if (line.starts_with("Created:")) {
            out.created = bracketTime(line);
        } else if (line.starts_with("Camera name:")) {
            // "Camera name:" is 12 characters, so position 13 skips the one character after the
            // colon, and the result is capped at 29 characters. "Camera name: Gate" gives "Gate".
            out.cameraName = platform::utf8Prefix(piece(line, 13, std::string_view::npos), 29);
        } else if (line.starts_with("Camera IP address:")) {
            const std::string_view rest = piece(line, 19, std::string_view::npos);
            // The address is cut at its first space, so trailing words on the line are dropped.
            out.cameraIp = platform::utf8Prefix(stripAt(rest, rest.find(' ')), 29);
        } else if (line.starts_with("Video frames:")) {
            out.videoFrames = readNumber(piece(line, 13, std::string_view::npos));
        } else if (line.starts_with("Audio frames:")) {
            out.audioFrames = readNumber(piece(line, 13, std::string_view::npos));
            // A count of zero audio frames is stored as absent, not as 0.
            if (out.audioFrames == 0u)
                out.audioFrames.reset();
        }

        if (line.starts_with("Closed:")) {
            out.closed = true;
            out.closedAt = bracketTime(line);
            const size_t open = line.find('(');
            if (open != std::string_view::npos) {
                const std::string_view rest = line.substr(open + 1);
                const size_t first = rest.find("s first");
                if (first != std::string_view::npos) {
                    // first + 1 keeps the 's': for "(125s first" the span is "125s". The excerpt
                    // form with "s start" is cut the same way.
                    out.span = rest.substr(0, first + 1);
                } else {
                    const size_t start = rest.find("s start");
                    if (start != std::string_view::npos)
                        out.excerptSpan = rest.substr(0, start + 1);
                }
            }
        } else if (line.starts_with("Paused:")) {
            out.paused = true;
            out.pausedAt = bracketTime(line);
        } else if (line.starts_with(" -recording in progress")) {
            out.recordingInProgress = true;
        } else if (line.starts_with(" -EXPORT in progress")) {
            out.exportInProgress = true;
        }
    }
    return out;
}

std::string_view cutHeader(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.size() < kHeaderBytes ? bytes.size() : kHeaderBytes);
    // The first 0x1A or NUL byte ends the header; nothing after it is parsed.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0x1A || bytes[i] == 0x00)
            return bytes.substr(0, i);
    return bytes;
}

namespace {

// The file grew (or shrank) since the open: a writer still has it.
bool sizeChanged(int fd, uint64_t sizeAtOpen)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != sizeAtOpen;
}

} // namespace

uint32_t ReadRecordingHeader(const std::string &path, RecordingHeader &out)
{
    out = {};
    RecorderFile file;
    const uint32_t code = openRecorderFile(path, kRecordingFloor, file);
    if (code != rc::Ok)
        return code;
    out.fileSize = file.size;
    char buffer[kHeaderBytes];
    size_t count = sizeof buffer;
    const uint32_t readCode = ReadFileFully(file.fd, &count, buffer);
    // A short read that delivered some bytes is accepted as a complete header; an end of file with
    // nothing read returns its code.
    if (readCode != rc::Ok && !(readCode == rc::HandleEof && count > 0))
        return readCode;
    out.text = cutHeader(std::string_view(buffer, count));
    const RecordingSummary summary = parseRecordingHeader(out.text);
    // sizeChanged runs after the read, so growth during the read counts too.
    out.inProgress =
        file.inProgress || sizeChanged(file.fd, file.size) || summary.recordingInProgress || summary.exportInProgress;
    return rc::Ok;
}

uint32_t ReadEventsFile(const std::string &path, EventsFile &out)
{
    out = {};
    RecorderFile file;
    const uint32_t code = openRecorderFile(path, kEventsFloor, file);
    if (code != rc::Ok)
        return code;
    out.fileSize = file.size;
    // The slack lets the read see bytes appended after the open, up to kEventsCap in total.
    const uint64_t wanted = file.size + kEventsSlack;
    const size_t capacity = wanted < kEventsCap ? static_cast<size_t>(wanted) : kEventsCap;
    std::string buffer;
    try {
        // An allocation failure is turned into NotEnoughMemory instead of an exception.
        buffer.resize(capacity);
    } catch (const std::bad_alloc &) {
        return rc::NotEnoughMemory;
    }
    size_t count = capacity;
    const uint32_t readCode = ReadFileFully(file.fd, &count, buffer.data());
    if (readCode != rc::Ok && !(readCode == rc::HandleEof && count > 0))
        return readCode;
    buffer.resize(count);
    // count can exceed file.size only if the file grew. Example: 1,000 bytes at open and 1,040
    // read means in progress. This is decided before the NUL cut below, so a NUL cannot hide the
    // growth.
    out.inProgress = file.inProgress || count > file.size || sizeChanged(file.fd, file.size);
    const size_t zero = buffer.find('\0');
    if (zero != std::string::npos)
        buffer.resize(zero);
    out.text = std::move(buffer);
    return rc::Ok;
}

EventLine parseEventLine(std::string_view line)
{
    EventLine out;
    // Only a leading "20" and an underscore at index 8 are checked, as in "20100512_...".
    out.isEvent = line.size() > 8 && line[0] == '2' && line[1] == '0' && line[8] == '_';
    // The timestamp is everything before the first comma, or the whole line when it has none.
    out.timestamp = stripAt(line, line.find(','));
    out.logRecord = line.find("EVENT,") != std::string_view::npos;

    size_t at;
    // "BEG,MD:" is searched first, so a line holding both tokens counts as a motion begin.
    if ((at = line.find("BEG,MD:")) != std::string_view::npos ||
        (at = line.find("END,MD:")) != std::string_view::npos) {
        out.kind = line[at] == 'B' ? EventKind::MotionBegin : EventKind::MotionEnd;
        // at + 4 points at "MD:", so typeText holds up to 5 characters such as "MD:3", and the
        // number is read after the colon.
        out.typeText = piece(line, at + 4, 5);
        out.number = readNumber(piece(line, at + 7, std::string_view::npos)).value_or(0);
        if (out.kind == EventKind::MotionEnd) {
            const size_t close = line.find("%}");
            if (close != std::string_view::npos) {
                // Only the 4 characters before "%}" are searched for '{'. For "x{87%}" that window
                // is "x{87", the brace is at 1, and the level read is 87.
                const size_t from = close >= 4 ? close - 4 : 0;
                const size_t brace = line.substr(from, close - from).rfind('{');
                if (brace != std::string_view::npos) {
                    const uint32_t level = readNumber(line.substr(from + brace + 1)).value_or(0);
                    if (level >= 1 && level <= 100)
                        out.level = level;
                }
            }
        }
    } else if ((at = line.find("TGL,DI:")) != std::string_view::npos ||
               (at = line.find("TGL,AI:")) != std::string_view::npos) {
        // The character at at + 4 is 'D' for "DI:" and 'A' for "AI:".
        out.kind = line[at + 4] == 'D' ? EventKind::DigitalToggle : EventKind::AlternateToggle;
        out.typeText = piece(line, at + 4, 5);
        out.number = readNumber(piece(line, at + 7, std::string_view::npos)).value_or(0);
    } else if (line.find("BEG,EVENT") != std::string_view::npos) {
        out.kind = EventKind::LogBegin;
    } else if (line.find("END,EVENT") != std::string_view::npos) {
        out.kind = EventKind::LogEnd;
    }

    if ((at = line.find("Fr:")) != std::string_view::npos)
        out.frame = readNumber(line.substr(at + 3));
    // The piece starts at "20", so localTime keeps the century digits and holds at most 19
    // characters.
    if ((at = line.find("[20")) != std::string_view::npos)
        out.localTime = piece(line, at + 1, 19);
    // The note is the text between the first '(' after "local" and the next ')'.
    if ((at = line.find("local")) != std::string_view::npos) {
        const size_t open = line.find('(', at + 5);
        if (open != std::string_view::npos) {
            const size_t close = line.find(')', open + 1);
            if (close != std::string_view::npos)
                out.note = line.substr(open + 1, close - open - 1);
        }
    }
    // These search the whole line whatever its kind, so an "END,MD:" line gets a motionBeginArea
    // of 0.
    out.motionBeginArea = numberAfter(line, "BEG,MD:");
    out.digitalInput = numberAfter(line, "TGL,DI:");
    out.alternateInput = numberAfter(line, "TGL,AI:");
    return out;
}

} // namespace recordings
