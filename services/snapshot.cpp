/*
 * Moves one CamWin frame from a request on the main thread to a JPEG file written by a service
 * thread. A per-CamWin pending word is set by requestSnapshot and claimed by compare-exchange in a
 * take function, so only one frame answers each request. The take functions copy the frame behind
 * a BlockHead into a heap block posted to the main queue. snapshotRequestOf rebuilds the request
 * from that block, and handleSnapshotMessage runs writeSnapshot on its own thread. writeSnapshot
 * forms the path from the pure naming functions, encodes bitmaps with TurboJPEG, creates the file
 * exclusively, and on success stores the tick that snapshotMarkShown reads.
 */
#include "snapshot.h"

#include "camera_requests.h"
#include "service_threads.h"

#include "camera/camera_record.h"
#include "config/preferences.h"
#include "platform/ascii.h"
#include "platform/errno_map.h"
#include "platform/error_log_post.h"
#include "platform/paths.h"
#include "platform/rc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace services {

namespace {

// CamWins are numbered 1 to 25, and each array below has one extra slot so that the CamWin number
// indexes it directly; slot 0 is unused.
constexpr uint32_t kCamWins = 25;
constexpr size_t kDefaultLength = 7; // "default"

// Holds 0 (none) or 1 (asked for) for each CamWin. Only compare-exchange moves it from 0 to 1 or
// from 1 to 0.
std::array<std::atomic<uint32_t>, kCamWins + 1> g_pending{};
// The tick of the last snapshot + 1 (0: none yet).
std::array<std::atomic<uint64_t>, kCamWins + 1> g_lastTick{};

bool validCamWin(uint32_t camWin)
{
    return camWin >= 1 && camWin <= kCamWins;
}

bool keptCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '@' || c == '_';
}

