/* camdrv.h — calling contract between the program (the host) and camera drivers.
 *
 * This is the only header a camera driver or a motion-detect library includes; it needs
 * nothing of the program. Plain C11 or C++, fixed-width types, native-width pointers.
 *
 * Rules that hold everywhere:
 * - Every function returns a result code (0 ok, otherwise a Windows-style error number such
 *   as 87 bad argument or 120 not supported) and never throws or longjmps out.
 * - The host allocates and frees every buffer a driver writes into: the frame buffers, the
 *   per-camera private area, the tables. A driver frees only what it allocated itself.
 * - Tables begin with a u32 size word holding sizeof the table as the giver knows it. The
 *   receiver copies camdrv_TableCopyBytes(given, own, first) bytes — min(given, own) minus the
 *   offset of the first slot, whole slots only — and leaves the rest of its copy zero.
 * - A null slot means "not provided": check CAMDRV_HAS before calling one.
 * - [camera thread] = only the calling camera's thread; [any thread] = concurrent callers;
 *   [loading thread] = the thread that starts the camera.
 *
 * A driver library exports (plain C names; the host also tries the decorated names
 * "_camdrv_GetVectors@4" and "_camdrv_SetVectors@4" first, for drivers built that way):
 *   uint32_t camdrv_GetVectors(CamdrvDriverOps *ops);       fills the host's operation table
 *   uint32_t camdrv_SetVectors(const CamdrvHostServices *s); copies the host service table
 * A motion-detect library exports mddrv_Process (decorated "_mddrv_Process@20").
 */
#ifndef WH2_CAMERA_CAMDRV_H
#define WH2_CAMERA_CAMDRV_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#define CAMDRV_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define CAMDRV_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* The layout below is the one of 64-bit Linux: 8-byte pointers and handles, naturally
 * aligned. Structures without pointers keep their byte layout on every platform. */
CAMDRV_STATIC_ASSERT(sizeof(void *) == 8 && sizeof(uintptr_t) == 8, "laid out for 64-bit platforms");

/* ---------------------------------------------------------------------------------------
 * Result codes the host treats specially (any operation unless said otherwise)
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_OK 0u
#define CAMDRV_CALL_AGAIN 1u /* Setup/Startup: call again (value changed) */
#define CAMDRV_NO_MEMORY 8u
#define CAMDRV_DISK_FULL 39u
#define CAMDRV_NO_ADDRESS 53u /* no IP address or port configured */
#define CAMDRV_BAD_ARGUMENT 87u
#define CAMDRV_FRAME_TOO_LARGE 111u /* in the private area's u32 at offset 12, see below */
#define CAMDRV_NOT_SUPPORTED 120u
#define CAMDRV_CANNOT_AUTH 401u /* the host does not call Shutdown after it */
#define CAMDRV_DECODER_RESTART 555u
#define CAMDRV_SEQUENCE_ERROR 16001u  /* GetFrame: sequence order error */
#define CAMDRV_NO_IFRAME 16002u       /* GetFrame: I-frame not present */
#define CAMDRV_BAD_FIRST_FRAME 16003u /* host side: first payload not of its kind */
#define CAMDRV_CAMERA_503 16503u      /* GetFrame: the camera answered 503 */
#define CAMDRV_NOT_IMPLEMENTED_A ((uint32_t)-878)
#define CAMDRV_NOT_IMPLEMENTED_B ((uint32_t)-879)
#define CAMDRV_BOGUS_STREAM ((uint32_t)-882)
#define CAMDRV_NO_SYNC_POINT ((uint32_t)-897)

/* Host interface version that HostQuery code 0 reports; a driver needs at least 2. */
#define CAMDRV_HOST_VERSION 0x201u

/* ---------------------------------------------------------------------------------------
 * Template items: the camera template as the host read it, one fixed item per line.
 * An item whose name is empty continues the value of the item before it. Names compare
 * without regard to letter case ("Special", "Record parameters", ...).
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_ITEM_NAME_CHARS 41   /* 40 characters and a NUL */
#define CAMDRV_ITEM_VALUE_CHARS 261 /* 260 characters and a NUL */

typedef struct CamdrvTemplateItem {
    char16_t name[CAMDRV_ITEM_NAME_CHARS];   /* UTF-16, NUL-terminated */
    char16_t value[CAMDRV_ITEM_VALUE_CHARS]; /* UTF-16, NUL-terminated */
} CamdrvTemplateItem;

CAMDRV_STATIC_ASSERT(sizeof(CamdrvTemplateItem) == 604, "template item is 604 bytes");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvTemplateItem, value) == 82, "item value");

/* ---------------------------------------------------------------------------------------
 * Format descriptor: host-owned, zeroed, filled by QueryFormat.
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_KIND_RAW 1u /* uncompressed pictures */
#define CAMDRV_KIND_JPEG 2u
#define CAMDRV_KIND_MPEG4 4u
#define CAMDRV_KIND_H264 5u
#define CAMDRV_FOURCC(a, b, c, d)                                                                                      \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |                         \
     ((uint32_t)(uint8_t)(d) << 24))
