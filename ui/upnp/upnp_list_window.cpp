/*
 * Shows discovery's published cameras in a tree widget with a menu bar and a status bar. fill
 * rebuilds every row from discovery's results and records how many it showed. updateState sets the
 * menu items' enabled and checked states, the activity text and the progress bar from discovery's
 * current state. Menu actions reach command by id. discoveryChanged refills only when discovery
 * reports kStatePublished, then acknowledges it. A 500 ms timer runs updateState only while the
 * window is shown, and each menu runs it just before it opens.
 */
#include "upnp_list_window.h"

#include "upnp_list_model.h"

#include "config/preferences.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

namespace ui {

namespace {

constexpr int kWidth = 896;
constexpr int kHeight = 400;
constexpr int kPollMs = 500;

} // namespace

UpnpListWindow::UpnpListWindow(upnp::Discovery &discovery, QWidget *parent)
    : QMainWindow(parent, Qt::Window), m_discovery(discovery)
{
    setObjectName(QStringLiteral("wh2_listupnp_parent"));
    setWindowTitle(QStringLiteral("UPnP Camera List"));
    resize(kWidth, kHeight);

    QMenu *popup = nullptr;
    // The table is flat, so each item goes into the most recent popup; an item before any popup is
    // dropped.
    for (const MenuEntry &e : upnpListMenu()) {
        if (e.type == EntryType::Popup) {
            popup = menuBar()->addMenu(QString::fromUtf8(e.text));
            // Refreshes enabled and checked states just before the menu opens.
            connect(popup, &QMenu::aboutToShow, this, [this] { updateState(); });
        } else if (popup) {
            QAction *action = popup->addAction(QString::fromUtf8(e.text));
            action->setData(e.id);
            const uint16_t id = e.id;
            connect(action, &QAction::triggered, this, [this, id] { command(id); });
            m_actions[id] = action;
        }
    }
    // Relies on the table holding kEnableScan. It is the only checkable action, and updateState
    // sets a check only on checkable ones.
    m_actions[upnpcmd::kEnableScan]->setCheckable(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("wh2_listupnp"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAllColumnsShowFocus(true);
    const auto columns = upnpListColumns();
    QStringList headers;
    for (const UpnpListColumn &c : columns)
        headers << QString::fromUtf8(c.header);
    m_list->setHeaderLabels(headers);
    // Only the header is aligned here; the cells are aligned row by row in fill.
    for (size_t i = 0; i < columns.size(); ++i) {
        m_list->setColumnWidth(static_cast<int>(i), columns[i].width);
        if (columns[i].centred)
            m_list->headerItem()->setTextAlignment(static_cast<int>(i), Qt::AlignCenter);
    }
    // Column 0 has no row texts and stays hidden.
    m_list->setColumnHidden(0, true);
    setCentralWidget(m_list);

    m_status = new QLabel(QString::fromUtf8(kUpnpListStatus), this);
    m_activity = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(true);
    m_progress->setMaximumWidth(260);
    m_progress->hide();
    statusBar()->addWidget(m_status);
    // Stretch 1 gives the activity text the spare width; the progress bar stays at the right.
    statusBar()->addWidget(m_activity, 1);
    statusBar()->addPermanentWidget(m_progress);

    m_timer = new QTimer(this);
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, [this] { updateState(); });
    // Filled once from the last results at construction. The timer waits for the first show.
    fill();
}

UpnpListWindow::~UpnpListWindow() = default;

QAction *UpnpListWindow::action(uint16_t id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

QString UpnpListWindow::statusText() const
{
    return m_status->text();
}

QString UpnpListWindow::activityText() const
{
    return m_activity->text();
}

void UpnpListWindow::open()
{
    // The font is scaled by the preference each time the window opens: 10 pt at 120 percent
    // becomes 12 pt. This is skipped when the font has no point size, as a pixel-sized font
    // reports -1.
    QFont font = QApplication::font();
    const uint32_t percent = config::preferences().listFontPercent;
    if (font.pointSizeF() > 0 && percent != 100)
        font.setPointSizeF(font.pointSizeF() * percent / 100.0);
    m_list->setFont(font);
    fill();
    show();
    raise();
    activateWindow();
}

void UpnpListWindow::discoveryChanged()
{
    // Only a published list is read in, and acknowledge comes after the results have been taken.
    if (m_discovery.state() == upnp::kStatePublished) {
        fill();
        m_discovery.acknowledge();
    }
    updateState();
}

void UpnpListWindow::command(uint16_t id)
{
    switch (id) {
    case upnpcmd::kClose:
        hide();
        break;
    case upnpcmd::kRefresh:
        // Applies the same rule as the menu state, so Refresh during a scan does nothing. The list
        // is refilled from the current results before the new scan is asked for.
        if (!upnpListItemState(id, {m_discovery.enabled(), m_discovery.scanning()}).enabled)
            break;
        fill();
        m_discovery.refresh();
        break;
    case upnpcmd::kEnableScan:
        if (m_discovery.enabled())
            m_discovery.stop();
        else
            m_discovery.start();
        break;
    default:
        break;
    }
    // Every command, hiding included, ends by refreshing the menu and status.
    updateState();
}

void UpnpListWindow::fill()
{
    const upnp::Results results = m_discovery.results();
    const auto columns = upnpListColumns();
    // clear deletes the old items. New rows are built first and added in one call.
    m_list->clear();
    QList<QTreeWidgetItem *> rows;
    for (size_t r = 0; r < results.cameras.size(); ++r) {
        auto *item = new QTreeWidgetItem;
        const auto texts = upnpRowTexts(results.cameras[r], r);
        for (size_t c = 0; c < texts.size(); ++c) {
            // The six texts go to columns 1 to 6, which also index the seven-entry column table;
            // column 0 stays empty.
            const int column = static_cast<int>(c) + 1;
            item->setText(column, QString::fromUtf8(texts[c].data(), static_cast<qsizetype>(texts[c].size())));
            if (columns[column].centred)
                item->setTextAlignment(column, Qt::AlignCenter);
        }
        rows.append(item);
    }
    m_list->addTopLevelItems(rows);
    // The count the activity text reports.
    m_shown = results.cameras.size();
    updateState();
}

void UpnpListWindow::updateState()
{
    const bool enabled = m_discovery.enabled();
    const UpnpListInputs inputs{enabled, m_discovery.scanning()};
    for (auto &[id, action] : m_actions) {
        const ItemState state = upnpListItemState(id, inputs);
        action->setEnabled(state.enabled);
        if (action->isCheckable())
            action->setChecked(state.checked);
    }
    const upnp::Progress progress = m_discovery.progress();
    m_activity->setText(QString::fromStdString(upnpActivityText(enabled, m_discovery.state(), progress, m_shown)));
    if (enabled && progress.firstPass) {
        // passMs is rounded up to whole seconds, so 30000 gives 30 and 30001 gives 31. Elapsed
        // time is cut to seconds and capped at the total, shown as, for example, "12 of 30 s".
        const int total = static_cast<int>((progress.passMs + 999) / 1000);
        m_progress->setRange(0, total);
        m_progress->setValue(std::min(total, static_cast<int>(progress.elapsedMs / 1000)));
        m_progress->setFormat(QStringLiteral("%v of %m s"));
        m_progress->show();
    } else {
        m_progress->hide();
    }
}

void UpnpListWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    updateState();
    // The timer polls only while shown. discoveryChanged still refills the list while the window
    // is hidden.
    m_timer->start();
}

void UpnpListWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    m_timer->stop();
}

} // namespace ui
