// Snapshots: one video frame of a CamWin saved as a JPEG file in the snapshot folder.
//
// The road of one snapshot:
// 1. The CamWin's "Snapshot" command asks for one (requestSnapshot: a word per CamWin taken
//    from 0 to 1, so a second request before the frame comes is one snapshot).
// 2. The frame handler, showing a frame of a CamWin whose snapshot is pending, hands the frame
//    over (takeJpegSnapshot with the camera's JPEG bytes as they came, or takeBitmapSnapshot
//    with a decoded picture). The frame is copied into a request and posted to the main thread
//    as message 0x913E; the pending word is cleared.
// 3. The main thread (handleSnapshotMessage) starts a snapshot thread per request, or logs
//    "The snapshot thread could not start, errno= %u".
// 4. The snapshot thread (writeSnapshot) names the file, writes it (JPEG bytes as they are,
//    bitmaps encoded with TurboJPEG at quality 75), and on success notes the tick as the
//    CamWin's last-snapshot time (the 2-second mark, snapshotMarkShown). On any failure it
//    sounds the program's event beep; nothing is logged.
//
// Folder: the preference "Snapshot path"; its first seven characters "default" (any case)
// mean the data folder's "snapshots" (empty when that path cannot be formed); an empty folder
// is "/", and a '/' is appended when the folder does not end in one.
// Name: "<group>_<camera>_YYYY_MMDD_hhmmss.d.jpg" from the frame time (UTC) plus the camera's
// offset from UTC in minutes (outside -780 to 780: 0), with the sub-second digit
// milliseconds / 112 + 1 (1 to 9); when that time cannot be converted, the system's time zone,
// and failing that the current local time. The group is the CamWin's open group
// ("badgrpname" when it begins with a character of code 32 or less or above 127, "unkgrp"
// when there is none), the camera its template's "Camera name" ("unkcam" without one). The
// name (not the folder) keeps letters, digits, '-', '.', '@' and '_'; every other character
// becomes '_'.
// File: created new (an existing name fails with 183: two snapshots in the same tenth of a
// second do not overwrite each other), user-only readable and writable, with the frame time
// as its modification time: Linux files have no creation time a program can set, so the
// modification time carries the frame time. A failed write removes the partial file.
//
// Threads: requestSnapshot and handleSnapshotMessage on the main thread; snapshotPending and
// the take functions on the frame handler's thread; writeSnapshot on a snapshot thread of its
// own (services/service_threads.h). The CamWin's records are read without locks.
#pragma once

#include "platform/clock.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

inline constexpr uint16_t kSnapshotJpeg = 1; // SnapshotRequest::kind: the data is a whole JPEG picture
inline constexpr int kSnapshotQuality = 75;
inline constexpr uint32_t kSnapshotMarkMs = 2000;
inline constexpr int32_t kMaxSnapshotOffset = 780; // minutes

struct SnapshotRequest {
    uint32_t camWin = 0;
    uint64_t frameTime = 0;       // UTC, 100-ns units since 1601
    int32_t utcOffsetMinutes = 0; // the camera's offset from UTC
    uint16_t width = 0;           // pixels
    uint16_t height = 0;
    uint16_t kind = kSnapshotJpeg; // or the bits per pixel of a bitmap (24: B,G,R; 32: B,G,R,x), top row first
    uint32_t stride = 0;           // bitmaps: bytes per row
    std::vector<uint8_t> data;
};

// ---- the pure parts ----------------------------------------------------------------------

// The folder for the "Snapshot path" value and the data folder.
std::string snapshotFolder(std::string_view preference);
// Letters, digits, '-', '.', '@' and '_' stay; every other character becomes one '_'.
std::string strictNameRule(std::string_view name);
// The group part of a name: "unkgrp" for none (empty), "badgrpname" for a bad first character.
std::string snapshotGroupName(std::string_view group);
// The calendar time of the name (see above).
platform::CalendarTime snapshotTime(uint64_t frameTime, int32_t utcOffsetMinutes);
// The file name (not the folder), after the strict rule.
std::string snapshotFileName(std::string_view group, std::string_view camera, const platform::CalendarTime &time);

// ---- the road of a snapshot --------------------------------------------------------------

// The CamWin's "Snapshot" command: false when one is already pending or camWin is not 1-25.
bool requestSnapshot(uint32_t camWin);
bool snapshotPending(uint32_t camWin);
void cancelSnapshot(uint32_t camWin);

// The frame handler's hand-over: copies the frame into a request and posts it (0x913E). Only
// when a snapshot of camWin is pending; true when posted.
bool takeJpegSnapshot(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *jpeg, size_t length,
                      int width, int height);
bool takeBitmapSnapshot(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *pixels, int width,
                        int height, int stride, int bitsPerPixel);

// The request a 0x913E message carries (nullopt for any other message).
std::optional<SnapshotRequest> snapshotRequestOf(const platform::Message &message);
// Main thread: starts the snapshot thread for a 0x913E message. True when the message was one.
bool handleSnapshotMessage(const platform::Message &message);

// The snapshot thread's work: 0, or the error (no folder or not writable: 2, 3, 5;
// the name exists: 183; 120 for a bitmap kind other than 24 and 32; the encoder's failure: 13;
// a write error). The CamWin's names come from its camera record.
uint32_t writeSnapshot(const SnapshotRequest &request);
// The path writeSnapshot would use for the request (tests, the message to the user).
std::string snapshotPath(const SnapshotRequest &request);

// The tick of the CamWin's last written snapshot (0: none) and whether its mark shows now.
uint32_t lastSnapshotTick(uint32_t camWin);
bool snapshotMarkShown(uint32_t camWin, uint32_t nowTick);

} // namespace services
