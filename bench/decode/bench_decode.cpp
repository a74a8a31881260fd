// Decode benchmark: frames per second of the camera JPEG decoder on 640x480, 1280x720 and
// 1920x1080 pictures, at full size and at the scale a Medium tile (480x360) uses, against the
// ffmpeg program decoding the same pictures as an MJPEG stream (single thread, null output).
//
//   wh2-bench-decode [seconds per measurement, default 1] [ffmpeg program, default "ffmpeg"]
//
// ffmpeg's time is its CPU time (user + system, from wait4) for N pictures minus its time for one
// picture, so start-up and probing are not counted. Our time is the CPU time of the decode loop.
// ffmpeg stops at its planar YUV output; we also convert to 32-bit xRGB, so the ratio is
// conservative for us.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "media/jpeg_decoder.h"

extern char **environ;

namespace {

double cpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double selfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// A picture with detail everywhere, so the entropy decoder has real work: gradients, a moving
// checkerboard and a little pseudo-random noise.
std::vector<uint8_t> makePicture(int width, int height)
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
    tjhandle h = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> jpeg;
    if (h && tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    if (h)
        tjDestroy(h);
    return jpeg;
}

// Frames per second of our decoder, decoding for about `seconds` of CPU time.
double ourFps(const std::vector<uint8_t> &jpeg, int targetWidth, int targetHeight, double seconds,
              int *outWidth, int *outHeight)
{
    media::JpegDecoder decoder;
    media::Surface surface;
    if (decoder.decode(jpeg.data(), jpeg.size(), targetWidth, targetHeight, surface) != 0)
        return 0;
    *outWidth = surface.width();
    *outHeight = surface.height();
    long frames = 0;
    const double start = selfCpu();
    double elapsed = 0;
    do {
        for (int i = 0; i < 10; ++i)
            decoder.decode(jpeg.data(), jpeg.size(), targetWidth, targetHeight, surface);
        frames += 10;
        elapsed = selfCpu() - start;
    } while (elapsed < seconds);
    return frames / elapsed;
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
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-threads", "1", "-f", "mjpeg", "-i", path, "-f", "null", "-"};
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

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string ffmpeg = argc > 2 ? argv[2] : "ffmpeg";
    char dir[] = "/tmp/wh2-bench-decode-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/x.mjpg";
    const int sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
    std::printf("%-10s %8s %-14s %10s %10s %8s\n", "picture", "bytes", "decoded as", "ours fps",
                "ffmpeg fps", "ratio");
    int failures = 0;
    for (const auto &size : sizes) {
        const auto jpeg = makePicture(size[0], size[1]);
        if (jpeg.empty()) {
            std::fprintf(stderr, "cannot compress %dx%d\n", size[0], size[1]);
            return 1;
        }
        int fullW = 0, fullH = 0, tileW = 0, tileH = 0;
        const double full = ourFps(jpeg, 0, 0, seconds, &fullW, &fullH);
        const double tile = ourFps(jpeg, 480, 360, seconds, &tileW, &tileH);
        // ffmpeg: as many pictures as we decoded at full size in the same time, minus one picture.
        const long count = std::max(20L, std::lround(full * seconds));
        const double many = ffmpegSeconds(ffmpeg, path, jpeg, count);
        const double one = ffmpegSeconds(ffmpeg, path, jpeg, 1);
        const double theirs = many > 0 && one >= 0 && many > one ? (count - 1) / (many - one) : 0;
        if (theirs <= 0)
            ++failures;
        char label[32], full_as[32], tile_as[32];
        std::snprintf(label, sizeof label, "%dx%d", size[0], size[1]);
        std::snprintf(full_as, sizeof full_as, "%dx%d full", fullW, fullH);
        std::snprintf(tile_as, sizeof tile_as, "%dx%d tile", tileW, tileH);
        std::printf("%-10s %8zu %-14s %10.1f %10.1f %8.2f\n", label, jpeg.size(), full_as, full, theirs,
                    theirs > 0 ? full / theirs : 0.0);
        std::printf("%-10s %8zu %-14s %10.1f %10.1f %8.2f\n", label, jpeg.size(), tile_as, tile, theirs,
                    theirs > 0 ? tile / theirs : 0.0);
    }
    std::remove(path.c_str());
    rmdir(dir);
    if (failures)
        std::fprintf(stderr, "ffmpeg could not be run or timed for %d picture sizes\n", failures);
    return failures ? 2 : 0;
}
