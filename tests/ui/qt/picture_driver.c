/* A camera driver for the desktop tests: serves the JPEG picture of the file the template's
 * "Picture file" names, stamped with the time of day; from picture number "Switch after" on,
 * the picture of "Second picture file" (a camera whose pictures change size mid-stream).
 * "Pause" is GetFrame's pause in milliseconds (default 40). Built against camdrv.h alone. */
#include "camera/camdrv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* This makes camdrv_GetVectors visible from the shared object even when the default symbol
   visibility is hidden. */
#define EXPORT __attribute__((visibility("default")))
/* This is 4 << 20 = 4194304 bytes, reported to the caller as the largest frame. */
#define LARGEST (4u << 20)

/* Finds the first item whose UTF-16 name equals the ASCII `name` exactly and copies its value,
   each code unit cast to char, cut to capacity - 1 characters. It returns the number copied. 0
   means either no item or an empty value, and callers then use their fallback. `out` is always
   terminated, so capacity must be at least 1. */
static size_t textItem(uint32_t count, const CamdrvTemplateItem *items, const char *name, char *out, size_t capacity)
{
    uint32_t i;
    size_t n = 0, k;
    out[0] = '\0';
    for (i = 0; items && i < count; ++i) {
        const char16_t *item = items[i].name;
        /* The scan stops at the first differing character; a match needs both strings to end at
           the same point, so "Pause" does not match "Pauses". */
        for (k = 0; name[k] && item[k] == (char16_t)(unsigned char)name[k]; ++k)
            ;
        if (name[k] || item[k])
            continue;
        while (items[i].value[n] && n + 1 < capacity) {
            out[n] = (char)items[i].value[n];
            ++n;
        }
        out[n] = '\0';
        return n;
    }
    return 0;
}

/* Only flag 0 is accepted. privateSize asks for 64 bytes of private area, whose first uint32_t
   GetFrame uses as its picture counter. */
static uint32_t QueryFormat(uint32_t flag, uint32_t *value, CamdrvFormatDesc *desc)
{
    if (flag != 0 || !value || !desc)
        return CAMDRV_BAD_ARGUMENT;
    *value = 0;
    desc->streamKind = CAMDRV_KIND_JPEG;
    desc->pictureFormat = CAMDRV_FORMAT_YUY2;
    desc->largestFrame = LARGEST;
    desc->privateSize = 64;
    return 0;
}

static uint32_t Setup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value,
                      uint32_t reserved, CamdrvDriverContext *context)
{
    (void)flag, (void)itemCount, (void)items, (void)value, (void)reserved, (void)context;
    return 0;
}

static uint32_t Startup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value,
                        uint32_t reserved, CamdrvDriverContext *context)
{
    (void)flag, (void)itemCount, (void)items, (void)value, (void)reserved, (void)context;
    return 0;
}

static uint32_t GetFrame(uint32_t flag, uint8_t *frame, uint32_t *capacity, uint32_t itemCount,
                         const CamdrvTemplateItem *items, uint32_t *pauseMs, uint32_t reserved,
                         CamdrvDriverContext *context)
{
    char path[300], text[32];
    uint32_t *number;
    long length;
    FILE *f;
    CamdrvFrameHeader header;
    struct timespec now;
    (void)flag, (void)reserved;
    if (!frame || !capacity || !context || !context->privateArea)
        return CAMDRV_BAD_ARGUMENT;
    /* The counter lives in the context's private area and counts the pictures served. */
    number = (uint32_t *)context->privateArea;
    *pauseMs = textItem(itemCount, items, "Pause", text, sizeof text) ? (uint32_t)strtoul(text, NULL, 10) : 40;
    /* The counter is compared before it is incremented. With "Switch after" set to 3, the calls
       that find 0, 1 or 2 get "Picture file" and the call that finds 3 gets "Second picture file". */
    if (textItem(itemCount, items, "Switch after", text, sizeof text) && *number >= strtoul(text, NULL, 10))
        textItem(itemCount, items, "Second picture file", path, sizeof path);
    else
        textItem(itemCount, items, "Picture file", path, sizeof path);
    ++*number;
    /* The file is opened on every call, so replacing it on disk changes the next picture. */
    f = fopen(path, "rb");
    if (!f)
        return 2;
    fseek(f, 0, SEEK_END);
    length = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The frame is a header of CAMDRV_FRAME_HEADER_SIZE bytes followed by the JPEG bytes. An empty
       file, one too large for *capacity, or a short read is refused; the sum is taken in 64 bits
       so it cannot wrap. */
    if (length <= 0 || (uint64_t)length + CAMDRV_FRAME_HEADER_SIZE > *capacity ||
        fread(frame + CAMDRV_FRAME_HEADER_SIZE, 1, (size_t)length, f) != (size_t)length) {
        fclose(f);
        return CAMDRV_BAD_ARGUMENT;
    }
    fclose(f);
    clock_gettime(CLOCK_REALTIME, &now);
    memset(&header, 0, sizeof header);
    header.payloadLength = (uint32_t)length;
    header.intervalMs = *pauseMs;
    /* captureTime counts 100-nanosecond units from an epoch 11644473600 seconds before the Unix
       epoch: seconds are shifted and multiplied by 10000000, and nanoseconds are divided by 100. */
    header.captureTime = ((uint64_t)now.tv_sec + 11644473600ull) * 10000000ull + (uint64_t)now.tv_nsec / 100u;
    memcpy(frame, &header, sizeof header);
    return 0;
}

static uint32_t Shutdown(uint32_t exiting, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t reserved,
                         CamdrvDriverContext *context)
{
    (void)exiting, (void)itemCount, (void)items, (void)reserved, (void)context;
    return 0;
}

static uint32_t Tell(uint32_t flag, uint32_t *pending, uint32_t *value, uint32_t *waitMs, uint32_t reserved1,
                     uint32_t reserved2, CamdrvDriverContext *context)
{
    (void)flag, (void)waitMs, (void)reserved1, (void)reserved2, (void)context;
    if (!pending)
        return CAMDRV_BAD_ARGUMENT;
    *pending = 1;
    if (value)
        *value = 0;
    return 0;
}

static const CamdrvDriverOps k_ops = {
    .size = sizeof(CamdrvDriverOps),
    .reserved0 = NULL,
    .QueryFormat = QueryFormat,
    .Setup = Setup,
    .Startup = Startup,
    .GetFrame = GetFrame,
    .Shutdown = Shutdown,
    .Tell = Tell,
};

EXPORT uint32_t camdrv_GetVectors(CamdrvDriverOps *ops)
{
    if (!ops)
        return CAMDRV_BAD_ARGUMENT;
    if (ops->size < CAMDRV_DRIVER_OPS_MIN_SIZE)
        return 0;
    /* Both sizes are passed so that camdrv_CopySlots can match the caller's table against this
       one. */
    camdrv_CopySlots(ops, ops->size, &k_ops, sizeof k_ops);
    return 0;
}
