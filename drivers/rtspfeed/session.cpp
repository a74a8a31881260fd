// The RTSP session of one camera: libavformat's RTSP client on a reading thread per stream, a
// short queue of access units between that thread and the camera thread, and the switch
// between the main stream and the sub-stream.
//
// A reader opens its stream (OPTIONS, DESCRIBE, SETUP, PLAY, with Basic or Digest as the
// camera asks), then reads access units: libavformat's parser hands them over whole, one
// picture each, in Annex-B form. Each unit is stamped with the host's FrameTime as it arrives
// and queued; a queue that is full (the camera thread has fallen behind) is emptied and the
// reader waits for the next key unit, so the host never gets a predicted picture whose
// reference it lost. Every wait inside libavformat is bounded by the interrupt callback: the
// reader's stop flag, and the receive time-out since the last unit.
//
// A switch of streams opens the other stream on a reader of its own while the current one
// goes on delivering; the first unit the new reader queues is a key unit, and the camera thread
// moves over at that unit. The reader left behind is stopped and joined later (when it has
// ended, or when the session closes), so the switch never waits for a TEARDOWN.
#include "rtspfeed.h"
#include "units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace rtspfeed {

namespace {

constexpr size_t kQueueSlots = 8;
constexpr size_t kParameterSetRoom = 4096;
constexpr uint32_t kSliceMs = 100;         // the camera thread's waits look at the stop flags this often
constexpr uint32_t kSwitchRetryMs = 30000; // a stream that failed to open is tried again after this
constexpr uint32_t kAuthWaitSteps = 50;    // 401: the host expects 50 x 100 ms before the answer
constexpr uint64_t kUnixToFileTime = 116444736000000000ULL;

uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t captureTime(const Services &services)
{
    uint64_t t = 0;
    if (services.frameTime && services.frameTime(&t) == kOk)
        return t;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixToFileTime +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
}

struct Outcome {
    uint32_t result;
    const char *what;
};

// libavformat's answer as one of our result codes.
Outcome outcomeOf(int rc)
{
    switch (rc) {
    case AVERROR_HTTP_UNAUTHORIZED:
        return {kUnauthorized, "the camera refused the credentials"};
    case AVERROR_HTTP_FORBIDDEN:
        return {403, "the camera forbids this stream"};
    case AVERROR_HTTP_NOT_FOUND:
        return {404, "the camera has no stream at this path"};
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
        return {400, "the camera refused the request"};
    case AVERROR_HTTP_SERVER_ERROR:
        return {500, "the camera failed to serve the stream"};
    case AVERROR_EOF:
    case AVERROR(EIO):
        return {kPeerClosed, "the camera ended the stream"};
    case AVERROR(ECONNREFUSED):
        return {kRefused, "nothing answers at the address and port"};
    case AVERROR(ETIMEDOUT):
        return {kTimedOut, "the camera did not answer in time"};
    case AVERROR(ECONNRESET):
    case AVERROR(EPIPE):
        return {kReset, "the connection broke"};
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
        return {kUnreachable, "no route to the camera"};
    case AVERROR(ENOMEM):
        return {kNoMemory, "out of memory"};
    default:
        return {kNotRtsp, "the camera's answer is no RTSP stream this driver can read"};
    }
}

const char *streamName(uint8_t stream)
{
    return stream == kSubStream ? "sub-stream" : "main stream";
}

} // namespace

class Session;

// One RTSP connection and its reading thread.
class Reader {
public:
    enum class State { Opening, Open, Ended };

    Reader(Session &session, const char *url, uint8_t stream);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool valid() const { return m_read != nullptr; }
    void start();
    void stop() { m_stop.store(true); }
    bool finished() const { return m_finished.load(); }
    void join()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    uint8_t stream() const { return m_stream; }

