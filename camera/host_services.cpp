/*
 * Builds the table of C entry points handed to camera drivers, and implements the host query,
 * status flags, frame time stamp, window post and notice services behind it. Each service here
 * runs its body inside platform::guarded. The window and notice services only pack their arguments
 * into a heap block on a platform::Message and post it to the main queue; windowPostOf,
 * driverNoticeOf and showDriverNotice unpack those blocks on the main thread. The shared state is
 * the atomically published CameraRegistry, a mutex-protected override for the motion-detect
 * setting, and one FrameClock whose lock serialises every time stamp. buildHostServices fills a
 * complete table and then copies only as many slot bytes as the caller's size word allows.
 */
#include "host_services.h"

#include "camera/host_services_internal.h"
#include "config/preferences.h"
#include "platform/clock.h"
#include "platform/fault_guard.h"
#include "platform/process_state.h"
#include "platform/rc.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace camera {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// registry as it was built before setCameraRegistry ran; null means every thread counts as no
// camera thread.
std::atomic<CameraRegistry *> g_registry{nullptr};

std::mutex g_settingMutex;
TextSource g_settingSource; // empty: the preferences

// The override, when set, is called with the mutex held, so setModetectSettingSource cannot
// replace it during the call. The inner scope releases the lock before the preferences are read.
std::string modetectSetting()
{
    {
        std::lock_guard<std::mutex> lock(g_settingMutex);
        if (g_settingSource)
            return g_settingSource();
    }
    return config::preferences().modetectAddress;
}

// The longest prefix of text with at most maxBytes bytes that does not end inside a UTF-8
// character.
size_t cutUtf8(const char *text, size_t maxBytes)
{
    // Only the byte just past the cut is tested. If it is a continuation byte (10xxxxxx), the cut
    // moves back. Example: "aé" is 61 C3 A9; with maxBytes 2, text[2] is A9, so n drops to 1 and
    // only "a" is kept.
    size_t n = std::strlen(text);
    if (n <= maxBytes)
        return n;
    n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// ---- slot 2 -------------------------------------------------------------------------

uint32_t HostQuery(uint32_t code, uint32_t *value, char *text, uint32_t textLength)
{
    // The setting is fetched outside the guard: a fault unwinds without destructors.
    std::string setting;
    // Only code 1 uses the setting, so other codes neither take the mutex nor copy a string.
    if (code == 1)
        setting = modetectSetting();
    // A fault on value or text comes back from guarded as the exception code, which becomes this
    // service's return value.
    return platform::guarded([&]() -> uint32_t {
        if (code == 0) {
            if (!value)
                return rc::InvalidParameter;
            *value = kHostVersion;
            return rc::Ok;
        }
        if (code == 1) {
            // Copied only when it fits with its NUL; "returns 0 whether or not it fitted".
            if (text && setting.size() < textLength) {
                std::memcpy(text, setting.c_str(), setting.size() + 1);
            }
            return rc::Ok;
        }
        return rc::InvalidParameter;
    });
}

// ---- slot 3 -------------------------------------------------------------------------

uint32_t StatusFlags(uint32_t code, uint32_t *flags)
{
    return platform::guarded([&]() -> uint32_t {
        // For code 0 flags is only an output. For code 1 it is read as the camera number and then
        // overwritten with the answer.
        if (!flags || code > 1)
            return rc::InvalidParameter;
        CameraRegistry *registry = cameraRegistry();
        if (code == 0) {
            // No registry, or a thread that is no camera thread, yields flags 0 and Ok rather than
            // an error.
            const uint32_t camera = registry ? registry->cameraOfCallingThread() : 0;
            if (camera == 0) {
                *flags = 0;
                return rc::Ok;
            }
            // Only the four camera flags pass the mask. EXITING is added from the process state,
            // never from the registry.
            uint32_t word = registry->statusFlags(camera) & (CAMDRV_STATUS_CLOSING | CAMDRV_STATUS_STOP |
                                                             CAMDRV_STATUS_SURFACES | CAMDRV_STATUS_DECODED);
            if (platform::exiting())
                word |= CAMDRV_STATUS_EXITING;
            *flags = word;
            return rc::Ok;
        }
        // Example: the caller stores 3; if camera 3's recording is paused, *flags becomes 1. A
        // number outside 1..kCameraSlots is rejected before the registry is asked.
        const uint32_t camera = *flags;
        if (camera < 1 || camera > platform::kCameraSlots)
            return rc::InvalidParameter;
        *flags = registry ? (registry->recordingPaused(camera) ? 1u : 0u) : 0u;
        return rc::Ok;
    });
}

// ---- slot 13 ------------------------------------------------------------------------

uint32_t FrameTime(uint64_t *time)
{
    return platform::guarded([&]() -> uint32_t {
        if (!time)
            return rc::InvalidParameter;
        // The incoming value is the request FrameClock::next examines; all ones asks for a fresh
        // base after a long gap.
        const uint64_t request = *time;
        const uint64_t stamp = frameClock().next(request);
        *time = stamp;
        return rc::Ok;
    });
}

// ---- slot 23 ------------------------------------------------------------------------

uint32_t PostToWindow(CamdrvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // postWindowMessage performs the checks and the post; the guard adds only fault handling.
    return platform::guarded([&]() -> uint32_t { return postWindowMessage(window, message, wParam, lParam); });
}

// ---- slot 24 ------------------------------------------------------------------------

uint32_t ShowMessage(const char *text, const char *caption)
{
    return platform::guarded([&]() -> uint32_t {
        if (!text)
            return rc::InvalidParameter;
        // Without a main queue nothing could display the notice, so Busy is returned before
        // anything is allocated.
        platform::MainQueue *queue = platform::mainQueue();
        if (!queue)
            return rc::Busy;
        if (!caption)
            caption = kDriverNoticeCaption;
        const size_t captionBytes = cutUtf8(caption, kMaxNoticeText);
        const size_t textBytes = cutUtf8(text, kMaxNoticeText);
        platform::Message m;
        m.id = kDriverNoticeBox;
        // Example: caption "Cam" and text "Hi" need 3+2+2 = 7 bytes, "Cam\0Hi\0", the layout
        // driverNoticeOf reads back. The nothrow new turns exhaustion into a return code instead
        // of an exception.
        m.block.reset(new (std::nothrow) char[captionBytes + textBytes + 2]);
        if (!m.block)
            return rc::NotEnoughMemory;
        char *p = m.block.get();
        std::memcpy(p, caption, captionBytes);
        p[captionBytes] = '\0';
        std::memcpy(p + captionBytes + 1, text, textBytes);
        p[captionBytes + 1 + textBytes] = '\0';
        // A refused post is also reported as Busy, the same as a missing queue.
        return queue->post(std::move(m)) ? rc::Ok : rc::Busy;
    });
}

} // namespace