// The bytes of one UTF-8 character starting with lead byte c (1 for a stray byte).
size_t utf8Width(unsigned char c)
{
    // A byte below 0xC0 (ASCII or a continuation byte) counts as one. From 0xC0 to 0xDF it is two,
    // from 0xF0 to 0xF7 four, and any other lead byte from 0xE0 up counts as three.
    return c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// The fixed part of a 0x913E message's block; the frame data follows it.
struct BlockHead {
    uint32_t camWin;
    int32_t utcOffsetMinutes;
    uint64_t frameTime;
    // The byte count of the data after the head, which snapshotRequestOf checks against the size
    // carried in lParam.
    uint32_t length;
    uint32_t stride;
    uint16_t width;
    uint16_t height;
    uint16_t kind;
    uint16_t reserved;
};
// The head is copied into and out of the block with memcpy, which is only defined for trivially
// copyable types.
static_assert(std::is_trivially_copyable_v<BlockHead>);

bool postRequest(const BlockHead &head, const uint8_t *data, size_t length)
{
    platform::MainQueue *queue = platform::mainQueue();
    if (!queue)
        return false;
    platform::Message message;
    message.id = platform::msg::kSnapshot;
    message.wParam = head.camWin;
    // With nothrow, a failed allocation returns false to the frame handler instead of throwing on
    // its thread.
    message.block.reset(new (std::nothrow) char[sizeof head + length]);
    if (!message.block)
        return false;
    std::memcpy(message.block.get(), &head, sizeof head);
    std::memcpy(message.block.get() + sizeof head, data, length);
    // The block's size travels in lParam, so the reader never trusts the head alone.
    message.lParam = static_cast<intptr_t>(sizeof head + length);
    return queue->post(std::move(message));
}

// Writes data to a new file (never over an existing one) and gives it the frame time as its
// modification time. A partial file is removed.
uint32_t writeNewFile(const std::string &path, const uint8_t *data, size_t length, uint64_t frameTime)
{
    // O_EXCL makes an existing name an error instead of overwriting it, and mode 0600 limits the
    // file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return platform::rcFromErrno(errno);
    uint32_t result = 0;
    for (size_t done = 0; done < length && result == 0;) {
        const ssize_t n = ::write(fd, data + done, length - done);
        // A write interrupted by a signal is retried. A zero-byte write would otherwise loop
        // forever, so it is reported as ENOSPC.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            result = platform::rcFromErrno(n < 0 ? errno : ENOSPC);
        else
            done += static_cast<size_t>(n);
    }
    // A frame time before the Unix epoch cannot be set this way, so such a file keeps the time it
    // was written.
    if (result == 0 && frameTime >= platform::kUnixEpochFileTime) {
        const uint64_t since = frameTime - platform::kUnixEpochFileTime;
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(since / platform::kFileTimePerSecond);
        // The remainder is in 100-ns units, so multiplying by 100 gives nanoseconds: 5,000,000
        // units become 500,000,000 ns, half a second.
        times[1].tv_nsec = static_cast<long>(since % platform::kFileTimePerSecond * 100);
        if (::futimens(fd, times) != 0)
            result = platform::rcFromErrno(errno);
    }
    if (::close(fd) != 0 && result == 0)
        result = platform::rcFromErrno(errno);
    if (result != 0)
        ::unlink(path.c_str());
    return result;
}

// A bitmap as JPEG bytes (TurboJPEG, quality 75, 4:2:0).
uint32_t encodeBitmap(const SnapshotRequest &request, std::vector<uint8_t> *jpeg)
{
    const int format = request.kind == 32 ? TJPF_BGRX : request.kind == 24 ? TJPF_BGR : -1;
    if (format < 0)
        return rc::NotSupported;
    const uint64_t rowBytes = static_cast<uint64_t>(request.width) * (request.kind / 8);
    const uint32_t stride = request.stride != 0 ? request.stride : static_cast<uint32_t>(rowBytes);
    // Only the last row is shorter than a full stride. At 640 pixels and 24 bits, rowBytes is
    // 1920, and 480 rows need 1920*479+1920 = 921,600 bytes. height is tested for 0 first, so
    // height - 1 is never negative.
    if (request.width == 0 || request.height == 0 || stride < rowBytes ||
        static_cast<uint64_t>(stride) * (request.height - 1) + rowBytes > request.data.size())
        return rc::InvalidData;
    tjhandle handle = tjInitCompress();
    if (!handle)
        return rc::NotEnoughMemory;
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(handle, request.data.data(), request.width, static_cast<int>(stride), request.height,
                              format, &out, &size, TJSAMP_420, kSnapshotQuality, 0);
    uint32_t result = 0;
    if (r != 0 || !out)
        result = rc::InvalidData;
    else
        jpeg->assign(out, out + size);
    // TurboJPEG allocates out itself; it is freed on both paths, after the bytes have been copied
    // into jpeg.
    tjFree(out);
    tjDestroy(handle);
    return result;
}

} // namespace

// ---- the pure parts --------------------------------------------------------------------------

std::string snapshotFolder(std::string_view preference)
{
    std::string folder;
    // Only the first seven characters are compared, so "DEFAULT" and "default2" both select the
    // data folder.
    if (preference.size() >= kDefaultLength &&
        platform::equalsIgnoringAsciiCase(preference.substr(0, kDefaultLength), "default")) {
        // An empty data folder leaves no path to form: the folder is empty.
        uint32_t length = 0;
        if (platform::dataFolder().empty() ||
            platform::DataPathJoin(&folder, platform::kMaxPath, &length, "", "snapshots") != 0)
            folder.clear();
    } else {
        folder = std::string(preference);
    }
    // A Windows-style value such as "D:\snaps" becomes "D:/snaps/".
    for (char &c : folder) {
        if (c == '\\')
            c = '/';
    }
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string strictNameRule(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // Each non-ASCII character becomes exactly one '_', so "Café" becomes "Caf_".
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += keptCharacter(static_cast<char>(c)) ? static_cast<char>(c) : '_';
            ++i;
        } else {
            out += '_'; // one character, however many bytes it has
            // std::min keeps a lead byte whose sequence is cut short at the end from stepping past
            // the string.
            i += std::min(utf8Width(c), name.size() - i);
        }
    }
    return out;
}

std::string snapshotGroupName(std::string_view group)
{
    if (group.empty())
        return "unkgrp";
    const unsigned char first = static_cast<unsigned char>(group.front());
    // Code 32 is a space, so a group that begins with a space, a control byte or any byte above
    // 127 is replaced.
    if (first <= 32 || first > 127)
        return "badgrpname";
    return std::string(group);
}