    // Under the session's mutex.
    State state = State::Opening;
    uint32_t result = kOk;
    char message[512] = {};
    size_t queued() const { return m_count; }
    // Moves the oldest unit into packet; its stamp and shape into the outputs.
    void pop(AVPacket *packet, uint64_t *time, UnitShape *shape);
    const uint8_t *parameterSets(size_t *length) const
    {
        *length = m_setsLength;
        return m_sets;
    }

private:
    void run();
    bool open(AVFormatContext **format);
    void readLoop(AVFormatContext *format);
    void end(uint32_t code, const char *what, int rc);
    void push(AVPacket *packet, uint64_t time, const UnitShape &shape);
    void keepParameterSets(const uint8_t *data, size_t length);
    void armDeadline() { m_deadline.store(nowMs() + static_cast<uint64_t>(m_timeoutMs)); }
    static int interrupted(void *self);

    Session &m_session;
    char m_url[2048];
    const uint8_t m_stream;
    const uint32_t m_timeoutMs;
    const bool m_h265;
    int m_videoIndex = -1;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<uint64_t> m_deadline{0};
    std::atomic<bool> m_deadlineHit{false};

    // The queue (under the session's mutex): packets allocated once, filled by moving references.
    AVPacket *m_slots[kQueueSlots] = {};
    uint64_t m_times[kQueueSlots] = {};
    UnitShape m_shapes[kQueueSlots] = {};
    size_t m_head = 0;
    size_t m_count = 0;
    bool m_needKey = true; // a reader starts at a key unit, and again after the queue overflowed
    uint8_t m_sets[kParameterSetRoom] = {};
    size_t m_setsLength = 0;

    AVPacket *m_read = nullptr; // the reading thread's own
    std::thread m_thread;       // declared last: started once everything above exists
};

class Session {
public:
    explicit Session(const SessionConfig &config) : config(config), services(loadServices())
    {
        taken = av_packet_alloc();
    }
    ~Session()
    {
        for (auto *r : {&active, &pending})
            if (*r)
                (*r)->join();
        for (auto &r : retired)
            r->join();
        av_packet_free(&taken);
    }