void setCameraRegistry(CameraRegistry *registry)
{
    g_registry.store(registry, std::memory_order_release);
}

CameraRegistry *cameraRegistry()
{
    return g_registry.load(std::memory_order_acquire);
}

// Takes the same mutex that modetectSetting holds while calling the source, so a swap never
// overlaps a call.
void setModetectSettingSource(TextSource source)
{
    std::lock_guard<std::mutex> lock(g_settingMutex);
    g_settingSource = std::move(source);
}

// The same lookup StatusFlags performs, exposed for the services in the other files.
uint32_t callingCamera()
{
    CameraRegistry *registry = cameraRegistry();
    return registry ? registry->cameraOfCallingThread() : 0;
}

void buildHostServices(CamdrvHostServices &table, CamdrvMdProcess mdEntry, uint32_t size)
{
    // The local is zeroed first, so any slot not assigned below, including slots 0 and 1, stays
    // null.
    CamdrvHostServices full;
    std::memset(&full, 0, sizeof full);
    full.size = sizeof(CamdrvHostServices);
    full.HostQuery = &HostQuery;
    full.StatusFlags = &StatusFlags;
    full.FrameTime = &FrameTime;
    full.AacDecode = &services::AacDecode;
    full.MdProcess = mdEntry;
    full.AdpcmDecode = &services::AdpcmDecode;
    full.PostToWindow = &PostToWindow;
    full.ShowMessage = &ShowMessage;
    services::fillNetworkServices(full);
    services::fillAuthServices(full);

    // The output is zeroed before the copy, so slots beyond the copied bytes read as zero. The
    // size word holds the size the caller asked for, not the full struct size.
    std::memset(&table, 0, sizeof table);
    table.size = size;
    const uint32_t bytes = camdrv_TableCopyBytes(size, sizeof(CamdrvHostServices));
    // The copy starts at the first slot, so it leaves the size word just written untouched.
    std::memcpy(reinterpret_cast<uint8_t *>(&table) + CAMDRV_FIRST_SLOT_OFFSET,
                reinterpret_cast<const uint8_t *>(&full) + CAMDRV_FIRST_SLOT_OFFSET, bytes);
}

// ---- FrameClock ---------------------------------------------------------------------

FrameClock::FrameClock() : m_systemTime(&platform::fileTimeNow), m_tick(&platform::tickMs) {}

