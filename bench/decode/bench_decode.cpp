// Decode benchmark: pictures per second of the frame handler (ring buffer -> JPEG decoder ->
// offscreen sink, as a display thread runs it) on 640x480, 1280x720 and 1920x1080 pictures, at
// full size and at the size a Medium tile (480x360) is decoded at, against
//   - TurboJPEG itself decoding the same picture at the same scale into ready buffers (what
//     the handler costs around the decoder), measured interleaved with ours in one run;
//   - the ffmpeg program decoding the same pictures as an MJPEG stream at full size (single
//     thread, null output), ffmpeg's own CPU time from wait4, minus its time for one picture so
//     start-up and probing are not counted.
//
//   wh2-bench-decode [seconds per measurement, default 1] [ffmpeg program, default "ffmpeg"]
//
// Two kinds of picture: "camera", the simulator's moving pattern with its clock (what a
// camera's frames compress like), and "detail", gradients with noise everywhere (the entropy
// decoder's worst case). ffmpeg stops at planar YUV; we also convert to 32-bit xRGB, so the
// ffmpeg ratios are conservative for us.
//
// Columns: "vs tj" = our pictures per second / TurboJPEG's at the same scale (1.0: nothing
// lost around the decoder); "cpu/ffmpeg" = our CPU per picture / ffmpeg's CPU per picture at
// full size (below 1: cheaper).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "camera/camera_record.h"
#include "camera/frame_handler.h"
#include "config/templates.h"
#include "media/jpeg_decoder.h"
#include "media/video_sink.h"
#include "tools/camsim/encode.h"
#include "tools/camsim/picture.h"

extern char **environ;

namespace {

constexpr uint32_t kCamWin = 1;
// 2026-12-12 18:30:15 UTC in 100-ns units since 1601: one time text for every picture.
constexpr uint64_t kFrameTime = (1797100215ULL + 11644473600ULL) * 10000000ULL;

double cpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::vector<uint8_t> compress(const std::vector<uint8_t> &rgb, int width, int height, int quality)
{
    camsim::JpegEncoder encoder;
    std::vector<uint8_t> jpeg;
    if (!encoder.ready() || !encoder.encode(rgb.data(), width, height, quality, jpeg))
        jpeg.clear();
    return jpeg;
}

// The simulator's picture number 1000 at its default quality.
std::vector<uint8_t> cameraPicture(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    camsim::renderPicture(rgb.data(), width, height, 1000, "18:30:15.000");
    return compress(rgb, width, height, 80);
}

// Detail everywhere, so the entropy decoder has real work: gradients, a checkerboard and a
// little pseudo-random noise.
std::vector<uint8_t> detailPicture(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            const bool check = ((x / 16) + (y / 16)) & 1;
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp((check ? 200 : 60) + noise, 0, 255));
        }
    return compress(rgb, width, height, 85);
}

// One camera in the middle of a run whose ring always holds the same picture: each round marks
// the next buffer filled, as the camera thread does, and runs the frame handler on it.
class HandlerRig {
public:
    HandlerRig(const std::vector<uint8_t> &jpeg, int sinkWidth, int sinkHeight) : m_sink(sinkWidth, sinkHeight)
    {
        m_record = m_records->record(kCamWin);
        m_record->groupName = "Bench";
        m_record->cameraName = "Cam";
        m_record->templateRecord = &m_template;
        m_record->prepareRun();
        m_record->driver.streamKind = CAMDRV_KIND_JPEG;
        const size_t size = CAMDRV_FRAME_HEADER_SIZE + jpeg.size();
        m_record->frameBufferSize = static_cast<uint32_t>(size);
        m_record->status = camera::kStatusStream;
        m_record->firstFrame = 1;
        m_block.assign(size * camera::kRingSize, 0);
        CamdrvFrameHeader h{};
        h.payloadLength = static_cast<uint32_t>(jpeg.size());
        h.captureTime = kFrameTime;
        for (uint32_t i = 0; i < camera::kRingSize; ++i) {
            camera::RingBuffer &b = m_record->ring[i];
            b.frame = m_block.data() + i * size;
            b.fillLock.prepare();
            b.dispatchLock.prepare();
            std::memcpy(b.frame, &h, sizeof h);
            std::memcpy(b.frame + CAMDRV_FRAME_HEADER_SIZE, jpeg.data(), jpeg.size());
        }
        m_handler.attachSink(kCamWin, &m_sink);
    }
    ~HandlerRig() { m_handler.attachSink(kCamWin, nullptr); }

