// The desktop: the Qt side of a run. It owns the application object, the GUI thread's main
// queue and prompt, the main window with its tree pane, the CamWins with their video sinks, the
// tool windows, the window records and the max-ring, and routes between them and the core:
//   - the camera side's hooks (title, repaint, time text, presented pictures) arrive on camera
//     and display threads and only mark the CamWin (FrameMarks: one wake of the GUI thread for
//     any number of changes); the GUI thread then repaints what changed;
//   - 0x913C window posts (no display pool) run the frame handler on the GUI thread; 0x91F8
//     and 0x91F9 refresh the CamWin; 0x9392 shows the driver's notice box;
//   - the menus' commands, the layouts, the max-ring timer (8002), the raise request of a
//     second start, and the layout kept across runs.
// GUI thread, except the hooks named above.
#pragma once

#include "app/desktop.h"
#include "camera/camera_record.h"
#include "camera/frame_handler.h"
#include "ui/model/colours.h"
#include "ui/model/layout.h"
#include "ui/model/max_ring.h"
#include "ui/model/menus.h"
#include "ui/model/overlay.h"
#include "ui/model/windows.h"
#include "ui/qt/camwin.h"
#include "ui/qt/camwin_sink.h"
#include "ui/editors/editors.h"
#include "ui/views/view_host.h"
#include "ui/views/views.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_main_queue.h"
#include "ui/qt/qt_prompt.h"
#include "ui/qt/open_desktop.h"

#include <QApplication>
#include <QPointer>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace app {
class Application;
class CameraWiring;
class ServiceWiring;
} // namespace app

namespace upnp {
class Discovery;
}

