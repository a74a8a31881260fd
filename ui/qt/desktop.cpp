/*
 * Builds and runs the Qt side of a run. The constructor installs the style, the wake pipe, the
 * frame marks and two timers. createWindows must then run once: it creates the main window, the
 * CamWins and the tool windows, and installs hooks into the camera side and the application,
 * wrapping any earlier application hooks. Camera and display threads only set marks or hand text
 * to sinks; FrameMarks wakes the GUI thread through WakePipe, and marksArrived repaints there. A
 * one-second timer recomputes stream wishes and picture states. shutdown detaches every hook, then
 * destroys the windows, and does nothing when called a second time.
 */
#include "ui/qt/desktop.h"

#include "app/application.h"
#include "app/camera_wiring.h"
#include "app/service_wiring.h"
#include "services/snapshot.h"
#include "net/upnp/discovery.h"
#include "ui/upnp/upnp_list_window.h"
#include "camera/camera_control.h"
#include "camera/host_services.h"
#include "config/preferences.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/paths.h"
#include "platform/process_state.h"

#include <QApplication>
#include <QLayout>
#include <QPalette>
#include <QProxyStyle>
#include <QThreadPool>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace ui {

namespace {

// createWindow returns this code on a failure, and the prompt shows it in both decimal and hex.
constexpr uint32_t kCreationFailed = 8; // not enough memory: the only way a widget fails here

// Which palette role stands for which system colour, both ways.
struct ColourRole {
    // The system colour index that ColourTable is asked for.
    uint32_t index;
    QPalette::ColorRole role;
};
// Some indices appear more than once: 15 maps to both Window and Button, and 18 to both WindowText
// and ButtonText. applyColours walks every entry, so each of those roles is set. roleOf stops at
// the first match, so it reads the colour from Window or WindowText.
constexpr ColourRole kColourRoles[] = {
    {5, QPalette::Base},
    {8, QPalette::Text},
    {15, QPalette::Window},
    {15, QPalette::Button},
    {18, QPalette::WindowText},
    {18, QPalette::ButtonText},
    {13, QPalette::Highlight},
    {14, QPalette::HighlightedText},
    {24, QPalette::ToolTipBase},
    {23, QPalette::ToolTipText},
    {20, QPalette::Light},
    {22, QPalette::Midlight},
    {16, QPalette::Mid},
    {21, QPalette::Shadow},
    {26, QPalette::Link},
    {4, QPalette::Window},
    {7, QPalette::WindowText},
    {1, QPalette::Window},
    {2, QPalette::Highlight},
    {9, QPalette::HighlightedText},
    {12, QPalette::Dark},
    {3, QPalette::Dark},
    {17, QPalette::PlaceholderText},
    {29, QPalette::Highlight},
    {30, QPalette::Window},
};

// Linear search where the first match wins, and an unknown index falls back to Window. For
// example, 18 gives WindowText, the first of its two entries, and 99 gives Window.
QPalette::ColorRole roleOf(uint32_t index)
{
    for (const ColourRole &c : kColourRoles)
        if (c.index == index)
            return c.role;
    return QPalette::Window;
}

// readlink does not add a terminating null, so the string is built from the returned length n, and
// the buffer size minus one leaves room for it. A path such as "/opt/x/bin/prog" gives
// "/opt/x/bin". On failure the result is empty, so the library candidate becomes "/" followed by
// the library name.
std::string programFolder()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

} // namespace

namespace {

// The toolkit's style without the etched look of disabled text, which on a dark window made
// disabled menu items look brighter than enabled ones, and with tooltips after one second.
class PlainDisabledStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only these two hints are changed; every other hint goes to the wrapped style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_EtchDisabledText)
            return 0;
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return 1000; // tooltips (the camera tree's live state) after one second
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

