// The UPnP camera list on Qt's offscreen platform, over a real discovery run that hears Toshiba
// announcements on loopback, and its pure rules (rows, columns, menu states).
#include "ui/upnp/upnp_list_model.h"
#include "ui/upnp/upnp_list_window.h"

#include "net/upnp/ssdp_parse.h"

#include "tests/ui/qt/qt_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMetaObject>
#include <QProgressBar>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ui;

// ---- Pure rules ---------------------------------------------------------------------------

TEST(UpnpListModel, RowTexts)
{
    upnp::Device d;
    // Of these eight id bytes, the first six show up reversed in the MAC text, lowercase and
    // joined by '-': EF CD AB 8C 40 00 becomes "00-40-8c-ab-cd-ef".
    d.id.bytes = {0xEF, 0xCD, 0xAB, 0x8C, 0x40, 0x00, 0, 0};
    d.name = "Front door";
    d.httpAddress = "10.0.0.5";
    d.httpPort = 8080;
    d.adapter = 3;
    // Row index 11 shows as " 12", counted from one with a leading space; port and adapter are
    // plain decimal.
    const auto texts = upnpRowTexts(d, 11);
    EXPECT_EQ(texts, (std::array<std::string, 6>{" 12", "Front door", "10.0.0.5", "8080", "00-40-8c-ab-cd-ef", "3"}));
}

TEST(UpnpListModel, ColumnsAndMenu)
{
    const auto columns = upnpListColumns();
    // Seven columns: the first has an empty header and width 0 (the window hides it), and those
    // from index 4 on are centred.
    ASSERT_EQ(columns.size(), 7u);
    const std::pair<std::string, int> expected[] = {
        {"", 0}, {" #", 56}, {" Name", 300}, {" HTTP address", 188}, {"Port", 72}, {"MAC address", 200}, {"If#", 56}};
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].header, expected[i].first);
        EXPECT_EQ(columns[i].width, expected[i].second);
        EXPECT_EQ(columns[i].centred, i >= 4);
    }
    const auto menu = upnpListMenu();
    EXPECT_NE(findEntry(menu, upnpcmd::kClose), nullptr);
    EXPECT_STREQ(findEntry(menu, upnpcmd::kRefresh)->text, "&Refresh");
    EXPECT_STREQ(findEntry(menu, upnpcmd::kEnableScan)->text, "&Enable scan");
}

TEST(UpnpListModel, ItemStatesAndActivity)
{
    // Refresh's first member is false only when both inputs are true; this matches the window
    // test, where Refresh is off while a scan runs.
    EXPECT_EQ(upnpListItemState(upnpcmd::kRefresh, {true, true}), (ItemState{false, false}));
    EXPECT_EQ(upnpListItemState(upnpcmd::kRefresh, {true, false}), (ItemState{true, false}));
    EXPECT_EQ(upnpListItemState(upnpcmd::kRefresh, {false, false}), (ItemState{true, false}));
    EXPECT_EQ(upnpListItemState(upnpcmd::kEnableScan, {true, true}), (ItemState{true, true}));
    EXPECT_EQ(upnpListItemState(upnpcmd::kEnableScan, {false, false}), (ItemState{true, false}));
    EXPECT_EQ(upnpListItemState(upnpcmd::kClose, {true, true}), (ItemState{true, false}));

    upnp::Progress first{true, 12000, 30000};
    // A pass in progress while the list is wanted gives the long search text and, without
    // progress, "searching"; idle counts cameras with singular or plural and adds "(scan off)"
    // when the first argument is false.
    EXPECT_EQ(upnpActivityText(true, upnp::kStateListWanted, first, 0), "searching the local networks");
    EXPECT_EQ(upnpActivityText(true, upnp::kStateFetchingNames, {}, 0), "reading device descriptions");
    EXPECT_EQ(upnpActivityText(true, upnp::kStateListWanted, {}, 3), "searching");
    EXPECT_EQ(upnpActivityText(true, upnp::kStateIdle, {}, 1), "1 camera");
    EXPECT_EQ(upnpActivityText(false, upnp::kStateIdle, {}, 2), "2 cameras (scan off)");
}

// ---- The window over a discovery run -------------------------------------------------------