// Example: with base B and the tick 50 ms past the previous call, the estimate is B + 500000. It
// is returned when it lies within 31 ms of the system time; otherwise the system time becomes the
// new base and the result.
uint64_t FrameClock::next(uint64_t request)
{
    constexpr uint64_t kUnitsPerMs = 10000;
    constexpr uint32_t kFreshBaseAfterMs = 60000;
    constexpr uint64_t kMaxDriftMs = 31;

    // One lock for every caller keeps m_base and m_previousTick moving together.
    platform::LockHolder hold(m_lock, platform::kOwnerTimeStamps);
    const uint64_t system = m_systemTime();
    const uint32_t tick = m_tick();
    // Unsigned subtraction survives the wrap. A previous tick of 0xFFFFFFF0 and a current tick of
    // 0x10 give 0x20, that is 32 ms.
    const uint32_t elapsed = tick - m_previousTick; // the tick wraps like a 32-bit ms count
    uint64_t result;
    // A base is taken on the first call. It is also taken when the caller passes all ones and at
    // least 60000 ms have elapsed since the previous call.
    if (!m_haveBase || (request == ~0ULL && elapsed >= kFreshBaseAfterMs)) {
        m_base = system;
        m_haveBase = true;
        result = system;
    } else {
        const uint64_t estimate = m_base + static_cast<uint64_t>(elapsed) * kUnitsPerMs;
        // The base moves forward on every call, so the next estimate builds on this one rather
        // than on the original base.
        m_base = estimate;
        const uint64_t drift = estimate > system ? estimate - system : system - estimate;
        // Integer division truncates to whole milliseconds. A drift of 31.9 ms keeps the estimate;
        // 32 ms rebases.
        if (drift / kUnitsPerMs > kMaxDriftMs) {
            m_base = system;
            result = system;
        } else {
            result = estimate;
        }
    }
    // Set in every branch, so the next elapsed time is measured from this call.
    m_previousTick = tick;
    return result;
}

void FrameClock::setSources(SystemTime systemTime, Tick tick)
{
    platform::LockHolder hold(m_lock, platform::kOwnerTimeStamps);
    // A null source restores the platform default instead of leaving a null function pointer.
    m_systemTime = systemTime ? systemTime : &platform::fileTimeNow;
    m_tick = tick ? tick : &platform::tickMs;
}

void FrameClock::reset()
{
    platform::LockHolder hold(m_lock, platform::kOwnerTimeStamps);
    // The next call to next() takes a fresh base from the system time.
    m_haveBase = false;
    m_base = 0;
    m_previousTick = 0;
}

FrameClock &frameClock()
{
    // A function-local static, constructed once on first use; the language makes that construction
    // thread-safe.
    static FrameClock clock;
    return clock;
}

// ---- platform slot messages -----------------------------------------------------------

std::optional<WindowPost> windowPostOf(const platform::Message &message)
{
    if (message.id != kDriverWindowPost || !message.block)
        return std::nullopt;
    WindowPost post;
    // The block is a char array that may not be aligned for WindowPost, so it is copied out rather
    // than cast.
    std::memcpy(&post, message.block.get(), sizeof post);
    return post;
}

std::optional<DriverNotice> driverNoticeOf(const platform::Message &message)
{
    if (message.id != kDriverNoticeBox || !message.block)
        return std::nullopt;
    const char *p = message.block.get();
    DriverNotice notice;
    // The caption string stops at the first NUL, and the text starts one byte past it, which is
    // the layout ShowMessage writes.
    notice.caption = p;
    notice.text = p + notice.caption.size() + 1;
    return notice;
}

bool showDriverNotice(const platform::Message &message, platform::Prompt &prompt)
{
    const std::optional<DriverNotice> notice = driverNoticeOf(message);
    if (!notice)
        return false;
    // Shows a single OK button with a warning icon; the answer is not used.
    prompt.ask(notice->caption, notice->text, platform::Buttons::Ok, platform::Icon::Warning, platform::Answer::Ok);
    return true;
}

uint32_t postWindowMessage(CamdrvWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Window 0 is rejected before the queue is looked up or anything is allocated.
    if (window == 0)
        return rc::InvalidParameter;
    platform::MainQueue *queue = platform::mainQueue();
    if (!queue)
        return rc::Busy;
    WindowPost post;
    post.window = window;
    post.message = message;
    post.wParam = wParam;
    post.lParam = lParam;
    platform::Message m;
    m.id = kDriverWindowPost;
    // The block is exactly sizeof(WindowPost), which is what windowPostOf copies back out.
    m.block.reset(new (std::nothrow) char[sizeof(WindowPost)]);
    if (!m.block)
        return rc::NotEnoughMemory;
    std::memcpy(m.block.get(), &post, sizeof post);
    return queue->post(std::move(m)) ? rc::Ok : rc::Busy;
}

} // namespace camera