Desktop::Desktop(std::unique_ptr<QApplication> application, const app::Options &options)
    : m_application(std::move(application)), m_options(options)
{
    // The check skips wrapping when the installed style is already this proxy, as happens when a
    // second Desktop is created. When the factory knows no style by that name, the current style
    // stays.
    if (!dynamic_cast<PlainDisabledStyle *>(QApplication::style()))
        if (QStyle *base = QStyleFactory::create(QApplication::style()->name()))
            QApplication::setStyle(new PlainDisabledStyle(base));
    // Closing or hiding windows must not end the event loop, because the run ends through the main
    // queue's close message.
    QApplication::setQuitOnLastWindowClosed(false);
    // The wake pipe is created before the marks, because FrameMarks keeps its pointer; any mark
    // then wakes the GUI thread into marksArrived.
    m_wake = std::make_unique<WakePipe>([this] { marksArrived(); });
    m_marks = std::make_unique<FrameMarks>(m_wake.get());
    m_secondTimer.setInterval(1000);
    QObject::connect(&m_secondTimer, &QTimer::timeout, [this] { refreshPictureStates(); });
    // A single-shot timer with a zero interval: any number of starts before the loop runs again
    // give one relayout.
    m_relayoutTimer.setSingleShot(true);
    m_relayoutTimer.setInterval(0);
    QObject::connect(&m_relayoutTimer, &QTimer::timeout, [this] { relayout(false); });
}

Desktop::~Desktop()
{
    // shutdown guards itself with m_shutDown, so an explicit earlier call makes this one do
    // nothing.
    shutdown();
}

CamWinWidget *Desktop::camWin(uint32_t k) const
{
    // CamWins are numbered from 1, slot 0 of the arrays is unused, and any k outside
    // 1..kMaxCamWins gives null.
    return k >= 1 && k <= kMaxCamWins ? m_camWins[k].get() : nullptr;
}

CamWinSink *Desktop::sink(uint32_t k) const
{
    return k >= 1 && k <= kMaxCamWins ? m_sinks[k].get() : nullptr;
}