#define CAMDRV_FORMAT_YUY2 CAMDRV_FOURCC('Y', 'U', 'Y', '2')
#define CAMDRV_FORMAT_YV12 CAMDRV_FOURCC('Y', 'V', '1', '2')
/* Kind 5's codec (an extension of ours: a host without it decodes kind 5 as H.264 or refuses
 * "H265" with 120 at camera start). Each frame is one access unit in Annex-B form. */
#define CAMDRV_FORMAT_H264 CAMDRV_FOURCC('H', '2', '6', '4')
#define CAMDRV_FORMAT_H265 CAMDRV_FOURCC('H', '2', '6', '5')
#define CAMDRV_PACING_BY_DRIVER 2u /* the driver paces itself: the host never pauses */

typedef struct CamdrvFormatDesc {
    uint32_t streamKind;    /* 1, 2, 4 or 5 (CAMDRV_KIND_*); any other value is refused */
    uint32_t pictureFormat; /* CAMDRV_FORMAT_YUY2 / _YV12, or bit depth 24 or 32 for kind 1 */
    uint8_t driverMark;     /* the JPEG-stream driver sets 1; not read by the host */
    uint8_t pacing;         /* CAMDRV_PACING_BY_DRIVER, or the host pauses as GetFrame asks */
    uint8_t reserved10[2];
    uint32_t largestFrame;           /* largest frame the driver expects, bytes; 0 = no wish */
    uint32_t reserved16;             /* not used by the host */
    uint32_t privateSize;            /* private area the driver needs, bytes; 0 = no wish */
    uint32_t itemCount;              /* set by the host before the call */
    const CamdrvTemplateItem *items; /* set by the host before the call */
} CamdrvFormatDesc;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, pictureFormat) == 4, "format");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, driverMark) == 8, "mark");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, pacing) == 9, "pacing");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, largestFrame) == 12, "largest frame");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, reserved16) == 16, "offset 16");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, privateSize) == 20, "private size");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, itemCount) == 24, "item count");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFormatDesc, items) == 32, "items");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvFormatDesc) == 40, "descriptor size");

/* ---------------------------------------------------------------------------------------
 * Driver context: one per camera, inside the host's camera record, passed as the last
 * argument of Setup, Startup, GetFrame, Shutdown and Tell.
 *
 * A driver keeps all per-camera state in the private area (host-allocated, zero-filled);
 * several cameras run one driver library at the same time. The host reads the private area
 * only at: offsets 8 and 12 (u32 needed size and CAMDRV_FRAME_TOO_LARGE after a failed
 * GetFrame), 16 and 17 (the authorization kinds in use: 0 none, 1 Basic, 2 Digest, copied
 * after every GetFrame), the message text below, and the record-index area above
 * privateSize when the template records.
 *
 * Messages: on every return from slots 2 to 6 the driver rewrites messageMarker,
 * messageLength and messageOffset. To leave a text for the host's error log, write it into
 * the private area and set the marker to CAMDRV_MESSAGE_MARKER, the length to 1..1023 bytes
 * and the offset to its position in the private area; anything else (length 0 or above 1023,
 * a text running past privateSize) is ignored and the host logs its own text.
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_MESSAGE_MARKER 0xE55Eu
#define CAMDRV_MESSAGE_MAX 1023u
#define CAMDRV_PRIVATE_NEEDED_SIZE 8u /* private-area offset of the needed frame size */
#define CAMDRV_PRIVATE_TOO_LARGE 12u  /* private-area offset of the 111 report */
#define CAMDRV_PRIVATE_AUTH_KINDS 16u /* private-area offsets 16 and 17 */

/* A CamWin window as the host names it: opaque to drivers, 0 = none. */
typedef uintptr_t CamdrvWindow;

typedef struct CamdrvDriverContext {
    uint32_t privateSize; /* bytes of the private area the driver may use */
    uint32_t camWin;      /* CamWin number of the camera, 1..25 */
    uint16_t dayParts[4]; /* schedule hours dawn, day, dusk, night (7, 8, 17, 19) */
    CamdrvWindow window;  /* the camera's CamWin (for PostToWindow) */
    void *camera;         /* the host's camera record: opaque, never touch */
    uint8_t reserved32[14];
    uint8_t displayBehind;  /* 2: this frame goes to the spare buffer; host lowers by 1 */
    uint8_t statsReset;     /* non-zero: clear it and reset your own counters */
    uint16_t messageMarker; /* CAMDRV_MESSAGE_MARKER when a text is left */
    uint16_t messageLength; /* bytes, 1..1023 */
    uint32_t messageOffset; /* from the start of the private area */
    uint8_t *privateArea;   /* host-allocated, zero-filled, privateSize bytes */
} CamdrvDriverContext;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, camWin) == 4, "camWin");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, dayParts) == 8, "day parts");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, window) == 16, "window");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, camera) == 24, "camera");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, displayBehind) == 46, "display behind");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, statsReset) == 47, "stats reset");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, messageMarker) == 48, "marker");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, messageLength) == 50, "length");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, messageOffset) == 52, "offset");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverContext, privateArea) == 56, "private area");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvDriverContext) == 64, "context size");

