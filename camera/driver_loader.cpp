/*
 * Loads a camera's driver library and binds it. The template's "Camera driver" value is cut after
 * ".dll", joined to the cameras data folder and loaded. The driver then fills the operation table
 * through camdrv_GetVectors, answers QueryFormat with its stream kind, and is finally handed the
 * host service table. A failure before the format is accepted unloads the library and zeroes the
 * binding. The motion-detect library is process-wide: it is loaded once under g_mdMutex, and its
 * entry is published through an atomic that any thread can read. The rest of the file reads what
 * drivers leave in their context and private area, and plans buffer sizes.
 */
#include "driver_loader.h"

#include "camera/host_services.h"
#include "config/settings_file.h"
#include "config/templates.h"
#include "platform/error_log_post.h"
#include "platform/fault_guard.h"
#include "platform/paths.h"
#include "platform/rc.h"
#include "platform/utf.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace camera {

namespace {

using config::lowerCopy;

// Only the first 10 characters of the lowercased value are compared, so "MDWire.DLL" and
// "mdwire.dll,extra" both match.
constexpr const char *kMdLibraryPrefix = "mdwire.dll"; // compared over its 10 characters

// ---- the motion-detect library, once per process --------------------------------------

std::mutex g_mdMutex;    // held while a loader tries the library
// This flag is set only after the entry is stored, so a loader that sees true has nothing left to
// do.
bool g_mdLoaded = false; // under g_mdMutex
// Written with release order and read with acquire order, so a thread that sees the pointer also
// sees the library it points into as loaded.
std::atomic<CamdrvMdProcess> g_mdEntry{nullptr};

void postLine(const std::string &text)
{
    platform::PostErrorLogText(0, text);
}

// The load-failure line, with the system's own text behind it on the same line: it names the
// missing file or symbol, which a Linux user needs to mend it.
void postLoadFailure(std::string text, const platform::Library &library)
{
    // The system text is added only when the library reported some, so a failure with no system
    // text posts just the host's line.
    if (!library.errorText().empty())
        text += "dlopen: " + library.errorText() + "  ";
    postLine(text);
}

// Step 8 of a load: 0, or the code that ends the load with the camera driver kept.
uint32_t loadMotionDetect(config::TemplateRecord *record)
{
    std::string *value = nullptr;
    // A missing lookup, null value or empty value means the camera runs without motion detect, and
    // the load goes on.
    if (config::lookupItem(record, config::kItemMdDriver, {}, &value) != 0 || !value || value->empty())
        return rc::Ok;
    const std::string name = lowerCopy(*value);
    if (name.compare(0, std::strlen(kMdLibraryPrefix), kMdLibraryPrefix) != 0)
        return rc::Ok; // any other library is the driver's business

    // The lock is held across the whole load, so two cameras that start together cannot both map
    // the library; the second one finds g_mdLoaded set.
    std::lock_guard<std::mutex> lock(g_mdMutex);
    if (g_mdLoaded)
        return rc::Ok;
    std::string path;
    uint32_t length = 0;
    const std::string cut = cutAfterDll(name);
    // The path is built from the lowercased name, so the file is looked up in lower case.
    uint32_t result = platform::DataPathJoin(&path, platform::kMaxPath, &length, cut.c_str(), kCamerasFolder);
    if (result != 0)
        return result;

    platform::Library library;
    result = library.load(path);
    if (result != 0) {
        std::string text = "  Camera MD driver failed to load, rc= " + std::to_string(result) + "  ";
        if (result == rc::ModNotFound)
            text += "  nCamera MD driver was not found  ";
        postLoadFailure(std::move(text), library);
        return result;
    }
    auto entry = library.function<CamdrvMdProcess>("_mddrv_Process@20", "mddrv_Process");
    if (!entry) {
        // Without the entry point the library is of no use, so it is unmapped before the failure
        // is returned.
        library.unload();
        postLine("  Camera MD driver's mddrv_Process is not exported, rc= " + std::to_string(rc::NotSupported) + "  ");
        return rc::NotSupported;
    }
    // The library is kept mapped so that g_mdEntry never points into unmapped code, even after
    // every camera has closed.
    library.keepLoaded(); // never unloaded once it served a camera
    g_mdEntry.store(entry, std::memory_order_release);
    g_mdLoaded = true;
    return rc::Ok;
}

// Zeroes only the table and the format fields. The library handle and the items vector are left to
// the caller.
void clearBinding(DriverBinding &driver)
{
    std::memset(&driver.ops, 0, sizeof driver.ops);
    driver.streamKind = 0;
    driver.pictureFormat = 0;
}

uint32_t unloadDriver(DriverBinding &driver)
{
    if (!driver.library.loaded())
        return rc::Ok;
    // The table is cleared before the unload, so nothing in the binding points into the library
    // once it is gone. The unload's own code is returned.
    clearBinding(driver);
    return driver.library.unload();
}

// Steps 11 and 12: a failure after loading.
uint32_t failLoaded(DriverBinding &driver, uint32_t result)
{
    // The unload result is dropped here: the caller gets the error that ended the load, not the
    // unload's code.
    driver.library.unload();
    clearBinding(driver);
    return result;
}

uint32_t loadDriver(DriverBinding &driver, config::TemplateRecord *record)
{
    if (driver.library.loaded())
        return rc::Ok;
    clearBinding(driver);

    std::string *value = nullptr;
    uint32_t result = config::lookupItem(record, config::kItemCameraDriver, {}, &value);
    if (result != 0)
        return result;
    // A value that starts with a blank, a control character or DEL is treated as no driver. The
    // load returns 0 with nothing loaded.
    if (!value || value->empty() || static_cast<unsigned char>((*value)[0]) <= ' ' || (*value)[0] == 0x7F)
        return rc::Ok; // no driver named: the camera start refuses it (stream kind 0)

    std::string path;
    uint32_t length = 0;
    const std::string name = cutAfterDll(*value);
    result = platform::DataPathJoin(&path, platform::kMaxPath, &length, name.c_str(), kCamerasFolder);
    if (result != 0)
        return result;

    result = driver.library.load(path);
    if (result != 0) {
        std::string text = "  Camera driver failed to load, rc= " + std::to_string(result) + "  ";
        if (result == rc::ModNotFound)
            text += " Camera driver was not found  ";
        postLoadFailure(std::move(text), driver.library);
        clearBinding(driver);
        return result;
    }

    auto getVectors = driver.library.function<CamdrvGetVectorsFn>("_camdrv_GetVectors@4", "camdrv_GetVectors");
    if (!getVectors)
        return failLoaded(driver, rc::InvalidParameter);
    // The table's own size and a null reserved slot are written before the call, so the driver
    // sees them in the table it fills.
    driver.ops.size = sizeof(CamdrvDriverOps);
    driver.ops.reserved0 = nullptr;
    CamdrvDriverOps *ops = &driver.ops;
    // The driver's code runs under the fault guard, so a crash inside GetVectors comes back as a
    // nonzero code and unloads the library instead of ending the process.
    result = platform::guarded([&] { return getVectors(ops); });
    if (result != 0)
        return failLoaded(driver, result);
    if (!driver.ops.QueryFormat)
        return failLoaded(driver, rc::InvalidParameter);

    // The items are stored in the binding, so the pointer passed in format stays valid after this
    // function returns.
    driver.items = driverItems(*record);
    CamdrvFormatDesc format;
    std::memset(&format, 0, sizeof format);
    format.itemCount = static_cast<uint32_t>(driver.items.size());
    format.items = driver.items.empty() ? nullptr : driver.items.data();
    uint32_t ownValue = 0;
    auto queryFormat = driver.ops.QueryFormat;
    CamdrvFormatDesc *formatPtr = &format;
    uint32_t *valuePtr = &ownValue;
    result = platform::guarded([&] { return queryFormat(0, valuePtr, formatPtr); });
    if (result != 0)
        return failLoaded(driver, result);
    // Only the four kinds accepted by validStreamKind are kept. Any other answer unloads the
    // driver with InvalidParameter.
    if (!validStreamKind(format.streamKind))
        return failLoaded(driver, rc::InvalidParameter);
    driver.streamKind = format.streamKind;
    driver.pictureFormat = format.pictureFormat;

    // This runs after the format is set, so a motion-detect failure returns with the driver loaded
    // and its table filled.
    result = loadMotionDetect(record);
    if (result != 0)
        return result; // the camera driver stays loaded; closing the camera unloads it

    auto setVectors = driver.library.function<CamdrvSetVectorsFn>("_camdrv_SetVectors@4", "camdrv_SetVectors");
    if (!setVectors)
        return rc::Ok; // runs without host services
    CamdrvHostServices services;
    buildHostServices(services, motionDetectEntry());
    const CamdrvHostServices *servicesPtr = &services;
    // setVectors gets the current motion-detect entry, which is null if no camera has loaded that
    // library yet.
    platform::guarded([&] { return setVectors(servicesPtr); }); // its result and faults do not count
    return rc::Ok;
}

// UTF-16 units of text, cut to at most maxUnits without splitting a surrogate pair.
void copyUnits(char16_t *to, size_t maxUnits, const std::string &text)
{
    // Worked example: with maxUnits 3 and a text that becomes "a", "b", a high surrogate and a low
    // surrogate, n starts at 3. The unit at index 2 is a high surrogate, so n drops to 2 and only
    // "ab" is copied.
    const std::u16string wide = platform::utf8ToUtf16(text);
    size_t n = wide.size() < maxUnits ? wide.size() : maxUnits;
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(to, wide.data(), n * sizeof(char16_t));
    // The terminator goes at index n, which is at most maxUnits, so the target needs maxUnits + 1
    // units. The callers pass the field size minus one.
    to[n] = 0;
}

} // namespace