platform::CalendarTime snapshotTime(uint64_t frameTime, int32_t utcOffsetMinutes)
{
    if (utcOffsetMinutes < -kMaxSnapshotOffset || utcOffsetMinutes > kMaxSnapshotOffset)
        utcOffsetMinutes = 0;
    platform::CalendarTime time;
    const int64_t shift =
        static_cast<int64_t>(utcOffsetMinutes) * 60 * static_cast<int64_t>(platform::kFileTimePerSecond);
    const int64_t shifted = static_cast<int64_t>(frameTime) + shift;
    // A frame time at or above 2^63 would turn negative as int64, and a shift before the start of
    // the count is negative. Both cases fall back to the system's time zone and then to the
    // current time.
    if (frameTime < (1ull << 63) && shifted >= 0 && platform::fileTimeToCalendar(static_cast<uint64_t>(shifted), time))
        return time;
    if (platform::fileTimeToLocalCalendar(frameTime, time))
        return time;
    return platform::localNow();
}

std::string snapshotFileName(std::string_view group, std::string_view camera, const platform::CalendarTime &time)
{
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "_%4.4u_%2.2u%2.2u_%2.2u%2.2u%2.2u.%1.1u.jpg", time.year, time.month, time.day,
                  time.hour, time.minute, time.second, time.milliseconds / 112u + 1u);
    // The rule runs on the joined name only, so a space in the camera name becomes '_' while the
    // folder keeps its own characters.
    return strictNameRule(std::string(group) + "_" + std::string(camera) + stamp);
}

// ---- the road of a snapshot ----------------------------------------------------------------

bool requestSnapshot(uint32_t camWin)
{
    if (!validCamWin(camWin))
        return false;
    uint32_t expected = 0;
    // Only a change from 0 to 1 succeeds, so a second command before a frame arrives returns false
    // and adds no second snapshot.
    return g_pending[camWin].compare_exchange_strong(expected, 1);
}

bool snapshotPending(uint32_t camWin)
{
    // Relaxed ordering is enough, because this is only a quick look that lets the frame handler
    // skip the hand-over. The claim itself is the compare-exchange in the take functions.
    return validCamWin(camWin) && g_pending[camWin].load(std::memory_order_relaxed) != 0;
}

void cancelSnapshot(uint32_t camWin)
{
    if (validCamWin(camWin))
        g_pending[camWin].store(0);
}

bool takeJpegSnapshot(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *jpeg, size_t length,
                      int width, int height)
{
    if (!validCamWin(camWin) || !jpeg || length == 0 || length > UINT32_MAX)
        return false;
    uint32_t expected = 1;
    // Only one caller can change 1 to 0, so when two frames race only one is posted. The word is
    // cleared before posting, so when postRequest fails the request is gone.
    if (!g_pending[camWin].compare_exchange_strong(expected, 0))
        return false;
    const BlockHead head{camWin,
                         utcOffsetMinutes,
                         frameTime,
                         static_cast<uint32_t>(length),
                         0,
                         static_cast<uint16_t>(std::clamp(width, 0, 65535)),
                         static_cast<uint16_t>(std::clamp(height, 0, 65535)),
                         kSnapshotJpeg,
                         0};
    return postRequest(head, jpeg, length);
}

bool takeBitmapSnapshot(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *pixels, int width,
                        int height, int stride, int bitsPerPixel)
{
    // The stride must cover one row: 640 pixels at 32 bits need a stride of at least 2560.
    if (!validCamWin(camWin) || !pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        (bitsPerPixel != 24 && bitsPerPixel != 32) || stride < width * (bitsPerPixel / 8))
        return false;
    uint32_t expected = 1;
    if (!g_pending[camWin].compare_exchange_strong(expected, 0))
        return false;
    // stride times height bytes are copied, including the padding of the last row.
    const size_t length = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const BlockHead head{camWin,
                         utcOffsetMinutes,
                         frameTime,
                         static_cast<uint32_t>(length),
                         static_cast<uint32_t>(stride),
                         static_cast<uint16_t>(width),
                         static_cast<uint16_t>(height),
                         static_cast<uint16_t>(bitsPerPixel),
                         0};
    return postRequest(head, pixels, length);
}