uint32_t Desktop::createWindow(const WindowSpec &spec, uint32_t n, const std::function<void()> &create)
{
    // The test hook is consulted first, so an injected failure skips create entirely. Only
    // std::bad_alloc is caught, and any other exception propagates to the caller.
    bool failed = failCreation && failCreation(spec, n);
    if (!failed) {
        try {
            create();
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    }
    if (!failed)
        return 0;
    m_creationFailure = spec.failure;
    char text[256];
    // With spec.failure "MainWindow_CreateWindow() failed", the text reads that message, a blank
    // line, then "rc= 8 (0x8)".
    std::snprintf(text, sizeof text, "%s\r\n\r\nrc= %u (0x%X)", spec.failure, kCreationFailed, kCreationFailed);
    m_prompt.ask(platform::kCaption, text, platform::Buttons::Ok, platform::Icon::Stop, platform::Answer::Ok);
    return kCreationFailed;
}

// Returns 0 on success or the first failing window's code; windows created before the failure stay
// in place.
uint32_t Desktop::createWindows(app::Application &application, app::CameraWiring &cameras)
{
    m_app = &application;
    m_cameras = &cameras;
    // The window records bound how many CamWins exist: every later loop runs from 1 to
    // camWinCount.
    m_records = std::make_unique<WindowRecords>(m_options.maxCamWins);
    const config::Preferences prefs = config::preferences();
    m_features.fileDialogs = prefs.fileDialogs != 0;
    m_features.preferencesEditor = true;
    m_features.editors = true;
    m_uiLibrary = std::make_unique<UiLibrary>(std::vector<std::string>{programFolder() + "/" + kUiLibraryName,
                                                                       platform::dataFolder() + "/" + kUiLibraryName});
    m_colours = std::make_unique<ColourTable>(
        [](uint32_t index) {
            const QColor c = QApplication::palette().color(roleOf(index));
            return colorRefOf(static_cast<uint32_t>(c.rgb() & 0xFFFFFF));
        },
        m_uiLibrary.get(), m_options.colourBackground, m_options.colourForeground);

    static const WindowSpec kMainSpec{
        WindowKind::TreePane, "wh2_winbase", platform::kCaption, "", 1, {0, 0}, "MainWindow_CreateWindow() failed"};
    // The main window comes first: the prompt is parented to it, the tree receives the groups, and
    // each CamWin is created inside its desk.
    if (uint32_t r = createWindow(kMainSpec, 0, [&] { m_main = std::make_unique<MainWindow>(*this, *this); }))
        return r;
    m_prompt.setParent(m_main.get());
    // The groups' nodes go into the tree from now on.
    application.setGroupTree(*m_main->tree());
    // The creator does nothing, so only failCreation can make this step fail.
    if (uint32_t r = createWindow(treePaneSpec(), 0, [] {}))
        return r;
    // The drag image window: frameless, hidden until a drag shows it.
    static const WindowSpec kDragSpec{WindowKind::TreePane,        "wh2_drag", "", "", 1, {0, 0},
                                      "Drag_CreateWindow() failed"};
    if (uint32_t r = createWindow(kDragSpec, 0, [&] {
            auto w = std::make_unique<QWidget>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
            w->setObjectName(QStringLiteral("wh2_drag"));
            m_toolWindows.push_back(std::move(w));
        }))
        return r;
    const uint32_t count = m_records->camWinCount();
    for (uint32_t k = 1; k <= count; ++k) {
        const uint32_t r = createWindow(camWinSpec(), k, [&] {
            // The sink is made before the widget, because the widget keeps a reference to it.
            m_sinks[k] = std::make_unique<CamWinSink>(k, m_marks.get());
            m_camWins[k] = std::make_unique<CamWinWidget>(k, *m_sinks[k], *this, m_main->desk());
            m_camWins[k]->setTitle(QString::fromStdString(camWinTitle(k)));
        });
        if (r)
            return r;
    }
    m_editors = std::make_unique<Editors>(*m_records, userPrompt(), *this);
    m_views = std::make_unique<Views>(*m_records, userPrompt(), *this);
    m_discovery = std::make_unique<upnp::Discovery>();
    // Editors, views and discovery must exist before this loop, since tool windows of those kinds
    // are created through them.
    for (const WindowSpec &spec : toolWindowSpecs()) {
        for (uint32_t n = 0; n < spec.count; ++n) {
            const uint32_t r = createWindow(spec, n, [&] {
                if (Editors::isEditorKind(spec.kind)) {
                    m_editors->createWindow(spec.kind, n);
                    return;
                }
                if (Views::isViewKind(spec.kind)) {
                    m_views->createWindow(spec.kind, n);
                    return;
                }
                if (spec.kind == WindowKind::UpnpList) {
                    auto w = std::make_unique<UpnpListWindow>(*m_discovery);
                    m_upnpList = w.get();
                    m_toolWindows.push_back(std::move(w));
                    return;
                }
                // For any other kind, a plain top-level window takes its class name and title from
                // the window record of that kind and number.
                const WindowRecord *rec = m_records->find(spec.kind, n);
                auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
                w->setObjectName(QString::fromStdString(rec->className));
                w->setWindowTitle(QString::fromStdString(rec->title));
                w->resize(spec.initialSize.width, spec.initialSize.height);
                m_toolWindows.push_back(std::move(w));
            });
            if (r)
                return r;
        }
    }
    // This runs after all windows exist, because it sets the main window's desk colour and the
    // tree's font.
    applyColours();

    // The camera side: each CamWin's sink, the hooks that reach the windows.
    for (uint32_t k = 1; k <= count; ++k) {
        if (camera::CameraRecord *r = camera::cameraRecords().record(k))
            r->baseTitle = camWinTitle(k);
        // Sinks are attached only now, so the frame handler never reaches a CamWin that is half
        // built.
        camera::frameHandler().attachSink(k, m_sinks[k].get());
        // Each CamWin's beep switch starts on exactly when the beep preference is non-zero.
        m_beep[k] = prefs.beepKind != 0;
    }
    camera::frameHandler().setHooks(this);
    camera::setCamWinHooks(this);
    camera::CameraControl &control = cameras.cameras();
    // Calls may come from any thread, so only the main thread touches widgets directly.
    control.hooks().refresh = [this](uint32_t k) {
        // Starts and closes run on the main thread; anything else only marks the CamWin.
        if (m_queue.isMainThread()) {
            refreshCamWin(k);
            m_main->tree()->refreshCameras();
        } else
            m_marks->mark(k, mark::kRepaint | mark::kTitle);
    };
    control.hooks().alert = [] { QApplication::beep(); };
    // For example, with a preference of 3 and the switch on the result is 3; with a preference of
    // 0 and the switch on it is 1; with the switch off it is 0. For a k outside 1..count it is
    // nullopt.
    config::eventBeeper().setCamWinKind([this, count, kind = prefs.beepKind](uint32_t k) -> std::optional<uint32_t> {
        if (k < 1 || k > count)
            return std::nullopt;
        // The CamWin's own switch; on with the preference off sounds the speaker beep.
        return m_beep[k] ? (kind != 0 ? kind : 1u) : 0u;
    });

    app::Hooks &hooks = application.hooks();
    // At the end of the run the editors let go of their templates and groups before those are
    // released, and discovery stops.
    hooks.stopWorkers = [this, previous = std::move(hooks.stopWorkers)] {
        if (m_discovery)
            m_discovery->stop();
        if (previous)
            previous();
        if (m_editors)
            m_editors->shutdown();
    };
    hooks.raiseWindow = [this] {
        if (m_main->isMinimized())
            m_main->showNormal();
        m_main->show();
        m_main->raise();
        m_main->activateWindow();
    };
    hooks.hideMainWindow = [this] { m_main->hide(); };
    // Only the max-ring timer id is handled here; every other id goes to the earlier hook, if
    // there is one.
    hooks.timer = [this, previous = std::move(hooks.timer)](uint32_t id) {
        if (id == platform::kMaxRingTimer) {
            maxRingTimer();
            return;
        }
        if (previous)
            previous(id);
    };
    // The desktop sees each message first, and the earlier handler gets it only when the desktop
    // leaves it unhandled.
    hooks.handleMessage = [this, previous = std::move(hooks.handleMessage)](platform::Message &m) {
        if (handleMessage(m))
            return true;
        return previous && previous(m);
    };

    // The kept layout is applied before the window is shown; m_firstLayoutResizes then decides
    // whether the first relayout resizes the main window.
    applySavedLayout();
    // Shown first, so that the CamWins' layout sees the real client area.
    m_main->show();
    relayout(m_firstLayoutResizes);
    for (uint32_t k = 1; k <= count; ++k)
        refreshCamWin(k);
    // The timer starts last, so refreshPictureStates never runs before the records, sinks and
    // CamWins exist.
    m_secondTimer.start();
    return 0;
}

// A null pointer turns snapshots and macros off again.
void Desktop::attachServices(app::ServiceWiring *services)
{
    m_services = services;
    m_features.snapshots = services != nullptr;
    m_features.macros = services != nullptr;
}

// Both handlers capture application by reference, so it must outlive the queue's run.
int Desktop::run(app::Application &application)
{
    m_queue.setHandler([&application](platform::Message &m) { application.dispatch(m); });
    m_queue.setIdleHook([&application] { application.onIdle(); });
    return m_queue.run();
}

// Timers stop first, so that no callback reaches windows being destroyed, and the layout is saved
// while the main window still exists. Hooks into the camera side and the application are cleared
// before the CamWins go. m_upnpList is cleared before m_toolWindows, which owns the window it
// points to, and the main window goes last.
void Desktop::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_secondTimer.stop();
    m_relayoutTimer.stop();
    if (m_main)
        saveLayoutNow();
    // The CamWin hooks are cleared only if this desktop still holds them, so another desktop's
    // hooks are left alone.
    if (camera::camWinHooks() == this)
        camera::setCamWinHooks(nullptr);
    camera::frameHandler().setHooks(nullptr);
    for (uint32_t k = 1; k <= kMaxCamWins; ++k)
        if (m_sinks[k])
            camera::frameHandler().attachSink(k, nullptr);
    config::eventBeeper().setCamWinKind(nullptr);
    if (m_app) {
        app::Hooks &hooks = m_app->hooks();
        hooks.raiseWindow = nullptr;
        hooks.hideMainWindow = nullptr;
        hooks.timer = nullptr;
        hooks.handleMessage = nullptr;
        hooks.stopWorkers = nullptr;
        m_app = nullptr;
    }
    if (m_cameras) {
        m_cameras->cameras().hooks().refresh = nullptr;
        m_cameras->cameras().hooks().alert = nullptr;
        m_cameras = nullptr;
    }
    m_prompt.setParent(nullptr);
    for (auto &w : m_camWins)
        w.reset();
    if (m_editors)
        m_editors->shutdown();
    m_editors.reset();
    if (m_views)
        m_views->shutdown();
    m_views.reset();
    // Tooltip reads still running end before the tree goes.
    QThreadPool::globalInstance()->waitForDone(3000);
    m_upnpList = nullptr;
    m_toolWindows.clear();
    if (m_discovery)
        m_discovery->stop();
    m_discovery.reset();
    m_main.reset();
}

