/* The recording motion-detect library of the driver suites (md_recorder.c): what one
 * mddrv_Process call was handed. */
#ifndef WH2_TESTS_DRIVERS_MD_RECORDER_H
#define WH2_TESTS_DRIVERS_MD_RECORDER_H

#include "camera/camdrv.h"

#define MD_RECORDER_CALLS 64

typedef struct MdRecorderCall {
    uint32_t operation;
    uint32_t itemCount;
    int32_t slotOnEntry; /* *librarySlot when the call came in */
    CamdrvMdRecord record;
    uint8_t header[CAMDRV_FRAME_HEADER_SIZE];
    uint8_t payload[64]; /* the first payload bytes of a picture */
    char userData[128];
} MdRecorderCall;

/* Exports: md_recorder_reset(openResult) forgets the calls and sets what the next opens
 * answer; md_recorder_count() the calls so far; md_recorder_call(i) one of them (null past
 * the end or beyond the first MD_RECORDER_CALLS). */
typedef void (*MdRecorderResetFn)(uint32_t openResult);
typedef uint32_t (*MdRecorderCountFn)(void);
typedef const MdRecorderCall *(*MdRecorderCallFn)(uint32_t index);

#endif
