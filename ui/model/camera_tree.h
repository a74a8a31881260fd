// The camera tree's rules without Qt: what a node's 32-bit data holds, a camera node's label,
// the tooltips of the group and camera nodes, the relabel character rule, the questions of
// the pane's commands, and the order recordings are listed in.
#pragma once

#include "ui/model/menus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Node data: kind in bits 0-7, group slot + 1 in bits 8-15, camera index within the group + 1
// in bits 16-23 (0: none).
struct TreeNode {
    TreeNodeKind kind = TreeNodeKind::None;
    int32_t groupSlot = -1;   // -1 none
    int32_t cameraIndex = -1; // -1 none
    bool operator==(const TreeNode &) const = default;
};
uint32_t nodeData(const TreeNode &node);
TreeNode nodeOf(uint32_t data);

inline constexpr const char *kInvalidCameraName = "invalid camera name from CFG";
// A camera node's text: the template's "Camera name", or kInvalidCameraName when it is missing
// or starts with a control character.
std::string cameraNodeLabel(bool haveName, std::string_view name);

// A group's or camera's new name may hold only blank, '.', '-', digits, '@', A-Z, a-z and '_'
// (and must not be empty).
bool relabelAllowed(std::string_view name);

// The free and total space of a drive; rc non-zero when the path cannot be examined.
struct DiskSpace {
    uint32_t rc = 0;
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
};
DiskSpace diskSpaceOf(const std::string &path);
// "\n %1.1f GB free of %1.1f GB total" (at least 1 GB free), "\n %1.1f MB avail. of %1.1f MB
// total", or "\n base path doesn't exist, rc= %u (0x%X)".
std::string diskSpaceTipText(const DiskSpace &space);

// What the camera node's tooltip shows of a camera in a CamWin.
struct CameraTipInputs {
    uint32_t camWin = 0; // 0: not in a CamWin
    bool inError = false;
    uint32_t lastResult = 0;
    double fps = 0;
    double bitsPerSecond = 0;
    int videoWidth = 0, videoHeight = 0;     // the CamWin's video area
    int pictureWidth = 0, pictureHeight = 0; // 0 until decoded, or with viewing off
    uint32_t keyFrameInterval = 0;
    uint32_t lastFrameBytes = 0;
    uint8_t authKinds[2] = {0, 0}; // 0 none, 1 Basic, 2 Digest
    bool device = false;           // a server recording device's template
};
std::string cameraTooltip(const CameraTipInputs &in);

// "There %s %u active camera%s %s \r\n<rest>": "is"/"are", the plural "s", and
// "(%u of which %s stopped) " when some of them are already stopped.
std::string activeCamerasQuestion(uint32_t active, uint32_t stopped, std::string_view rest);
// "There %s %u <noun>%s  \r\n<rest>" (recordings paused, cameras recording, active cameras).
std::string countQuestion(uint32_t count, std::string_view noun, std::string_view middle, std::string_view rest);

// Year, month, day and file names newest first (plain character-code order, descending).
void sortNewestFirst(std::vector<std::string> &names);

} // namespace ui