bool Desktop::handleMessage(platform::Message &message)
{
    if (const std::optional<camera::WindowPost> post = camera::windowPostOf(message)) {
        // A window number above kMaxCamWins becomes 0; a post for 0 or for a CamWin that was never
        // created is left unhandled.
        const uint32_t k = post->window <= kMaxCamWins ? static_cast<uint32_t>(post->window) : 0;
        if (k == 0 || !camWin(k))
            return false;
        switch (post->message) {
        case platform::msg::kFrame:
            // No display pool: the CamWin shows its own pictures.
            camera::frameHandler().handleFrame(k);
            return true;
        case platform::msg::kDriverNotice:
            refreshCamWin(k);
            m_main->tree()->refreshCameras();
            return true;
        case platform::msg::kAlarmNotice:
            refreshCamWin(k);
            return true;
        default:
            return false;
        }
    }
    if (message.id == camera::kDriverNoticeBox)
        return camera::showDriverNotice(message, m_prompt);
    // Discovery published a new camera list.
    if (message.id == platform::msg::kNotice && message.wParam == upnp::kListReadyWParam &&
        message.lParam == upnp::kListReadyLParam) {
        if (m_upnpList)
            m_upnpList->discoveryChanged();
        updateTreeMenu();
        return true;
    }
    return false;
}

