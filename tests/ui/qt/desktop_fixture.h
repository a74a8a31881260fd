// The desktop test fixture: a real desktop (offscreen) with the application shell, the camera
// wiring and a data folder of its own; cameras on the picture fixture driver.
#pragma once

#include "ui/qt/desktop.h"

#include "app/application.h"
#include "app/camera_wiring.h"
#include "app/service_wiring.h"
#include "camera/camera_control.h"
#include "camera/frame_handler.h"
#include "config/groups.h"
#include "config/preferences.h"
#include "config/templates.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "platform/run_record_store.h"
#include "services/error_log.h"
#include "tests/media/test_pictures.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt/qt_support.h"

#include <gtest/gtest.h>

#include <QImage>

namespace desktop_test {

using testing_support::qtApplication;
using testing_support::runUntil;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Each test gets a fresh temporary folder. Members are built in declaration order, so m_tmp exists
// before m_dataHome points XDG_DATA_HOME into it and before the run-record store is placed under
// it, and m_store is built before m_record, which is given it.
class DesktopTest : public testing::Test {
protected:
    // XDG_DATA_HOME is set to the test's own "data" folder for the life of the fixture, so the
    // program's data folder lies under the temporary folder.
    DesktopTest()
        : m_dataHome("XDG_DATA_HOME", (m_tmp.path() + "/data").c_str()), m_store(m_tmp.path() + "/config/run-record"),
          m_record(m_store)
    {
        // The Qt application object must exist before open() makes any widget.
        qtApplication();
        // A forced close in an earlier test leaves the exiting flag set; clearing it lets this
        // test start as a normal run.
        platform::clearExitingForTests();
        // Default preferences, so a test that changed them does not carry them into the next test.
        config::setPreferences(config::Preferences{});
    }
    // close() returns at once when open() was never called or close() already ran. The slot tables
    // are released here as well, because addCamera may have filled them even without a desktop.
    ~DesktopTest() override
    {
        close();
        m_log.stop(3000);
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::clearExitingForTests();
    }

    // Builds in a fixed order: desktop, main queue, application (initApp must return 0), camera
    // wiring, then the windows. The `fail` callback is stored on the desktop before createWindows
    // so it can refuse chosen windows. The queue handler is set last, so Qt messages reach the
    // application only once everything is built.
    void open(app::Options options = {}, std::function<bool(const ui::WindowSpec &, uint32_t)> fail = nullptr)
    {
        m_desktop = std::make_unique<ui::Desktop>(nullptr, options);
        // Registers this desktop's queue as the process-wide main queue. close() clears it again
        // before the desktop that owns the queue is destroyed.
        platform::setMainQueue(&m_desktop->queue());
        m_application = std::make_unique<app::Application>(options, m_desktop->queue(), m_prompt, m_record, m_log);
        ASSERT_EQ(m_application->initApp(), 0u);
        m_wiring = std::make_unique<app::CameraWiring>(
            *m_application, m_desktop->queue(), [this] { m_desktop->pump(); }, m_prompt, true);
        m_desktop->failCreation = std::move(fail);
        m_created = m_desktop->createWindows(*m_application, *m_wiring);
        // A nonzero result means a window could not be made; services are then not wired and
        // m_services stays null.
        if (m_created == 0) {
            m_services = std::make_unique<app::ServiceWiring>(*m_application, *m_wiring, false);
            m_desktop->attachServices(m_services.get());
        }
        m_desktop->qtQueue().setHandler([this](platform::Message &m) { m_application->dispatch(m); });
    }

    // Dispatches the startup continuation directly rather than posting it, so it has run by the
    // time this returns. Tests that stream from cameras call it after open().
    void startContinuation()
    {
        platform::Message continuation;
        continuation.id = platform::msg::kStartupContinuation;
        m_application->dispatch(continuation);
    }

    void close()
    {
        // A second call does nothing, so a test may close() and reopen, and the destructor may
        // still call close().
        if (!m_desktop)
            return;
        // The program's end: the forced close (cameras stopped and closed, drivers unloaded),
        // then the exit-time clean-up and the windows.
        if (!platform::exiting())
            m_wiring->closeRequest(platform::kForcedCloseLParam);
        // The exit clean-up runs after the forced close and while the application still exists.
        m_application->exitCleanup();
        // Services are detached before shutdown and before m_services is reset, so the desktop
        // holds no pointer to destroyed services.
        m_desktop->attachServices(nullptr);
        m_desktop->shutdown();
        // Reset in reverse of build order: services use the wiring, and the wiring uses the
        // application.
        m_services.reset();
        m_wiring.reset();
        m_application.reset();
        // Cleared before the desktop is destroyed, because the registered queue belongs to the
        // desktop.
        platform::setMainQueue(nullptr);
        m_desktop.reset();
        // The group and template slots are emptied so a reopen in the same test starts with no
        // groups, and the exiting flag is cleared so it runs as a fresh start.
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::clearExitingForTests();
    }