/* ---------------------------------------------------------------------------------------
 * Frame buffer: host-owned; GetFrame writes a 128-byte header, then the payload.
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_FRAME_HEADER_SIZE 128u
#define CAMDRV_STREAM_MAIN 0u /* header byte 28: the camera's main stream */
#define CAMDRV_STREAM_SUB 1u  /* its sub-stream, a second, smaller stream of the same scene */

typedef struct CamdrvFrameHeader {
    uint32_t payloadLength; /* bytes after the header */
    uint32_t sequence;      /* the driver's frame sequence number */
    uint8_t notDecodeStart; /* non-zero: this frame cannot start a video decode */
    uint8_t predicted;      /* 0 key frame (JPEG, I-frame), non-zero predicted */
    uint8_t moreWaiting;    /* non-zero: the driver already holds or sees the next frame's
                                 * bytes, so the host fetches it without pausing (a camera
                                 * that sends faster than asked is drained, never queued) */
    uint8_t kind;           /* the stream kind of this frame (CAMDRV_KIND_*) */
    uint32_t sequenceCopy;  /* the sequence number again */
    uint64_t captureTime;   /* UTC, 100-ns units since 1601-01-01 (FrameTime) */
    uint32_t intervalMs;    /* since the previous frame */
    uint8_t stream;         /* extension: CAMDRV_STREAM_MAIN or _SUB; a change of stream starts
                             * the picture afresh at this frame (a key unit, no size change) */
    uint8_t reserved29[11];
    uint8_t groupAMask;  /* which of 8 event inputs this frame reports */
    uint8_t groupBMask;  /* 8 inputs */
    uint16_t groupCMask; /* 16 inputs */
    uint8_t reserved44[2];
    uint8_t groupAStates;
    uint8_t groupBStates;
    uint16_t groupCStates;
    uint8_t reserved50[20];
    uint16_t viewWidth; /* suggested view, pixels; 0 = whole picture */
    uint16_t viewHeight;
    uint8_t reserved74[42];
    int16_t utcOffsetMinutes; /* the camera's offset from UTC, minutes east */
    uint8_t reserved118[2];
    uint8_t skipMarker; /* valid when == skipMarkerBase + 0x80 (mod 256) */
    uint8_t skipMarkerBase;
    uint8_t payloadSkip; /* bytes to skip at the payload's start when valid */
    uint8_t reserved123[5];
} CamdrvFrameHeader;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, sequence) == 4, "sequence");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, notDecodeStart) == 8, "frame type");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, moreWaiting) == 10, "more waiting");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, kind) == 11, "kind");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, sequenceCopy) == 12, "sequence copy");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, predicted) == 9, "predicted");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, captureTime) == 16, "capture time");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, intervalMs) == 24, "interval");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, stream) == 28, "stream");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupAMask) == 40, "A mask");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupBMask) == 41, "B mask");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupCMask) == 42, "C mask");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupAStates) == 46, "A states");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupBStates) == 47, "B states");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, groupCStates) == 48, "C states");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, viewWidth) == 70, "view width");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, viewHeight) == 72, "view height");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, utcOffsetMinutes) == 116, "UTC offset");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, skipMarker) == 120, "skip marker");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, skipMarkerBase) == 121, "skip base");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvFrameHeader, payloadSkip) == 122, "skip");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvFrameHeader) == CAMDRV_FRAME_HEADER_SIZE, "frame header size");

/* ---------------------------------------------------------------------------------------
 * Digest challenge record: one per authenticating client, owned by whoever authenticates
 * (a driver keeps one per camera in its private area) and handed to DigestResponse.
 * Fixed layout, 1152 bytes; bytes not listed are reserved and zero.
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_DIGEST_STRING_AREA 1024u

typedef struct CamdrvDigestString {
    uint32_t offset; /* in the string area */
    uint32_t length; /* counts the NUL; 0 = absent */
} CamdrvDigestString;

typedef struct CamdrvDigestChallenge {
    char response[33];   /* out: 32 lowercase hex digits and a NUL */
    uint8_t algorithm;   /* 0 "MD5", 1 "MD5-sess" */
    uint8_t qop;         /* 0 none, 1 "auth" */
    uint8_t method;      /* 0 GET, 1 POST, 10 DESCRIBE, 11 SETUP, 12 PLAY, 13 TEARDOWN,
                                   14 PAUSE, 15 OPTIONS; anything else is taken as GET */
    uint32_t nonceCount; /* 1 after a challenge is parsed, +1 per Digest request */
    uint32_t cnonce;     /* start tick of the request + 1 */
    uint8_t reserved44[20];
    uint32_t capacity; /* CAMDRV_DIGEST_STRING_AREA */
    uint32_t fill;     /* bytes of the string area used */
    CamdrvDigestString realm;
    CamdrvDigestString nonce;
    CamdrvDigestString opaque;
    uint8_t reserved96[32];
    char strings[CAMDRV_DIGEST_STRING_AREA];
} CamdrvDigestChallenge;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, algorithm) == 33, "algorithm");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, qop) == 34, "qop");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, method) == 35, "method");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, nonceCount) == 36, "nonce count");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, cnonce) == 40, "cnonce");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, capacity) == 64, "capacity");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, fill) == 68, "fill");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, realm) == 72, "realm");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, nonce) == 80, "nonce");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, opaque) == 88, "opaque");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDigestChallenge, strings) == 128, "string area");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvDigestChallenge) == 1152, "digest record size");

