/*
 * Checks the readers and parsers for recording (.whr) and events (.whe) files. It covers how text
 * splits into lines, which header items and event-line tokens are taken, the size floors and caps
 * when a file is read, and how a file still being written is detected. It also covers how the
 * read/write loops retry or give up, and which numeric code each file operation returns. Files are
 * made by the recgen fixture writer inside a TempDir, padded out to a chosen size. Most tests are
 * case tables whose reason string is streamed into each failure message.
 */
#include "recordings/record_text.h"

#include "recordings/record_files.h"
#include "tests/support/temp_dir.h"
#include "tools/recgen/recgen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using recordings::LineReader;
using testing_support::TempDir;

// Collects every line the reader yields and stops at the first empty view. Blank lines are never
// returned, so an empty view can only mean the end. For example, "one\r\n\r\n\n\rtwo\r\n" gives
// {"one", "two"}.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> out;
    LineReader reader(text);
    for (std::string_view line = reader.next(); !line.empty(); line = reader.next())
        out.emplace_back(line);
    return out;
}

// Any mix of CR and LF ends a line, runs of them add no empty lines, and a line longer than 387
// characters is cut.
TEST(LineReader, SplitsAtEveryRunOfLineEnds)
{
    // Far past the cut, so the case shows both the 387-character limit and that the rest of that
    // line is dropped. It does not become a line of its own, since "next" follows directly.
    const std::string longLine(10000, 'a');
    const std::string accents = std::string(386, 'b') + "\xC3\xA9\xC3\xA9"; // 388 characters
    // The case that passes 17 to std::string keeps the zero byte and "three" inside the input;
    // without the length the constructor would stop at the zero. The accented case shows the cut
    // counts characters, not bytes: 390 bytes hold 388 characters, and 387 characters (386 'b'
    // plus one two-byte character, 388 bytes) are kept.
    struct Case {
        const char *why;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF, lone CR, lone LF", "one\r\ntwo\rthree\nfour", {"one", "two", "three", "four"}},
        {"blank lines do not count", "one\r\n\r\n\n\rtwo\r\n", {"one", "two"}},
        {"leading line ends are skipped", "\r\n\r\none", {"one"}},
        {"the text ends at its first zero byte", std::string("one\r\ntwo\0three\r\n", 17), {"one", "two"}},
        {"a 10,000-character line is cut to 387; the next line is whole",
         longLine + "\r\nnext",
         {std::string(387, 'a'), "next"}},
        {"a cut never splits a character", accents + "\nz", {std::string(386, 'b') + "\xC3\xA9", "z"}},
        {"nothing", "", {}},
        {"only line ends", "\r\n\r\n", {}},
    };
    // Streaming c.why names the failing case in the output.
    for (const Case &c : cases)
        EXPECT_EQ(lines(c.text), c.lines) << c.why;
}

// The recgen defaults produce the header values checked below: created time, IP, 900 video frames
// and a 3600 s span.
TEST(RecordingHeader, ItemsAreTakenByTheirPrefixes)
{
    recgen::Recording r;
    // 40 characters, longer than the summary keeps, so the expected name ends in the middle.
    r.cameraName = "Gate north with a long camera name here";
    // A nonzero count, so audioFrames is present; the excerpt case below sets 0 to show zero
    // counts as absent.
    r.audioFrames = 12;
    const recordings::RecordingSummary s = recordings::parseRecordingHeader(recgen::headerText(r));
    EXPECT_EQ(s.created, "2010-05-12 13:45:01");
    EXPECT_EQ(s.cameraName, "Gate north with a long camera"); // 29 characters
    EXPECT_EQ(s.cameraIp, "192.168.1.20");                    // up to the first blank
    EXPECT_EQ(s.videoFrames, 900u);
    EXPECT_EQ(s.audioFrames, 12u);
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(s.closedAt, "2010-05-12 14:45:01");
    EXPECT_EQ(s.span, "3600 s");
    EXPECT_EQ(s.excerptSpan, "");
    EXPECT_FALSE(s.recordingInProgress);

    // Kind 'E' makes the span line be reported as excerptSpan, leaving span empty.
    r.kind = 'E';
    r.spanSeconds = 600;
    r.audioFrames = 0;
    const recordings::RecordingSummary excerpt = recordings::parseRecordingHeader(recgen::headerText(r));
    EXPECT_EQ(excerpt.span, "");
    EXPECT_EQ(excerpt.excerptSpan, "600 s");
    EXPECT_FALSE(excerpt.audioFrames.has_value()); // 0 counts as absent

    // With the header marked in progress there is no closed line, and no video frame count is
    // reported.
    r.state = recgen::Recording::State::InProgress;
    const recordings::RecordingSummary writing = recordings::parseRecordingHeader(recgen::headerText(r));
    EXPECT_TRUE(writing.recordingInProgress);
    EXPECT_FALSE(writing.closed);
    EXPECT_FALSE(writing.videoFrames.has_value());

    // A paused header carries its own time, ten minutes after the created time in the fixture.
    r.state = recgen::Recording::State::Paused;
    const recordings::RecordingSummary paused = recordings::parseRecordingHeader(recgen::headerText(r));
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.pausedAt, "2010-05-12 13:55:01");

    // Prefixes are exact and case-sensitive; a header without any item is an empty summary.
    const recordings::RecordingSummary none =
        recordings::parseRecordingHeader("created: [2010-05-12 13:45:01]\r\n Camera name: x\r\nVideo frames:\r\n");
    // Each item in the text above misses its prefix in a different way: a lowercase "created", a
    // leading blank before "Camera name", and "Video frames:" with no value. So none of them is
    // taken.
    EXPECT_EQ(none.created, "");
    EXPECT_EQ(none.cameraName, "");
    EXPECT_FALSE(none.videoFrames.has_value());
    EXPECT_FALSE(none.closed);
}

