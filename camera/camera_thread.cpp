/*
 * Runs one camera on its own thread. startCameraThread starts cameraThreadMain, which drives the
 * driver through QueryFormat, buffer planning, Setup, Startup and the streaming loop; end() then
 * shuts the driver down and frees memory. Each stream pass asks Tell whether data is pending and
 * whether the frame will be shown, takes a ring buffer (or the spare when the display is behind),
 * and calls GetFrame. A failure is counted against kErrorLimits; a good frame updates the
 * statistics and wakes the display. Every driver call goes through call(), and a fault there sends
 * the run straight to clean-up.
 */
#include "camera/camera_thread.h"

#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/fault_guard.h"
#include "platform/main_queue.h"
#include "platform/pages.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/workers.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace camera {

namespace {

using config::lowerCopy;
using config::templateValue;

// This is the smallest per-buffer size the template's BUFFER= value may set (16 KB).
constexpr uint32_t kMinTemplateBuffer = 16384;
// This headroom is added to a driver's needed size before restartBufferSize rounds it up to whole
// KB.
constexpr uint32_t kRestartHeadroom = 131072;
constexpr uint32_t kSmallestRestartBuffer = 32768;
// end() pauses this long before freeing when nobody asked the run to end.
constexpr uint32_t kFailureDelayMs = 2000;
// This extra pause comes after a run that ended with CAMDRV_NO_ADDRESS, after the stop flag is
// set.
constexpr uint32_t kNoAddressDelayMs = 4000;
// pauseAfterFrame sleeps in steps of this size, so a stop is noticed within about 100 ms.
constexpr uint32_t kPauseStepMs = 100;
constexpr uint32_t kStatsWindow = 30;
constexpr uint32_t kArrivalWindow = 128;
// These are the wParam values of the driver notice posted to the CamWin.
constexpr uint32_t kDriverNoticeFirstFrame = 2;
constexpr uint32_t kDriverNoticeCleanUp = 1;
// A stream that brings no good frame for its receive time-out, its frame interval and this
// margin has stalled (or trickles too slowly to be live).
constexpr uint32_t kStallMarginMs = 5000;
constexpr uint32_t kDefaultReceiveTimeoutMs = 10000;
constexpr const char *kDiskFullText = " (DISK IS FULL) ";

std::string trimmed(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string(text.substr(b, e - b));
}

// For example, " /rec/ " trims to "/rec/" and loses one trailing slash to give "/rec"; a value of
// just "/" becomes empty and counts as unset.
bool recordFolderSet(const config::TemplateRecord *record)
{
    std::string folder = trimmed(templateValue(record, "Record folder"));
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return !folder.empty();
}

bool autoRestartOn(const config::TemplateRecord *record)
{
    // Only "no" or "0", in any case and trimmed, turn auto-restart off; an empty value leaves it
    // on.
    const std::string value = lowerCopy(trimmed(templateValue(record, "Auto-restart camera")));
    return value != "no" && value != "0";
}

bool firstFrameMatchesKind(uint32_t kind, const uint8_t *frame)
{
    // The check reads the first two payload bytes after the header. JPEG must start FF D8, and
    // MPEG-4 or H.264 must start with two zero bytes.
    const uint8_t *payload = frame + CAMDRV_FRAME_HEADER_SIZE;
    if (kind == CAMDRV_KIND_JPEG)
        return payload[0] == 0xFF && payload[1] == 0xD8;
    if (kind == CAMDRV_KIND_MPEG4 || kind == CAMDRV_KIND_H264)
        return payload[0] == 0 && payload[1] == 0;
    return true;
}

// How many GetFrame failures in a row a run takes before it gives up, by result: the pause
// between attempts, and the line logged on giving up (none: the driver's message, or the
// generic invalid-frame text, with the disk-full marks for 39).
struct ErrorLimit {
    uint32_t result; // 0: any other result
    uint32_t limit;  // the failure that reaches this count ends the run
    uint32_t pauseMs;
    bool pauseUnlessPaced; // no pause when the driver paces itself
    const char *text;
};
// Rows are matched by result, and the last row catches every other result. For example, a run of
// 503 failures pauses 5 ms after each of the first 32, and the 33rd ends the run.
constexpr ErrorLimit kErrorLimits[] = {
    {CAMDRV_SEQUENCE_ERROR, 101, 1, true, "GetFrame call failed; Exceeded max. consecutive sequence order errors"},
    {CAMDRV_NO_IFRAME, 129, 1, true, "GetFrame call failed; Exceeded max. consecutive I-frame not present errors"},
    {CAMDRV_CAMERA_503, 33, 5, false, "GetFrame call failed; Exceeded max. consecutive resp=503 errors"},
    {0, 11, 50, false, nullptr},
};
constexpr size_t kErrorKinds = std::size(kErrorLimits);

const ErrorLimit &errorLimitFor(uint32_t rc)
{
    for (const ErrorLimit &rule : kErrorLimits)
        if (rule.result == rc)
            return rule;
    // A row's position in the table is also its counter's index in m_errorCounts.
    return kErrorLimits[kErrorKinds - 1];
}

uint64_t threadIdNow()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

// One run of one camera, on its camera thread.
class CameraRun {
public:
    explicit CameraRun(CameraRecord &record) : m_r(record) {}
    uint32_t run();

private:
    enum EndFrom { FromShutdown = 1, FromCleanUp = 3, FromNothingAllocated = 4 };