// ---- hooks from other threads: mark only --------------------------------------------

void Desktop::repaint(uint32_t k)
{
    // The title mark comes along, so the title is rebuilt as well.
    m_marks->mark(k, mark::kRepaint | mark::kTitle);
}

void Desktop::setTitle(uint32_t k, const std::string &)
{
    // The title is composed from the camera record on the GUI thread.
    m_marks->mark(k, mark::kTitle);
}

// Unlike the other hooks, this hands the text straight to the sink; an out-of-range k is ignored.
void Desktop::timeTextChanged(uint32_t k, const std::string &text)
{
    if (CamWinSink *s = sink(k))
        s->setTimeText(text);
}

void Desktop::framePresented(uint32_t k, uint64_t captureTime)
{
    if (CamWinSink *s = sink(k))
        s->noteCaptureTime(captureTime);
}

void Desktop::marksArrived()
{
    // Each CamWin's bits are gathered since the last wake. A full repaint covers every region, so
    // the partial updates are skipped then. For example, kTitle|kVideo rebuilds the title and
    // updates only the video rect.
    m_marks->collect([this](uint32_t k, uint32_t bits) {
        CamWinWidget *w = camWin(k);
        if (!w)
            return;
        VideoView *v = w->video();
        if (bits & mark::kTitle)
            refreshCamWin(k);
        if (bits & mark::kRepaint) {
            v->update();
            return;
        }
        if (bits & mark::kVideo)
            v->update(v->videoRect());
        if (bits & mark::kTimeStrip)
            v->update(v->timeStripRect());
    });
}

