// Picture encoders for the simulator's own use: TurboJPEG for JPEG, libavcodec for MPEG-4
// part 2. One encoder object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    bool ready() const { return m_handle != nullptr; }
    // Compresses an RGB picture (4:2:0, quality 1-100) into out. False with error() on failure.
    bool encode(const uint8_t *rgb, uint32_t width, uint32_t height, uint32_t quality, std::vector<uint8_t> &out);
    std::string error() const;

private:
    void *m_handle = nullptr;
};

// MPEG-4 part 2 (simple profile, no B pictures) with the configuration (VOS/VO/VOL headers)
// kept apart from the pictures, as cameras send it.
class Mpeg4Encoder {
public:
    Mpeg4Encoder();
    ~Mpeg4Encoder();
    Mpeg4Encoder(const Mpeg4Encoder &) = delete;
    Mpeg4Encoder &operator=(const Mpeg4Encoder &) = delete;

    // width and height even; fps > 0; quality 1-100 maps to quantiser 31-2.
    bool open(uint32_t width, uint32_t height, double fps, uint32_t quality);
    const std::vector<uint8_t> &config() const { return m_config; }
    // Encodes the next picture; key forces an intra picture. *isKey tells what was made.
    bool encode(const uint8_t *rgb, bool key, std::vector<uint8_t> &out, bool *isKey);
    const std::string &error() const { return m_error; }

private:
    struct Av;
    std::unique_ptr<Av> m_av;
    std::vector<uint8_t> m_config;
    std::string m_error;
    int64_t m_pts = 0;
};

} // namespace camsim
