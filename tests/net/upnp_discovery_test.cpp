// The discovery thread end to end against a small SSDP responder on loopback: it answers the
// search from 127.0.0.x addresses with a LOCATION on the answering host and serves device
// descriptions over HTTP. The multicast search itself runs inside a private network namespace
// whose one interface is loopback (root only); nothing is ever sent off this machine.
#include "net/upnp/adapters.h"
#include "net/upnp/discovery.h"
#include "net/upnp/ssdp_parse.h"

#include "tests/support/loopback_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace upnp;

namespace {

// One device the responder plays.
struct FakeDevice {
    std::string address;           // answers from here and serves its description here
    std::string mac;               // the 12 digits in its USN
    std::string description;       // the body served
    std::string locationHost = {}; // the host its LOCATION names ("" : its own address)
    std::string location = {};     // a LOCATION used as it is ("" : made from the host)
    size_t padAnswerTo = 0;        // the answer datagram is padded to this size
};

int udpSocket(const char *address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    return ntohs(a.sin_port);
}

void sendDatagram(const char *from, const char *to, uint16_t port, const std::string &bytes)
{
    const int fd = udpSocket(from, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &a.sin_addr);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::close(fd);
}

// Answers every search with the answers of its devices, and serves their descriptions.
class Responder {
public:
    // multicast: listens on port 1900 as a member of 239.255.255.250 on 127.0.0.1; otherwise
    // on 127.0.0.1, a port of the system's choosing.
    explicit Responder(bool multicast = false)
    {
        m_search = udpSocket(multicast ? "0.0.0.0" : "127.0.0.1", multicast ? 1900 : 0);
        if (m_search >= 0 && multicast) {
            ip_mreq join{};
            ::inet_pton(AF_INET, "239.255.255.250", &join.imr_multiaddr);
            ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
            if (::setsockopt(m_search, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
                ::close(m_search);
                m_search = -1;
            }
        }
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { run(); });
    }

    ~Responder()
    {
        m_stop = true;
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (auto &[host, listener] : m_listeners)
            ::close(listener.fd);
        for (int fd : {m_search, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    bool ok() const { return m_search >= 0 && m_wake[0] >= 0; }
    std::string port() const { return std::to_string(boundPort(m_search)); }

    void setDevices(std::vector<FakeDevice> devices)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (FakeDevice &d : devices) {
            serveOn(d.address);
            if (!d.locationHost.empty())
                serveOn(d.locationHost);
        }
        m_devices = std::move(devices);
        (void)!::write(m_wake[1], "x", 1);
    }

    // The port of the description server on host (made when a device names the host).
    uint16_t httpPort(const std::string &host)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_listeners.count(host) ? m_listeners[host].port : 0;
    }
    std::vector<std::string> searches() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_searches;
    }
    std::vector<std::string> requests(const std::string &host) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_requests.find(host);
        return it == m_requests.end() ? std::vector<std::string>{} : it->second;
    }

private:
    struct Listener {
        int fd = -1;
        uint16_t port = 0;
    };

    void serveOn(const std::string &host) // under m_mutex
    {
        if (m_listeners.count(host))
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
            ADD_FAILURE() << "no description server on " << host << ": " << std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        m_listeners[host] = Listener{fd, boundPort(fd)};
    }

    std::string answerOf(const FakeDevice &d) // under m_mutex
    {
        const std::string host = d.locationHost.empty() ? d.address : d.locationHost;
        const std::string location = d.location.empty()
                                         ? "http://" + host + ":" + std::to_string(m_listeners[host].port) + "/desc.xml"
                                         : d.location;
        std::string head =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
            "\r\nSERVER: Linux/5.0 UPnP/1.0 test/1.0\r\nST: upnp:rootdevice\r\nUSN: uuid:Upnp-Test-1_0-" + d.mac +
            "::upnp:rootdevice\r\n";
        if (d.padAnswerTo > head.size() + 12)
            head += "X-PAD: " + std::string(d.padAnswerTo - head.size() - 11, 'p') + "\r\n";
        return head + "\r\n";
    }