namespace ui {

class UpnpListWindow;

class Desktop final : public app::Desktop,
                      public MainWindowOwner,
                      public CamWinOwner,
                      public camera::CamWinHooks,
                      public camera::FrameHandlerHooks,
                      public CameraTreeOwner,
                      public EditorHost,
                      public ViewHost {
public:
    // application: the QApplication of the run (the desktop owns it and destroys it last).
    Desktop(std::unique_ptr<QApplication> application, const app::Options &options);
    ~Desktop() override;

    // app::Desktop
    platform::MainQueue &queue() override { return m_queue; }
    platform::Prompt &prompt() override { return m_prompt; }
    void pump() override { m_queue.pump(); }
    uint32_t createWindows(app::Application &application, app::CameraWiring &cameras) override;
    int run(app::Application &application) override;
    void shutdown() override;
    // Snapshots and the "Exec. macro" menu come alive with the services.
    void attachServices(app::ServiceWiring *services) override;

    // Tests and the benchmark.
    QtMainQueue &qtQueue() { return m_queue; }
    MainWindow *mainWindow() const { return m_main.get(); }
    CamWinWidget *camWin(uint32_t camWin) const;
    CamWinSink *sink(uint32_t camWin) const;
    WindowRecords &records() { return *m_records; }
    MaxRing &maxRing() { return m_ring; }
    int dockedSizeIndex() const { return m_dockedSize; }
    Features &features() { return m_features; }
    uint32_t maximised() const { return m_maximised; }
    // A window the start-up fails to create (tests): its description and its number.
    std::function<bool(const WindowSpec &, uint32_t)> failCreation;
    // The message a failed creation showed (tests).
    const std::string &creationFailure() const { return m_creationFailure; }

    // Commands, as the menus give them.
    void mainCommand(uint16_t id) override;
    void camWinCommand(uint32_t camWin, uint16_t id) override;
    void updateMainMenu() override;
    void updateCamWinMenu(uint32_t camWin) override;
    CamWinMenuInputs menuInputs(uint32_t camWin) const;

    // Layouts.
    void dockAllEqual(int sizeIndex);
    void dockAllVarying();
    void floatAllVisible();
    void showAllMenubars(bool shown);
    void floatCamWin(uint32_t camWin, bool trueSize);
    void dockCamWin(uint32_t camWin);
    void trueSize(uint32_t camWin);
    void setMaxRing(uint32_t camWin, int periodSeconds);
    void maximise(uint32_t camWin);
    void restoreLayout();
    // The docked layout; with resizeMain the main window is resized to it (within the screen).
    void relayout(bool resizeMain);

    // camera::CamWinHooks (camera threads)
    void repaint(uint32_t camWin) override;
    void setTitle(uint32_t camWin, const std::string &title) override;
    // camera::FrameHandlerHooks (display threads)
    void timeTextChanged(uint32_t camWin, const std::string &text) override;
    void framePresented(uint32_t camWin, uint64_t captureTime) override;

    // VideoViewOwner, CamWinOwner, MainWindowOwner
    VideoPaintInfo paintInfo(uint32_t camWin) override;
    void indicatorsClicked(uint32_t camWin, bool ctrl) override;
    void videoDoubleClicked(uint32_t camWin) override;
    void contextMenuAt(uint32_t camWin, const QPoint &globalPos) override;
    void camWinCloseRequested(uint32_t camWin) override;
    void camWinResized(uint32_t camWin, const QRect &before, const QRect &after) override;
    bool camWinAcceptsNode(uint32_t camWin, uint32_t nodeData) override;
    void camWinNodeDropped(uint32_t camWin, uint32_t nodeData) override;
    void mainCloseRequested() override;
    void clientAreaChanged() override;
    void toggleFullScreen() override;

    // The tree pane's commands and menu.
    void treeCommand(uint16_t id) override;
    void updateTreeMenu() override;
    TreePaneMenuInputs treeMenuInputs() const;
    // The group order in the tree may be changed (tests; otherwise a group settings editor of
    // that group with "&Enable settings change" allows it).
    void setTreeOrderUnlocked(bool unlocked) { m_treeOrderUnlocked = unlocked; }
    Editors *editors() const { return m_editors.get(); }
    Views *views() const { return m_views.get(); }

    // ViewHost: no CamWin plays recordings in this program (the recorder does), so the event
    // log's jumps find none.
    std::vector<recordings::CamWinPlayback> camWinPlayback() override;
    void seekAsked(uint32_t camWin, uint32_t logIndex) override;
    void seekRequested(uint32_t camWin, uint64_t targetFileTime) override;
    QWidget *camWinWindow(uint32_t camWin) override;
    UpnpListWindow *upnpList() const { return m_upnpList; }
    upnp::Discovery *discovery() const { return m_discovery.get(); }

    // EditorHost
    void templateSaved(uint32_t templateSlot, const std::string &fileName, bool savedAs) override;
    bool templateRunning(uint32_t templateSlot) override;
    bool groupInUse(uint32_t groupSlot) override;
    uint32_t saveGroup(uint32_t groupSlot) override;
    void groupOrderChanged(uint32_t groupSlot) override;
    void preferencesSaved() override;

    // CameraTreeOwner
    void treeSelectionChanged() override;
    bool treeRelabel(const TreeNode &node, const std::string &typed) override;
    bool treeReorder(uint32_t groupSlot, uint32_t from, uint32_t to) override;
    void treeFileDropped(uint32_t groupSlot, const std::string &path) override;
    QString treeTooltip(const TreeNode &node, const QString &path) override;
    std::string treeRecordFolder(uint32_t groupSlot, uint32_t cameraIndex) override;
    CameraIcon treeCameraIcon(uint32_t groupSlot, uint32_t cameraIndex) override;
    bool treeRecordingPlaying(const QString &path) override;
    void treeContextMenu(const QPoint &globalPos) override;
    void treeDoubleClicked(const TreeNode &node) override;
    // The CamWin that holds a group's camera, 0 for none.
    uint32_t camWinOfCamera(uint32_t groupSlot, uint32_t cameraIndex) const;

    // The X server went away: the program ends as a forced close does.
    void displayLost();
    // The main thread's messages for the windows; true when handled.
    bool handleMessage(platform::Message &message);

private:
    uint32_t createWindow(const WindowSpec &spec, uint32_t n, const std::function<void()> &create);
    void applyColours();
    void applyTreeFont();
    void applySavedLayout();
    void saveLayoutNow();
    void marksArrived();
    void refreshCamWin(uint32_t camWin);
    void refreshPictureStates();
    void updateStreamWishes();
    // The "Exec. macro" items as the macros folder holds them now.
    void updateMacroMenu(uint32_t camWin, const CamWinMenuInputs &in);
    struct ActiveCount {
        uint32_t active = 0;  // cameras in CamWins
        uint32_t stopped = 0; // of which stopped
    };
    // Of one group, or of all (groupSlot -1).
    ActiveCount activeCameras(int32_t groupSlot) const;
    void forEachCamWinOf(int32_t groupSlot, const std::function<void(uint32_t)> &action);
    void restartCameras(int32_t groupSlot);
    void stopCameras(int32_t groupSlot, bool close);
    void removeGroup(uint32_t slot);
    void removeCamera(uint32_t slot, uint32_t index);
    void reloadCamera(uint32_t slot, uint32_t index);
    void openFolder(const std::string &folder);
    QString recordingTooltip(const QString &path);
    // The source a view window names: the group and camera of a tree node or a CamWin.
    ViewSource viewSourceOf(int32_t groupSlot, int32_t cameraIndex, uint32_t camWin);
    void newGroup();
    // The group changed here: its editors and tree node show it again.
    void groupChangedHere(uint32_t groupSlot);
    bool orderUnlocked(uint32_t groupSlot);
    // The run's prompt (the application's; the desktop's own before it exists).
    platform::Prompt &userPrompt();
    void tell(const std::string &text);
    bool askYes(const std::string &text);
    void runMacro(uint32_t camWin, uint16_t id);
    void maxRingChange(const MaxRing::Change &change);
    void maxRingTimer();
    void updateRingTitles();
    QColor colour(uint32_t index);
    TreeSide treeSide() const;
    int treeWidth() const;
    Size dockedVideo() const;
    std::vector<Rect> screenAreas() const;

    std::unique_ptr<QApplication> m_application;
    app::Options m_options;
    QtMainQueue m_queue;
    QtPrompt m_prompt;
    std::unique_ptr<WakePipe> m_wake;
    std::unique_ptr<FrameMarks> m_marks;
    std::unique_ptr<WindowRecords> m_records;
    std::unique_ptr<MainWindow> m_main;
    std::array<std::unique_ptr<CamWinSink>, kMaxCamWins + 1> m_sinks;
    std::array<std::unique_ptr<CamWinWidget>, kMaxCamWins + 1> m_camWins;
    std::vector<std::unique_ptr<QWidget>> m_toolWindows;
    std::unique_ptr<UiLibrary> m_uiLibrary;
    std::unique_ptr<Editors> m_editors;
    std::unique_ptr<Views> m_views;
    std::unique_ptr<upnp::Discovery> m_discovery;
    UpnpListWindow *m_upnpList = nullptr; // one of m_toolWindows
    std::unique_ptr<ColourTable> m_colours;
    app::Application *m_app = nullptr;
    app::CameraWiring *m_cameras = nullptr;
    app::ServiceWiring *m_services = nullptr;
    Features m_features;
    MaxRing m_ring;
    QTimer m_ringTimer;
    uint32_t m_ringInterval = 0;
    QTimer m_secondTimer;   // late pictures, the snapshot mark
    QTimer m_relayoutTimer; // one layout after a burst of size changes
    int m_dockedSize = static_cast<int>(DockedSize::Medium);
    uint32_t m_maximised = 0;
    bool m_layingOut = false;
    int m_lastClientWidth = -1;
    bool m_shutDown = false;
    bool m_treeOrderUnlocked = false;
    std::array<bool, 16> m_reordered{}; // per group slot: a camera order not saved yet
    struct RecordingTip {
        QString text;
        QElapsedTimer age;
    };
    std::map<QString, RecordingTip> m_recordingTips; // recording tooltips read lately
    QSet<QString> m_tipReads;                        // tooltips being read
    bool m_firstLayoutResizes = false;               // no kept geometry: the main window fits the layout
    std::string m_creationFailure;
    std::array<bool, kMaxCamWins + 1> m_beep{};
    struct PictureTrack {
        PictureState state;
        uint64_t presented = 0;
        uint64_t changedAtMs = 0;
    };
    std::array<PictureTrack, kMaxCamWins + 1> m_pictures{};
    std::array<uint32_t, kMaxCamWins + 1> m_snapshotTicks{}; // the last snapshot seen per CamWin
    std::mutex m_titleMutex;
    std::array<std::string, kMaxCamWins + 1> m_cameraTitles; // under m_titleMutex
};

} // namespace ui
