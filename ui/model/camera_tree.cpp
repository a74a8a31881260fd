/*
 * Turns camera-tree state into what the tree and its tooltips show. Node state packs into one
 * 32-bit value and unpacks from it, camera names become labels, and new names are checked against
 * a character set. Disk space, camera status and counts become tooltip or question text through
 * platform::formatText. Each function is pure except diskSpaceOf, which asks the file system
 * through statvfs and fills the DiskSpace that diskSpaceTipText formats.
 */
#include "ui/model/camera_tree.h"

#include "platform/strings.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sys/statvfs.h>

namespace ui {

uint32_t nodeData(const TreeNode &node)
{
    const uint32_t kind = static_cast<uint8_t>(node.kind);
    // Slot and index are stored plus one so a zero byte means none, and only 8 bits of each are
    // kept. For example, kind 3, group slot 2 and camera index 0 pack to 3 | 3<<8 | 1<<16 =
    // 0x010303.
    const uint32_t group = node.groupSlot >= 0 ? static_cast<uint32_t>(node.groupSlot + 1) & 0xFF : 0;
    const uint32_t camera = node.cameraIndex >= 0 ? static_cast<uint32_t>(node.cameraIndex + 1) & 0xFF : 0;
    return kind | group << 8 | camera << 16;
}

TreeNode nodeOf(uint32_t data)
{
    TreeNode node;
    node.kind = static_cast<TreeNodeKind>(data & 0xFF);
    // Subtracting one undoes the offset, so a zero byte comes back as -1, which matches the
    // TreeNode defaults.
    node.groupSlot = static_cast<int32_t>((data >> 8) & 0xFF) - 1;
    node.cameraIndex = static_cast<int32_t>((data >> 16) & 0xFF) - 1;
    return node;
}

std::string cameraNodeLabel(bool haveName, std::string_view name)
{
    // The cast to unsigned char keeps bytes of 128 and above from reading as negative, so only a
    // first byte below 32 counts as a control character.
    if (!haveName || name.empty() || static_cast<unsigned char>(name.front()) < 32)
        return kInvalidCameraName;
    return std::string(name);
}

bool relabelAllowed(std::string_view name)
{
    if (name.empty())
        return false;
    // Each byte is tested as ASCII, and any other byte, including non-ASCII ones, makes the whole
    // name fail.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == ' ' || c == '.' || c == '-' || c == '@' || c == '_' || (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

DiskSpace diskSpaceOf(const std::string &path)
{
    DiskSpace space;
    struct statvfs st {};
    // An empty path is reported as ENOENT without calling statvfs.
    if (path.empty()) {
        space.rc = ENOENT;
        return space;
    }
    if (::statvfs(path.c_str(), &st) != 0) {
        // errno is read straight after the failing call, before anything else can overwrite it.
        space.rc = static_cast<uint32_t>(errno);
        return space;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening to 64
    // bits before multiplying keeps large drives from overflowing.
    space.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return space;
}

std::string diskSpaceTipText(const DiskSpace &space)
{
    constexpr double kGigabyte = 1073741824.0;
    constexpr double kMegabyte = 1048576.0;
    if (space.rc != 0)
        return platform::formatText("\n base path doesn't exist, rc= %u (0x%X)", space.rc, space.rc);
    const double freeBytes = static_cast<double>(space.freeBytes);
    const double total = static_cast<double>(space.totalBytes);
    // The unit switches at 1 GiB free, and total uses the same unit. For example, 536870912 free
    // of 2147483648 total gives "512.0 MB avail. of 2048.0 MB total".
    if (freeBytes >= kGigabyte)
        return platform::formatText("\n %1.1f GB free of %1.1f GB total", freeBytes / kGigabyte, total / kGigabyte);
    return platform::formatText("\n %1.1f MB avail. of %1.1f MB total", freeBytes / kMegabyte, total / kMegabyte);
}

namespace {

const char *authText(uint8_t kind)
{
    switch (kind) {
    case 0:
        return "none";
    case 1:
        return "B";
    case 2:
        return "D";
    default:
        return "?";
    }
}

} // namespace

std::string cameraTooltip(const CameraTipInputs &in)
{
    std::string tip;
    // Status lines appear only for a camera shown in a CamWin, and one in error shows only its
    // result code.
    if (in.camWin != 0) {
        if (in.inError) {
            tip = platform::formatText("CW %u (rc=%u  0x%X)", in.camWin, in.lastResult, in.lastResult);
        } else {
            tip = platform::formatText("CW %u", in.camWin);
            // Below 5 fps two decimals are shown, so 2.5 fps prints as 2.50.
            tip += platform::formatText(in.fps < 5 ? "\r\n %1.2f fps" : "\r\n %1.1f fps", in.fps);
            const double mbps = in.bitsPerSecond / 1e6;
            tip += platform::formatText(mbps < 1 ? "\r\n %1.2f Mbps" : "\r\n %1.1f Mbps", mbps);
            // A video area of 50 pixels or less on either side is left out.
            if (in.videoWidth > 50 && in.videoHeight > 50)
                tip += platform::formatText("\r\n v: %u x %u", in.videoWidth, in.videoHeight);
            if (in.pictureWidth > 0 && in.pictureHeight > 0)
                tip += platform::formatText("\r\n c: %u x %u", in.pictureWidth, in.pictureHeight);
            tip += platform::formatText("\r\n I-F:  1 : %u", in.keyFrameInterval);
            tip += platform::formatText("\r\n LFS:  %u KB", in.lastFrameBytes / 1024);
            tip += platform::formatText("\r\n Auth:  %s/%s ", authText(in.authKinds[0]), authText(in.authKinds[1]));
        }
    }
    // The device line and the closing CW line are added in both branches, so a camera in a CamWin
    // shows its CW number first and last.
    if (in.device)
        tip += " \r\n Server recording device  ";
    if (in.camWin != 0)
        tip += platform::formatText(" \r\n CW %u  ", in.camWin);
    return tip;
}

std::string activeCamerasQuestion(uint32_t active, uint32_t stopped, std::string_view rest)
{
    // Both the verb and the plural depend on active == 1. For example, active 3 and stopped 1 give
    // "There are 3 active cameras (1 of which is stopped) " then a line break and rest.
    std::string text = platform::formatText("There %s %u active camera%s ", active == 1 ? "is" : "are", active,
                                            active == 1 ? "" : "s");
    if (stopped > 0)
        text += platform::formatText("(%u of which %s stopped) ", stopped, stopped == 1 ? "is" : "are");
    text += " \r\n";
    text += rest;
    return text;
}

std::string countQuestion(uint32_t count, std::string_view noun, std::string_view middle, std::string_view rest)
{
    std::string text = platform::formatText("There %s %u ", count == 1 ? "is" : "are", count);
    text += noun;
    // The plural is a bare 's', so count 0 gives "There are 0 <noun>s".
    if (count != 1)
        text += 's';
    text += middle;
    text += "  \r\n";
    text += rest;
    return text;
}

void sortNewestFirst(std::vector<std::string> &names)
{
    // std::greater on std::string compares character codes, so zero-padded names of equal width
    // come out newest first. Unpadded "9" sorts ahead of "10".
    std::sort(names.begin(), names.end(), std::greater<>());
}

} // namespace ui