    void answerSearch()
    {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_search, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (n <= 0)
            return;
        std::vector<std::pair<std::string, std::string>> answers;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            for (const FakeDevice &d : m_devices)
                answers.emplace_back(d.address, answerOf(d));
        }
        char to[16];
        ::inet_ntop(AF_INET, &from.sin_addr, to, sizeof to);
        for (const auto &[address, text] : answers)
            sendDatagram(address.c_str(), to, ntohs(from.sin_port), text);
        // Counted once the answers are on their way: a test that sees the search knows they are.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_searches.emplace_back(buffer, static_cast<size_t>(n));
    }

    void serve(const std::string &host, int listener)
    {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string body;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_requests[host].push_back(request);
            for (const FakeDevice &d : m_devices) {
                if (d.address == host || d.locationHost == host) {
                    body = d.description;
                    break;
                }
            }
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_search, POLLIN, 0}};
            std::vector<std::string> hosts;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                for (const auto &[host, listener] : m_listeners) {
                    fds.push_back({listener.fd, POLLIN, 0});
                    hosts.push_back(host);
                }
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0)
                continue;
            if (fds[0].revents) {
                char drain[16];
                (void)!::read(m_wake[0], drain, sizeof drain);
            }
            if (fds[1].revents & POLLIN)
                answerSearch();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN)
                    serve(hosts[i - 2], fds[i].fd);
            }
        }
    }

    int m_search = -1;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::vector<FakeDevice> m_devices;
    std::map<std::string, Listener> m_listeners;
    std::vector<std::string> m_searches;
    std::map<std::string, std::vector<std::string>> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last
};