    uint32_t end(EndFrom from);
    bool prepare();               // allocation and context; false: ended with 8
    bool negotiate(bool startup); // Setup / Startup loops; false: failed (logged)
    // The streaming loop and its steps.
    struct StreamState {
        uint32_t emptyLimit = kDefaultEmptyPollLimit;
        bool emptyLimitSet = false;
        uint32_t emptyPolls = 0;
        uint32_t current = 0; // the ring buffer the next frame goes to
        bool havePrevious = false;
        bool previousDone = true; // the previous pass used the spare or handed its frame over
        uint32_t previousIndex = 0;
    };
    // Where one frame goes: a ring buffer, or the spare when the display is behind.
    struct Target {
        RingBuffer &ring;
        bool spare;
        uint8_t *buffer;
    };
    enum class Step { Next, Again, End }; // go on with this pass, start the next one, leave
    void stream();
    Step waitForData(StreamState &st); // Tell: data pending, nothing yet, or the run ends
    void passStreamWish();             // Tell code 2 when the CamWin's wish changed
    bool frameWanted();                // will this frame be shown
    Target takeBuffer(StreamState &st);
    uint32_t fetchFrame(const Target &target, uint32_t *pauseMs); // GetFrame and the first-frame check
    bool afterFailure(const Target &target, uint32_t rc);         // false: the run ends
    bool afterFrame(const Target &target, bool forDisplay, uint32_t pauseMs, StreamState &st, bool *moreWaiting);
    bool pauseAfterFrame(uint32_t pauseMs);
    bool stalled(); // true: logged, the run ends
    void updateStatistics(const CamdrvFrameHeader &header);
    void serveEvents(const CamdrvFrameHeader &header);
    void giveBackAfterFailure(RingBuffer &ring, bool spare);
    bool giveUp(uint32_t rc); // true: go on with the next frame

    template <class F>
    uint32_t call(F &&fn)
    {
        // The call stamps activity first. If fn does not return normally, done stays false, and
        // the code guarded returns is kept so end() skips further driver calls and logs it.
        touch();
        bool done = false;
        const uint32_t rc = platform::guarded([&]() -> uint32_t {
            const uint32_t v = fn();
            done = true;
            return v;
        });
        if (!done) {
            m_faulted = true;
            m_faultCode = rc;
        }
        return rc;
    }

    void touch() { m_r.activitySeconds.store(platform::monotonicMs() / 1000); }
    void sleep(uint32_t ms)
    {
        if (m_r.sleep)
            m_r.sleep(ms);
        else
            platform::sleepMs(ms);
    }
    void setStatus(uint32_t status)
    {
        m_r.status.store(status);
        if (CamWinHooks *hooks = camWinHooks())
            hooks->repaint(m_r.camWin);
    }
    // This is true when the process is exiting or the stop flag is anything but 0.
    bool ending() const { return platform::exiting() || m_r.stopping(); }
    std::string prefix() const { return m_r.logPrefix(); }
    void logResult(std::string_view text, uint32_t rc)
    {
        platform::PostErrorLog(m_r.camWin, "%s: %.*s (rc= %d (0x%X)) cw#= %u", prefix().c_str(),
                               static_cast<int>(text.size()), text.data(), static_cast<int>(rc), rc, m_r.camWin);
    }
    std::string_view driverText(std::string_view generic) const
    {
        return messageOrGeneric(m_r.context, m_r.privateArea, m_r.privateBase, generic);
    }
    uint32_t itemCount() const { return static_cast<uint32_t>(m_r.driver.items.size()); }
    // An empty item list is passed as null rather than as a pointer into an empty vector.
    const CamdrvTemplateItem *items() const { return m_r.driver.items.empty() ? nullptr : m_r.driver.items.data(); }

    CameraRecord &m_r;
    const CamdrvDriverOps *m_ops = nullptr;
    CamdrvFormatDesc m_format{};
    bool m_faulted = false;
    uint32_t m_faultCode = 0;
    // When set, end() posts no CamWin notice and skips the failure delay.
    bool m_endRequested = false;
    bool m_restartAsked = false;

    // Consecutive failures since the last good frame, one count per row of kErrorLimits.
    uint32_t m_errorCounts[kErrorKinds] = {};

    // The stall watch: when the last good frame came (or the stream began), and the bound.
    uint64_t m_lastPictureMs = 0;
    // This is replaced by the driver's receive time-out when Tell reports one between 1000 and
    // 60000 ms.
    uint32_t m_receiveTimeoutMs = kDefaultReceiveTimeoutMs;
    uint32_t m_passedStream = 0;   // the stream wish last passed on (a run starts on the main stream)
    bool m_noStreamChoice = false; // the driver does not know Tell code 2
    uint32_t m_intervalMs = 0;