// Each test gets its own TempDir. write() makes a file of the given size through recgen and
// returns its path.
class RecorderFiles : public testing::Test {
protected:
    // A nonzero result from the writer is a non-fatal failure; the path is still returned so the
    // case goes on.
    std::string write(const std::string &name, const std::string &content, uint64_t size)
    {
        const std::string path = dir.file(name);
        EXPECT_EQ(recgen::writeSparseFile(path, content, size), 0u);
        return path;
    }
    TempDir dir;
};

// A header file must be at least 65,536 bytes, otherwise rc 13 and no text. The text ends at the
// first 0x1A or zero byte and is at most 8,192 bytes.
TEST_F(RecorderFiles, RecordingHeaderReadAndCut)
{
    // The last byte of headerText is not counted in the text, the same way a lone "\x1A" gives
    // empty text, hence header.size() - 1 below.
    const std::string header = recgen::headerText(recgen::Recording{});
    const std::string noEnd(9000, 'h'); // 8 KB and more without 0x1A
    // The zero-byte case passes length 19 so the zero stays in the content. The text is the 14
    // bytes of "Created: [x]\r\n".
    struct Case {
        const char *why;
        std::string content;
        uint64_t size;
        uint32_t rc;
        size_t textSize;
    } cases[] = {
        {"65,535 bytes are below the floor", header, 65535, 13, 0},
        {"65,536 bytes are read", header, 65536, 0, header.size() - 1},
        {"no 0x1A within 8,192 bytes: cut at 8,192", noEnd, 70000, 0, 8192},
        {"a zero byte ends the header too", std::string("Created: [x]\r\n\0more", 19), 65536, 0, 14},
        {"a header without any item", "\x1A", 65536, 0, 0},
    };
    // Every case writes the same r.whr again, each time at its own size.
    for (const Case &c : cases) {
        const std::string path = write("r.whr", c.content, c.size);
        recordings::RecordingHeader out;
        EXPECT_EQ(recordings::ReadRecordingHeader(path, out), c.rc) << c.why;
        EXPECT_EQ(out.text.size(), c.textSize) << c.why;
        // File size and the in-progress flag are only checked when the read succeeded.
        if (c.rc == 0) {
            EXPECT_EQ(out.fileSize, c.size) << c.why;
            EXPECT_FALSE(out.inProgress) << c.why;
        }
    }

    // A missing file gives 2. A folder gives 5, and so does a FIFO.
    recordings::RecordingHeader out;
    EXPECT_EQ(recordings::ReadRecordingHeader(dir.file("missing.whr"), out), 2u);
    EXPECT_EQ(recordings::ReadRecordingHeader(dir.path(), out), 5u);
    // Opening a FIFO for reading can block until a writer appears, so the call must turn it away
    // rather than open it.
    ASSERT_EQ(mkfifo(dir.file("fifo.whr").c_str(), 0600), 0);
    EXPECT_EQ(recordings::ReadRecordingHeader(dir.file("fifo.whr"), out), 5u); // and it does not hang
}