uint32_t LoadDriver(uint32_t code, DriverBinding &driver, config::TemplateRecord *record)
{
    // The unload code is checked first. Any code other than load or unload falls through to 0.
    if (code == kUnloadDriver)
        return unloadDriver(driver);
    if (code != kLoadDriver)
        return rc::Ok;
    return loadDriver(driver, record);
}

std::vector<CamdrvTemplateItem> driverItems(const config::TemplateRecord &record)
{
    std::vector<CamdrvTemplateItem> items(record.items.size());
    for (size_t i = 0; i < record.items.size(); ++i) {
        // Each item is zeroed before the copies, so the units after the terminator are zero as
        // well.
        std::memset(&items[i], 0, sizeof items[i]);
        copyUnits(items[i].name, CAMDRV_ITEM_NAME_CHARS - 1, record.items[i].name);
        copyUnits(items[i].value, CAMDRV_ITEM_VALUE_CHARS - 1, record.items[i].value);
    }
    return items;
}

std::string cutAfterDll(std::string_view name)
{
    const std::string lower = lowerCopy(name);
    // The search uses the lowercased copy, but the output is cut from the original. Example:
    // "Axis.DLL -x" gives "Axis.dll", keeping the case of the stem and writing the extension in
    // lower case.
    const size_t at = lower.find(".dll");
    if (at == std::string::npos)
        return std::string(name);
    std::string out(name.substr(0, at));
    out += ".dll";
    return out;
}

