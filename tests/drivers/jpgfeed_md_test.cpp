// The driver's motion-detect hookup end to end: the library named by the template is loaded
// from the driver's own folder, opened at Setup, handed every picture, closed at Shutdown, and
// every problem is shown to the user as the driver's notice.
#include "jpgfeed_harness.h"
#include "md_recorder.h"

#include "tests/support/loopback_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace jpgfeed_test;
using testing_support::LoopbackPeer;
using testing_support::PeerScript;

namespace {

const std::string kMultipart = "multipart/x-mixed-replace; boundary=frame";
const std::string kPadding =
    "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'z') + "\r\n";

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

class MotionDetect : public DriverFolder {
protected:
    void SetUp() override
    {
        DriverFolder::SetUp();
        ASSERT_EQ(m_recorder.load(camerasFile("md_recorder.so")), 0u) << m_recorder.errorText();
        m_reset = m_recorder.function<MdRecorderResetFn>("md_recorder_reset", "md_recorder_reset");
        m_count = m_recorder.function<MdRecorderCountFn>("md_recorder_count", "md_recorder_count");
        m_call = m_recorder.function<MdRecorderCallFn>("md_recorder_call", "md_recorder_call");
        ASSERT_TRUE(m_reset && m_count && m_call);
        m_reset(0);
    }

    // The path the driver names in its notices: its own folder and the value, lower case.
    std::string noticePath(const std::string &value) const { return lower(camerasFile(value)); }

    platform::Library m_recorder;
    MdRecorderResetFn m_reset = nullptr;
    MdRecorderCountFn m_count = nullptr;
    MdRecorderCallFn m_call = nullptr;
};

TEST_F(MotionDetect, OpenEveryPictureAndClose)
{
    const std::string plain = jpeg(300, 'a');
    const std::string marked = jpeg(500, 'b');
    const std::string userData = "Userdata1: motion=1\r\nUserdata2: area=4\r\n";
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(streamHead(kMultipart) + part("--frame", plain) +
                                part("--frame", marked, true, userData + "Userdata3: end\r\n") + kPadding + kPadding)
                          .drain());
    Camera cam(cameraItems(peer.portText(),
                           {{"Camera MD driver", "md_recorder.dll"}, {"Special", "TREND=301,MDTH=20,300,40"}}));
    ASSERT_EQ(cam.setup(), 0u) << cam.message();
    EXPECT_TRUE(takeNotices().empty());
    ASSERT_EQ(m_count(), 1u);
    const MdRecorderCall open = *m_call(0);
    EXPECT_EQ(open.operation, MDDRV_OP_OPEN);
    EXPECT_EQ(open.slotOnEntry, -1);
    EXPECT_EQ(open.itemCount, cam.count());
    EXPECT_NE(open.record.services, nullptr);
    EXPECT_NE(open.record.librarySlot, nullptr);
    EXPECT_NE(open.record.userData, nullptr);
    EXPECT_EQ(open.record.frame, nullptr);
    EXPECT_EQ(open.record.frameKind, 0u);
    EXPECT_EQ(open.record.window, kWindow);
    EXPECT_EQ(open.record.camWin, kCamWin);
    // the services it is handed are the driver's copy of the host's table
    EXPECT_EQ(open.record.services->NetConnect != nullptr, true);

    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    Frame f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    ASSERT_EQ(m_count(), 3u);

    // a part without user data: no thresholds yet
    const MdRecorderCall first = *m_call(1);
    EXPECT_EQ(first.operation, MDDRV_OP_PICTURE);
    EXPECT_EQ(first.record.frameKind, CAMDRV_KIND_JPEG);
    EXPECT_NE(first.record.frame, nullptr);
    EXPECT_EQ(readAt<uint32_t>(first.header, 0), plain.size());
    EXPECT_EQ(readAt<uint32_t>(first.header, 4), 1u);
    EXPECT_EQ(first.payload[0], 0xFF);
    EXPECT_EQ(first.payload[1], 0xD8);
    EXPECT_EQ(first.record.userDataLength, 0u);
    EXPECT_EQ(first.record.thresholds[0], 0u);
    EXPECT_EQ(first.slotOnEntry, 7); // the library's own value stays in its slot

    // "Userdata1:" up to "Userdata3:", and from now on the first two thresholds (low 8 bits)
    const MdRecorderCall second = *m_call(2);
    EXPECT_EQ(readAt<uint32_t>(second.header, 4), 3u);
    EXPECT_EQ(std::string(second.userData, second.record.userDataLength), userData);
    EXPECT_EQ(second.record.thresholds[0], 20u);
    EXPECT_EQ(second.record.thresholds[1], 300u & 0xFF);
    EXPECT_EQ(second.record.thresholds[2], 0u);

    EXPECT_EQ(cam.shutdown(), 0u);
    ASSERT_EQ(m_count(), 4u);
    const MdRecorderCall close = *m_call(3);
    EXPECT_EQ(close.operation, MDDRV_OP_CLOSE);
    EXPECT_EQ(close.record.frame, nullptr);
    EXPECT_EQ(close.record.userDataLength, 0u);
}

TEST_F(MotionDetect, ALibraryThatRefusesTheCameraIsNeverCalledAgain)
{
    m_reset(5);
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(streamHead(kMultipart) + part("--frame", jpeg(300, 'a')) + kPadding)
                          .drain());
    Camera cam(cameraItems(peer.portText(), {{"Camera MD driver", "md_recorder.dll"}}));
    ASSERT_EQ(cam.setup(), 0u);
    const auto notices = takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "Camera driver");
    EXPECT_EQ(notices[0].text, noticePath("md_recorder.dll") +
                                   "  \r\n\r\nCamera MD driver's mddrv_Process does not support this camera "
                                   "configuration, rc= 5 (0x5) \r\ncontinuing without motion detect processing.");
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_EQ(cam.getFrame().result, 0u);
    EXPECT_EQ(cam.shutdown(), 0u);
    EXPECT_EQ(m_count(), 1u);
}