/* ---------------------------------------------------------------------------------------
 * Audio decoder state blocks (caller-owned, zero-filled before the first call).
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_AAC_STATE_SIZE 43008u /* AacDecode's state block, at least this size */
#define CAMDRV_ADPCM_MAX_INPUT 1200u /* AdpcmDecode takes at most this many bytes */

typedef struct CamdrvAdpcmState {
    uint8_t initialised; /* 0 before the first call; the host sets 1 */
    uint8_t stepIndex;   /* IMA step index 0..88 */
    int16_t predictor;   /* last sample */
    uint8_t reserved4[12];
} CamdrvAdpcmState;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvAdpcmState, stepIndex) == 1, "step index");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvAdpcmState, predictor) == 2, "predictor");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvAdpcmState) == 16, "ADPCM state size");

/* AacDecode flags (first argument) */
#define CAMDRV_AAC_ADTS 0u /* the input is one ADTS frame with its header */
#define CAMDRV_AAC_RAW                                                                                                 \
    1u /* raw frame; the config argument holds the 16-bit
                                             AudioSpecificConfig word (e.g. 0x1210) */

/* Socket handle as the network services use it (a native-width descriptor number): -1 = no
 * socket; -1, 0 and 0xCCCCCCCC are taken as "no socket" when checking arguments. */
typedef intptr_t CamdrvSocket;
#define CAMDRV_NO_SOCKET (-1)

/* ---------------------------------------------------------------------------------------
 * Motion-detect library
 * ------------------------------------------------------------------------------------- */
#define MDDRV_OP_PICTURE 0u
#define MDDRV_OP_OPEN 1u
#define MDDRV_OP_CLOSE 2u

struct CamdrvHostServices;

/* Passed by address on every mddrv_Process call. Open and close: everything 0 except
 * services, librarySlot, userData, window and camWin; per picture also the fields marked. */
typedef struct CamdrvMdRecord {
    uint32_t reserved0;
    uint8_t reserved4[3];
    uint8_t frameKind;                         /* per picture: 2 JPEG, 4 MPEG-4 */
    uint8_t *frame;                            /* per picture: the frame buffer (header, then picture) */
    const struct CamdrvHostServices *services; /* the service table as the driver holds it */
    int32_t *librarySlot;                      /* a u32 of the camera's private area for the library; -1
                                   before the open */
    uint8_t *userData;                         /* the camera's user data buffer */
    uint32_t userDataLength;                   /* per picture: "Userdata1:" bytes of this part, 0..127 */
    uint8_t thresholds[16];                    /* per picture: the first two "MDTH=" thresholds in bytes 0, 1 */
    uint32_t reserved60;
    CamdrvWindow window; /* the camera's CamWin */
    uint32_t camWin;     /* the CamWin number */
    uint32_t reserved76;
} CamdrvMdRecord;

CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, frameKind) == 7, "frame kind");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, frame) == 8, "frame");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, services) == 16, "services");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, librarySlot) == 24, "slot");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, userData) == 32, "user data");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, userDataLength) == 40, "user length");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, thresholds) == 44, "thresholds");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, window) == 64, "window");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvMdRecord, camWin) == 72, "camWin");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvMdRecord) == 80, "md record size");

/* operation: MDDRV_OP_*; items as the host passed them to Setup; reserved 0.
 * Open returns 0 when the library accepts the camera; the other results are ignored. */
typedef uint32_t (*CamdrvMdProcess)(uint32_t operation, CamdrvMdRecord *record, uint32_t itemCount,
                                    const CamdrvTemplateItem *items, uint32_t reserved);

/* ---------------------------------------------------------------------------------------
 * Table helpers
 * ------------------------------------------------------------------------------------- */
#define CAMDRV_FIRST_SLOT_OFFSET 8u /* the u32 size word, padded to a pointer */
#define CAMDRV_SLOT_OFF(i) (CAMDRV_FIRST_SLOT_OFFSET + (size_t)(i)*8u)

/* Bytes of slots to copy from a table whose size word says given into one of own bytes:
 * min(given, own) minus the first slot's offset, cut to whole slots; 0 when no slot fits. */
static inline uint32_t camdrv_TableCopyBytes(uint32_t given, uint32_t own)
{
    uint32_t n = given < own ? given : own;
    if (n <= CAMDRV_FIRST_SLOT_OFFSET)
        return 0;
    n -= CAMDRV_FIRST_SLOT_OFFSET;
    return n - n % 8u; /* never half a pointer */
}

