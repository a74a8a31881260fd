// GET and POST to a camera by its number, with the target read from its template, and the
// alarm clear (0x91F9 to a CamWin) on a thread of its own, against the simulator.
#include "services/camera_requests.h"

#include "services/service_threads.h"

#include "camera/camera_record.h"
#include "config/templates.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a camera template whose port is the simulator's, so requests by camera number reach it;
// the rest of the tests index items by position (4 is the user name, 2 the port, 5 the password).
config::TemplateRecord cameraTemplate(uint16_t port, std::string authentication = "")
{
    config::TemplateRecord record;
    record.items = {{"Camera name", "Door"},        {"camera ip ADDR", " 127.0.0.1 "},
                    {"Port", std::to_string(port)}, {"Authentication", authentication},
                    {"User name", "admin"},         {"Password", "secret"}};
    return record;
}

TEST(CameraTarget, KeysWithinTheirCapacities)
{
    config::TemplateRecord record = cameraTemplate(8080, "digest");
    net::CameraTarget target;
    ASSERT_EQ(services::cameraTargetOf(&record, &target), 0u);
    EXPECT_EQ(target.address, "127.0.0.1");
    EXPECT_EQ(target.port, "8080");
    EXPECT_EQ(target.authentication, "digest");
    EXPECT_EQ(target.user, "admin");
    EXPECT_EQ(target.password, "secret");

    // 99 bytes and the NUL fit 100; 100 do not. Bytes count, not characters.
    record.items[4].value = std::string(99, 'u');
    EXPECT_EQ(services::cameraTargetOf(&record, &target), 0u);
    // 98 ASCII bytes plus the two-byte "é" make 100 bytes, leaving no room for the NUL, so the
    // user name no longer fits and 111 comes back.
    record.items[4].value = std::string(98, 'u') + "\xc3\xa9";
    EXPECT_EQ(services::cameraTargetOf(&record, &target), 111u);
    record.items[4].value = "admin";
    // A 16-byte port is too long for its field and is refused with the same 111.
    record.items[2].value = std::string(16, '8');
    EXPECT_EQ(services::cameraTargetOf(&record, &target), 111u);
    // Erasing index 5 drops the Password item, so the lookup fails with 2 once the port is valid
    // again.
    record.items.erase(record.items.begin() + 5);
    record.items[2].value = "80";
    EXPECT_EQ(services::cameraTargetOf(&record, &target), 2u) << "no Password item";
    EXPECT_EQ(services::cameraTargetOf(nullptr, &target), 5u);
}

class ByNumber : public testing::Test {
protected:
    void SetUp() override
    {
        camsim::Options o;
        o.auth = camsim::Auth::Basic;
        m_cam = std::make_unique<camsim::CamSim>(o);
        ASSERT_EQ(m_cam->start(), 0u);
        m_template = cameraTemplate(m_cam->port());
        // Camera record 25 points at this fixture's template. TearDown must unhook it before
        // m_template is destroyed.
        camera::cameraRecords().record(25)->templateRecord = &m_template;
    }
    void TearDown() override
    {
        // Service threads are drained first, so none still reads the template when it is unhooked.
        EXPECT_EQ(services::waitForServiceThreads(10000), 0u);
        camera::cameraRecords().record(25)->templateRecord = nullptr;
        // GetAndPost sets closeFlag, and it is cleared here so the next test finds the camera
        // open.
        camera::cameraRecords().record(25)->closeFlag = 0;
    }

    std::unique_ptr<camsim::CamSim> m_cam;
    config::TemplateRecord m_template;
};

TEST_F(ByNumber, GetAndPost)
{
    char out[64];
    // The length goes in as the room in out and comes back as the bytes received, which the next
    // check reads.
    uint32_t length = 63;
    ASSERT_EQ(services::CameraGet(25, "/macro/a?b", out, &length), 0u);
    EXPECT_EQ(std::string(out, length), "method=GET\r\nquery=b\r\nbody=\r\n");
    EXPECT_EQ(services::CameraPost(25, "/macro/p", "x=1", 3), 0u);
    EXPECT_EQ(m_cam->macroLog().back(), (camsim::CamSim::MacroRequest{"POST", "/macro/p", "x=1"}));

    // Numbers 0 and 26 fall outside the accepted range, and all of these invalid-argument cases
    // return 87.
    EXPECT_EQ(services::CameraGet(0, "/macro/a", nullptr, nullptr), 87u);
    EXPECT_EQ(services::CameraGet(26, "/macro/a", nullptr, nullptr), 87u);
    EXPECT_EQ(services::CameraGet(24, "/macro/a", nullptr, nullptr), 87u) << "a CamWin without a camera";
    EXPECT_EQ(services::CameraGet(25, nullptr, nullptr, nullptr), 87u);

    // A camera being closed answers its challenge no more.
    camera::cameraRecords().record(25)->closeFlag = 1;
    // A closing camera refuses the simulator's Basic challenge, and the request fails with 1.
    EXPECT_EQ(services::CameraGet(25, "/macro/a", nullptr, nullptr), 1u);
}

TEST_F(ByNumber, AlarmClear)
{
    // Not a CamWin: default processing.
    EXPECT_FALSE(services::handleAlarmNotice(0x10000, 1).has_value());
    EXPECT_FALSE(services::handleAlarmNotice(0, 1).has_value());
    // Any wParam but 1 sends nothing.
    EXPECT_EQ(services::handleAlarmNotice(25, 0), std::optional<uint32_t>(0));
    // Waiting for the service threads first keeps a late-starting thread from slipping a request
    // in after the empty-log check.
    EXPECT_EQ(services::waitForServiceThreads(5000), 0u);
    EXPECT_TRUE(m_cam->macroLog().empty());
    // wParam 1 to the 25th CamWin: the camera's alarm status is cleared.
    EXPECT_EQ(services::handleAlarmNotice(25, 1), std::optional<uint32_t>(0));
    EXPECT_EQ(services::waitForServiceThreads(10000), 0u);
    EXPECT_EQ(m_cam->macroLog(), (std::vector<camsim::CamSim::MacroRequest>{
                                     {"GET", "/api/alarmstsapi.html?misc_4=0&clear&ok=dummy.html", ""}}));
}

} // namespace