CamdrvMdProcess motionDetectEntry()
{
    return g_mdEntry.load(std::memory_order_acquire);
}

void forgetMotionDetectForTests()
{
    std::lock_guard<std::mutex> lock(g_mdMutex);
    // The flag and the entry are cleared together under the loader's lock, so the next
    // motion-detect load maps the library again.
    g_mdLoaded = false;
    g_mdEntry.store(nullptr, std::memory_order_release);
}

bool validStreamKind(uint32_t kind)
{
    return kind == CAMDRV_KIND_RAW || kind == CAMDRV_KIND_JPEG || kind == CAMDRV_KIND_MPEG4 || kind == CAMDRV_KIND_H264;
}

std::optional<std::string_view> driverMessage(const CamdrvDriverContext &context, const uint8_t *area,
                                              uint32_t areaSize)
{
    if (context.messageMarker != CAMDRV_MESSAGE_MARKER || !area)
        return std::nullopt;
    const uint32_t length = context.messageLength;
    // The length is checked against the 1 to CAMDRV_MESSAGE_MAX range before it is used.
    if (length < 1 || length > CAMDRV_MESSAGE_MAX)
        return std::nullopt;
    // The sum is taken in 64 bits, so a large offset cannot wrap round past areaSize.
    const uint64_t end = static_cast<uint64_t>(context.messageOffset) + length;
    if (end > areaSize)
        return std::nullopt;
    const char *text = reinterpret_cast<const char *>(area + context.messageOffset);
    // The NUL search stays within the stated length. Text with no NUL is taken at its full length.
    const void *nul = std::memchr(text, '\0', length);
    const size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : length;
    if (n == 0)
        return std::nullopt; // an empty text says nothing: the host's own text is logged
    return std::string_view(text, n);
}