/* Copies the slots of src, a table whose size word says given, into dst, a table of own
 * bytes whose rest stays as it is: camdrv_TableCopyBytes(given, own) bytes after the size
 * word. Returns the bytes copied. Both camdrv_GetVectors and camdrv_SetVectors copy so. */
static inline uint32_t camdrv_CopySlots(void *dst, uint32_t own, const void *src, uint32_t given)
{
    const uint32_t bytes = camdrv_TableCopyBytes(given, own);
    memcpy((unsigned char *)dst + CAMDRV_FIRST_SLOT_OFFSET, (const unsigned char *)src + CAMDRV_FIRST_SLOT_OFFSET,
           bytes);
    return bytes;
}

/* True when the table's size word covers the slot and the slot is not null. */
#define CAMDRV_HAS(table, slot)                                                                                        \
    ((table) != NULL && (table)->size >= offsetof(__typeof__(*(table)), slot) + sizeof((table)->slot) &&               \
     (table)->slot != NULL)

/* ---------------------------------------------------------------------------------------
 * Driver operation table: owned by the host inside the camera record, filled by
 * camdrv_GetVectors. The host zeroes it and sets size = sizeof(CamdrvDriverOps) before
 * asking, and zeroes it again when it unloads the driver.
 *
 * camdrv_GetVectors(ops): 87 for a null pointer. When ops->size is below
 * CAMDRV_DRIVER_OPS_MIN_SIZE (the six operations) it copies nothing and returns 0;
 * otherwise it copies camdrv_TableCopyBytes(ops->size, sizeof own table) bytes of its
 * own table behind the size word, leaves the size word alone, and returns 0.
 * ------------------------------------------------------------------------------------- */
typedef struct CamdrvDriverOps {
    uint32_t size;           /* bytes, this word included; set by the host */
    void (*reserved0)(void); /* slot 0: always null, never called */
    /* slot 1 [loading thread, camera thread]: flag must be 0; value: the driver's own number
     * (not used by the host); desc: zeroed, items filled in by the host. */
    uint32_t (*QueryFormat)(uint32_t flag, uint32_t *value, CamdrvFormatDesc *desc);
    /* slot 2 [camera thread]: 0, CAMDRV_CALL_AGAIN (after changing *value; the host calls
     * again at once while *value keeps changing), or an error. *value starts at 10. */
    uint32_t (*Setup)(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value,
                      uint32_t reserved, CamdrvDriverContext *context);
    /* slot 3 [camera thread]: as Setup, after Setup succeeded. */
    uint32_t (*Startup)(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value,
                        uint32_t reserved, CamdrvDriverContext *context);
    /* slot 4 [camera thread]: writes one frame (header and payload) into frame, at most
     * *capacity bytes; *pauseMs (out): how long the host pauses before the next frame.
     * 0 when a frame was written. A frame that does not fit: store the needed size at
     * private offset 8 and 111 at offset 12 and fail. */
    uint32_t (*GetFrame)(uint32_t flag, uint8_t *frame, uint32_t *capacity, uint32_t itemCount,
                         const CamdrvTemplateItem *items, uint32_t *pauseMs, uint32_t reserved,
                         CamdrvDriverContext *context);
    /* slot 5 [camera thread]: exiting 1 when the whole program closes, else 0. Result
     * ignored. Called once after every run whose Setup succeeded, except after 401. */
    uint32_t (*Shutdown)(uint32_t exiting, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t reserved,
                         CamdrvDriverContext *context);
    /* slot 6 [camera thread], by flag:
     *   CAMDRV_TELL_PENDING: *pending (out): non-zero when a frame is waiting; *value (out,
     *     not read); *waitMs (in 4 / out). Result ignored.
     *   CAMDRV_TELL_WANTED_STREAM (extension): *value (in) CAMDRV_STREAM_MAIN or _SUB, the
     *     stream the CamWin wants; *pending (out) 1 when the camera has it and the driver
     *     moves to it at its first key unit, 0 when it stays; never blocks, *waitMs unused.
     *     0, or 87 for another stream. A driver without the code answers 87 (no sub-stream).
     *   any other flag: 87. */
    uint32_t (*Tell)(uint32_t flag, uint32_t *pending, uint32_t *value, uint32_t *waitMs, uint32_t reserved1,
                     uint32_t reserved2, CamdrvDriverContext *context);
    /* --- append new slots below; never reorder, retype or reuse one --- */
} CamdrvDriverOps;

#define CAMDRV_TELL_PENDING 1u
#define CAMDRV_TELL_WANTED_STREAM 2u

#define CAMDRV_DRIVER_OPS_MIN_SIZE ((uint32_t)CAMDRV_SLOT_OFF(7))

CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, reserved0) == CAMDRV_SLOT_OFF(0), "slot 0");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, QueryFormat) == CAMDRV_SLOT_OFF(1), "slot 1");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, Setup) == CAMDRV_SLOT_OFF(2), "slot 2");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, Startup) == CAMDRV_SLOT_OFF(3), "slot 3");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, GetFrame) == CAMDRV_SLOT_OFF(4), "slot 4");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, Shutdown) == CAMDRV_SLOT_OFF(5), "slot 5");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvDriverOps, Tell) == CAMDRV_SLOT_OFF(6), "slot 6");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvDriverOps) == CAMDRV_SLOT_OFF(7), "operation table size");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvDriverOps) == 64, "operation table is 64 bytes");

