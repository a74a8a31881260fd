// A recording's header over arbitrary bytes, read as the recording views and the tree's
// tooltips read it: the file reader with its size floor and 8,192-byte cut, the line splitter,
// the header items, the statistics rows and the tooltip. Whatever the bytes: the header ends
// before the first 0x1A or 0x00 and within 8,192 bytes, every line is one line of at most 387
// characters, the items keep their sizes, and the window gets at most 101 rows. The seeds in
// corpus/recording_header are replayed by the fuzz_replay_recording_header test.
#include "fuzz/recorder_file.h"
#include "platform/utf.h"
#include "recordings/record_files.h"
#include "recordings/record_text.h"
#include "recordings/view_reports.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzzcheck::check;

constexpr size_t kMaxInput = 16 * 1024; // past the 8,192 bytes read, no further

bool oneLine(std::string_view line)
{
    return line.find_first_of("\r\n") == std::string_view::npos && line.find('\0') == std::string_view::npos;
}

void checkText(std::string_view header)
{
    check(header.size() <= recordings::kHeaderBytes);
    check(header.find('\0') == std::string_view::npos && header.find('\x1A') == std::string_view::npos);

    recordings::LineReader lines(header);
    size_t count = 0;
    for (std::string_view line = lines.next(); !line.empty(); line = lines.next()) {
        check(oneLine(line) && platform::utf8Length(line) <= recordings::kLineChars);
        check(++count <= header.size());
    }
    check(lines.atEnd());

    const recordings::RecordingSummary s = recordings::parseRecordingHeader(header);
    check(platform::utf8Length(s.cameraName) <= 29 && platform::utf8Length(s.cameraIp) <= 29);
    check(s.cameraIp.find(' ') == std::string::npos);
    check(s.created.size() <= 19 && s.closedAt.size() <= 19 && s.pausedAt.size() <= 19);
    check(!s.audioFrames || *s.audioFrames != 0);
    check(s.closed || (s.span.empty() && s.excerptSpan.empty() && s.closedAt.empty()));
}

void checkRows(const recordings::RecordingHeader &header)
{
    const std::vector<std::string> rows = recordings::recordingStatsRows(0, header, "x.whr");
    check(!rows.empty() && rows.size() <= recordings::kStatsRows + 1);
    for (const std::string &row : rows)
        check(oneLine(row));
    check(rows.back().find("ecording file size: ") != std::string::npos);
    const std::string tip = recordings::recordingTooltip(0, header, "x.whr", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    check(tip.find("Playing in CW: 1,2,3,4,5,6...") == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    const std::string_view cut = recordings::cutHeader(bytes);
    checkText(cut);

    // The same bytes as the start of a recording of the smallest listed size.
    {
        fuzzcheck::MemoryFile file(bytes, recordings::kRecordingFloor);
        recordings::RecordingHeader header;
        check(recordings::ReadRecordingHeader(file.path(), header) == 0);
        const std::string padded = std::string(bytes) + std::string(16, '\0');
        check(header.text == recordings::cutHeader(padded));
        check(header.fileSize == recordings::kRecordingFloor);
        const recordings::RecordingSummary s = recordings::parseRecordingHeader(header.text);
        check(header.inProgress == (s.recordingInProgress || s.exportInProgress));
        checkRows(header);
    }
    // A file below the floor is never read.
    if (size < recordings::kRecordingFloor) {
        fuzzcheck::MemoryFile file(bytes, size);
        recordings::RecordingHeader header;
        check(recordings::ReadRecordingHeader(file.path(), header) == 13 && header.text.empty());
    }
    return 0;
}