// Counts the list-ready notifications.
class Notices {
public:
    std::function<void()> callback()
    {
        return [this] {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    bool waitFor(int count, uint32_t boundMs)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(boundMs), [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

Adapter loopbackAdapter()
{
    Adapter a;
    a.index = ::if_nametoindex("lo");
    a.friendlyName = "lo";
    a.ipv4 = "127.0.0.1";
    a.ipv4Address = 0x7F000001;
    a.ipv4PrefixLength = 8;
    a.ipv4Network = "127/8";
    a.type = kTypeEthernet;
    a.operStatus = kOperUp;
    return a;
}

Options fastOptions(Notices &notices)
{
    Options o;
    o.timing.passMs = 700;
    o.timing.sleepSlices = 2;
    o.timing.sleepSliceMs = 20;
    o.timing.listenWaitMs = 20;
    o.timing.listenBudget = 5;
    o.timing.descriptionMs = 2000;
    o.timing.descriptionMoreMs = 200;
    o.toshibaPort = "";
    o.idlePriority = false;
    o.readAdapters = [](std::vector<Adapter> &out) {
        out = {loopbackAdapter()};
        return 0u;
    };
    o.notify = notices.callback();
    return o;
}

std::string cameraDescription(const std::string &name, const std::string &presentation = "")
{
    std::string d = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                    "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>" +
                    name + "</friendlyName><manufacturer>Acme</manufacturer><modelName>Network Camera</modelName>";
    if (!presentation.empty())
        d += "<presentationURL>" + presentation + "</presentationURL>";
    return d + "</device></root>";
}

// A free UDP port for the announcement socket.
uint16_t freeUdpPort()
{
    const int fd = udpSocket("127.0.0.1", 0);
    const uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

std::string toshibaAnnouncement(const char *digits, std::initializer_list<uint8_t> address, uint16_t port)
{
    std::string d(kToshibaMinSize + 10, '\0');
    d.replace(16, 6, digits);
    size_t i = 28;
    for (uint8_t b : address)
        d[i++] = static_cast<char>(b);
    d[64] = static_cast<char>(port >> 8);
    d[65] = static_cast<char>(port & 0xFF);
    return d;
}

std::vector<std::string> namesOf(const Results &r)
{
    std::vector<std::string> names;
    for (const Device &d : r.cameras)
        names.push_back(d.name);
    return names;
}

const Device *cameraAt(const Results &r, const char *address)
{
    const uint32_t ip = *ipv4OfText(address);
    for (const Device &d : r.cameras)
        if (d.ipv4 == ip)
            return &d;
    return nullptr;
}

const std::string kLongName = "Camera with a friendly name of exactly one hundred characters, which is longer than "
                              "the list keeps!!";

TEST(UpnpDiscovery, PublishesTheCamerasItFound)
{
    ASSERT_EQ(kLongName.size(), 100u);
    Responder responder;
    ASSERT_TRUE(responder.ok());
    // The MAC digits choose the order: the third pair is the sort byte.
    responder.setDevices({
        {"127.0.0.2", "00408C0000A2", cameraDescription(kLongName, "http://10.0.0.5:8080/")},
        {"127.0.0.3", "0011330000A3", "<root><friendlyName>Media server</friendlyName></root>"},
        {"127.0.0.4", "0011440000A4", cameraDescription("link-local"), "", "http://169.254.1.2:80/desc.xml"},
        // Answers from one host and sends the fetch to another: never fetched.
        {"127.0.0.5", "0011550000A5", cameraDescription("elsewhere"), "127.0.0.6"},
        {"127.0.0.7", "0011220000A7", cameraDescription("Porch", "http://10.0.0.7/")},
        // Larger than a datagram is read: dropped.
        {"127.0.0.8", "0011660000A8", cameraDescription("oversized"), "", "", 9000},
        // The friendly name lies beyond the bytes of a description that are read.
        {"127.0.0.10", "0011770000AA", "Camera" + std::string(9000, ' ') + "<friendlyName>far</friendlyName>"},
        {"127.0.0.11", "00AA8C0000AB", cameraDescription("Garage")},
    });
    Notices notices;
    Options options = fastOptions(notices);
    options.searchAddress = "127.0.0.1";
    options.searchPort = responder.port();
    const uint16_t toshibaPort = freeUdpPort();
    options.toshibaPort = std::to_string(toshibaPort);
    Discovery discovery(options);

    const auto started = testing_support::Clock::now();
    ASSERT_EQ(discovery.start(), 0u);
    EXPECT_TRUE(discovery.enabled());
    EXPECT_TRUE(discovery.scanning());
    EXPECT_EQ(discovery.state(), kStateListWanted);
    EXPECT_TRUE(discovery.progress().firstPass);
    EXPECT_EQ(discovery.progress().passMs, 700u);

    // Toshiba cameras announce themselves once the sockets are open.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !responder.searches().empty(); }));
    sendDatagram("127.0.0.9", "127.0.0.1", toshibaPort, toshibaAnnouncement("A1B2C3", {10, 1, 2, 30}, 8080));
    sendDatagram("127.0.0.9", "127.0.0.1", toshibaPort, toshibaAnnouncement("D4E5F6", {10, 1, 2, 4}, 80));
    sendDatagram("127.0.0.9", "127.0.0.1", toshibaPort, std::string(20, 'x')); // too short: ignored

    ASSERT_TRUE(notices.waitFor(1, 10000));
    // The first list waits for the end of the first pass.
    EXPECT_GE(testing_support::msSince(started), 700);
    EXPECT_EQ(discovery.state(), kStatePublished);
    EXPECT_FALSE(discovery.scanning());
    EXPECT_FALSE(discovery.progress().firstPass);
    ASSERT_TRUE(discovery.hasResults());
    const Results r = discovery.results();

    EXPECT_EQ(namesOf(r), (std::vector<std::string>{"Porch", "Toshiba", "Toshiba", "camera name unknown",
                                                    kLongName.substr(0, 63), "Garage"}));
    ASSERT_EQ(r.cameras.size(), 6u);
    // Toshiba cameras by the announced address, 10.1.2.4 before 10.1.2.30.
    EXPECT_EQ(r.cameras[1].httpAddress, "10.1.2.4");
    EXPECT_EQ(r.cameras[1].httpPort, 80u);
    EXPECT_EQ(r.cameras[2].httpAddress, "10.1.2.30");
    EXPECT_EQ(r.cameras[2].httpPort, 8080u);
    EXPECT_EQ(macText(r.cameras[2].id), "00-0b-67-a1-b2-c3");
    EXPECT_EQ(r.cameras[2].adapter, loopbackAdapter().index); // 127.0.0.9 is on the adapter's network

    const Device *a = cameraAt(r, "127.0.0.2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->httpAddress, "10.0.0.5");
    EXPECT_EQ(a->httpPort, 8080u);
    EXPECT_EQ(a->adapter, loopbackAdapter().index);
    EXPECT_EQ(a->camera, 1u);
    EXPECT_EQ(macText(a->id), "00-40-8c-00-00-a2");
    const std::string port = std::to_string(responder.httpPort("127.0.0.2"));
    EXPECT_EQ(a->location, "http://127.0.0.2:" + port + "/desc.xml");
    ASSERT_FALSE(responder.requests("127.0.0.2").empty());
    EXPECT_EQ(responder.requests("127.0.0.2")[0], "GET /desc.xml HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\n\r\n");
    const Device *porch = cameraAt(r, "127.0.0.7");
    ASSERT_NE(porch, nullptr);
    EXPECT_EQ(porch->httpAddress, "10.0.0.7");
    EXPECT_EQ(porch->httpPort, 80u);

    // The media server was asked but is no camera; nothing went to the link-local address, to
    // the host the foreign answer named, or to the device whose answer was too large.
    EXPECT_FALSE(responder.requests("127.0.0.3").empty());
    EXPECT_EQ(cameraAt(r, "127.0.0.3"), nullptr);
    EXPECT_TRUE(responder.requests("127.0.0.6").empty());
    EXPECT_TRUE(responder.requests("127.0.0.5").empty());
    EXPECT_TRUE(responder.requests("127.0.0.8").empty());
    EXPECT_TRUE(responder.requests("127.0.0.4").empty());

    ASSERT_EQ(r.adapters.size(), 1u);
    EXPECT_EQ(r.adapters[0].ipv4, "127.0.0.1");
    for (const std::string &search : responder.searches())
        EXPECT_EQ(search, kSearchText);

    EXPECT_TRUE(discovery.acknowledge());
    EXPECT_EQ(discovery.state(), kStateIdle);
    EXPECT_FALSE(discovery.acknowledge());
    // No second list until one is asked for.
    EXPECT_FALSE(notices.waitFor(2, 1000));
}

TEST(UpnpDiscovery, SecondAnswerFromANewAddressRefetchesTheName)
{
    Responder responder;
    ASSERT_TRUE(responder.ok());
    responder.setDevices({{"127.0.0.2", "00408C123456", cameraDescription("Cam A")}});
    Notices notices;
    Options options = fastOptions(notices);
    options.searchAddress = "127.0.0.1";
    options.searchPort = responder.port();
    Discovery discovery(options);
    ASSERT_EQ(discovery.start(), 0u);
    ASSERT_TRUE(notices.waitFor(1, 10000));
    Results r = discovery.results();
    ASSERT_EQ(namesOf(r), std::vector<std::string>{"Cam A"});
    EXPECT_TRUE(discovery.acknowledge());

    // The same device (same USN) now answers from 127.0.0.3 with another name. A later pass
    // searches at its start; the refresh is asked for once that answer is in.
    responder.setDevices({{"127.0.0.3", "00408C123456", cameraDescription("Cam B")}});
    const size_t searched = responder.searches().size();
    ASSERT_TRUE(testing_support::waitUntil([&] { return responder.searches().size() > searched; }, 10000));
    ASSERT_TRUE(discovery.refresh());
    EXPECT_EQ(discovery.state(), kStateListWanted);
    EXPECT_TRUE(discovery.scanning());
    EXPECT_FALSE(discovery.progress().firstPass);
    ASSERT_TRUE(notices.waitFor(2, 10000));
    r = discovery.results();
    ASSERT_EQ(r.cameras.size(), 1u);
    EXPECT_EQ(r.cameras[0].name, "Cam B");
    EXPECT_EQ(r.cameras[0].ipv4, 0x7F000003u);
    EXPECT_EQ(r.cameras[0].httpAddress, "127.0.0.3");
    EXPECT_FALSE(responder.requests("127.0.0.3").empty());
}

TEST(UpnpDiscovery, StartStopAndRefreshRules)
{
    Notices notices;
    Options options = fastOptions(notices);
    options.timing.passMs = 60000; // no list during this test
    options.readAdapters = [](std::vector<Adapter> &out) {
        out.clear();
        return 0u;
    };
    Discovery discovery(options);
    EXPECT_FALSE(discovery.enabled());
    EXPECT_FALSE(discovery.refresh()); // off: nothing to ask
    EXPECT_FALSE(discovery.hasResults());
    ASSERT_EQ(discovery.start(), 0u);
    ASSERT_EQ(discovery.start(), 0u); // already on: the same run
    EXPECT_TRUE(discovery.enabled());
    EXPECT_FALSE(discovery.refresh()); // a list is already wanted
    discovery.stop();
    EXPECT_FALSE(discovery.enabled());
    EXPECT_FALSE(discovery.scanning());
    const auto stopped = testing_support::Clock::now();
    EXPECT_EQ(discovery.wait(5000), 0u);
    EXPECT_LT(testing_support::msSince(stopped), 1000); // the thread ends at its next check
    EXPECT_EQ(discovery.endCode(), 0u);
    // On again right away, and off by the destructor.
    ASSERT_EQ(discovery.start(), 0u);
    EXPECT_TRUE(discovery.enabled());
    EXPECT_EQ(notices.count(), 0);
}

// Without adapters and with the announcement port taken, a (empty) list is still published.
TEST(UpnpDiscovery, EmptyListIsPublishedWithoutAdaptersOrAnnouncementPort)
{
    testing_support::HeldLoopbackPort held(SOCK_DGRAM);
    ASSERT_FALSE(held.port().empty());
    Notices notices;
    Options options = fastOptions(notices);
    options.toshibaPort = held.port();
    options.readAdapters = [](std::vector<Adapter> &out) {
        out.clear();
        return 0u;
    };
    Discovery discovery(options);
    ASSERT_EQ(discovery.start(), 0u);
    ASSERT_TRUE(notices.waitFor(1, 10000));
    EXPECT_TRUE(discovery.hasResults());
    EXPECT_TRUE(discovery.results().cameras.empty());
    EXPECT_TRUE(discovery.results().adapters.empty());
    EXPECT_TRUE(discovery.enabled());
}

struct EndCase {
    const char *name;
    uint32_t readResult;
    std::vector<Adapter> adapters;
    uint32_t endCode;
};

class DiscoveryEndTest : public ::testing::TestWithParam<EndCase> {};

// A failure to read the adapters (with none usable) or to open an adapter's socket ends the run.
TEST_P(DiscoveryEndTest, EndsTheRun)
{
    const EndCase &c = GetParam();
    Notices notices;
    Options options = fastOptions(notices);
    options.readAdapters = [c](std::vector<Adapter> &out) {
        out = c.adapters;
        return c.readResult;
    };
    Discovery discovery(options);
    ASSERT_EQ(discovery.start(), 0u);
    ASSERT_EQ(discovery.wait(5000), 0u);
    EXPECT_FALSE(discovery.enabled());
    EXPECT_FALSE(discovery.scanning());
    EXPECT_EQ(discovery.endCode(), c.endCode);
    EXPECT_EQ(notices.count(), 0);
    // Switched on again, it runs again (and ends the same way).
    ASSERT_EQ(discovery.start(), 0u);
    ASSERT_EQ(discovery.wait(5000), 0u);
    EXPECT_EQ(discovery.endCode(), c.endCode);
}

Adapter foreignAdapter()
{
    Adapter a = loopbackAdapter();
    a.ipv4 = "192.0.2.1"; // not an address of this machine: the bind fails
    return a;
}

INSTANTIATE_TEST_SUITE_P(Ends, DiscoveryEndTest,
                         ::testing::Values(EndCase{"AdapterListUnreadable", 5, {}, 5},
                                           EndCase{"AdapterSocketFails", 0, {foreignAdapter()}, 10049}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The multicast search in a private network namespace ----------------------------------

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

struct NamespaceRun {
    std::string skipped; // why the namespace could not be made
    bool published = false;
    Results results;
    std::vector<std::string> searches;
    std::vector<Adapter> adapters;
};

// Everything runs on a thread that moved into a new network namespace; threads it starts (the
// discovery thread, the responder) are born there too. Only loopback exists in it.
TEST(UpnpDiscoveryNamespace, MulticastSearchAndPort736)
{
    testing_support::TempDir sysfs;
    // The kernel's loopback is no Ethernet; a made-up sysfs says it is, so the real adapter
    // reader picks it.
    std::filesystem::create_directories(sysfs.path() + "/lo");
    testing_support::writeFileOrDie(sysfs.path() + "/lo/type", "1\n");
    testing_support::writeFileOrDie(sysfs.path() + "/lo/operstate", "unknown\n");
    testing_support::writeFileOrDie(sysfs.path() + "/lo/mtu", "65536\n");
    testing_support::writeFileOrDie(sysfs.path() + "/lo/address", "00:00:00:00:00:00\n");

    NamespaceRun run;
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            run.skipped = std::string("cannot make a network namespace (") + std::strerror(errno) +
                          "); run as root to test the multicast search";
            return;
        }
        if (!bringLoopbackUp()) {
            run.skipped = "cannot bring loopback up in the namespace";
            return;
        }
        std::vector<Adapter> all;
        readInterfaces(all, sysfs.path());
        run.adapters = all;
        Responder responder(true);
        if (!responder.ok()) {
            run.skipped = "cannot join the SSDP group on loopback";
            return;
        }
        responder.setDevices({{"127.0.0.2", "00408C0000A2", cameraDescription("Hall", "http://127.0.0.2:8080/")}});
        Notices notices;
        Options options = fastOptions(notices);
        options.readAdapters = [path = sysfs.path()](std::vector<Adapter> &out) { return readAdapters(out, path); };
        options.searchAddress = kSearchAddress;
        options.searchPort = kSearchPort;
        options.toshibaPort = kToshibaPort;
        Discovery discovery(options);
        if (discovery.start() != 0)
            return;
        if (testing_support::waitUntil([&] { return !responder.searches().empty(); }, 10000))
            sendDatagram("127.0.0.9", "127.0.0.1", 736, toshibaAnnouncement("0A0B0C", {127, 0, 0, 9}, 8081));
        run.published = notices.waitFor(1, 10000);
        run.results = discovery.results();
        run.searches = responder.searches();
    });
    inside.join();
    if (!run.skipped.empty())
        GTEST_SKIP() << run.skipped;

    ASSERT_EQ(run.adapters.size(), 1u); // the namespace has loopback only
    EXPECT_EQ(run.adapters[0].friendlyName, "lo");
    EXPECT_EQ(run.adapters[0].type, kTypeEthernet);
    ASSERT_TRUE(run.published);
    ASSERT_FALSE(run.searches.empty());
    EXPECT_EQ(run.searches[0], kSearchText);
    ASSERT_EQ(run.results.adapters.size(), 1u);
    EXPECT_EQ(run.results.adapters[0].ipv4Network, "127/8");
    ASSERT_EQ(namesOf(run.results), (std::vector<std::string>{"Toshiba", "Hall"}));
    EXPECT_EQ(run.results.cameras[0].httpPort, 8081u);
    EXPECT_EQ(run.results.cameras[0].httpAddress, "127.0.0.9");
    EXPECT_EQ(run.results.cameras[1].httpPort, 8080u);
}

} // namespace
