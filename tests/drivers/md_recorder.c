/* A motion-detect library for the driver's tests, built against camdrv.h alone: it records
 * every mddrv_Process call (the record, the frame header and the first payload bytes of a
 * picture, the user data) and answers the open with a result the test chooses. One camera
 * thread calls it at a time; the test reads the calls after the driver operation returned. */
#include "tests/drivers/md_recorder.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static MdRecorderCall g_calls[MD_RECORDER_CALLS];
static uint32_t g_count;
static uint32_t g_openResult;

EXPORT uint32_t mddrv_Process(uint32_t operation, CamdrvMdRecord *record, uint32_t itemCount,
                              const CamdrvTemplateItem *items, uint32_t reserved)
{
    (void)items;
    (void)reserved;
    MdRecorderCall *call = &g_calls[g_count % MD_RECORDER_CALLS];
    memset(call, 0, sizeof *call);
    call->operation = operation;
    call->itemCount = itemCount;
    if (record) {
        call->record = *record;
        if (record->librarySlot)
            call->slotOnEntry = *record->librarySlot;
        if (record->frame) {
            uint32_t length;
            memcpy(call->header, record->frame, CAMDRV_FRAME_HEADER_SIZE);
            memcpy(&length, record->frame, sizeof length);
            memcpy(call->payload, record->frame + CAMDRV_FRAME_HEADER_SIZE, length < 64 ? length : 64);
        }
        if (record->userData && record->userDataLength < sizeof call->userData)
            memcpy(call->userData, record->userData, record->userDataLength);
    }
    ++g_count;
    if (operation == MDDRV_OP_OPEN) {
        if (g_openResult == 0 && record && record->librarySlot)
            *record->librarySlot = 7; /* the library's own use of its slot */
        return g_openResult;
    }
    return 0;
}

EXPORT void md_recorder_reset(uint32_t openResult)
{
    g_count = 0;
    g_openResult = openResult;
}

EXPORT uint32_t md_recorder_count(void)
{
    return g_count;
}

EXPORT const MdRecorderCall *md_recorder_call(uint32_t index)
{
    return index < g_count && index < MD_RECORDER_CALLS ? &g_calls[index] : NULL;
}