    bool showOne()
    {
        camera::RingBuffer &b = m_record->ring[m_record->displayIndex.load() % camera::kRingSize];
        b.pending.fetch_add(1);
        if (b.semaphore.wait(0) != 0)
            return false;
        b.fillLock.acquire(platform::kOwnerCameraThread);
        b.state = camera::kBufferReady;
        b.sequence = m_record->frameSequence.fetch_add(1) + 1;
        b.fillLock.release();
        return m_handler.handleFrame(kCamWin) == 0;
    }

    void decodedSize(int *width, int *height) const
    {
        m_sink.readLatest([&](const media::Surface &s) {
            *width = s.width();
            *height = s.height();
        });
    }

private:
    std::unique_ptr<camera::CameraRecords> m_records = std::make_unique<camera::CameraRecords>();
    camera::FrameHandler m_handler{*m_records};
    media::OffscreenSink m_sink;
    config::TemplateRecord m_template;
    camera::CameraRecord *m_record = nullptr;
    std::vector<uint8_t> m_block;
};

// TurboJPEG on its own: the same picture, the same scale and flags, into two buffers made once
// and used in turn, as any double-buffered display must (the sink presents one picture while
// the next is decoded into the other; with a single buffer the decoder's output would stay in
// the cache and look faster than any display can be).
class RawDecoder {
public:
    RawDecoder(const std::vector<uint8_t> &jpeg, int width, int height, bool shrunk)
        : m_jpeg(jpeg), m_width(width),
          m_height(height), m_pixels{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4),
                                     std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)},
          m_flags(shrunk ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0), m_handle(tjInitDecompress())
    {
    }
    ~RawDecoder()
    {
        if (m_handle)
            tjDestroy(m_handle);
    }
    bool decodeOne()
    {
        m_next ^= 1;
        return m_handle && tjDecompress2(m_handle, m_jpeg.data(), m_jpeg.size(), m_pixels[m_next].data(), m_width,
                                         m_width * 4, m_height, TJPF_BGRX, m_flags) == 0;
    }

private:
    const std::vector<uint8_t> &m_jpeg;
    int m_width, m_height;
    std::vector<uint8_t> m_pixels[2];
    int m_next = 0;
    int m_flags;
    tjhandle m_handle;
};

struct Rates {
    double ours = 0;
    double turbo = 0;
    int width = 0, height = 0;
};

// Ours and TurboJPEG's pictures per second, in alternating slices of CPU time so that both see
// the same machine; each side's best slice counts (a slice that shared its core with other
// work only looks slower).
Rates measure(const std::vector<uint8_t> &jpeg, int sinkWidth, int sinkHeight, double seconds)
{
    Rates r;
    HandlerRig rig(jpeg, sinkWidth, sinkHeight);
    if (!rig.showOne())
        return r;
    rig.decodedSize(&r.width, &r.height);
    // The handler's decoder takes the fast paths for a picture that is shrunk again when shown.
    const bool shrunk = sinkWidth > 0 && sinkHeight > 0 && (r.width > sinkWidth || r.height > sinkHeight);
    RawDecoder raw(jpeg, r.width, r.height, shrunk);
    if (!raw.decodeOne())
        return r;
    constexpr int kSlices = 20;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (int which = 0; which < 2; ++which) {
            const double start = threadCpu();
            long n = 0;
            double elapsed = 0;
            do {
                for (int i = 0; i < 5; ++i)
                    if (which == 0 ? !rig.showOne() : !raw.decodeOne())
                        return Rates{};
                n += 5;
                elapsed = threadCpu() - start;
            } while (elapsed < seconds / kSlices);
            double &best = which == 0 ? r.ours : r.turbo;
            best = std::max(best, n / elapsed);
        }
    }
    return r;
}