// A file counts as in progress either when its header says so or when some open file description
// holds a write lock on it.
TEST_F(RecorderFiles, AFileTheRecorderStillWritesIsInProgress)
{
    recgen::Recording r;
    // 65,536 bytes is exactly the floor, so the header is read.
    const std::string closed = write("closed.whr", recgen::headerText(r), 65536);
    r.state = recgen::Recording::State::InProgress;
    const std::string marked = write("marked.whr", recgen::headerText(r), 65536);
    // 200 bytes is above the 64-byte floor for events files.
    const std::string events = write("locked.whe", recgen::eventsText(r), 200);

    recordings::RecordingHeader header;
    ASSERT_EQ(recordings::ReadRecordingHeader(marked, header), 0u);
    EXPECT_TRUE(header.inProgress) << "the header says so";

    // The recorder holds a write lock on the file it writes (another open file here).
    const int writer = ::open(closed.c_str(), O_RDWR);
    const int eventsWriter = ::open(events.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // A zero l_start and l_len lock the whole file. OFD locks belong to the open file description,
    // so they conflict with the reader's own separate open in this same process; process-owned
    // locks would not.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The locks stay held until the descriptors are closed below.
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(fcntl(eventsWriter, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(recordings::ReadRecordingHeader(closed, header), 0u);
    EXPECT_TRUE(header.inProgress) << "a writer's lock";
    recordings::EventsFile eventsFile;
    ASSERT_EQ(recordings::ReadEventsFile(events, eventsFile), 0u);
    EXPECT_TRUE(eventsFile.inProgress);
    ::close(writer);
    ::close(eventsWriter);

    // Closing the descriptor released its lock, so nothing marks the file as in progress any more.
    ASSERT_EQ(recordings::ReadRecordingHeader(closed, header), 0u);
    EXPECT_FALSE(header.inProgress) << "the lock is gone";

    // A reader's read lock is no writer.
    const int reader = ::open(closed.c_str(), O_RDONLY);
    // The same zeroed range, now as a read lock, which a writer's check does not count.
    lock.l_type = F_RDLCK;
    ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(recordings::ReadRecordingHeader(closed, header), 0u);
    EXPECT_FALSE(header.inProgress);
    ::close(reader);
}

// Events files have a 64-byte floor (rc 13 below it) and are read up to kEventsCap. Zero padding
// after the text does not count as text.
TEST_F(RecorderFiles, EventsFileFloorCapAndPadding)
{
    const std::string line = "20100512_134510.250,BEG,MD:3,Fr:77,[2010-05-12 13:45:10]\r\n";
    std::string big;
    // At least 1 MiB more than the cap, so only the cap is read.
    while (big.size() < recordings::kEventsCap + 1024 * 1024)
        big += line;
    // In the padding case two lines are written out to 1 MiB; the text is just the two lines.
    struct Case {
        const char *why;
        std::string content;
        uint64_t size;
        uint32_t rc;
        size_t textSize;
    } cases[] = {
        {"63 bytes are below the floor", std::string(63, 'x'), 63, 13, 0},
        {"64 bytes are read", std::string(64, 'x'), 64, 0, 64},
        {"a zero-padded tail is no text", line + line, 1 << 20, 0, 2 * line.size()},
        {"10 MiB and more: read up to the cap", big, big.size(), 0, recordings::kEventsCap},
    };
    for (const Case &c : cases) {
        const std::string path = write("e.whe", c.content, c.size);
        recordings::EventsFile out;
        EXPECT_EQ(recordings::ReadEventsFile(path, out), c.rc) << c.why;
        EXPECT_EQ(out.text.size(), c.textSize) << c.why;
        // None of these files is locked, so none is in progress.
        EXPECT_FALSE(out.inProgress) << c.why;
    }
}

// Tokens are found anywhere in the line. typeText holds five characters from the type token, so
// "MD: 12" gives "MD: 1" while number reads past the blank to 12. A level of "{420%}" or "{ 0%}"
// stays 0, and the motion area is set only for BEG lines. frame is empty without "Fr:", and for a
// non-event line timestamp holds the whole line.
TEST(EventLine, TokensAnywhereInTheLine)
{
    using recordings::EventKind;
    struct Case {
        const char *line;
        bool isEvent;
        EventKind kind;
        const char *type;
        uint32_t number, level, mdArea, di, ai;
        std::optional<uint32_t> frame;
        const char *timestamp, *local, *note;
    } cases[] = {
        {"20100512_134501.250,BEG,MD:3,Fr:77", true, EventKind::MotionBegin, "MD:3,", 3, 0, 3, 0, 0, 77u,
         "20100512_134501.250", "", ""},
        {"20100512_134501.250,BEG,MD:17,Fr:77", true, EventKind::MotionBegin, "MD:17", 17, 0, 17, 0, 0, 77u,
         "20100512_134501.250", "", ""},
        {"20100512_134512.000,END,MD: 12,{42%},Fr:120,[2010-05-12 15:45:12]", true, EventKind::MotionEnd, "MD: 1", 12,
         42, 0, 0, 0, 120u, "20100512_134512.000", "2010-05-12 15:45:12", ""},
        {"20100512_134512.000,END,MD:2,{420%}", true, EventKind::MotionEnd, "MD:2,", 2, 0, 0, 0, 0, std::nullopt,
         "20100512_134512.000", "", ""},
        {"20100512_134512.000,END,MD:2,{ 0%}", true, EventKind::MotionEnd, "MD:2,", 2, 0, 0, 0, 0, std::nullopt,
         "20100512_134512.000", "", ""},
        {"20100512_134520.000,TGL,DI:8,Fr:300", true, EventKind::DigitalToggle, "DI:8,", 8, 0, 0, 8, 0, 300u,
         "20100512_134520.000", "", ""},
        {"20100512_134520.000,TGL,AI:1", true, EventKind::AlternateToggle, "AI:1", 1, 0, 0, 0, 1, std::nullopt,
         "20100512_134520.000", "", ""},
        {"20100512_134501.000,BEG,EVENT,Fr:0,[2010-05-12 15:45:01] local(log started)", true, EventKind::LogBegin, "",
         0, 0, 0, 0, 0, 0u, "20100512_134501.000", "2010-05-12 15:45:01", "log started"},
        {"Camera name: Gate", false, EventKind::Other, "", 0, 0, 0, 0, 0, std::nullopt, "Camera name: Gate", "", ""},
        {"2010-05-12 no event", false, EventKind::Other, "", 0, 0, 0, 0, 0, std::nullopt, "2010-05-12 no event", "",
         ""},
    };
    for (const Case &c : cases) {
        // Every field is compared for every case, so a stray value in an unused field also fails.
        const recordings::EventLine e = recordings::parseEventLine(c.line);
        EXPECT_EQ(e.isEvent, c.isEvent) << c.line;
        EXPECT_EQ(e.kind, c.kind) << c.line;
        EXPECT_EQ(e.typeText, c.type) << c.line;
        EXPECT_EQ(e.number, c.number) << c.line;
        EXPECT_EQ(e.level, c.level) << c.line;
        EXPECT_EQ(e.motionBeginArea, c.mdArea) << c.line;
        EXPECT_EQ(e.digitalInput, c.di) << c.line;
        EXPECT_EQ(e.alternateInput, c.ai) << c.line;
        EXPECT_EQ(e.frame, c.frame) << c.line;
        EXPECT_EQ(e.timestamp, c.timestamp) << c.line;
        EXPECT_EQ(e.localTime, c.local) << c.line;
        EXPECT_EQ(e.note, c.note) << c.line;
    }
    // An upper-case "CLOSED:" is taken, but a leading blank is not.
    EXPECT_TRUE(recordings::isClosedLine("CLOSED: [2010-05-12 14:45:01]"));
    EXPECT_FALSE(recordings::isClosedLine(" Closed:"));
}

// The read function and the sleep are injected. Each step gives bytes (>= 0) or an errno (< 0).
// EIO and EACCES are retried after a 100 ms sleep and EINTR at once. EINVAL gives 87 straight
// away, and reaching the end gives 38 with count set to what was read.
TEST(FileLoops, ReadRetriesOnlyPassingTroubles)
{
    // Each step: bytes to give (>= 0) or an errno to fail with (< 0).
    struct Case {
        const char *why;
        std::vector<int> steps;
        size_t want;
        uint32_t rc;
        size_t got;
        int sleeps;
    } cases[] = {
        {"whole in one chunk", {100}, 100, 0, 100, 0},
        {"chunks of 32,768", {32768, 32768, 10}, 65546, 0, 65546, 0},
        {"the end of the file: 38 with what was read", {32768, 5}, 65536, 38, 32773, 0},
        {"an I/O error is retried after 100 ms", {-EIO, 100}, 100, 0, 100, 1},
        {"refused for a moment: retried", {-EACCES, -EACCES, 100}, 100, 0, 100, 2},
        {"a bad argument is not retried", {-EINVAL}, 100, 87, 0, 0},
        {"interrupted reads go on at once", {-EINTR, 100}, 100, 0, 100, 0},
    };
    for (const Case &c : cases) {
        size_t step = 0;
        int sleeps = 0;
        // Takes the next step, and returns 0 (end of file) once the steps run out. It never
        // returns more than was asked.
        auto read = [&](void *, size_t size) -> ssize_t {
            const int s = step < c.steps.size() ? c.steps[step++] : 0;
            if (s < 0) {
                errno = -s;
                return -1;
            }
            return static_cast<ssize_t>(static_cast<size_t>(s) < size ? s : size);
        };
        // count goes in as the number of bytes wanted and comes back as the number read.
        std::vector<char> buffer(c.want);
        size_t count = c.want;
        // Every sleep is checked to be 100 ms, and the number of sleeps is counted.
        EXPECT_EQ(recordings::readFullyWith(read, &count, buffer.data(),
                                            [&](uint32_t ms) {
                                                EXPECT_EQ(ms, 100u);
                                                ++sleeps;
                                            }),
                  c.rc)
            << c.why;
        EXPECT_EQ(count, c.got) << c.why;
        EXPECT_EQ(sleeps, c.sleeps) << c.why;
    }

    // 40 retries, then the error stands.
    int sleeps = 0;
    size_t count = 10;
    char buffer[10];
    // A read that always fails with EIO sleeps 40 times, then returns 1117.
    EXPECT_EQ(recordings::readFullyWith(
                  [](void *, size_t) -> ssize_t {
                      errno = EIO;
                      return -1;
                  },
                  &count, buffer, [&](uint32_t) { ++sleeps; }),
              1117u);
    EXPECT_EQ(sleeps, 40);
    // With count 10 and no function or buffer the result is 87.
    EXPECT_EQ(recordings::readFullyWith(nullptr, &count, nullptr, nullptr), 87u);
    count = 0;
    // With count 0 the call returns 0 even though the read function is null, so nothing is read.
    EXPECT_EQ(recordings::readFullyWith(nullptr, &count, buffer, nullptr), 0u);
}

// Write errors: ENOSPC and a short write both give 39, with count set to what was put. EACCES is
// retried after a sleep, the 1 ms named in the case.
TEST(FileLoops, WriteReportsAFullDiskAs39)
{
    // The chunks add up: 131,072 + 68,928 = 200,000.
    struct Case {
        const char *why;
        std::vector<int> steps;
        size_t size;
        uint32_t rc;
        size_t put;
        int sleeps;
    } cases[] = {
        {"whole, in chunks of 131,072", {131072, 68928}, 200000, 0, 200000, 0},
        {"disk full", {131072, -ENOSPC}, 200000, 39, 131072, 0},
        {"a short write", {131072, 10}, 200000, 39, 131082, 0},
        {"busy for a moment: retried after 1 ms", {-EACCES, 100}, 100, 0, 100, 1},
    };
    for (const Case &c : cases) {
        size_t step = 0;
        int sleeps = 0;
        auto write = [&](void *, size_t size) -> ssize_t {
            const int s = step < c.steps.size() ? c.steps[step++] : 0;
            if (s < 0) {
                errno = -s;
                return -1;
            }
            return static_cast<ssize_t>(static_cast<size_t>(s) < size ? s : size);
        };
        std::vector<char> buffer(c.size);
        size_t count = c.size;
        // The argument order differs from readFullyWith: buffer first, then count.
        EXPECT_EQ(recordings::writeFullyWith(write, buffer.data(), &count, [&](uint32_t) { ++sleeps; }), c.rc) << c.why;
        EXPECT_EQ(count, c.put) << c.why;
        EXPECT_EQ(sleeps, c.sleeps) << c.why;
    }
}

// Each call returns the system's code: 2 for a missing file, 5 when a folder is given to a file
// delete, 145 for a folder that is not empty.
TEST(FileOperations, DeleteAndRemoveGiveTheSystemCode)
{
    TempDir dir;
    testing_support::writeFileOrDie(dir.file("a"), "x");
    // Creates the whole chain d/e/f; a second call on the same path also returns 0.
    ASSERT_EQ(recordings::CreateFolderPath(dir.file("d/e/f")), 0u);
    EXPECT_EQ(recordings::CreateFolderPath(dir.file("d/e/f")), 0u) << "an existing folder is fine";
    EXPECT_EQ(recordings::DeleteFileChecked(dir.file("a")), 0u);
    EXPECT_EQ(recordings::DeleteFileChecked(dir.file("a")), 2u);
    // d is still a folder, so the file delete refuses it.
    EXPECT_EQ(recordings::DeleteFileChecked(dir.file("d")), 5u) << "a folder is no file";
    EXPECT_EQ(recordings::RemoveFolderChecked(dir.file("d")), 145u) << "not empty";
    EXPECT_EQ(recordings::RemoveFolderChecked(dir.file("d/e/f")), 0u);
    EXPECT_EQ(recordings::RemoveFolderChecked(dir.file("d/e/f")), 2u);
    // Closing -1 returns 0.
    EXPECT_EQ(recordings::CloseFileChecked(-1), 0u);
}

} // namespace