    // Statistics rings.
    uint32_t m_intervals[kStatsWindow] = {};
    uint32_t m_sizes[kStatsWindow] = {};
    uint32_t m_statsFrames = 0;
    uint32_t m_arrivals[kArrivalWindow] = {};
    uint32_t m_arrivalFrames = 0;
};

uint32_t CameraRun::run()
{
    // threadId is stored first so the registry can map this thread to its camera during every
    // driver call.
    m_r.threadId.store(threadIdNow());
    m_ops = &m_r.driver.ops;
    touch();
    m_r.firstFrame.store(0);
    m_r.restartRequest.store(0);

    // The per-buffer size: a size that failed last run, else the template's, else the default.
    uint32_t frameSize = kDefaultFrameBuffer;
    bool templateSet = false;
    // A restart size that afterFailure stored in an earlier run takes precedence over the
    // template's Special value.
    if (m_r.restartBufferValid.load()) {
        frameSize = m_r.restartBufferSize.load();
    } else {
        const BufferRequest request = bufferFromSpecial(templateValue(m_r.templateRecord, "Special"));
        frameSize = request.size;
        templateSet = request.templateSet;
        if (request.log == BufferRequest::Invalid) {
            platform::PostErrorLog(m_r.camWin,
                                   "%s: INVALID per video buffer allocation size:  BUFFER=%u (KB) in camera template "
                                   "(rc= 87) (default size is %u KB)  cw#= %u",
                                   prefix().c_str(), 0u, kDefaultFrameBuffer / 1024, m_r.camWin);
        } else if (request.log == BufferRequest::Ok) {
            platform::PostErrorLog(m_r.camWin,
                                   "%s: OK per video buffer allocation changed to:  BUFFER=%u (KB) in camera template  "
                                   "cw#= %u",
                                   prefix().c_str(), request.loggedKb, m_r.camWin);
        }
    }

    setStatus(kStatusConnecting);
    // Without QueryFormat nothing has been allocated, so neither Shutdown nor clean-up runs.
    if (!CAMDRV_HAS(m_ops, QueryFormat)) {
        m_r.lastResult.store(CAMDRV_NOT_SUPPORTED);
        return end(FromNothingAllocated);
    }
    m_format = CamdrvFormatDesc{};
    m_format.itemCount = itemCount();
    m_format.items = items();
    uint32_t value = 0;
    uint32_t rc = call([&] { return m_ops->QueryFormat(0, &value, &m_format); });
    if (m_faulted)
        return end(FromNothingAllocated);
    // Even rc 0 ends the run when validStreamKind rejects the kind; the result is then recorded as
    // CAMDRV_NOT_SUPPORTED.
    if (rc != 0 || !validStreamKind(m_format.streamKind)) {
        m_r.lastResult.store(rc != 0 ? rc : CAMDRV_NOT_SUPPORTED);
        return end(FromNothingAllocated);
    }

    const RunSizes sizes = planRunSizes(m_format, frameSize, templateSet, recordFolderSet(m_r.templateRecord));
    if (sizes.result != 0) {
        m_r.lastResult.store(sizes.result);
        return end(FromCleanUp);
    }
    m_r.frameBufferSize = sizes.frameBuffer;
    m_r.privateBase = sizes.privateBase;
    m_r.privateTotal = sizes.privateTotal;

    // For these two kind and format pairs the display side is asked for a decoder reset. The kind
    // is stored before the counter is bumped, so a reader that sees the new count also sees the
    // kind.
    if ((m_format.streamKind == CAMDRV_KIND_JPEG && m_format.pictureFormat == CAMDRV_FORMAT_YUY2) ||
        (m_format.streamKind == CAMDRV_KIND_MPEG4 && m_format.pictureFormat == CAMDRV_FORMAT_YV12)) {
        m_r.decoderResetKind.store(m_format.streamKind);
        m_r.decoderResets.fetch_add(1);
    }

    if (!prepare()) {
        m_r.lastResult.store(CAMDRV_NO_MEMORY);
        return end(FromCleanUp);
    }

    setStatus(kStatusSetup);
    m_r.autoRestart.store(autoRestartOn(m_r.templateRecord) ? 1 : 0);
    // A Setup failure goes to clean-up without Shutdown, while a Startup failure calls Shutdown
    // first.
    if (!negotiate(false))
        return end(FromCleanUp);
    setStatus(kStatusStartup);
    if (!negotiate(true))
        return end(FromShutdown);

    setStatus(kStatusStream);
    if (CamWinHooks *hooks = camWinHooks())
        hooks->setTitle(m_r.camWin, m_r.baseTitle + "-" + m_r.cameraName);
    stream();
    return end(FromShutdown);
}

bool CameraRun::prepare()
{
    // Four buffers are allocated: three for the ring and the spare at index kSpareBuffer.
    const size_t blockSize = static_cast<size_t>(m_r.frameBufferSize) * 4;
    m_r.frameBlock = static_cast<uint8_t *>(platform::PageAlloc(blockSize));
    m_r.privateArea = static_cast<uint8_t *>(platform::PageAlloc(m_r.privateTotal));
    if (!m_r.frameBlock || !m_r.privateArea)
        return false;
    // An index area exists only above base+16 bytes. For example, base 4096 and total 4272 give
    // (4272-4096-16)/16 = 10 entries starting at the base.
    if (m_r.privateTotal > m_r.privateBase + 16) {
        m_r.recordIndex = m_r.privateArea + m_r.privateBase;
        m_r.recordIndexEntries = (m_r.privateTotal - m_r.privateBase - 16) / 16;
    }

    m_r.context = CamdrvDriverContext{};
    m_r.context.privateSize = m_r.privateBase;
    m_r.context.camWin = m_r.camWin;
    std::copy(m_r.dayParts.begin(), m_r.dayParts.end(), m_r.context.dayParts);
    m_r.context.window = m_r.camWinWindow();
    m_r.context.camera = &m_r;
    m_r.context.privateArea = m_r.privateArea;

    for (uint32_t i = 0; i < kRingSize; ++i) {
        RingBuffer &ring = m_r.ring[i];
        ring.frame = m_r.frameBlock + static_cast<size_t>(i) * m_r.frameBufferSize;
        // Each buffer starts free: one count in its semaphore.
        while (ring.semaphore.wait(0) == 0) {}
        ring.semaphore.release();
        ring.pending.store(0);
        ring.state.store(kBufferIdle);
        ring.sequence.store(0);
        ring.shownCount.store(0);
        ring.fillCount.store(0);
        // The locks are prepared on each run because end() destroys them.
        ring.fillLock.prepare();
        ring.dispatchLock.prepare();
    }
    m_r.spareFrame = m_r.frameBlock + static_cast<size_t>(kSpareBuffer) * m_r.frameBufferSize;
    m_r.displayIndex.store(0);
    m_r.displayWaitMs.store(5000);
    return true;
}

bool CameraRun::negotiate(bool startup)
{
    auto fn = startup ? m_ops->Startup : m_ops->Setup;
    const bool present = startup ? CAMDRV_HAS(m_ops, Startup) : CAMDRV_HAS(m_ops, Setup);
    // A driver without this step counts as having passed it.
    if (!present)
        return true;
    uint32_t value = kNegotiationStart;
    uint32_t rc = 0;
    for (;;) {
        const uint32_t before = value;
        rc = call([&] { return fn(0, itemCount(), items(), &value, 0, &m_r.context); });
        if (m_faulted)
            return false;
        m_r.lastResult.store(rc);
        // 1 with a changed value means the driver is still negotiating.
        if (rc == CAMDRV_CALL_AGAIN && value != before && !ending())
            continue;
        break;
    }
    if (rc == 0)
        return true;
    logResult(driverText(startup ? "Startup call failed" : "Setup call failed"), rc);
    return false;
}

void CameraRun::giveBackAfterFailure(RingBuffer &ring, bool spare)
{
    if (!spare) {
        ring.state.store(kBufferIdle);
        // The pending count drops only when release returns 0.
        if (ring.semaphore.release() == 0)
            ring.pending.fetch_sub(1);
        ring.fillLock.release();
    } else if (!ending()) {
        // The ring buffer that was waiting for the display is still there to be shown.
        m_r.wakeDisplay();
    }
}

bool CameraRun::giveUp(uint32_t rc)
{
    const ErrorLimit &rule = errorLimitFor(rc);
    const size_t which = static_cast<size_t>(&rule - kErrorLimits);
    // For example, an unlisted result pauses 50 ms after each of its first 10 failures in a row,
    // and the 11th ends the run.
    if (++m_errorCounts[which] < rule.limit) {
        const bool paced = m_format.pacing == CAMDRV_PACING_BY_DRIVER;
        // The sequence-error and I-frame rows skip their pause when the driver paces itself.
        if (!(rule.pauseUnlessPaced && paced))
            sleep(rule.pauseMs);
        return true;
    }
    if (rule.text) {
        logResult(rule.text, rc);
        return false;
    }
    const std::string_view message = driverText("GetFrame call failed; Exceeded max. consecutive invalid frame errors");
    // CAMDRV_DISK_FULL puts the disk-full text on both sides of the message.
    const char *disk = rc == CAMDRV_DISK_FULL ? kDiskFullText : "";
    platform::PostErrorLog(m_r.camWin, "%s:%s%.*s (rc= %d (0x%X))%s cw#= %u", prefix().c_str(), disk,
                           static_cast<int>(message.size()), message.data(), static_cast<int>(rc), rc, disk,
                           m_r.camWin);
    return false;
}

void CameraRun::stream()
{
    StreamState st;
    // The stall clock starts when streaming begins, so a stream that never sends a frame still
    // stalls.
    m_lastPictureMs = platform::monotonicMs();
    for (;;) {
        if (ending()) {
            m_endRequested = true;
            return;
        }
        const Step told = waitForData(st);
        if (told == Step::End)
            return;
        if (told == Step::Again)
            continue;

        // The wait for a free ring buffer is recomputed on each pass from the recording state and
        // the measured frame rate.
        m_r.displayWaitMs.store(
            displayWaitTimeout(m_r.recordingState.load() == kRecording, m_r.stats.displayFrameRate.load()));
        const bool forDisplay = frameWanted();
        // This is checked before any buffer is taken, so no buffer is left held or filling.
        if (m_r.restartRequest.load()) {
            m_r.lastResult.store(CAMDRV_DECODER_RESTART);
            m_restartAsked = true;
            return;
        }

        Target target = takeBuffer(st);
        uint32_t pauseMs = kDefaultPause;
        const uint32_t rc = fetchFrame(target, &pauseMs);
        if (m_faulted)
            return;
        if (rc != 0) {
            if (!afterFailure(target, rc))
                return;
            continue;
        }
        bool moreWaiting = false;
        if (!afterFrame(target, forDisplay, pauseMs, st, &moreWaiting))
            return;
        // More of the stream is already here: fetch it now, so what is shown stays live.
        if (moreWaiting) {
            touch();
            continue;
        }
        if (!pauseAfterFrame(pauseMs))
            return;
    }
}

// A driver with a main stream and a sub-stream moves to the one the CamWin wants; one that
// does not know the code answers 87 and is not asked again this run.
void CameraRun::passStreamWish()
{
    // Any nonzero wish means the sub-stream (1).
    const uint32_t wish = m_r.wantedStream.load() != 0 ? 1 : 0;
    if (m_noStreamChoice || wish == m_passedStream)
        return;
    uint32_t have = 0;
    uint32_t stream = wish;
    uint32_t unused = 0;
    const uint32_t rc =
        call([&] { return m_ops->Tell(CAMDRV_TELL_WANTED_STREAM, &have, &stream, &unused, 0, 0, &m_r.context); });
    if (m_faulted)
        return;
    // The wish counts as passed even on failure, and a failing rc stops any further asking this
    // run.
    m_passedStream = wish;
    if (rc != 0)
        m_noStreamChoice = true;
}

CameraRun::Step CameraRun::waitForData(StreamState &st)
{
    // Without Tell, every pass goes straight to GetFrame.
    if (!CAMDRV_HAS(m_ops, Tell))
        return Step::Next;
    passStreamWish();
    if (m_faulted)
        return Step::End;
    uint32_t pending = 0;
    uint32_t unused = 0;
    uint32_t wait = kTellWait;
    // Tell's return code is ignored here; only the pending flag and the wait it fills in are used.
    call([&] { return m_ops->Tell(CAMDRV_TELL_PENDING, &pending, &unused, &wait, 0, 0, &m_r.context); });
    if (m_faulted)
        return Step::End;
    if (!st.emptyLimitSet && wait >= 1000 && wait <= 60000) {
        // The driver's receive time-out: it sets the empty-poll limit and the stall bound.
        st.emptyLimit = wait / 4 + 250;
        st.emptyLimitSet = true;
        m_receiveTimeoutMs = wait;
    }
    if (pending != 0) {
        st.emptyPolls = 0;
        return Step::Next;
    }
    if (stalled())
        return Step::End;
    if (++st.emptyPolls > st.emptyLimit) {
        const uint32_t last = m_r.lastResult.load();
        platform::PostErrorLog(m_r.camWin, "%s:%s (rc= %d [0x%X]) cw#= %u", prefix().c_str(),
                               "AV Tell came up empty too many times; stream is no longer being sent "
                               "by camera (restarting if applicable)",
                               static_cast<int>(last), last, m_r.camWin);
        return Step::End;
    }
    // A wait of 0 polls again at once, without sleeping.
    if (wait != 0)
        sleep(std::min<uint32_t>(wait, 32));
    return Step::Again;
}

bool CameraRun::frameWanted()
{
    const uint32_t setting = displaySetting();
    // With viewing disabled and a setting of 3 or below, every ring buffer is reset and released
    // on each pass.
    if (m_r.viewingDisabled.load() && setting <= 3) {
        // Nothing is shown: every ring buffer is free for the next frame.
        for (RingBuffer &ring : m_r.ring) {
            ring.state.store(kBufferIdle);
            ring.pending.store(0);
            ring.semaphore.release();
        }
        return false;
    }
    // The frame is not shown when the window is minimised with a setting below 3, or when the
    // setting is 0, the display state is ordinary and the visible area is empty. For example,
    // setting 3 while minimised is still shown.
    return !((m_r.minimised.load() && setting < 3) ||
             (setting == 0 && m_r.ordinaryDisplayState.load() && m_r.visibleAreaEmpty.load()));
}

CameraRun::Target CameraRun::takeBuffer(StreamState &st)
{
    if (st.havePrevious && !st.previousDone) {
        // The previous frame was neither shown nor dropped: its buffer is free again.
        RingBuffer &previous = m_r.ring[st.previousIndex];
        // This returns the count the previous pass took, because the display side never got that
        // buffer.
        if (previous.semaphore.release() == 0)
            previous.pending.fetch_sub(1);
    }
    RingBuffer &ring = m_r.ring[st.current];
    Target target{ring, false, ring.frame};
    ring.pending.fetch_add(1);
    // For example, when not recording at 10 frames per second, the wait is 500 ms before falling
    // back to the spare.
    if (ring.semaphore.wait(m_r.displayWaitMs.load()) == 0) {
        ring.fillCount.fetch_add(1);
    } else {
        // The display is behind: fetch into the spare and drop the frame. Nothing was taken
        // from the ring buffer, so nothing pends on it either.
        ring.pending.fetch_sub(1);
        target.spare = true;
        target.buffer = m_r.spareFrame;
        // The driver sees 2 here, then 1 and 0 as fetchFrame counts it down after each successful
        // GetFrame.
        m_r.context.displayBehind = 2;
        m_r.droppedFrames.fetch_add(1);
    }
    st.havePrevious = true;
    st.previousIndex = st.current;
    // A spare pass is already finished, so the next pass releases nothing for it.
    st.previousDone = target.spare;
    if (!target.spare) {
        ring.fillLock.acquire(platform::kOwnerCameraThread);
        ring.state.store(kBufferFilling);
    }
    return target;
}

uint32_t CameraRun::fetchFrame(const Target &target, uint32_t *pauseMs)
{
    uint32_t capacity = m_r.frameBufferSize;
    // A driver without GetFrame gets this result, which is then handled as a failure.
    uint32_t rc = CAMDRV_NOT_SUPPORTED;
    if (CAMDRV_HAS(m_ops, GetFrame)) {
        rc = call([&] {
            return m_ops->GetFrame(0, target.buffer, &capacity, itemCount(), items(), pauseMs, 0, &m_r.context);
        });
    }
    if (m_faulted) {
        // Only the fill lock and the state are undone here; end() later releases the semaphore.
        if (!target.spare) {
            target.ring.state.store(kBufferIdle);
            target.ring.fillLock.release();
        }
        return rc;
    }
    if (rc == 0 && m_r.context.displayBehind != 0)
        --m_r.context.displayBehind;
    // The two bytes are copied after every call, whether it succeeded or failed.
    m_r.authKinds[0].store(m_r.privateArea[CAMDRV_PRIVATE_AUTH_KINDS]);
    m_r.authKinds[1].store(m_r.privateArea[CAMDRV_PRIVATE_AUTH_KINDS + 1]);

    if (rc == 0 && m_r.firstFrame.load() == 0) {
        // The buffer stays held until afterFailure gives it back. firstFrame stays 0, so the next
        // frame is checked again.
        if (!firstFrameMatchesKind(m_format.streamKind, target.buffer))
            return CAMDRV_BAD_FIRST_FRAME;
        m_r.firstFrame.store(1);
        m_r.postToCamWin(platform::msg::kDriverNotice, kDriverNoticeFirstFrame, 16);
        if (CamWinHooks *hooks = camWinHooks())
            hooks->repaint(m_r.camWin);
    }
    return rc;
}

bool CameraRun::afterFailure(const Target &target, uint32_t rc)
{
    m_r.lastResult.store(rc);
    giveBackAfterFailure(target.ring, target.spare);
    // For example, a need of 200000 gives (200000+131072+1023)/1024*1024 = 331776 bytes for the
    // next run, and this run ends.
    if (const auto need = frameTooLargeNeed(m_r.privateArea, m_r.privateBase)) {
        bool capped = false;
        const uint32_t size = restartBufferSize(*need, &capped);
        if (capped)
            sleep(1000);
        m_r.restartBufferSize.store(size);
        m_r.restartBufferValid.store(true);
        platform::PostErrorLog(m_r.camWin,
                               "%s: Frame buffer (size= %u KB) is too small - restart will use frame buffer "
                               "size= %u KB (rc= %d (0x%X)) cw#= %u",
                               prefix().c_str(), m_r.frameBufferSize / 1024, size / 1024, static_cast<int>(rc), rc,
                               m_r.camWin);
        return false;
    }
    // The stall check comes first, so a stall ends the run even while the error count is under its
    // limit.
    return !stalled() && giveUp(rc);
}

bool CameraRun::afterFrame(const Target &target, bool forDisplay, uint32_t pauseMs, StreamState &st, bool *moreWaiting)
{
    CamdrvFrameHeader header;
    std::memcpy(&header, target.buffer, sizeof header);
    *moreWaiting = header.moreWaiting != 0;
    // predicted 0 marks a key frame, so the distance becomes the count of frames since the
    // previous one.
    if (header.predicted == 0) {
        m_r.stats.keyFrameDistance.store(m_r.stats.framesSinceKey.load());
        m_r.stats.framesSinceKey.store(0);
    } else {
        m_r.stats.framesSinceKey.fetch_add(1);
    }
    m_r.stats.lastPayload.store(header.payloadLength);
    m_r.stats.framesReceived.fetch_add(1);
    if (header.payloadLength > m_r.stats.largestPayload.load())
        m_r.stats.largestPayload.store(header.payloadLength);
    m_r.stats.utcOffsetMinutes.store(header.utcOffsetMinutes);
    serveEvents(header);
    m_lastPictureMs = platform::monotonicMs();
    // This gives the stall bound the driver's pause, clamped to between 10 and 60000 ms, or 0 when
    // the driver paces itself.
    m_intervalMs = m_format.pacing == CAMDRV_PACING_BY_DRIVER ? 0 : std::clamp<uint32_t>(pauseMs, 10, 60000);

    if (target.spare) {
        // Neither counted nor shown; the ring buffer that waited for the display is.
        if (ending()) {
            m_endRequested = true;
            return false;
        }
        m_r.wakeDisplay();
        return true;
    }
    // Only a frame that reaches the ring clears the error counts; a spare frame does not.
    std::fill(std::begin(m_errorCounts), std::end(m_errorCounts), 0u);
    target.ring.state.store(kBufferReady);
    // Sequence numbers start at 1 on each run, because prepareRun zeroes frameSequence.
    target.ring.sequence.store(m_r.frameSequence.fetch_add(1) + 1);
    updateStatistics(header);
    // The fill lock is released before the wake, so the woken display thread can take it.
    target.ring.fillLock.release();
    if (!ending()) {
        if (forDisplay) {
            m_r.wakeDisplay();
            st.previousDone = true;
        } else {
            // Not for display: the display side skips this buffer.
            m_r.displayIndex.store((m_r.displayIndex.load() + 1) % kRingSize);
        }
    }
    // The ring position advances only after a ring frame; a spare pass retries the same buffer.
    st.current = (st.current + 1) % kRingSize;
    return true;
}

void CameraRun::serveEvents(const CamdrvFrameHeader &header)
{
    CameraStatistics &s = m_r.stats;
    if (s.resetA.exchange(false))
        s.eventsA.store(0);
    if (s.resetB.exchange(false))
        s.eventsB.store(0);
    if (s.resetC.exchange(false))
        s.eventsC.store(0);

    const uint8_t oldA = s.statesA.load();
    // Only masked bits change. For example, old 0011, mask 0110 and states 0100 give new 0101, and
    // popcount(0011^0101) = 2 changes.
    const uint8_t newA = static_cast<uint8_t>((oldA & ~header.groupAMask) | (header.groupAStates & header.groupAMask));
    const int changedA = std::popcount(static_cast<uint8_t>(oldA ^ newA));
    s.statesA.store(newA);
    const uint8_t oldB = s.statesB.load();
    const uint8_t newB = static_cast<uint8_t>((oldB & ~header.groupBMask) | (header.groupBStates & header.groupBMask));
    const int changedB = std::popcount(static_cast<uint8_t>(oldB ^ newB));
    s.statesB.store(newB);
    // Group C counts its active masked bits on each frame, not its changes.
    const int activeC = std::popcount(static_cast<uint16_t>(header.groupCMask & header.groupCStates));
    s.eventsA.fetch_add(changedA);
    s.eventsB.fetch_add(changedB);
    s.eventsC.fetch_add(activeC);
    if ((changedA || changedB || activeC) && m_r.notifyWindow)
        m_r.postToWindow(m_r.notifyWindow, platform::msg::kNotice, kNoticeInputsChanged,
                         static_cast<intptr_t>(m_r.notifyWindow));
}

void CameraRun::updateStatistics(const CamdrvFrameHeader &header)
{
    const uint32_t slot = m_statsFrames % kStatsWindow;
    m_intervals[slot] = header.intervalMs;
    m_sizes[slot] = header.payloadLength;
    ++m_statsFrames;
    // For example, 30 intervals of 40 ms with 5000-byte payloads give 150000*8000/1200 = 1000000
    // bits per second and 1/(40*0.001) = 25 frames per second.
    const uint32_t n = std::min(m_statsFrames, kStatsWindow);
    uint64_t intervalSum = 0;
    uint64_t sizeSum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        intervalSum += m_intervals[i];
        sizeSum += m_sizes[i];
    }
    m_r.stats.bitRate.store(intervalSum == 0 ? 0.0 : static_cast<double>(sizeSum) * 8000.0 / intervalSum);
    const double average = static_cast<double>(intervalSum) / n;
    m_r.stats.intervalFrameRate.store(average == 0 ? 0.0 : 1.0 / (average * 0.001));