void Desktop::refreshCamWin(uint32_t k)
{
    CamWinWidget *w = camWin(k);
    camera::CameraRecord *r = camera::cameraRecords().record(k);
    // Both the widget and the camera record must exist; otherwise nothing changes.
    if (!w || !r)
        return;
    const bool attached = m_cameras && m_cameras->cameras().assignment(k).first >= 0;
    CamWinSink *s = sink(k);
    // Without a camera the sink is always cleared. With one, it is cleared only when the camera
    // isn't streaming and no first frame has arrived, so a stopped camera that has shown a picture
    // keeps it.
    if (s && (!attached || r->status.load() != camera::kStatusStream) && (!attached || r->firstFrame.load() == 0))
        s->clear();
    // The frame handler tells the time text when it changes; a sink that missed it (a run
    // that started again within the same second) takes it as it stands.
    if (s && attached && r->status.load() == camera::kStatusStream && s->timeText().empty()) {
        const std::string text = camera::frameHandler().state(k).timeText;
        if (!text.empty())
            s->setTimeText(text);
    }
    WindowRecord *rec = m_records->camWin(k);
    // The record's in-use flag follows whether a camera is assigned to this CamWin.
    if (rec)
        rec->inUse = attached;
    // 0 when CamWin k is not in the max-ring.
    const uint32_t next = m_ring.query(k) ? m_ring.next() : 0;
    w->setTitle(QString::fromStdString(camWinTitleText(k, attached ? r->cameraName : std::string(), next)));
    w->video()->update();
}

void Desktop::updateStreamWishes()
{
    // A camera with a sub-stream shows it while its picture is at Medium size (480 x 360) or
    // smaller, and its main stream when shown larger (Large, Huge, true size, maximised, full
    // screen).
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        camera::CameraRecord *r = camera::cameraRecords().record(k);
        CamWinWidget *w = camWin(k);
        if (!r || !w)
            continue;
        const QSize shown = w->video()->size();
        // The wish follows the video view's current size, re-read on each timer tick.
        r->wantedStream = camera::wantedStreamFor(shown.width(), shown.height());
    }
}

void Desktop::refreshPictureStates()
{
    const uint64_t now = platform::monotonicMs();
    updateStreamWishes();
    for (uint32_t k = 1; k <= m_records->camWinCount(); ++k) {
        camera::CameraRecord *r = camera::cameraRecords().record(k);
        CamWinSink *s = sink(k);
        if (!r || !s)
            continue;
        PictureTrack &t = m_pictures[k];
        const PictureState before = t.state;
        const uint64_t presented = s->presentedCount();
        // changedAtMs moves only when the presented count changes, so it records when the last new
        // picture arrived.
        if (presented != t.presented) {
            t.presented = presented;
            t.changedAtMs = now;
        }
        const bool streaming = r->status.load() == camera::kStatusStream && !r->viewingDisabled.load();
        const camera::FrameHandlerState fs = camera::frameHandler().state(k);
        t.state.decoderErrors = streaming && fs.decoderErrors > 0;
        t.state.waitingForKeyFrame = streaming && fs.waitingForStart;
        // A picture counts as late only while streaming, after at least one picture, once none has
        // arrived for kLatePictureMs.
        t.state.late = streaming && presented != 0 && now - t.changedAtMs >= kLatePictureMs;
        t.state.recording = r->recordingState.load() == camera::kRecording;
        VideoView *v = camWin(k)->video();
        // A snapshot written since the last look: the mark shows for two seconds from then.
        WindowRecord *rec = m_records->camWin(k);
        bool markChanged = false;
        // The snapshot tick is on a different clock, so its age is carried over to the monotonic
        // clock. For example, with now 10000, tickMs 5500 and tick 5000, the age is 500 and
        // snapshotAtMs becomes 9500. An age at or past now gives 1, because 0 means no mark.
        if (const uint32_t tick = services::lastSnapshotTick(k); rec && tick != 0 && tick != m_snapshotTicks[k]) {
            m_snapshotTicks[k] = tick;
            const uint32_t age = platform::tickMs() - tick;
            rec->overlay.snapshotAtMs = now > age ? now - age : 1;
            markChanged = true;
        }
        const bool markShown = rec && snapshotMarkShown(rec->overlay, now);
        if (rec && rec->overlay.snapshotAtMs != 0 && !markShown) {
            rec->overlay.snapshotAtMs = 0; // one more paint takes the mark away
            markChanged = true;
        }
        // A changed state or mark repaints the whole view. Otherwise, while any event counter is
        // non-zero, only the strip region of 90 by kStripHeight is refreshed.
        if (!(t.state == before) || markShown || markChanged)
            v->update();
        else if (r->stats.eventsA.load() || r->stats.eventsB.load() || r->stats.eventsC.load())
            v->update(0, 0, 90, kStripHeight);
    }
}

