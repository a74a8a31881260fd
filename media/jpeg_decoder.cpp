#include "media/jpeg_decoder.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <turbojpeg.h>

namespace media {

namespace {

tjhandle handleOf(void *h)
{
    return static_cast<tjhandle>(h);
}

// A JPEG picture starts with SOI (FF D8) and the next marker.
bool looksLikeJpeg(const uint8_t *data, size_t length)
{
    return length >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

} // namespace

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder()
{
    if (m_handle)
        tjDestroy(handleOf(m_handle));
}

const char *JpegDecoder::lastErrorText() const
{
    return m_lastError;
}

uint32_t JpegDecoder::parseHeader(const uint8_t *data, size_t length, PictureInfo *info)
{
    if (!m_handle)
        return kNoMemory;
    if (!data || length == 0 || length > ULONG_MAX)
        return kBadArgument;
    if (!looksLikeJpeg(data, length))
        return kBadPicture;
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    if (tjDecompressHeader3(handleOf(m_handle), data, static_cast<unsigned long>(length), &width, &height, &subsampling,
                            &colorspace) != 0) {
        renewAfterError();
        return kBadPicture;
    }
    if (width <= 0 || height <= 0)
        return kBadPicture;
    if (info) {
        info->width = width;
        info->height = height;
        info->subsampling = subsampling;
    }
    return 0;
}

ScaleFactor JpegDecoder::chooseScale(int width, int height, int targetWidth, int targetHeight)
{
    ScaleFactor best;
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return best;
    static constexpr ScaleFactor kFactors[] = {{1, 2}, {1, 4}, {1, 8}};
    int bestWidth = width;
    for (const ScaleFactor f : kFactors) {
        const int w = scaled(width, f);
        const int h = scaled(height, f);
        if (w >= targetWidth && h >= targetHeight && w < bestWidth) {
            best = f;
            bestWidth = w;
        }
    }
    return best;
}

uint32_t JpegDecoder::warningResult() const
{
    const char *text = tjGetErrorStr2(handleOf(m_handle));
    if (!text)
        return kBadPicture;
    if (strcasestr(text, "extraneous bytes"))
        return 0;
    if (strcasestr(text, "premature end"))
        return kTruncatedPicture;
    return kBadPicture;
}

uint32_t JpegDecoder::decode(const uint8_t *data, size_t length, int targetWidth, int targetHeight, Surface &surface,
                             PictureInfo *info)
{
    PictureInfo header;
    if (const uint32_t r = parseHeader(data, length, &header))
        return r;
    if (info)
        *info = header;
    const ScaleFactor f = chooseScale(header.width, header.height, targetWidth, targetHeight);
    const int w = scaled(header.width, f);
    const int h = scaled(header.height, f);
    if (w > Surface::kMaxSide || h > Surface::kMaxSide)
        return kBadArgument;
    if (!surface.resize(w, h))
        return kNoMemory;
    // Shrunk again when shown: the fast paths' small losses are not visible.
    const bool shrunk = targetWidth > 0 && targetHeight > 0 && (w > targetWidth || h > targetHeight);
    const int flags = shrunk ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0;
    // TurboJPEG picks the scaling factor from the size asked for; w x h is exactly factor f.
    if (tjDecompress2(handleOf(m_handle), data, static_cast<unsigned long>(length), surface.pixels(), w,
                      surface.stride(), h, TJPF_BGRX, flags) == 0)
        return 0;
    uint32_t result = kBadPicture;
    if (tjGetErrorCode(handleOf(m_handle)) == TJERR_WARNING) {
        result = warningResult();
    } else {
        const char *text = tjGetErrorStr2(handleOf(m_handle));
        if (text && strcasestr(text, "Unsupported color conversion"))
            result = kNotSupported;
    }
    if (result != 0)
        renewAfterError();
    return result;
}

void JpegDecoder::renewAfterError()
{
    // TurboJPEG can leave a decompressor half-way through a picture after an error, so that the
    // next good picture fails as well; a fresh one costs an allocation on the error path only.
    // The error text is kept for lastErrorText().
    std::snprintf(m_lastError, sizeof m_lastError, "%s", tjGetErrorStr2(handleOf(m_handle)));
    tjDestroy(handleOf(m_handle));
    m_handle = tjInitDecompress();
}

} // namespace media