    const uint32_t now = platform::tickMs();
    uint32_t frames = 0;
    uint32_t span = 0;
    if (m_arrivalFrames < kArrivalWindow) {
        m_arrivals[m_arrivalFrames] = now;
        // For the first frame, span is 0 and becomes 10, so the rate reads 100; from the second
        // frame on, it is measured from the first arrival.
        frames = std::max<uint32_t>(m_arrivalFrames, 1);
        span = now - m_arrivals[0];
    } else {
        // Once 128 arrivals are stored, the slot overwritten is the oldest, so the rate spans the
        // last 128 frames.
        const uint32_t oldest = m_arrivalFrames % kArrivalWindow;
        span = now - m_arrivals[oldest];
        m_arrivals[oldest] = now;
        frames = kArrivalWindow;
    }
    ++m_arrivalFrames;
    if (span == 0)
        span = 10;
    double rate = static_cast<double>(frames) / span * 1000.0;
    if (rate >= 200)
        rate = 199.999;
    m_r.stats.displayFrameRate.store(rate);
}

bool CameraRun::stalled()
{
    const uint64_t quietMs = platform::monotonicMs() - m_lastPictureMs;
    // For example, the default 10000 ms time-out, a 1000 ms interval and the margin allow 16000 ms
    // without a good frame.
    if (quietMs <= static_cast<uint64_t>(m_receiveTimeoutMs) + m_intervalMs + kStallMarginMs)
        return false;
    uint32_t last = m_r.lastResult.load();
    // A stall with no result yet is recorded as a timeout result.
    if (last == 0) {
        last = rc::WsaTimedOut;
        m_r.lastResult.store(last);
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "No picture from the camera for %u s; the stream has stalled or is too slow "
                  "(restarting if applicable)",
                  static_cast<unsigned>(quietMs / 1000));
    logResult(text, last);
    return true;
}