/* ---------------------------------------------------------------------------------------
 * Host service table: built by the host on its stack for the duration of one
 * camdrv_SetVectors call. Every service may be called from any camera thread at once
 * [any thread], runs under the host's fault guard (a fault inside returns the exception
 * code, e.g. 0xC0000005), and never blocks longer than its time-out.
 *
 * camdrv_SetVectors(services), driver side:
 *   1. null: 87.
 *   2. build a zeroed copy and copy camdrv_TableCopyBytes(services->size, sizeof own) bytes;
 *   3. HostQuery must be present and return 0 with a version of 2 or more, else zero the
 *      driver's copy and return 87 (or HostQuery's non-zero result);
 *   4. publish the copy (camdrv_PublishServices) and return 0.
 * The host calls it again each time it loads the library for another camera, while cameras
 * already running on the library call services: publishing slot by slot, never through a
 * zeroed table, keeps every slot valid for them. Read slots with CAMDRV_SLOT.
 * A table whose size word ends before PostToWindow (an older host) has no platform slots.
 * ------------------------------------------------------------------------------------- */
typedef struct CamdrvHostServices {
    uint32_t size;           /* bytes, this word included: sizeof as the host knows it */
    void (*reserved0)(void); /* slot 0: null */
    void (*reserved1)(void); /* slot 1: null */

    /* slot 2: code 0: *value = CAMDRV_HOST_VERSION, 0. Code 1: copies the motion-detect
     * server setting "addr:port" ("INADDR_ANY:80" by default, "off" when switched off) into
     * text when its length is below textLength (untouched otherwise), and returns 0 either
     * way. Anything else: 87. */
    uint32_t (*HostQuery)(uint32_t code, uint32_t *value, char *text, uint32_t textLength);
    /* slot 3: code 0: *flags = the calling camera's flags (CAMDRV_STATUS_*), all 0 on a
     * thread that is no camera thread. Code 1: *flags holds a camera number 1..25 on entry
     * and receives its recording-paused flag (1 paused, 0 recording). 0, or 87. */
    uint32_t (*StatusFlags)(uint32_t code, uint32_t *flags);

    /* slot 4: TCP connect. *sock must be CAMDRV_NO_SOCKET; port empty or null = "80";
     * options: 1 stay blocking, 2 keep-alive, 4 no linger, 8 reuse address, 16 unsupported;
     * timeoutMs 0 or above 60000 = 10000. On failure *sock is CAMDRV_NO_SOCKET. */
    uint32_t (*NetConnect)(CamdrvSocket *sock, const char *address, const char *port, uint32_t options,
                           uint32_t timeoutMs);
    /* slot 5: shut down and close; *sock becomes CAMDRV_NO_SOCKET; how must be 0. */
    uint32_t (*NetClose)(CamdrvSocket *sock, uint32_t how);
    /* slot 6: one send after waiting up to timeoutMs to be writable (10051 if not);
     * *length in: bytes to send, out: bytes sent. flags unused. */
    uint32_t (*NetSend)(CamdrvSocket sock, const void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs);
    /* slot 7: receive an HTTP/RTSP response (buffer holds *length + 1 bytes; the data stays
     * NUL-terminated); *length in: wanted, out: received (also on error); *status (optional)
     * the status line's number, else 200. flags: 0x21000 for HTTP heads and bodies, see the
     * socket layer. 1100 peer closed, 1101 time-out after some data, 10060 time-out. */
    uint32_t (*NetReceiveResponse)(CamdrvSocket sock, char *buffer, uint32_t *length, uint32_t flags, uint32_t *status,
                                   uint32_t timeoutMs);
    /* slot 8: open and bind count (1..128) UDP sockets; portTexts: count texts of 8 bytes,
     * "0" receives the chosen port; *largestMessage (optional) out. On failure all are -1. */
    uint32_t (*NetOpenDatagram)(uint32_t options, uint32_t count, CamdrvSocket *sockets, const char *localAddress,
                                char *portTexts, uint32_t *largestMessage);
    /* slot 9: one datagram of *length bytes (not 0); *length out: bytes sent. flags unused. */
    uint32_t (*NetSendTo)(CamdrvSocket sock, const char *address, const char *port, const void *buffer,
                          uint32_t *length, uint32_t flags);
    /* slot 10: one datagram with time-out (10060); *length in: capacity, out: its length;
     * sender address (capacity 16 for IPv4, 128 for IPv6) and port (6) texts optional. */
    uint32_t (*NetReceiveFrom)(CamdrvSocket sock, char *address, uint32_t addressCapacity, char *port,
                               uint32_t portCapacity, void *buffer, uint32_t *length, uint32_t flags,
                               uint32_t timeoutMs);
    /* slot 11: out = Base64("user:password") and a NUL; 87 for a missing argument, when the
     * joined text would reach 1024 bytes, or when it does not fit. Pass a capacity of 1024. */
    uint32_t (*BasicCredentials)(char *out, uint32_t capacity, const char *user, const char *password);
    /* slot 12: writes challenge->response (RFC 2617); 87 for a missing record, user or
     * password. uri: exactly the path of the request line. */
    uint32_t (*DigestResponse)(CamdrvDigestChallenge *challenge, const char *user, const char *password,
                               const char *uri);
    /* slot 13: *time = a smooth UTC clock in 100-ns units since 1601, shared by every
     * caller; pass all ones to ask for a fresh base after 60 s. 87 for null. */
    uint32_t (*FrameTime)(uint64_t *time);
    /* slot 14: decodes one AAC frame (flags CAMDRV_AAC_*) to interleaved signed 16-bit PCM.
     * *outLength in: capacity in bytes, out: bytes written; *format (optional) out: sample
     * rate in bits 0-23, channel count in bits 24-31. state: at least CAMDRV_AAC_STATE_SIZE
     * bytes, zero-filled before the first call of a stream; the host keeps the decoder of
     * each camera until the camera's run ends. 0, 87, 111 (out too small), 120, or the
     * decoder's error. */
    uint32_t (*AacDecode)(uint32_t flags, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t *outLength,
                          uint32_t *format, uint8_t *state, uint32_t config);
    /* slot 15: out[0..1] = encoded length (big-endian 16 bits), out[2..] = Base64(in), no NUL;
     * *inLength in: bytes, out: encoded length + 2. 0, or 87 (and *inLength 0) for a
     * missing argument or when it does not fit. */
    uint32_t (*Base64EncodeCounted)(char *out, uint32_t capacity, const void *in, uint32_t *inLength);
    /* slot 16: listening TCP socket; port "0" receives the chosen port. */
    uint32_t (*NetListen)(uint32_t options, CamdrvSocket *sock, const char *localAddress, char *port);
    /* slot 17: accepts one pending connection without waiting (10035 when none: wait with
     * NetWaitReadable first); family 4 or 6; address receives the peer's socket address,
     * *addressLength in: its capacity (at least 16 for IPv4, 28 for IPv6), out: the size;
     * *sock is set to CAMDRV_NO_SOCKET first. */
    uint32_t (*NetAccept)(uint32_t family, CamdrvSocket listener, void *address, uint32_t *addressLength,
                          CamdrvSocket *sock);
    /* slot 18: not a host function: the motion-detect library's mddrv_Process as the host
     * loaded it, or null. */
    CamdrvMdProcess MdProcess;
    /* slot 19: IMA ADPCM codes to signed 16-bit PCM through state (CamdrvAdpcmState,
     * zeroed before the first call of a stream). nibbleOrder 0: low nibble of each byte
     * first, else high nibble first. in is cut to CAMDRV_ADPCM_MAX_INPUT bytes. *outLength
     * in: capacity in bytes, out: in length x 4. 0, 87, or 111 when out is too small. */
    uint32_t (*AdpcmDecode)(uint32_t nibbleOrder, const uint8_t *in, uint32_t inLength, uint8_t *out,
                            uint32_t *outLength, CamdrvAdpcmState *state);
    /* slot 20: standard Base64 (RFC 4648, "=" padding) with a NUL; returns the text length,
     * 0 when it does not fit, an argument is missing or a pointer faults. */
    uint32_t (*Base64Encode)(char *out, uint32_t capacity, const void *in, uint32_t inLength);
    /* slot 21: decodes the NUL-terminated text in (a leading "+ " is skipped; padding may be
     * missing). Returns the byte count, CAMDRV_BASE64_BAD_CHARACTER or
     * CAMDRV_BASE64_BUFFER_FULL (a pointer that faults gives the exception code, also
     * negative); nothing is written past capacity, no NUL is added. */
    int32_t (*Base64Decode)(void *out, const char *in, uint32_t capacity);
    /* slot 22: waits up to timeoutMs until one of *count (1..32) sockets is readable;
     * *count out: how many are, *readyMask (optional) bit i for socket i. 10060 when none. */
    uint32_t (*NetWaitReadable)(const CamdrvSocket *sockets, uint32_t *count, uint32_t *readyMask, uint32_t timeoutMs);

    /* --- platform slots (present when size covers them) --- */
    /* slot 23: posts message (wParam, lParam) to the CamWin window's handler on the
     * program's main thread; never blocks. 0, 87 for window 0, 170 when the program no
     * longer takes messages. The driver's Setup notice is 0x91F8 (1, 0). */
    uint32_t (*PostToWindow)(CamdrvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    /* slot 24: a notice box with the text and caption (8-bit text, "\r\n" line breaks);
     * returns at once, the box is shown by the main thread. 0, 87 for a null text. */
    uint32_t (*ShowMessage)(const char *text, const char *caption);
    /* --- append new slots below; never reorder, retype or reuse one --- */
} CamdrvHostServices;

/* Base64Decode results below zero */
#define CAMDRV_BASE64_BAD_CHARACTER (-1)
#define CAMDRV_BASE64_BUFFER_FULL (-2)

/* StatusFlags code 0 bits */
#define CAMDRV_STATUS_CLOSING 0x001u  /* the camera is being closed */
#define CAMDRV_STATUS_EXITING 0x002u  /* the program is shutting down */
#define CAMDRV_STATUS_STOP 0x004u     /* the camera's stop flag is set */
#define CAMDRV_STATUS_SURFACES 0x100u /* the display side set up (or tried) its surfaces */
#define CAMDRV_STATUS_DECODED 0x200u  /* a picture of this run has been decoded */

/* Size of the table without the platform slots (23 slots). */
#define CAMDRV_HOST_SERVICES_BASE_SIZE ((uint32_t)CAMDRV_SLOT_OFF(23))

CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, reserved0) == CAMDRV_SLOT_OFF(0), "slot 0");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, reserved1) == CAMDRV_SLOT_OFF(1), "slot 1");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, HostQuery) == CAMDRV_SLOT_OFF(2), "slot 2");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, StatusFlags) == CAMDRV_SLOT_OFF(3), "slot 3");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetConnect) == CAMDRV_SLOT_OFF(4), "slot 4");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetClose) == CAMDRV_SLOT_OFF(5), "slot 5");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetSend) == CAMDRV_SLOT_OFF(6), "slot 6");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetReceiveResponse) == CAMDRV_SLOT_OFF(7), "slot 7");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetOpenDatagram) == CAMDRV_SLOT_OFF(8), "slot 8");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetSendTo) == CAMDRV_SLOT_OFF(9), "slot 9");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetReceiveFrom) == CAMDRV_SLOT_OFF(10), "slot 10");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, BasicCredentials) == CAMDRV_SLOT_OFF(11), "slot 11");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, DigestResponse) == CAMDRV_SLOT_OFF(12), "slot 12");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, FrameTime) == CAMDRV_SLOT_OFF(13), "slot 13");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, AacDecode) == CAMDRV_SLOT_OFF(14), "slot 14");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, Base64EncodeCounted) == CAMDRV_SLOT_OFF(15), "slot 15");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetListen) == CAMDRV_SLOT_OFF(16), "slot 16");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetAccept) == CAMDRV_SLOT_OFF(17), "slot 17");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, MdProcess) == CAMDRV_SLOT_OFF(18), "slot 18");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, AdpcmDecode) == CAMDRV_SLOT_OFF(19), "slot 19");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, Base64Encode) == CAMDRV_SLOT_OFF(20), "slot 20");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, Base64Decode) == CAMDRV_SLOT_OFF(21), "slot 21");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, NetWaitReadable) == CAMDRV_SLOT_OFF(22), "slot 22");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, PostToWindow) == CAMDRV_SLOT_OFF(23), "slot 23");
CAMDRV_STATIC_ASSERT(offsetof(CamdrvHostServices, ShowMessage) == CAMDRV_SLOT_OFF(24), "slot 24");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvHostServices) == CAMDRV_SLOT_OFF(25), "service table size");
CAMDRV_STATIC_ASSERT(sizeof(CamdrvHostServices) == 208, "service table is 208 bytes");
CAMDRV_STATIC_ASSERT(CAMDRV_HOST_SERVICES_BASE_SIZE == 192, "23 slots");