std::optional<SnapshotRequest> snapshotRequestOf(const platform::Message &message)
{
    if (message.id != platform::msg::kSnapshot || !message.block || message.lParam < 0 ||
        static_cast<size_t>(message.lParam) < sizeof(BlockHead))
        return std::nullopt;
    BlockHead head;
    std::memcpy(&head, message.block.get(), sizeof head);
    // A head claiming 1000 data bytes in a block of sizeof head + 900 is rejected, so the copy
    // below never reads past the block.
    if (sizeof head + static_cast<size_t>(head.length) != static_cast<size_t>(message.lParam))
        return std::nullopt;
    SnapshotRequest request;
    request.camWin = head.camWin;
    request.frameTime = head.frameTime;
    request.utcOffsetMinutes = head.utcOffsetMinutes;
    request.width = head.width;
    request.height = head.height;
    request.kind = head.kind;
    request.stride = head.stride;
    const auto *data = reinterpret_cast<const uint8_t *>(message.block.get() + sizeof head);
    request.data.assign(data, data + head.length);
    return request;
}

bool handleSnapshotMessage(const platform::Message &message)
{
    std::optional<SnapshotRequest> request = snapshotRequestOf(message);
    // A malformed snapshot message is still reported as handled.
    if (!request)
        return message.id == platform::msg::kSnapshot;
    uint32_t result = 0;
    // The request moves into the thread body, which owns it from then on. writeSnapshot's code
    // becomes the thread's result, and startServiceThread keeps the handle that is dropped here.
    const auto thread =
        startServiceThread([request = std::move(*request)] { return writeSnapshot(request); }, "wh2-snapshot", &result);
    if (!thread)
        platform::PostErrorLog(0, "The snapshot thread could not start, errno= %u", result);
    return true;
}

std::string snapshotPath(const SnapshotRequest &request)
{
    std::string group;
    std::string cameraName = "unkcam";
    // Without a record, the group stays empty (giving "unkgrp") and the camera stays "unkcam".
    if (const camera::CameraRecord *record = camera::cameraRecords().record(request.camWin)) {
        group = record->groupName;
        std::string value;
        if (readTemplateItem(record->templateRecord, "Camera name", &value) == 0)
            cameraName = value;
    }
    return snapshotFolder(config::preferences().snapshotPath) +
           snapshotFileName(snapshotGroupName(group), cameraName,
                            snapshotTime(request.frameTime, request.utcOffsetMinutes));
}

uint32_t writeSnapshot(const SnapshotRequest &request)
{
    const std::string path = snapshotPath(request);
    uint32_t result = 0;
    if (request.kind == kSnapshotJpeg) {
        // JPEG bytes are written exactly as they came, without re-encoding.
        result = writeNewFile(path, request.data.data(), request.data.size(), request.frameTime);
    } else {
        std::vector<uint8_t> jpeg;
        result = encodeBitmap(request, &jpeg);
        if (result == 0)
            result = writeNewFile(path, jpeg.data(), jpeg.size(), request.frameTime);
    }
    if (result != 0) {
        // On failure no tick is stored, so the mark does not show.
        config::BeepOnEvent(0);
        return result;
    }
    if (validCamWin(request.camWin))
        g_lastTick[request.camWin].store(static_cast<uint64_t>(platform::tickMs()) + 1);
    return 0;
}

uint32_t lastSnapshotTick(uint32_t camWin)
{
    if (!validCamWin(camWin))
        return 0;
    const uint64_t stored = g_lastTick[camWin].load();
    return stored == 0 ? 0 : static_cast<uint32_t>(stored - 1);
}

bool snapshotMarkShown(uint32_t camWin, uint32_t nowTick)
{
    if (!validCamWin(camWin) || g_lastTick[camWin].load() == 0)
        return false;
    // Unsigned subtraction stays right across a wrap of the 32-bit tick: a last tick of 4294967000
    // and now of 200 differ by 496 ms, under 2000, so the mark shows.
    return nowTick - lastSnapshotTick(camWin) < kSnapshotMarkMs;
}

} // namespace services