bool CameraRun::pauseAfterFrame(uint32_t pauseMs)
{
    if (m_format.pacing == CAMDRV_PACING_BY_DRIVER)
        return true;
    // For example, 250 sleeps 100, then 100, then 50, checking for a stop after each full step.
    uint32_t left = std::clamp<uint32_t>(pauseMs, 10, 60000);
    while (left > kPauseStepMs) {
        sleep(kPauseStepMs);
        left -= kPauseStepMs;
        touch();
        if (ending()) {
            m_endRequested = true;
            return false;
        }
    }
    sleep(left);
    return true;
}

uint32_t CameraRun::end(EndFrom from)
{
    // After a fault the driver is not called again: straight to the clean-up.
    if (m_faulted && from < FromCleanUp)
        from = FromCleanUp;
    // FromShutdown calls Shutdown and then cleans up, FromCleanUp only frees, and
    // FromNothingAllocated skips both.
    if (from <= FromShutdown) {
        if (platform::exiting())
            m_endRequested = true;
        touch();
        setStatus(kStatusClosing);
        // Shutdown is not called after an authentication failure.
        if (m_r.lastResult.load() != CAMDRV_CANNOT_AUTH && CAMDRV_HAS(m_ops, Shutdown)) {
            const uint32_t rc = call(
                [&] { return m_ops->Shutdown(platform::exiting() ? 1 : 0, itemCount(), items(), 0, &m_r.context); });
            if (rc != 0 && !m_faulted)
                m_r.lastResult.store(rc);
        }
    }
    if (from <= FromCleanUp) {
        m_r.postToCamWin(platform::msg::kDriverNotice, kDriverNoticeCleanUp, 0);
        m_r.status.store(kStatusStopping);
        if (!m_endRequested) {
            if (CamWinHooks *hooks = camWinHooks())
                hooks->repaint(m_r.camWin);
            sleep(kFailureDelayMs);
        }
        for (RingBuffer &ring : m_r.ring) {
            // Releasing the semaphore wakes anything waiting on this buffer before its memory
            // goes.
            if (ring.semaphore.release() == 0)
                ring.pending.fetch_sub(1);
            // Wait out a display thread still showing the buffer before the memory goes.
            ring.fillLock.acquire(platform::kOwnerCameraThread);
            ring.frame = nullptr;
            ring.state.store(kBufferIdle);
            // The locks are destroyed here and are prepared again by the next run's prepare.
            ring.fillLock.destroy();
            ring.dispatchLock.acquire(platform::kOwnerCameraThread);
            ring.dispatchLock.destroy();
        }
        m_r.spareFrame = nullptr;
        m_r.recordIndex = nullptr;
        m_r.recordIndexEntries = 0;
        m_r.context.privateArea = nullptr;
        void *block = m_r.frameBlock;
        void *area = m_r.privateArea;
        m_r.frameBlock = nullptr;
        m_r.privateArea = nullptr;
        platform::PageRavo(&block);
        platform::PageRavo(&area);
    }
    if (m_faulted) {
        logResult("CameraThread : EXCEPTION encountered", m_faultCode);
        m_r.lastResult.store(m_faultCode);
    }
    setStatus(kStatusStopped);
    releaseAudioDecoders(m_r.camWin);
    // threadId is cleared before the stop flag reaches 2, so the registry no longer maps this
    // thread.
    m_r.threadId.store(0);

    const uint32_t result = m_r.lastResult.load();
    if (!m_endRequested) {
        // A restart is asked for when auto-restart is on or a decoder restart was requested.
        const bool restart = m_r.autoRestart.load() != 0 || m_restartAsked || m_r.restartRequest.load() != 0;
        m_r.postToCamWin(platform::msg::kNotice, restart ? kNoticeRestart : kNoticeRunEnded, 0);
    }
    // This is set last among the record's fields, because the start side may reuse the record once
    // it reads 2.
    m_r.stopFlag.store(kStopFinished);
    if (result == CAMDRV_NO_ADDRESS)
        sleep(kNoAddressDelayMs);
    return result;
}

} // namespace

