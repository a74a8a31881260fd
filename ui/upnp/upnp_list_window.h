// The UPnP camera list (LIST UPNP, "UPnP Camera List"): one row per camera discovery published,
// with its number, name, HTTP address, port, MAC address and interface number; a menu bar with
// "&File" / "&Close" and "&View" / "&Refresh" and "&Enable scan"; a status bar with "UPnP
// cameras", what discovery is doing, and a progress bar while its first 30-second pass runs.
//
// How the program uses it:
//   - OpenUpnpList: open() fills the list from the last published results and shows it;
//   - the 0x9138 notice with (9, 9): discoveryChanged() reads the published list, sets the
//     discovery state back to 0 and fills the list (also while the window is hidden);
//   - "&Refresh" fills the list again and, while discovery is on, asks it for a new list (the
//     item is disabled until the list is published); "&Enable scan" switches discovery on or
//     off; "&Close" and the close box hide the window (it is kept for the whole run).
// While shown, the window looks at discovery twice a second to keep the menu states and the
// status bar current. The window does not own the discovery object, which must outlive it.
//
// GUI thread only.
#pragma once

#include "net/upnp/discovery.h"

#include <QMainWindow>

#include <map>

class QAction;
class QLabel;
class QProgressBar;
class QTreeWidget;
class QTimer;

namespace ui {

class UpnpListWindow final : public QMainWindow {
public:
    explicit UpnpListWindow(upnp::Discovery &discovery, QWidget *parent = nullptr);
    ~UpnpListWindow() override;

    void open();
    void discoveryChanged();
    // A menu command by its identifier (upnp_list_model.h).
    void command(uint16_t id);

    // Tests.
    QTreeWidget *list() const { return m_list; }
    QAction *action(uint16_t id) const;
    QString statusText() const;
    QString activityText() const;
    QProgressBar *progressBar() const { return m_progress; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fill();
    void updateState();

    upnp::Discovery &m_discovery;
    QTreeWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_activity = nullptr;
    QProgressBar *m_progress = nullptr;
    QTimer *m_timer = nullptr;
    std::map<uint16_t, QAction *> m_actions;
    size_t m_shown = 0;
};

} // namespace ui
