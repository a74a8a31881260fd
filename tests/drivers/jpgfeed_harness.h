// The driver suites' harness: a data folder with the real jpgfeed.so (and motion-detect test
// libraries) in its cameras folder, and one camera driven the way the camera thread drives
// it: loaded by the driver loader with the real host services, then Setup, Startup, Tell,
// GetFrame and Shutdown with a host-owned private area and frame buffer.
#pragma once

#include "camera/camdrv.h"
#include "camera/driver_loader.h"
#include "camera/host_services.h"
#include "config/templates.h"
#include "net/auth/digest.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "tests/camera/fixture_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jpgfeed_test {

using Items = std::vector<std::pair<std::string, std::string>>;

inline constexpr CamdrvWindow kWindow = 0x5A17;
inline constexpr uint32_t kCamWin = 3;
inline constexpr uint32_t kDefaultFrameBuffer = 262144;

// Every key the driver reads, with harmless values; overrides replace a key's value or, for
// a key not in the list (or a continuation line, name ""), are added in order.
inline Items cameraItems(const std::string &port, const Items &overrides = {})
{
    Items items = {
        {"Camera driver", "jpgfeed.dll"},
        {"Camera IP addr", "127.0.0.1"},
        {"Port", port},
        {"Camera name", "Gate"},
        {"Authentication", ""},
        {"User name", "admin"},
        {"Password", "secret"},
        {"setup command", ""},
        {"startup command", "/video.cgi"},
        {"getframe command", "/image.jpg"},
        {"shutdown command", ""},
        {"FPS", "10"},
        {"Record folder", ""},
        {"Record parameters", ""},
        {"Special", ""},
    };
    for (const auto &[name, value] : overrides) {
        bool replaced = false;
        for (auto &item : items) {
            if (!name.empty() && item.first == name) {
                item.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            items.emplace_back(name, value);
    }
    return items;
}

inline Items withoutKey(Items items, const std::string &name)
{
    std::erase_if(items, [&](const auto &item) { return item.first == name; });
    return items;
}

// A picture that looks like a JPEG: FF D8, a pattern, FF D9.
inline std::string jpeg(size_t size, char seed)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>(seed + (i * 7) % 23);
    if (size >= 4) {
        body[0] = '\xFF';
        body[1] = '\xD8';
        body[size - 2] = '\xFF';
        body[size - 1] = '\xD9';
    }
    return body;
}

// "HTTP/1.1 200 OK" with the content type and any further header lines.
inline std::string streamHead(const std::string &contentType, const std::string &extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n" + extra + "\r\n";
}

// One multipart part: its boundary line, head and body, and the line break that ends it.
inline std::string part(const std::string &boundaryLine, const std::string &body, bool withLength = true,
                        const std::string &extra = "")
{
    std::string text = boundaryLine + "\r\nContent-Type: image/jpeg\r\n";
    if (withLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + extra + "\r\n" + body + "\r\n";
}

inline int16_t systemUtcOffsetMinutes()
{
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    const long minutes = local.tm_gmtoff / 60;
    return (minutes < -780 || minutes > 780) ? 0 : static_cast<int16_t>(minutes);
}

template <class T>
T readAt(const uint8_t *bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// A data folder whose cameras folder holds the driver and the test libraries.
class DriverFolder : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setDataFolder(m_dir.path());
        std::filesystem::create_directories(m_dir.file("cameras"));
        install(WH2_JPGFEED_PATH, "jpgfeed.so");
        install(WH2_MD_RECORDER_PATH, "md_recorder.so");
        install(camera_test::fixturePath("md_fixture"), "md_fixture.so");
        install(camera_test::fixturePath("md_no_entry"), "md_no_entry.so");
        camera::forgetMotionDetectForTests();
    }
    void TearDown() override
    {
        camera::forgetMotionDetectForTests();
        platform::setDataFolder("");
    }

    void install(const std::string &from, const std::string &name)
    {
        std::filesystem::copy_file(from, camerasFile(name), std::filesystem::copy_options::overwrite_existing);
    }
    std::string camerasFile(const std::string &name) const { return m_dir.file("cameras/" + name); }

    // The notices (caption, text) the driver showed, and the window posts, taken from the queue.
    std::vector<camera::DriverNotice> takeNotices(std::vector<camera::WindowPost> *posts = nullptr)
    {
        std::vector<camera::DriverNotice> notices;
        for (const platform::Message &m : m_queue.take()) {
            if (auto notice = camera::driverNoticeOf(m))
                notices.push_back(*notice);
            else if (auto post = camera::windowPostOf(m); post && posts)
                posts->push_back(*post);
        }
        return notices;
    }

    testing_support::TempDir m_dir;
    camera_test::RecordingQueue m_queue;
};

struct Frame {
    uint32_t result = 0;
    uint32_t length = 0; // the capacity word as GetFrame left it
    uint32_t pauseMs = 0;
    std::vector<uint8_t> header;
    std::string payload;

    uint32_t headerLength() const { return readAt<uint32_t>(header.data(), 0); }
    uint32_t sequence() const { return readAt<uint32_t>(header.data(), 4); }
    uint32_t sequenceCopy() const { return readAt<uint32_t>(header.data(), 12); }
    uint8_t kind() const { return header[11]; }
    uint64_t captureTime() const { return readAt<uint64_t>(header.data(), 16); }
    uint32_t interval() const { return readAt<uint32_t>(header.data(), 24); }
    uint16_t viewWidth() const { return readAt<uint16_t>(header.data(), 70); }
    uint16_t viewHeight() const { return readAt<uint16_t>(header.data(), 72); }
    int16_t utcOffset() const { return readAt<int16_t>(header.data(), 116); }
};

// One camera on the driver, driven from the test's thread as its camera thread.
class Camera {
public:
    explicit Camera(const Items &items, uint32_t frameBuffer = kDefaultFrameBuffer)
        : m_template(camera_test::makeTemplate(items)), m_area(65536), m_frame(frameBuffer)
    {
        std::memset(&m_context, 0, sizeof m_context);
        m_context.privateSize = static_cast<uint32_t>(m_area.size());
        m_context.camWin = kCamWin;
        m_context.dayParts[0] = 7;
        m_context.dayParts[1] = 8;
        m_context.dayParts[2] = 17;
        m_context.dayParts[3] = 19;
        m_context.window = kWindow;
        m_context.privateArea = m_area.data();
        m_loadResult = camera::LoadDriver(camera::kLoadDriver, m_driver, &m_template);
    }
    ~Camera()
    {
        // What a run left open is closed as the camera thread would at its end.
        if (m_driver.loaded() && m_setUp && !m_shutDown)
            shutdown();
        camera::LoadDriver(camera::kUnloadDriver, m_driver, nullptr);
    }
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    uint32_t loadResult() const { return m_loadResult; }
    const CamdrvDriverOps &ops() const { return m_driver.ops; }
    const camera::DriverBinding &binding() const { return m_driver; }
    CamdrvDriverContext &context() { return m_context; }
    const std::vector<CamdrvTemplateItem> &items() const { return m_driver.items; }
    uint32_t count() const { return static_cast<uint32_t>(m_driver.items.size()); }
    const CamdrvTemplateItem *itemData() const { return m_driver.items.empty() ? nullptr : m_driver.items.data(); }

    uint32_t setup()
    {
        uint32_t value = 10;
        m_setUp = true;
        return m_driver.ops.Setup(0, count(), itemData(), &value, 0, &m_context);
    }
    uint32_t startup()
    {
        uint32_t value = 10;
        return m_driver.ops.Startup(0, count(), itemData(), &value, 0, &m_context);
    }
    uint32_t shutdown(uint32_t exiting = 0)
    {
        m_shutDown = true;
        return m_driver.ops.Shutdown(exiting, count(), itemData(), 0, &m_context);
    }
    uint32_t tell(uint32_t *pending, uint32_t *waitMs)
    {
        uint32_t value = 99;
        return m_driver.ops.Tell(1, pending, &value, waitMs, 0, 0, &m_context);
    }
    Frame getFrame()
    {
        Frame f;
        std::fill(m_frame.begin(), m_frame.end(), uint8_t{0xEE});
        uint32_t capacity = static_cast<uint32_t>(m_frame.size());
        f.pauseMs = 30000;
        f.result = m_driver.ops.GetFrame(0, m_frame.data(), &capacity, count(), itemData(), &f.pauseMs, 0, &m_context);
        f.length = capacity;
        f.header.assign(m_frame.begin(), m_frame.begin() + CAMDRV_FRAME_HEADER_SIZE);
        if (f.result == 0) {
            const uint32_t length = f.headerLength();
            if (length <= m_frame.size() - CAMDRV_FRAME_HEADER_SIZE)
                f.payload.assign(reinterpret_cast<const char *>(m_frame.data()) + CAMDRV_FRAME_HEADER_SIZE, length);
        }
        return f;
    }

    // What the host reads back from the private area and the context.
    std::string message() const
    {
        auto text = camera::driverMessage(m_context, m_area.data(), static_cast<uint32_t>(m_area.size()));
        return text ? std::string(*text) : std::string();
    }
    std::optional<uint32_t> neededSize() const
    {
        return camera::frameTooLargeNeed(m_area.data(), static_cast<uint32_t>(m_area.size()));
    }
    uint8_t currentScheme() const { return m_area[CAMDRV_PRIVATE_AUTH_KINDS]; }
    uint8_t lowestScheme() const { return m_area[CAMDRV_PRIVATE_AUTH_KINDS + 1]; }

private:
    config::TemplateRecord m_template;
    camera::DriverBinding m_driver;
    CamdrvDriverContext m_context;
    std::vector<uint8_t> m_area;
    std::vector<uint8_t> m_frame;
    uint32_t m_loadResult = 0;
    bool m_setUp = false;
    bool m_shutDown = false;
};

// The value of a header line of a request ("Authorization: ..." without its name), or "".
inline std::string requestLine(const std::string &request, const std::string &name)
{
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t from = at + 2 + name.size() + 2;
    return request.substr(from, request.find("\r\n", from) - from);
}

// A quoted or plain parameter of a Digest Authorization value.
inline std::string digestItem(const std::string &value, const std::string &name)
{
    size_t at = value.find(name + "=");
    while (at != std::string::npos && at > 0 && value[at - 1] != ' ')
        at = value.find(name + "=", at + 1);
    if (at == std::string::npos)
        return {};
    size_t from = at + name.size() + 1;
    if (value[from] == '"')
        return value.substr(from + 1, value.find('"', from + 1) - from - 1);
    return value.substr(from, value.find(',', from) - from);
}

// The response a correct Digest answer to challenge carries, for the nc and cnonce it sent.
inline std::string expectedDigestResponse(const std::string &challenge, uint32_t nonceCount, uint32_t cnonce,
                                          const std::string &user, const std::string &password, const std::string &uri)
{
    net::DigestChallenge record;
    std::memset(&record, 0, sizeof record);
    net::parseChallenge(net::AuthSide::Driver, record, cnonce - 1, challenge.data(), challenge.size());
    record.nonceCount = nonceCount;
    record.method = net::kDigestGet;
    EXPECT_EQ(net::DigestResponse(&record, user.c_str(), password.c_str(), uri.c_str()), 0u);
    return record.response;
}

} // namespace jpgfeed_test