BufferRequest bufferFromSpecial(std::string_view special)
{
    BufferRequest request;
    const std::string lower = lowerCopy(special);
    const size_t at = lower.find("buffer=");
    if (at == std::string::npos)
        return request;
    uint64_t n = 0;
    // Digits after "buffer=" are read, and the value saturates at 0xFFFFFFFF.
    for (size_t i = at + 7; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i)
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(lower[i] - '0'), 0xFFFFFFFFull);
    uint64_t bytes = n;
    // A value from 16 to 4096 counts as KB, and anything else as bytes. For example, BUFFER=512
    // gives 524288 bytes if that is within kMaxRestartBuffer.
    if (n >= 16 && n <= 4096)
        bytes = n * 1024;
    if (bytes >= kMinTemplateBuffer && bytes <= kMaxRestartBuffer) {
        request.size = static_cast<uint32_t>(bytes);
        request.templateSet = true;
    }
    // A nonzero value outside the range still logs Ok, with the size the request already held.
    if (n == 0) {
        request.log = BufferRequest::Invalid;
        request.loggedKb = 0;
    } else {
        request.log = BufferRequest::Ok;
        request.loggedKb = request.size / 1024;
    }
    return request;
}

uint32_t restartBufferSize(uint32_t needed, bool *sleepSecond)
{
    if (sleepSecond)
        *sleepSecond = false;
    const uint64_t size = (static_cast<uint64_t>(needed) + kRestartHeadroom + 1023) / 1024 * 1024;
    if (size <= kMinTemplateBuffer)
        return kSmallestRestartBuffer;
    // A size at the cap or above returns the cap and asks the caller to sleep a second first.
    if (size > kMaxRestartBuffer - 1) {
        if (sleepSecond)
            *sleepSecond = true;
        return kMaxRestartBuffer;
    }
    return static_cast<uint32_t>(size);
}