/* Reads one slot of a table that camdrv_PublishServices may be refreshing meanwhile. */
#define CAMDRV_SLOT(table, slot) __atomic_load_n(&(table)->slot, __ATOMIC_ACQUIRE)

/* Refreshes a driver's process-wide copy from a complete fresh copy, slot by slot and only
 * where they differ, so that a concurrent reader sees each slot either old or new, never
 * empty. The size word is written last. */
#define CAMDRV_PUBLISH_SLOT_(shared, fresh, slot)                                                                      \
    do {                                                                                                               \
        if (__atomic_load_n(&(shared)->slot, __ATOMIC_RELAXED) != (fresh)->slot)                                       \
            __atomic_store_n(&(shared)->slot, (fresh)->slot, __ATOMIC_RELEASE);                                        \
    } while (0)

static inline void camdrv_PublishServices(CamdrvHostServices *shared, const CamdrvHostServices *fresh)
{
    CAMDRV_PUBLISH_SLOT_(shared, fresh, reserved0);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, reserved1);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, HostQuery);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, StatusFlags);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetConnect);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetClose);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetSend);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetReceiveResponse);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetOpenDatagram);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetSendTo);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetReceiveFrom);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, BasicCredentials);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, DigestResponse);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, FrameTime);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, AacDecode);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, Base64EncodeCounted);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetListen);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetAccept);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, MdProcess);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, AdpcmDecode);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, Base64Encode);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, Base64Decode);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, NetWaitReadable);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, PostToWindow);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, ShowMessage);
    CAMDRV_PUBLISH_SLOT_(shared, fresh, size);
}

/* Export signatures */
typedef uint32_t (*CamdrvGetVectorsFn)(CamdrvDriverOps *ops);
typedef uint32_t (*CamdrvSetVectorsFn)(const CamdrvHostServices *services);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* WH2_CAMERA_CAMDRV_H */