// ---- painting ---------------------------------------------------------------------------

QColor Desktop::colour(uint32_t index)
{
    // Black without a colour table. The alpha is forced to opaque, since the table holds only RGB.
    const uint32_t rgb = m_colours ? rgbOf(m_colours->colour(index)) : 0;
    return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb));
}

VideoPaintInfo Desktop::paintInfo(uint32_t k)
{
    VideoPaintInfo info;
    info.background = colour(kColourWindow);
    info.foreground = colour(kColourWindowText);
    camera::CameraRecord *r = camera::cameraRecords().record(k);
    // Without a record or camera wiring, only the two colours are filled in.
    if (!r || !m_cameras)
        return info;
    const bool attached = m_cameras->cameras().assignment(k).first >= 0;
    const uint32_t status = r->status.load();
    const bool viewingDisabled = r->viewingDisabled.load();
    info.showVideo = attached && !viewingDisabled && status == camera::kStatusStream &&
                     r->displayState.load() == camera::kDisplayStateShowing;
    // The command line's foreground is passed on only when it was given.
    const uint32_t foreground = m_options.foregroundGiven ? rgbOf(m_options.colourForeground) : kNoColourOption;
    info.stampColour = QColor::fromRgb(0xFF000000u | timeStampColour(m_pictures[k].state, foreground));
    if (attached) {
        const camera::CameraStatistics &s = r->stats;
        CamWinOverlay o;
        // An indicator shows while its counter is non-zero and no reset is pending, so a click
        // clears it at once.
        o.motion = s.eventsA.load() != 0 && !s.resetA.load();
        o.digitalInput = s.eventsB.load() != 0 && !s.resetB.load();
        o.altInput = s.eventsC.load() != 0 && !s.resetC.load();
        const std::string letters = indicatorText(o);
        std::copy(letters.begin(), letters.end(), info.indicators.begin());
    }
    if (const WindowRecord *rec = m_records->camWin(k))
        info.snapshotMark = snapshotMarkShown(rec->overlay, platform::monotonicMs());
    // State text is given when video is not shown or no picture has been presented yet.
    if (!info.showVideo || sink(k)->presentedCount() == 0) {
        StateTextInputs in;
        in.cameraAttached = attached;
        in.statusWord = camera::statusWord(status);
        in.lastResult = static_cast<int32_t>(r->lastResult.load());
        in.viewingDisabled = viewingDisabled;
        in.waitingForKeyFrame =
            attached && status == camera::kStatusStream && camera::frameHandler().state(k).waitingForStart;
        info.stateText = QString::fromStdString(stateText(in));
    }
    return info;
}