uint32_t displayWaitTimeout(bool recording, double displayRate)
{
    // When recording, the wait is one frame time. For example, 25 frames per second gives 40 ms,
    // and under 0.2 counts as 1, giving 1000 ms.
    if (recording) {
        double f = displayRate;
        if (f < 0.2)
            f = 1.0;
        if (f > 30)
            f = 30;
        return static_cast<uint32_t>(std::lround(1000.0 / f));
    }
    // When not recording, the wait is 500 ms above 5 frames per second, 1000 ms above 1, and 5000
    // ms otherwise.
    if (displayRate > 5)
        return 500;
    if (displayRate > 1)
        return 1000;
    return 5000;
}

uint32_t cameraThreadMain(CameraRecord *record)
{
    if (!record)
        return CAMDRV_BAD_ARGUMENT;
    CameraRun run(*record);
    return run.run();
}

std::shared_ptr<platform::Thread> startCameraThread(CameraRecord &record, bool suspended, uint32_t *rc)
{
    platform::ThreadOptions options;
    options.stackSize = kCameraThreadStack;
    options.suspended = suspended;
    options.name = "camera";
    CameraRecord *target = &record;
    auto thread = platform::Thread::start([target] { return cameraThreadMain(target); }, options, rc);
    // Only a thread that actually started is added to the worker registry; the failure code comes
    // back through rc.
    if (thread)
        platform::WorkerRegistry::instance().add(platform::WorkerKind::Camera, thread);
    return thread;
}

} // namespace camera