struct LoadCase {
    const char *name;
    const char *value; // "Camera MD driver"
    uint32_t result;
    std::string shownName; // the file the notice names
    std::string text;      // the notice after the path; empty: no notice
};

class MotionDetectLoad : public MotionDetect, public testing::WithParamInterface<LoadCase> {};

TEST_P(MotionDetectLoad, ResultAndNotice)
{
    const LoadCase &c = GetParam();
    Camera cam(cameraItems("80", {{"Camera MD driver", c.value}}));
    ASSERT_EQ(cam.loadResult(), 0u);
    EXPECT_EQ(cam.setup(), c.result);
    const auto notices = takeNotices();
    if (c.text.empty()) {
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(m_count(), 1u); // opened
    } else {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].caption, "Camera driver");
        EXPECT_EQ(notices[0].text, noticePath(c.shownName) + c.text);
        EXPECT_EQ(m_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, MotionDetectLoad,
    testing::Values(
        // a name without ".dll" becomes one no system can load
        LoadCase{"NoDllExtension", "mdwire", 123, "mdwire.ext?",
                 "  \r\n\r\nCamera MD driver failed to load, rc= 123  "},
        LoadCase{"Missing", "absent.dll", 126, "absent.dll",
                 "  \r\n\r\nCamera MD driver failed to load, rc= 126    \r\nCamera MD driver was not found  "},
        LoadCase{"NoEntry", "md_no_entry.dll", 120, "md_no_entry.dll",
                 "  \r\n\r\nCamera MD driver's mddrv_Process is not exported, rc= 120  "},
        // text after ".dll" is cut, and the letter case does not matter
        LoadCase{"TextAfterDll", "MD_Recorder.DLL.old", 0, "", ""}, LoadCase{"Plain", "md_recorder.dll", 0, "", ""}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST_F(MotionDetect, ADriverThatIsTheMotionDetectLibraryUsesTheHostsEntry)
{
    // Installed as mdwire, the driver takes mddrv_Process from the host instead of loading the
    // named library (which does not even exist here).
    install(WH2_JPGFEED_PATH, "mdwire.so");
    Camera cam(cameraItems("80", {{"Camera driver", "mdwire.dll"}, {"Camera MD driver", "absent.dll"}}));
    ASSERT_EQ(cam.loadResult(), 0u) << cam.binding().library.errorText();
    platform::Library driver;
    ASSERT_EQ(driver.load(camerasFile("mdwire.so")), 0u);
    auto setVectors = driver.function<CamdrvSetVectorsFn>("_camdrv_SetVectors@4", "camdrv_SetVectors");
    ASSERT_NE(setVectors, nullptr);

    // the host has no motion-detect entry: nothing to open with
    EXPECT_EQ(cam.setup(), 120u);
    auto notices = takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text,
              noticePath("absent.dll") + "  \r\n\r\nCamera MD driver's mddrv_Process is not exported, rc= 120  ");

    CamdrvHostServices services;
    camera::buildHostServices(services, m_recorder.function<CamdrvMdProcess>("_mddrv_Process@20", "mddrv_Process"));
    ASSERT_EQ(setVectors(&services), 0u);
    m_reset(0);
    EXPECT_EQ(cam.setup(), 0u) << cam.message();
    EXPECT_TRUE(takeNotices().empty());
    ASSERT_EQ(m_count(), 1u);
    EXPECT_EQ(m_call(0)->operation, MDDRV_OP_OPEN);
    EXPECT_EQ(cam.shutdown(), 0u);
    EXPECT_EQ(m_count(), 2u);
}

TEST_F(MotionDetect, RefusedAuthorizationClosesTheLibraryWithoutShutdown)
{
    // The host calls no Shutdown after 401: the driver closes what the run opened itself.
    const std::string refused = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    LoopbackPeer peer(
        {PeerScript().receiveUntil("\r\n\r\n").send(refused), PeerScript().receiveUntil("\r\n\r\n").send(refused)},
        LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"Camera MD driver", "md_recorder.dll"}, {"Authentication", "basic"}}));
    ASSERT_EQ(cam.setup(), 0u);
    EXPECT_EQ(cam.startup(), 401u);
    EXPECT_EQ(cam.message(), "Camera driver authentication failed (resp = 401), callerID= 1");
    // Basic credentials refused: no second try
    EXPECT_EQ(peer.connections(), 1u);
    ASSERT_EQ(m_count(), 2u);
    EXPECT_EQ(m_call(1)->operation, MDDRV_OP_CLOSE);
}

TEST_F(MotionDetect, FailedSetupClosesTheLibrary)
{
    // The setup command cannot be sent (nobody listens on port 1): Setup fails after the open.
    Camera cam(cameraItems("1", {{"Camera MD driver", "md_recorder.dll"}, {"setup command", "/setup"}}));
    EXPECT_NE(cam.setup(), 0u);
    ASSERT_EQ(m_count(), 2u);
    EXPECT_EQ(m_call(0)->operation, MDDRV_OP_OPEN);
    EXPECT_EQ(m_call(1)->operation, MDDRV_OP_CLOSE);
}

} // namespace