    // A group with one camera on the picture driver; the pictures come from `picture` (and
    // from `second` after `switchAfter` of them).
    // extraItems: more "i:"/"v:" lines for the template.
    uint32_t addCamera(const std::string &name, const std::string &picture, const std::string &second = {},
                       int switchAfter = 0, const std::string &file = {}, const std::string &extraItems = {})
    {
        // The template file takes the name of `file` when it is given, else the camera's name. For
        // example, the name "a<i>b</i>&c" with file "odd" gives odd.txt.
        const std::string path = m_tmp.file((file.empty() ? name : file) + ".txt");
        // The template is "i:" item lines, each followed by its "v:" value line. extraItems goes
        // before the optional second-picture lines.
        std::string text = "i:Camera name\nv:" + name + "\ni:Camera driver\nv:" + WH2_PICTURE_DRIVER +
                           "\ni:Picture file\nv:" + picture + "\ni:Pause\nv:30\n" + extraItems;
        // Written only when a second picture is given. For example, switchAfter 6 writes "i:Switch
        // after" then "v:6".
        if (!second.empty())
            text += "i:Second picture file\nv:" + second + "\ni:Switch after\nv:" + std::to_string(switchAfter) + "\n";
        testing_support::writeFileOrDie(path, text);
        auto group = std::make_unique<config::GroupRecord>();
        // Every group is named "Yard"; snapshot file names start with it.
        group->name = "Yard";
        config::GroupCamera camera;
        camera.templateFile = path;
        // EXPECT rather than ASSERT, because gtest's ASSERT can only return from a function
        // returning void.
        EXPECT_EQ(config::TemplateSlots::instance().load(path, 0, true, &camera.templateSlot), 0u);
        group->cameras.push_back(camera);
        const uint32_t slot = *config::GroupSlots::instance().claim();
        EXPECT_EQ(config::GroupSlots::instance().install(slot, std::move(group)), 0u);
        // The group slot number is what dropCamera takes to put the group's camera into a CamWin.
        return slot;
    }

    std::string writePicture(const std::string &name, int width, int height)
    {
        // The JPEG bytes are written unchanged; the snapshot test compares a saved file with them
        // byte for byte.
        const std::vector<uint8_t> jpeg = media_test::makeJpeg(width, height);
        const std::string path = m_tmp.file(name);
        testing_support::writeFileOrDie(path, std::string(jpeg.begin(), jpeg.end()));
        return path;
    }

    // CamWins are numbered from 1, as the tests use them.
    ui::CamWinWidget *camWin(uint32_t k) { return m_desktop->camWin(k); }

    TempDir m_tmp;
    ScopedEnv m_dataHome;
    platform::RunRecordStore m_store;
    app::RunRecord m_record;
    testing_support::ScriptedPrompt m_prompt;
    services::ErrorLog m_log;
    std::unique_ptr<ui::Desktop> m_desktop;
    std::unique_ptr<app::Application> m_application;
    std::unique_ptr<app::CameraWiring> m_wiring;
    std::unique_ptr<app::ServiceWiring> m_services;
    // The value createWindows returned: 0 when every window was made. The failing-window test
    // expects 8.
    uint32_t m_created = 0;
};

inline QWidget *topLevelNamed(const char *name)
{
    // Returns the first top-level widget whose object name matches, or nullptr when none does.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name))
            return w;
    return nullptr;
}

inline uint32_t rgbAt(const QImage &image, QPointF logical)
{
    // A grabbed image is in device pixels, so the logical point is scaled by its ratio. With ratio
    // 2, the point (10.5, 3) reads pixel (21, 6).
    const qreal ratio = image.devicePixelRatio();
    // The mask drops alpha, so the result compares directly with 0xRRGGBB values.
    return image.pixel(static_cast<int>(logical.x() * ratio), static_cast<int>(logical.y() * ratio)) & 0xFFFFFF;
}

} // namespace desktop_test
