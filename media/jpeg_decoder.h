// The JPEG decoder of one camera (stream kind 2).
//
// One TurboJPEG decompressor is created with the decoder and used for every picture; the
// decoder draws straight into a Surface, scaled down by the largest DCT scale (1/8 ... 1) whose
// picture still covers the size the picture is shown at. Once the surface has memory for the
// picture, the decoder itself allocates nothing; TurboJPEG takes its per-picture work memory
// (a handful of small blocks, about 7 per picture) from the C allocator and frees it again.
//
// Which TurboJPEG warnings count as errors: a picture that ends early ("premature end") is
// kTruncatedPicture; any other warning that means lost picture data (bad Huffman code, a marker
// where data was expected, ...) is kBadPicture. The one warning taken as success is "extraneous
// bytes before marker": the picture decodes completely, and cameras often pad between segments.
//
// After an error the TurboJPEG decompressor is replaced by a fresh one (TurboJPEG may leave it
// in the middle of a picture), so the next picture decodes normally.
//
// Not thread-safe: one decoder per camera, used by one display thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/decode_codes.h"
#include "media/surface.h"

namespace media {

struct PictureInfo {
    int width = 0;
    int height = 0;
    int subsampling = -1; // TJSAMP_* value (0 4:4:4, 1 4:2:2, 2 4:2:0, 3 grey, ...)
};

struct ScaleFactor {
    int num = 1;
    int denom = 1;
    bool operator==(const ScaleFactor &) const = default;
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // False when TurboJPEG could not create its decompressor; every call then gives kNoMemory.
    bool valid() const { return m_handle != nullptr; }

    // Reads the headers of one picture: size and subsampling. 0, kBadArgument for no data,
    // kBadPicture for data that is not a JPEG picture.
    uint32_t parseHeader(const uint8_t *data, size_t length, PictureInfo *info);

    // The largest reduction (smallest scaled picture) among the scaling factors 1, 1/2, 1/4 and
    // 1/8 whose scaled width and height are still at least targetWidth and targetHeight. Full
    // size when the target is unknown (0 either way) or larger than the picture. TurboJPEG's
    // other reductions (3/8 to 7/8) run plain-C inverse DCTs that cost more than the next
    // larger of these four (often more than full size), so they are never chosen.
    static ScaleFactor chooseScale(int width, int height, int targetWidth, int targetHeight);
    static int scaled(int dimension, ScaleFactor factor)
    {
        return static_cast<int>((static_cast<int64_t>(dimension) * factor.num + factor.denom - 1) / factor.denom);
    }

    // Decodes one picture into `surface`, which is resized to the scaled picture (memory is
    // reallocated only when it grows). targetWidth/targetHeight: the size the picture is shown
    // at, 0x0 when unknown. A picture that stays larger than the target after scaling (it is
    // shrunk again when shown) is decoded with TurboJPEG's fast inverse DCT and chroma
    // upsampling; one shown at its decoded size or larger gets the accurate ones. After an error the surface may already have the picture's size; its
    // content is then undefined.
    uint32_t decode(const uint8_t *data, size_t length, int targetWidth, int targetHeight, Surface &surface,
                    PictureInfo *info = nullptr);

    // The text of TurboJPEG's last error or warning that made a decode fail (for the error log).
    const char *lastErrorText() const;

private:
    uint32_t warningResult() const;
    void renewAfterError();

    void *m_handle = nullptr;
    char m_lastError[200] = "";
};

} // namespace media