void Desktop::applyColours()
{
    QPalette palette = QApplication::palette();
    // Roles whose colour differs from the toolkit's: the command line's window colours, and
    // the user-interface library's.
    for (const ColourRole &c : kColourRoles) {
        // A role is overwritten only when the library supplies its index, or when the index is the
        // window or window-text one and the command line's background option isn't
        // kColourOptionSystem; every other role keeps the toolkit's colour.
        const bool changed = m_colours->fromLibrary(c.index) ||
                             (c.index == kColourWindow && m_options.colourBackground != kColourOptionSystem) ||
                             (c.index == kColourWindowText && m_options.colourBackground != kColourOptionSystem);
        if (changed)
            palette.setColor(c.role, colour(c.index));
    }
    // Disabled items: half-way between the text and the window colours, without the light
    // etching some styles add (on a dark window it made disabled items stand out).
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // For example, a black window and white text give (127, 127, 127) for disabled text.
    const QColor half((window.red() + text.red()) / 2, (window.green() + text.green()) / 2,
                      (window.blue() + text.blue()) / 2);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, half);
    // Setting the disabled Light colour to the window colour makes any etching invisible.
    palette.setColor(QPalette::Disabled, QPalette::Light, window);
    QApplication::setPalette(palette);
    m_main->setDeskColour(colour(kColourWindow));
    applyTreeFont();
}

void Desktop::applyTreeFont()
{
    // "Treeview font size (80-200%)" of the application font.
    const uint32_t percent = std::clamp<uint32_t>(config::preferences().treeFontPercent, 80, 200);
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * percent / 100.0);
    else if (font.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(font.pixelSize() * percent / 100));
    m_main->tree()->setFont(font);
}

// ---- indicators, clicks -------------------------------------------------------------------

void Desktop::indicatorsClicked(uint32_t k, bool ctrl)
{
    if (!m_cameras)
        return;
    const int32_t group = m_cameras->cameras().assignment(k).first;
    for (uint32_t w = 1; w <= m_records->camWinCount(); ++w) {
        // Without Ctrl, only CamWin k is cleared. With Ctrl, every CamWin showing a camera of k's
        // group is cleared; when k has no group (group below 0), Ctrl acts like a plain click.
        if (w != k && (!ctrl || group < 0 || m_cameras->cameras().assignment(w).first != group))
            continue;
        if (camera::CameraRecord *r = camera::cameraRecords().record(w)) {
            // The camera thread zeroes the counters at its next picture; they show cleared now.
            r->stats.resetA = true;
            r->stats.resetB = true;
            r->stats.resetC = true;
        }
        camWin(w)->video()->update(0, 0, 90, kStripHeight);
    }
}

void Desktop::contextMenuAt(uint32_t k, const QPoint &globalPos)
{
    if (CamWinWidget *w = camWin(k)) {
        // The menu is brought up to date just before it opens, so its items match the current
        // state.
        updateCamWinMenu(k);
        w->popUpContextMenu(globalPos);
    }
}

void Desktop::mainCloseRequested()
{
    // The ordinary close: saving groups, the exit question, cameras stopped (app side).
    m_queue.post(platform::msg::kClose, 0, 0);
}

void Desktop::displayLost()
{
    // The X server went away: nothing can be shown or asked any more. End as a forced close
    // does (groups saved, clean end recorded); the toolkit then ends the process.
    if (!m_app)
        return;
    app::Application *application = m_app;
    // Prompts are told first, so nothing that runs later tries to show a box on the lost display.
    m_prompt.setDisplayGone();
    std::fprintf(stderr, "tpwh2: the display went away; the cameras are stopped and the groups saved\n");
    platform::PostErrorLogText(0, "<><>: The display went away (X11 connection broke) - ending as a forced close");
    m_queue.pump(); // the log line, and whatever else waits
    // The layout is saved before the forced close is dispatched, while the windows still hold
    // their geometry.
    saveLayoutNow();
    platform::Message close;
    close.id = platform::msg::kClose;
    close.lParam = platform::kForcedCloseLParam;
    application->dispatch(close);
    application->exitCleanup();
}

} // namespace ui