std::string_view messageOrGeneric(const CamdrvDriverContext &context, const uint8_t *area, uint32_t areaSize,
                                  std::string_view generic)
{
    const std::optional<std::string_view> message = driverMessage(context, area, areaSize);
    return message ? *message : generic;
}

std::optional<uint32_t> frameTooLargeNeed(const uint8_t *area, uint32_t areaSize)
{
    // The area must hold the 4-byte marker at CAMDRV_PRIVATE_TOO_LARGE before anything is read.
    if (!area || areaSize < CAMDRV_PRIVATE_TOO_LARGE + 4)
        return std::nullopt;
    uint32_t marker = 0;
    uint32_t needed = 0;
    // The values are read with memcpy, because the area gives no alignment for 32-bit loads.
    std::memcpy(&marker, area + CAMDRV_PRIVATE_TOO_LARGE, sizeof marker);
    if (marker != CAMDRV_FRAME_TOO_LARGE)
        return std::nullopt;
    std::memcpy(&needed, area + CAMDRV_PRIVATE_NEEDED_SIZE, sizeof needed);
    return needed;
}

RunSizes planRunSizes(const CamdrvFormatDesc &format, uint32_t frameBuffer, bool templateSetSize, bool recordFolder)
{
    constexpr uint64_t kLimit = 0xFFFFFFFFULL;
    // roundUpKb rounds up to a multiple of 1024. Example: 70000 becomes 69 × 1024 = 70656, and an
    // exact multiple stays as it is.
    auto roundUpKb = [](uint64_t n) { return (n + 1023) / 1024 * 1024; };

    RunSizes sizes;
    uint64_t buffer = frameBuffer;
    // A template-set size always wins. Otherwise only a largest frame of 16384 or more replaces
    // the chosen size.
    if (format.largestFrame >= 16384 && !templateSetSize)
        buffer = roundUpKb(static_cast<uint64_t>(format.largestFrame) + CAMDRV_FRAME_HEADER_SIZE);
    uint64_t base = kDefaultPrivateArea;
    if (format.privateSize >= kDefaultPrivateArea)
        base = roundUpKb(format.privateSize);
    uint64_t total = base;
    // Example: a private size of 70000 gives a base of 70656. Recording adds 1468800, which is
    // 1539456, rounded up to 1540096.
    if (recordFolder)
        total = roundUpKb(base + kRecordIndexExtra);
    // All three sizes are checked before any is stored, so a failed plan returns zero sizes with
    // result 8.
    if (buffer > kLimit || base > kLimit || total > kLimit) {
        sizes.result = rc::NotEnoughMemory;
        return sizes;
    }
    sizes.frameBuffer = static_cast<uint32_t>(buffer);
    sizes.privateBase = static_cast<uint32_t>(base);
    sizes.privateTotal = static_cast<uint32_t>(total);
    return sizes;
}

} // namespace camera