uint16_t freeUdpPort()
{
    // The port field is zero, so bind gets a port from the kernel and getsockname reads it back;
    // closing the socket leaves that port for the discovery to use.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string announcement(const char *digits, std::initializer_list<uint8_t> address, uint16_t port)
{
    // A zero-filled message of the minimum size: six digit characters at offset 16, address bytes
    // from 28, and the port big-endian at 64-65, so 8080 gives 0x1F then 0x90.
    std::string d(upnp::kToshibaMinSize, '\0');
    d.replace(16, 6, digits);
    size_t i = 28;
    for (uint8_t b : address)
        d[i++] = static_cast<char>(b);
    d[64] = static_cast<char>(port >> 8);
    d[65] = static_cast<char>(port & 0xFF);
    return d;
}

// Two Toshiba cameras announcing themselves to 127.0.0.1 every 50 ms until destroyed.
class Announcer {
public:
    // The thread sends both announcements, then sleeps 50 ms, until m_stop is set.
    explicit Announcer(uint16_t port)
        : m_thread([this, port] {
              const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
              sockaddr_in to{};
              to.sin_family = AF_INET;
              to.sin_port = htons(port);
              to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              const std::string a = announcement("A1B2C3", {10, 1, 2, 30}, 8080);
              const std::string b = announcement("D4E5F6", {10, 1, 2, 4}, 80);
              while (!m_stop) {
                  for (const std::string *d : {&a, &b})
                      ::sendto(fd, d->data(), d->size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
              ::close(fd);
          })
    {
    }
    // Sets the flag, then joins; the loop sees the flag after at most one 50 ms sleep.
    ~Announcer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before m_thread, so the flag exists before the thread starts reading it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Fixture {
    explicit Fixture(uint32_t passMs)
    {
        testing_support::qtApplication();
        upnp::Options o;
        // Short timings make a pass end quickly; passMs is the first pass's length, and the
        // progress test's 30000 ms gives a bar maximum of 30.
        o.timing.passMs = passMs;
        o.timing.sleepSlices = 2;
        o.timing.sleepSliceMs = 20;
        o.timing.listenWaitMs = 20;
        o.timing.listenBudget = 5;
        o.idlePriority = false;
        o.toshibaPort = std::to_string(port);
        // No adapters are reported, and 0 is returned as the result.
        o.readAdapters = [](std::vector<upnp::Adapter> &out) {
            out.clear();
            return 0u;
        };
        // As the program routes 0x9138 (9, 9): to the window, on the GUI thread.
        o.notify = [this] {
            // notify is called off the GUI thread; a queued invoke on the window runs the count
            // and discoveryChanged() on the GUI thread.
            QMetaObject::invokeMethod(
                window.get(),
                [this] {
                    ++notices;
                    window->discoveryChanged();
                },
                Qt::QueuedConnection);
        };
        discovery = std::make_unique<upnp::Discovery>(o);
        // The window is made after the discovery, because it is built over it.
        window = std::make_unique<UpnpListWindow>(*discovery);
    }

    // Member initialisers run before the constructor body, so toshibaPort already sees the chosen
    // port.
    uint16_t port = freeUdpPort();
    int notices = 0;
    std::unique_ptr<UpnpListWindow> window;
    std::unique_ptr<upnp::Discovery> discovery; // last: its thread ends before the window goes
};

QStringList rowTexts(QTreeWidget *list, int row)
{
    QStringList texts;
    // Starts at column 1, skipping the hidden first column.
    for (int c = 1; c < list->columnCount(); ++c)
        texts << list->topLevelItem(row)->text(c);
    return texts;
}

TEST(UpnpListWindow, ShowsPublishedCamerasAndFollowsTheScan)
{
    Fixture f(600);
    UpnpListWindow &w = *f.window;
    EXPECT_EQ(w.objectName(), "wh2_listupnp_parent");
    EXPECT_EQ(w.windowTitle(), "UPnP Camera List");
    EXPECT_EQ(w.size(), QSize(896, 400));
    QTreeWidget *list = w.list();
    ASSERT_EQ(list->columnCount(), 7);
    EXPECT_TRUE(list->isColumnHidden(0));
    EXPECT_EQ(list->headerItem()->text(2), " Name");
    EXPECT_EQ(list->columnWidth(2), 300);
    EXPECT_EQ(list->columnWidth(5), 200);

    w.open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.statusText(), "UPnP cameras");
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(w.action(upnpcmd::kRefresh)->isEnabled());
    EXPECT_FALSE(w.action(upnpcmd::kEnableScan)->isChecked());
    EXPECT_EQ(w.activityText(), "0 cameras (scan off)");

    // The announcer starts before the scan is turned on, so announcements are arriving when
    // listening begins.
    Announcer announcer(f.port);
    w.command(upnpcmd::kEnableScan);
    EXPECT_TRUE(f.discovery->enabled());
    EXPECT_TRUE(w.action(upnpcmd::kEnableScan)->isChecked());
    EXPECT_FALSE(w.action(upnpcmd::kRefresh)->isEnabled()) << "disabled while the scan runs";
    EXPECT_TRUE(w.progressBar()->isVisible());
    EXPECT_EQ(w.activityText(), "searching the local networks");

    // The first notice comes once the 600 ms pass ends and the window has read the list, which
    // leaves the discovery idle.
    ASSERT_TRUE(testing_support::runUntil([&] { return f.notices >= 1; }));
    EXPECT_EQ(f.discovery->state(), upnp::kStateIdle) << "the window read the list";
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(rowTexts(list, 0), (QStringList{" 1", "Toshiba", "10.1.2.4", "80", "00-0b-67-d4-e5-f6", "0"}));
    EXPECT_EQ(rowTexts(list, 1), (QStringList{" 2", "Toshiba", "10.1.2.30", "8080", "00-0b-67-a1-b2-c3", "0"}));
    EXPECT_EQ(list->topLevelItem(0)->textAlignment(4), Qt::AlignCenter);
    EXPECT_TRUE(w.action(upnpcmd::kRefresh)->isEnabled());
    EXPECT_FALSE(w.progressBar()->isVisible());
    EXPECT_EQ(w.activityText(), "2 cameras");

    // Refresh asks for a new list and waits for it.
    w.command(upnpcmd::kRefresh);
    // Refresh sets the state to ListWanted at once and disables Refresh until the next notice
    // arrives.
    EXPECT_EQ(f.discovery->state(), upnp::kStateListWanted);
    EXPECT_FALSE(w.action(upnpcmd::kRefresh)->isEnabled());
    ASSERT_TRUE(testing_support::runUntil([&] { return f.notices >= 2; }));
    EXPECT_TRUE(w.action(upnpcmd::kRefresh)->isEnabled());
    EXPECT_EQ(list->topLevelItemCount(), 2);

    // Scan off: the list stays, the check mark goes.
    w.command(upnpcmd::kEnableScan);
    EXPECT_FALSE(f.discovery->enabled());
    EXPECT_FALSE(w.action(upnpcmd::kEnableScan)->isChecked());
    EXPECT_TRUE(w.action(upnpcmd::kRefresh)->isEnabled());
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(w.activityText(), "2 cameras (scan off)");

    // "&Close" and the close box hide the window; it stays for the next open.
    w.command(upnpcmd::kClose);
    EXPECT_FALSE(w.isVisible());
    w.open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(list->topLevelItemCount(), 2);
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST(UpnpListWindow, FirstPassProgressInTheStatusBar)
{
    Fixture f(30000);
    UpnpListWindow &w = *f.window;
    w.open();
    w.command(upnpcmd::kEnableScan);
    ASSERT_TRUE(w.progressBar()->isVisible());
    // A 30000 ms pass gives a maximum of 30, and the bar text reads in seconds, as in "1 of 30 s".
    EXPECT_EQ(w.progressBar()->maximum(), 30);
    EXPECT_LE(w.progressBar()->value(), 1);
    // The bar follows the pass while the window is shown.
    ASSERT_TRUE(testing_support::runUntil([&] { return w.progressBar()->value() >= 1; }, 5000));
    EXPECT_EQ(w.progressBar()->text(), "1 of 30 s");
    // Turning the scan off hides the bar.
    w.command(upnpcmd::kEnableScan);
    EXPECT_FALSE(w.progressBar()->isVisible());
}

} // namespace