// CPU seconds ffmpeg needs for an MJPEG file of `count` copies of the picture; negative on failure.
double ffmpegSeconds(const std::string &ffmpeg, const std::string &path, const std::vector<uint8_t> &jpeg, long count)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    for (long i = 0; i < count; ++i)
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1",
                                     "-f",   "mjpeg",        "-i",       path,        "-f",    "null",     "-"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, ffmpeg.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return cpuSeconds(usage);
}

// ffmpeg's full-size pictures per second: best of three runs of `count` pictures.
double ffmpegFps(const std::string &ffmpeg, const std::string &path, const std::vector<uint8_t> &jpeg, long count)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double many = ffmpegSeconds(ffmpeg, path, jpeg, count);
        const double one = ffmpegSeconds(ffmpeg, path, jpeg, 1);
        if (many > 0 && one >= 0 && many > one)
            best = std::max(best, (count - 1) / (many - one));
    }
    return best;
}

} // namespace

// Exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: wh2-bench-decode [seconds per measurement, default 1] [ffmpeg program, default ffmpeg]\n"
                    "Pictures per second of the frame handler against TurboJPEG at the same scale and against\n"
                    "ffmpeg decoding the same pictures at full size (640x480, 1280x720, 1920x1080; camera-like\n"
                    "and noisy pictures; full size and Medium tiles).\n");
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "wh2-bench-decode: \"%s\" is not a number of seconds (try --help)\n", argv[1]);
        return kUsageError;
    }
    const std::string ffmpeg = argc > 2 ? argv[2] : "ffmpeg";
    char dir[] = "/tmp/wh2-bench-decode-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/x.mjpg";
    const int sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
    std::printf("%-7s %-10s %7s %-15s %9s %9s %6s %10s %10s\n", "kind", "picture", "bytes", "decoded as", "ours fps",
                "tj fps", "vs tj", "ffmpeg fps", "cpu/ffmpeg");
    int failures = 0;
    for (const char *kind : {"camera", "detail"}) {
        for (const auto &size : sizes) {
            const bool camera = std::strcmp(kind, "camera") == 0;
            const auto jpeg = camera ? cameraPicture(size[0], size[1]) : detailPicture(size[0], size[1]);
            if (jpeg.empty()) {
                std::fprintf(stderr, "cannot compress %dx%d\n", size[0], size[1]);
                return 1;
            }
            const Rates full = measure(jpeg, 0, 0, seconds);
            const Rates tile = measure(jpeg, 480, 360, seconds);
            const long count = std::max(20L, std::lround(std::max(full.turbo, 1.0) * seconds));
            const double theirs = ffmpegFps(ffmpeg, path, jpeg, count);
            if (theirs <= 0 || full.ours <= 0 || tile.ours <= 0)
                ++failures;
            char label[32];
            std::snprintf(label, sizeof label, "%dx%d", size[0], size[1]);
            for (const auto &[rates, what] : {std::pair{full, "full"}, std::pair{tile, "tile"}}) {
                char as[32];
                std::snprintf(as, sizeof as, "%dx%d %s", rates.width, rates.height, what);
                std::printf("%-7s %-10s %7zu %-15s %9.1f %9.1f %6.2f %10.1f %10.2f\n", kind, label, jpeg.size(), as,
                            rates.ours, rates.turbo, rates.turbo > 0 ? rates.ours / rates.turbo : 0.0, theirs,
                            rates.ours > 0 && theirs > 0 ? theirs / rates.ours : 0.0);
            }
        }
    }
    std::remove(path.c_str());
    rmdir(dir);
    if (failures)
        std::fprintf(stderr, "%d measurements failed (ffmpeg missing, or a picture did not decode)\n", failures);
    return failures ? 2 : 0;
}