    // Stops a reader and keeps it until its thread has ended.
    void retire(std::unique_ptr<Reader> &reader)
    {
        if (!reader)
            return;
        reader->stop();
        retired.push_back(std::move(reader));
    }
    void reapRetired()
    {
        for (size_t i = 0; i < retired.size();) {
            if (retired[i]->finished()) {
                retired[i]->join();
                retired.erase(retired.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }

    const SessionConfig config;
    const Services services;
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_ptr<Reader> active;
    std::unique_ptr<Reader> pending; // the stream being switched to
    std::vector<std::unique_ptr<Reader>> retired;
    uint64_t retryAt = 0;
    AVPacket *taken = nullptr; // the unit being copied out (camera thread)
};

Reader::Reader(Session &session, const char *url, uint8_t stream)
    : m_session(session), m_stream(stream), m_timeoutMs(session.config.timeoutSeconds * 1000),
      m_h265(session.config.pictureFormat == kFormatH265)
{
    std::snprintf(m_url, sizeof m_url, "%s", url);
    for (AVPacket *&slot : m_slots)
        slot = av_packet_alloc();
    m_read = av_packet_alloc();
    for (AVPacket *slot : m_slots)
        if (!slot)
            av_packet_free(&m_read);
}

Reader::~Reader()
{
    join();
    for (AVPacket *&slot : m_slots)
        av_packet_free(&slot);
    av_packet_free(&m_read);
}

void Reader::start()
{
    m_thread = std::thread([this] { run(); });
}

int Reader::interrupted(void *self)
{
    Reader *r = static_cast<Reader *>(self);
    if (r->m_stop.load())
        return 1;
    const uint64_t deadline = r->m_deadline.load();
    if (deadline != 0 && nowMs() > deadline) {
        r->m_deadlineHit.store(true);
        return 1;
    }
    return 0;
}

void Reader::end(uint32_t code, const char *what, int rc)
{
    char detail[AV_ERROR_MAX_STRING_SIZE] = "";
    if (rc < 0)
        av_strerror(rc, detail, sizeof detail);
    std::lock_guard lock(m_session.mutex);
    state = State::Ended;
    result = code;
    if (code == kTimedOut)
        std::snprintf(message, sizeof message, "RTSP %s: %s within %u s, rc= %u (0x%X)", streamName(m_stream), what,
                      m_timeoutMs / 1000, code, code);
    else
        std::snprintf(message, sizeof message, "RTSP %s: %s (%s), rc= %u (0x%X)", streamName(m_stream), what, detail,
                      code, code);
    m_session.cv.notify_all();
}

bool Reader::open(AVFormatContext **format)
{
    AVFormatContext *f = avformat_alloc_context();
    if (!f) {
        end(kNoMemory, "out of memory", 0);
        return false;
    }
    f->interrupt_callback.callback = &Reader::interrupted;
    f->interrupt_callback.opaque = this;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rtsp_transport", m_session.config.udp ? "udp" : "tcp", 0);
    // Every stream the camera offers is set up (an audio stream's packets are dropped): with
    // video alone asked for, a camera that offers none would answer PLAY as an error of its own.
    av_dict_set_int(&options, "timeout", static_cast<int64_t>(m_timeoutMs) * 1000, 0);
    armDeadline();
    const int rc = avformat_open_input(&f, m_url, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        if (m_stop.load())
            end(kStopped, "stopped", rc);
        else if (m_deadlineHit.load())
            end(kTimedOut, "the camera did not answer", rc);
        else {
            const Outcome o = outcomeOf(rc);
            end(o.result, o.what, rc);
        }
        return false;
    }
    *format = f;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVCodecParameters *p = f->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
            (p->codec_id == AV_CODEC_ID_H264 || p->codec_id == AV_CODEC_ID_HEVC)) {
            m_videoIndex = static_cast<int>(i);
            break;
        }
    }
    if (m_videoIndex < 0) {
        end(kNotSupported, "the camera offers no H.264 or H.265 video", 0);
        return false;
    }
    const bool h265 = f->streams[m_videoIndex]->codecpar->codec_id == AV_CODEC_ID_HEVC;
    if (h265 != m_h265) {
        end(kNotSupported,
            h265 ? "the camera sends H.265 video; \"Special\" needs VIDEO=H265"
                 : "the camera sends H.264 video; \"Special\" names H.265",
            0);
        return false;
    }
    // Parameter sets from the session description (Annex-B, as libavformat's RTP readers keep them).
    const AVCodecParameters *p = f->streams[m_videoIndex]->codecpar;
    {
        std::lock_guard lock(m_session.mutex);
        if (p->extradata && p->extradata_size >= 4 && p->extradata[0] == 0 && p->extradata[1] == 0)
            keepParameterSets(p->extradata, static_cast<size_t>(p->extradata_size));
        state = State::Open;
    }
    m_session.cv.notify_all();
    return true;
}

void Reader::keepParameterSets(const uint8_t *data, size_t length)
{
    if (length == 0 || length > kParameterSetRoom)
        return;
    std::memcpy(m_sets, data, length);
    m_setsLength = length;
}

void Reader::push(AVPacket *packet, uint64_t time, const UnitShape &shape)
{
    {
        std::lock_guard lock(m_session.mutex);
        if (shape.parameterSets)
            keepParameterSets(packet->data, shape.setsEnd);
        if (m_count == kQueueSlots) {
            // The camera thread has fallen behind: drop what waits and start again at a key unit.
            for (size_t i = 0; i < m_count; ++i)
                av_packet_unref(m_slots[(m_head + i) % kQueueSlots]);
            m_head = m_count = 0;
            m_needKey = true;
        }
        if (m_needKey && !shape.key) {
            av_packet_unref(packet);
            return;
        }
        m_needKey = false;
        const size_t at = (m_head + m_count) % kQueueSlots;
        av_packet_move_ref(m_slots[at], packet);
        m_times[at] = time;
        m_shapes[at] = shape;
        ++m_count;
    }
    m_session.cv.notify_all();
}

void Reader::pop(AVPacket *packet, uint64_t *time, UnitShape *shape)
{
    av_packet_unref(packet);
    av_packet_move_ref(packet, m_slots[m_head]);
    *time = m_times[m_head];
    *shape = m_shapes[m_head];
    m_head = (m_head + 1) % kQueueSlots;
    --m_count;
}

void Reader::readLoop(AVFormatContext *f)
{
    while (!m_stop.load()) {
        armDeadline();
        const int rc = av_read_frame(f, m_read);
        if (rc < 0) {
            if (m_stop.load())
                return;
            if (m_deadlineHit.load()) {
                end(kTimedOut, "no picture from the camera", rc);
            } else {
                const Outcome o = outcomeOf(rc);
                end(o.result, o.result == kPeerClosed ? "the camera ended the stream" : o.what, rc);
            }
            return;
        }
        if (m_read->stream_index != m_videoIndex || m_read->size <= 0) {
            av_packet_unref(m_read);
            continue;
        }
        const uint64_t time = captureTime(m_session.services);
        UnitShape shape = inspectUnit(m_h265, m_read->data, static_cast<size_t>(m_read->size));
        shape.key = shape.key || (m_read->flags & AV_PKT_FLAG_KEY) != 0;
        push(m_read, time, shape);
        av_packet_unref(m_read);
    }
}

void Reader::run()
{
    // Named for whoever looks at the process's threads (top, perf, the benchmark).
    pthread_setname_np(pthread_self(), m_stream == kSubStream ? "rtsp-sub" : "rtsp-main");
    AVFormatContext *format = nullptr;
    if (open(&format))
        readLoop(format);
    if (format) {
        // TEARDOWN goes out without waiting for its answer.
        m_deadline.store(nowMs() + 1000);
        avformat_close_input(&format);
    }
    {
        std::lock_guard lock(m_session.mutex);
        if (state != State::Ended) {
            state = State::Ended;
            result = kStopped;
        }
    }
    m_session.cv.notify_all();
    m_finished.store(true);
}

// ---- the camera thread's side ----------------------------------------------------------------

namespace {

void noteAuthorization(CameraState &state, const Services &services, uint32_t op)
{
    setMessage(state, "Camera driver authentication failed (resp = 401), callerID= %u", op);
    // The host expects a camera that refuses the credentials to be retried no sooner than this.
    for (uint32_t i = 0; i < kAuthWaitSteps; ++i) {
        uint32_t flags = 0;
        if (services.statusFlags && services.statusFlags(0, &flags) == kOk && (flags & 0xF) != 0)
            break;
        sleepMs(100);
    }
}

} // namespace

uint32_t openSession(const SessionConfig &config, const Services &services, CameraState &state, Session **out)
{
    *out = nullptr;
    std::unique_ptr<Session> session(new (std::nothrow) Session(config));
    if (!session || !session->taken)
        return kNoMemory;
    session->active.reset(new (std::nothrow) Reader(*session, config.mainUrl, kMainStream));
    if (!session->active || !session->active->valid())
        return kNoMemory;
    session->active->start();
    // The reader's own deadline ends the open; this bound only guards against a reader that
    // never reports.
    const uint64_t giveUp = nowMs() + static_cast<uint64_t>(config.timeoutSeconds) * 1000 + 5000;
    std::unique_lock lock(session->mutex);
    while (session->active->state == Reader::State::Opening) {
        session->cv.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        if (session->active->state != Reader::State::Opening)
            break;
        if (isStopping(services)) {
            lock.unlock();
            return kStopped; // the session goes with its readers
        }
        if (nowMs() > giveUp) {
            lock.unlock();
            setMessage(state, "RTSP main stream: the camera did not answer within %u s, rc= %u (0x%X)",
                       config.timeoutSeconds, kTimedOut, kTimedOut);
            return kTimedOut;
        }
    }
    if (session->active->state == Reader::State::Ended) {
        const uint32_t result = session->active->result;
        if (result == kUnauthorized) {
            lock.unlock();
            noteAuthorization(state, services, kOpStartup);
        } else {
            setMessage(state, "%s", session->active->message);
        }
        return result;
    }
    lock.unlock();
    *out = session.release();
    return kOk;
}

void closeSession(Session *session)
{
    delete session;
}

uint32_t takeFrame(Session *session, const Services &services, uint32_t wanted, uint8_t *payload, uint32_t capacity,
                   FrameInfo *info, uint32_t *needed, CameraState &state)
{
    Session &s = *session;
    const SessionConfig &c = s.config;
    if (c.subUrl[0] == '\0')
        wanted = kMainStream;
    const uint64_t deadline = nowMs() + static_cast<uint64_t>(c.timeoutSeconds) * 1000;
    uint64_t time = 0;
    UnitShape shape;
    uint8_t stream = 0;
    size_t moreWaiting = 0;
    size_t setsLength = 0;
    size_t total = 0;
    {
        std::unique_lock lock(s.mutex);
        for (;;) {
            const uint64_t now = nowMs();
            // The switch: open the wanted stream beside the current one, move over at its key unit.
            if (wanted == s.active->stream()) {
                s.retire(s.pending);
            } else if (!s.pending && now >= s.retryAt) {
                s.pending.reset(new (std::nothrow) Reader(s, wanted == kSubStream ? c.subUrl : c.mainUrl,
                                                          static_cast<uint8_t>(wanted)));
                if (s.pending && s.pending->valid())
                    s.pending->start();
                else
                    s.pending.reset();
            }
            if (s.pending && s.pending->state == Reader::State::Ended) {
                // The other stream would not open: stay, and try again later.
                s.retire(s.pending);
                s.retryAt = now + kSwitchRetryMs;
            }
            if (s.pending && s.pending->queued() > 0) {
                s.retire(s.active);
                s.active = std::move(s.pending);
            }
            if (s.active->queued() > 0)
                break;
            if (s.active->state == Reader::State::Ended) {
                const uint32_t result = s.active->result;
                if (result == kUnauthorized) {
                    lock.unlock();
                    noteAuthorization(state, services, kOpGetFrame);
                } else {
                    setMessage(state, "%s", s.active->message);
                }
                return result;
            }
            if (now >= deadline) {
                setMessage(state, "RTSP %s: no picture from the camera within %u s, rc= %u (0x%X)",
                           streamName(s.active->stream()), c.timeoutSeconds, kTimedOut, kTimedOut);
                return kTimedOut;
            }
            s.cv.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(kSliceMs, deadline - now)));
            if (s.active->queued() == 0 && isStopping(services))
                return kStopped;
        }
        s.active->pop(s.taken, &time, &shape);
        stream = s.active->stream();
        moreWaiting = s.active->queued();
        s.reapRetired();
        // A key unit without its own parameter sets gets the reader's latest in front. They
        // change only under the mutex, on the reader's thread: copied here, still under it.
        const uint8_t *sets = nullptr;
        if (shape.key && !shape.parameterSets)
            sets = s.active->parameterSets(&setsLength);
        total = static_cast<size_t>(s.taken->size) + setsLength;
        if (total <= capacity && setsLength > 0)
            std::memcpy(payload, sets, setsLength);
    }
    if (total > capacity) {
        *needed = static_cast<uint32_t>(total > UINT32_MAX ? UINT32_MAX : total);
        av_packet_unref(s.taken);
        setMessage(state, "RTSP %s: a picture of %zu bytes does not fit the frame buffer, rc= %u (0x%X)",
                   streamName(stream), total, kTooLarge, kTooLarge);
        return kTooLarge;
    }
    std::memcpy(payload + setsLength, s.taken->data, static_cast<size_t>(s.taken->size));
    av_packet_unref(s.taken);
    info->length = static_cast<uint32_t>(total);
    info->captureTime = time;
    info->key = shape.key ? 1 : 0;
    info->stream = stream;
    info->moreWaiting = moreWaiting > 0 ? 1 : 0;
    return kOk;
}

} // namespace rtspfeed
