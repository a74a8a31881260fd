/*
 * Runs UPnP camera discovery on one background thread per start(). A Run owns that thread's
 * sockets and device table, while Shared holds what the public Discovery methods and the thread
 * exchange, guarded by one mutex except for the atomic state word. Run::main loops over passes: it
 * reads the adapters, opens the sockets, alternates search, sleep and listen rounds until the pass
 * is over, then publishes when a list is wanted and a second pass has begun. Each write a run
 * makes to Shared first checks under the lock that it is still the current, unstopped run, so
 * stop() detaches a run at once and a later start() is never disturbed by it. The started threads
 * are kept in Shared so wait() and the destructor can wait for runs that are still ending.
 */
#include "discovery.h"

#include "adapters.h"
#include "device_table.h"
#include "ssdp_parse.h"

#include "net/socket.h"
#include "platform/clock.h"
#include "platform/error_log_post.h"
#include "platform/main_queue.h"
#include "platform/process_state.h"
#include "platform/rc.h"
#include "platform/thread.h"
#include "platform/workers.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace upnp {

namespace {

// Worked: the counter goes 1 to 7 sending every round, then sends only at 9, 17, 25 and so on.
constexpr uint32_t kFirstRoundsWithSearch = 7; // rounds 1 to 7 search, then every eighth
// search() increments first, so a later pass sends at once (7), skips 8 and sends again at 9, 17
// and so on.
constexpr uint32_t kLaterPassCounter = 6;      // a later pass starts its rounds at 7
constexpr uint32_t kDestructorWaitMs = 3000;

class Run;

// SCHED_IDLE first; if that is refused, only the calling thread gets nice 19, since Linux applies
// setpriority to a thread id.
void lowerToIdlePriority()
{
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

// Nothing is posted when there is no main queue.
void postListReady()
{
    if (platform::MainQueue *queue = platform::mainQueue())
        queue->post(platform::msg::kNotice, kListReadyWParam, kListReadyLParam);
}

} // namespace

struct Discovery::Shared {
    // Missing callbacks are filled in here, so the thread can call both without checking.
    explicit Shared(Options o) : options(std::move(o))
    {
        if (!options.readAdapters)
            options.readAdapters = [](std::vector<Adapter> &out) { return upnp::readAdapters(out); };
        if (!options.notify)
            options.notify = postListReady;
    }

    Options options;
    // The run writes this only under the mutex, but refresh, acknowledge and the readers load and
    // compare-exchange it without the mutex.
    std::atomic<uint32_t> state{kStateIdle};

    mutable std::mutex mutex;     // everything below
    std::condition_variable wake; // a stop ends the thread's sleeps
    std::shared_ptr<Run> current; // the run switched on; null when off
    bool runActive = false;       // the current run's thread has not ended by itself
    bool firstPublished = false;  // the current run has published
    uint64_t runStartMs = 0;
    uint32_t endCode = 0;
    bool hasResults = false;
    Results published;
    // Every started thread not yet seen finished; wait() waits on these.
    std::vector<std::shared_ptr<platform::Thread>> threads;
};

namespace {

// One run of the discovery thread: its sockets, its device table and its stop flag.
class Run {
public:
    explicit Run(Discovery::Shared &shared) : m_shared(shared), m_timing(shared.options.timing) {}

    std::atomic<bool> stop{false};

    uint32_t main();

private:
    bool ended() const { return stop.load() || platform::exiting(); }
    // stop() both resets current and sets the flag, so either one makes a stopped run drop its
    // writes.
    bool isCurrent() const { return m_shared.current.get() == this && !stop.load(); } // under the lock
    void setState(uint32_t state);
    // Sleeps up to ms; true when the thread is to end.
    bool sleepMs(uint32_t ms);
    bool passOver() const;
    uint32_t openSockets();
    void closeSockets();
    void search();
    void listen();
    void readAnswer(size_t adapter);
    void readAnnouncement();
    void publish();
    void fetchDescription(Device &device);
    void endRun(uint32_t code);

    Discovery::Shared &m_shared;
    const Timing m_timing;
    std::vector<Adapter> m_adapters;
    std::vector<net::Socket> m_sockets; // one per adapter
    net::Socket m_announcements = net::kNoSocket;
    bool m_announcementsLogged = false;
    DeviceTable m_table;
    uint32_t m_passes = 0;
    uint64_t m_passStartMs = 0;
    uint32_t m_sendCounter = 0;
    bool m_searched = false;
    // One byte beyond the capacity, for the terminator readAnswer writes after a full datagram.
    char m_datagram[kDatagramCapacity + 1] = {};
    char m_answer[kDescriptionCapacity + 1] = {};
};

void Run::setState(uint32_t state)
{
    std::lock_guard<std::mutex> hold(m_shared.mutex);
    if (isCurrent())
        m_shared.state.store(state);
}

// The predicate makes a stop set before the wait, or signalled by stop()'s notify_all, return at
// once; a program exit is only seen when the wait times out.
bool Run::sleepMs(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(m_shared.mutex);
    m_shared.wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stop.load(); });
    return ended();
}

bool Run::passOver() const
{
    if (ended())
        return true;
    // In the first pass m_passes is 1, so a wanted list waits out the full pass; from the second
    // pass on, a wanted list ends the pass at the next check.
    if (m_shared.state.load() == kStateListWanted && m_passes >= 2)
        return true;
    return platform::monotonicMs() - m_passStartMs >= m_timing.passMs;
}

void Run::closeSockets()
{
    for (net::Socket &s : m_sockets)
        net::NetClose(&s, 0);
    m_sockets.clear();
    if (m_announcements != net::kNoSocket)
        net::NetClose(&m_announcements, 0);
}

uint32_t Run::openSockets()
{
    // Every pass reopens all sockets, so adapters that changed since the last pass are picked up.
    closeSockets();
    for (const Adapter &a : m_adapters) {
        net::Socket s = net::kNoSocket;
        char port[net::kPortTextSize] = "0";
        // Port "0" lets the system pick the local port, with the socket bound to the adapter's own
        // address. One failure ends the run, and main closes the sockets already opened.
        if (uint32_t code = net::NetOpenDatagram(0, 1, &s, a.ipv4.c_str(), port, nullptr)) {
            platform::PostErrorLog(0, "<><>: UPnP discovery ended: no socket on adapter %s (%s) (rc= %d (0x%X)) cw#= 0",
                                   a.friendlyName.c_str(), a.ipv4.c_str(), static_cast<int>(code), code);
            return code;
        }
        m_sockets.push_back(s);
    }
    const std::string &toshiba = m_shared.options.toshibaPort;
    // An empty or overlong port text opens no socket; the zero-filled buffer keeps the copied text
    // terminated.
    if (!toshiba.empty() && toshiba.size() < net::kPortTextSize) {
        char port[net::kPortTextSize] = {};
        std::memcpy(port, toshiba.data(), toshiba.size());
        const uint32_t code = net::NetOpenDatagram(0, 1, &m_announcements, "INADDR_ANY", port, nullptr);
        // The flag lives in the Run, so a port that stays refused is logged once per run, though
        // every pass retries it.
        if (code != 0 && !m_announcementsLogged) {
            m_announcementsLogged = true;
            platform::PostErrorLog(0,
                                   "<><>: UPnP discovery: no socket on UDP port %s, Toshiba announcements are not "
                                   "heard (rc= %d (0x%X)) cw#= 0",
                                   toshiba.c_str(), static_cast<int>(code), code);
        }
    }
    return 0;
}

void Run::search()
{
    ++m_sendCounter;
    if (m_sendCounter > kFirstRoundsWithSearch && m_sendCounter % 8 != 1)
        return;
    // Send results are not checked: a failing adapter only misses that round.
    for (net::Socket s : m_sockets) {
        uint32_t length = static_cast<uint32_t>(kSearchText.size());
        net::NetSendTo(s, m_shared.options.searchAddress.c_str(), m_shared.options.searchPort.c_str(),
                       kSearchText.data(), &length, 0);
    }
    // Set even with no adapters, so a later pass still moves its counter to kLaterPassCounter.
    m_searched = true;
}

void Run::readAnswer(size_t adapter)
{
    // 16 bytes hold the longest dotted IPv4 text plus its terminator.
    char sender[16] = {};
    char port[8] = {};
    uint32_t length = kDatagramCapacity;
    // A datagram larger than the buffer (10040) is dropped, not read in part.
    if (net::NetReceiveFrom(m_sockets[adapter], sender, sizeof sender, port, sizeof port, m_datagram, &length, 0,
                            m_timing.receiveWaitMs) != 0)
        return;
    m_datagram[length] = '\0';
    SsdpAnswer answer;
    if (parseSsdpAnswer(m_datagram, length, answer) != AnswerVerdict::Ok)
        return;
    const std::optional<uint32_t> from = ipv4OfText(sender);
    if (!from)
        return;
    // The adapter's interface index is stored, not its position in m_adapters.
    m_table.takeAnswer(answer, *from, m_adapters[adapter].index, platform::fileTimeNow());
}

void Run::readAnnouncement()
{
    char sender[16] = {};
    char port[8] = {};
    uint32_t length = kDatagramCapacity;
    if (net::NetReceiveFrom(m_announcements, sender, sizeof sender, port, sizeof port, m_datagram, &length, 0,
                            m_timing.receiveWaitMs) != 0)
        return;
    ToshibaAnnouncement announcement;
    // Parsed as bytes by length, so no terminator is written.
    if (!parseToshiba(reinterpret_cast<const uint8_t *>(m_datagram), length, announcement))
        return;
    uint32_t adapter = 0;
    if (const std::optional<uint32_t> from = ipv4OfText(sender)) {
        for (const Adapter &a : m_adapters) {
            // The first adapter whose network holds the sender wins; the index is 0 when none does
            // or the sender text is not IPv4.
            if (networkContains(a, *from)) {
                adapter = a.index;
                break;
            }
        }
    }
    m_table.takeToshiba(announcement, adapter, platform::fileTimeNow());
}

void Run::listen()
{
    // What has come in is read before the pass, a refresh or a stop ends the listening; a
    // network that never goes quiet does not keep them waiting.
    uint32_t budget = m_timing.listenBudget;
    while (budget > 0) {
        // Room for every adapter socket (main keeps at most kMaxAdapters) plus the announcement
        // socket. Bit i of mask is read as sockets[i], so the announcement bit is the one after
        // the last adapter.
        net::Socket sockets[kMaxAdapters + 1];
        uint32_t count = 0;
        for (net::Socket s : m_sockets)
            sockets[count++] = s;
        const bool announcements = m_announcements != net::kNoSocket;
        if (announcements)
            sockets[count++] = m_announcements;
        // With no sockets the budget still runs down by sleeping, so a pass without adapters keeps
        // cycling rounds.
        if (count == 0) {
            --budget;
            if (sleepMs(m_timing.listenWaitMs))
                return;
        } else {
            uint32_t mask = 0;
            const uint32_t code = net::NetWaitReadable(sockets, &count, &mask, m_timing.listenWaitMs);
            if (code == rc::WsaTimedOut) {
                // Only quiet waits use the budget: with the defaults, 32 waits of 100 ms (about
                // 3.2 s without data) end the round.
                --budget;
            } else if (code != 0) {
                // Any other wait error ends this round's listening; main then searches again
                // unless the pass is over.
                return;
            } else {
                for (size_t i = 0; i < m_sockets.size(); ++i) {
                    if (mask & (1u << i))
                        readAnswer(i);
                }
                if (announcements && (mask & (1u << m_sockets.size())))
                    readAnnouncement();
            }
        }
        if (passOver())
            return;
    }
}

void Run::fetchDescription(Device &device)
{
    UrlParts url;
    if (!parseUrl(device.location, url))
        return;
    // The address that answered, never a name or another host from the location.
    const std::string host = ipv4Text(device.ipv4);
    const std::string port = std::to_string(url.port);
    net::Socket s = net::kNoSocket;
    if (net::NetConnect(&s, host.c_str(), port.c_str(), 0, m_timing.connectMs) != 0)
        return;
    // Set once the host accepts the connection, so a device whose description then fails still has
    // an HTTP address; applyDescription overrides both on success.
    device.httpAddress = host;
    device.httpPort = 80;
    char request[kLocationMax + 64];
    const int made = std::snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%s\r\n\r\n", url.path.c_str(),
                                   host.c_str(), port.c_str());
    // A negative or truncated snprintf result leaves length 0, and then no request is sent.
    uint32_t length = made > 0 && static_cast<size_t>(made) < sizeof request ? static_cast<uint32_t>(made) : 0;
    if (length == 0 || net::NetSend(s, request, &length, 0, m_timing.sendMs) != 0) {
        net::NetClose(&s, 0);
        return;
    }
    uint32_t status = 0;
    uint32_t received = kDescriptionCapacity;
    const uint32_t code =
        net::NetReceiveResponse(s, m_answer, &received, net::kRecvToEnd, &status, m_timing.descriptionMs);
    const bool ok = code == 0 || code == rc::PeerClosed || code == rc::PartialTimeout;
    // A second, shorter read appends more when the peer has not closed and the buffer is not full.
    // Example: 3000 bytes in the first 4000 ms leaves room for 5191 more within 1000 ms.
    if (ok && code != rc::PeerClosed && received < kDescriptionCapacity && !ended()) {
        uint32_t more = kDescriptionCapacity - received;
        net::NetReceiveResponse(s, m_answer + received, &more, net::kRecvToEnd, nullptr, m_timing.descriptionMoreMs);
        received += more;
    }
    net::NetClose(&s, 0);
    // Only a 200 answer is scanned; anything else leaves the device's flag and name as they were.
    if (!ok || status != 200)
        return;
    const std::optional<std::string> body = descriptionBody(m_answer, received);
    if (!body)
        return;
    applyDescription(device, host, scanDescription(*body));
}

void Run::publish()
{
    // Both states are set in turn, so readers see 2 only briefly.
    setState(kStateFetching);
    setState(kStateFetchingNames);
    for (Device &device : m_table.devices()) {
        // A stop while fetching drops the list, and nothing is published.
        if (ended())
            return;
        // Devices with no stored location, Toshiba ones among them, are not fetched.
        if (!device.location.empty())
            fetchDescription(device);
    }
    Results results;
    results.adapters = m_adapters;
    results.cameras = cameraList(m_table.devices());
    {
        std::lock_guard<std::mutex> hold(m_shared.mutex);
        // A run stopped or replaced while it was fetching drops its list here.
        if (!isCurrent())
            return;
        m_shared.published = std::move(results);
        m_shared.hasResults = true;
        m_shared.firstPublished = true;
        m_shared.state.store(kStatePublished);
    }
    // Called after the lock is released, so notify may call the readers, which take the same
    // non-recursive mutex.
    m_shared.options.notify();
}

void Run::endRun(uint32_t code)
{
    std::lock_guard<std::mutex> hold(m_shared.mutex);
    if (isCurrent()) {
        // enabled() turns false; a stopped run leaves these fields to the run that replaced it.
        m_shared.runActive = false;
        m_shared.endCode = code;
    }
}

uint32_t Run::main()
{
    if (m_shared.options.idlePriority)
        lowerToIdlePriority();
    uint32_t endCode = 0;
    while (!ended()) {
        std::vector<Adapter> adapters;
        // The adapters are read again on every pass. A read error that still returns some adapters
        // goes on with those, and an empty list without an error goes on with no sockets.
        const uint32_t read = m_shared.options.readAdapters(adapters);
        // The cut keeps the socket count within the wait array and the mask bits that listen uses.
        if (adapters.size() > kMaxAdapters)
            adapters.resize(kMaxAdapters);
        if (read != 0 && adapters.empty()) {
            platform::PostErrorLog(0,
                                   "<><>: UPnP discovery ended: the adapter list cannot be read (rc= %d (0x%X)) cw#= 0",
                                   static_cast<int>(read), read);
            endCode = read;
            break;
        }
        m_adapters = std::move(adapters);
        if (uint32_t code = openSockets()) {
            endCode = code;
            break;
        }
        m_passStartMs = platform::monotonicMs();
        ++m_passes;
        // Only after searches were sent; until then the counter keeps counting up from 0.
        if (m_passes > 1 && m_searched)
            m_sendCounter = kLaterPassCounter;
        while (!passOver()) {
            search();
            bool end = false;
            // The sleep is cut into slices so that each slice rechecks for a program exit, which
            // does not wake the wait.
            for (uint32_t i = 0; i < m_timing.sleepSlices && !end; ++i)
                end = sleepMs(m_timing.sleepSliceMs);
            if (end)
                break;
            listen();
        }
        if (ended())
            break;
        // The same condition as passOver, so a pass ended by its clock with no list wanted goes on
        // to the next pass without publishing.
        if (m_shared.state.load() == kStateListWanted && m_passes >= 2)
            publish();
    }
    closeSockets();
    endRun(endCode);
    return endCode;
}

} // namespace

Discovery::Discovery(Options options) : m_shared(std::make_shared<Shared>(std::move(options))) {}

Discovery::~Discovery()
{
    // Waiting after the stop lets an ending run return; a run still busy past 3000 ms keeps Shared
    // alive through its own pointer.
    stop();
    wait(kDestructorWaitMs);
}

uint32_t Discovery::start()
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    // A run that is on is left alone. A run that ended by itself is replaced, and its flag is set
    // in case its thread has not returned yet.
    if (m_shared->current && m_shared->runActive)
        return 0;
    if (m_shared->current)
        m_shared->current->stop.store(true);
    auto run = std::make_shared<Run>(*m_shared);
    m_shared->current = run;
    m_shared->runActive = true;
    m_shared->firstPublished = false;
    m_shared->endCode = 0;
    m_shared->runStartMs = platform::monotonicMs();
    m_shared->state.store(kStateListWanted);

    // Run holds only a reference to Shared, so the thread's copy of this pointer is what keeps
    // that reference valid after Discovery is destroyed.
    std::shared_ptr<Shared> shared = m_shared;
    platform::ThreadOptions options;
    options.name = "wh2_upnp";
    uint32_t code = 0;
    // The thread keeps the shared state and its run alive: it may outlive this object.
    auto thread = platform::Thread::start([shared, run] { return run->main(); }, options, &code);
    // Every field set above is undone, so discovery is off again.
    if (!thread) {
        m_shared->current.reset();
        m_shared->runActive = false;
        m_shared->state.store(kStateIdle);
        platform::PostErrorLog(0, "<><>: UPnP discovery thread could not start (rc= %d (0x%X)) cw#= 0",
                               static_cast<int>(code), code);
        // A creation failure without a code is reported as out of memory.
        return code != 0 ? code : rc::NotEnoughMemory;
    }
    // Finished threads are dropped before the new one is added, so the list only holds threads
    // that may still run.
    std::erase_if(m_shared->threads, [](const std::shared_ptr<platform::Thread> &t) { return t->finished(); });
    m_shared->threads.push_back(thread);
    platform::WorkerRegistry::instance().add(platform::WorkerKind::Discovery, thread);
    return 0;
}

void Discovery::stop()
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    if (!m_shared->current)
        return;
    // Clearing current under the lock makes isCurrent false for the old run at once, and
    // notify_all cuts its sleep short.
    m_shared->current->stop.store(true);
    m_shared->current.reset();
    m_shared->runActive = false;
    m_shared->wake.notify_all();
}

bool Discovery::refresh()
{
    if (!enabled())
        return false;
    uint32_t expected = kStateIdle;
    // Only 0 and 9 move to 1; while a list is already wanted or being fetched (1, 2 or 3), refresh
    // returns false.
    if (m_shared->state.compare_exchange_strong(expected, kStateListWanted))
        return true;
    expected = kStatePublished;
    return m_shared->state.compare_exchange_strong(expected, kStateListWanted);
}

bool Discovery::acknowledge()
{
    uint32_t expected = kStatePublished;
    return m_shared->state.compare_exchange_strong(expected, kStateIdle);
}

bool Discovery::enabled() const
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    return m_shared->current && m_shared->runActive;
}

bool Discovery::scanning() const
{
    // The state is loaded before enabled() takes the lock.
    const uint32_t s = m_shared->state.load();
    return enabled() && (s == kStateListWanted || s == kStateFetching || s == kStateFetchingNames);
}

uint32_t Discovery::state() const
{
    return m_shared->state.load();
}

bool Discovery::hasResults() const
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    return m_shared->hasResults;
}

Results Discovery::results() const
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    return m_shared->published;
}

Progress Discovery::progress() const
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    Progress p;
    p.passMs = m_shared->options.timing.passMs;
    // With no run on, or after the first publish, only passMs is filled.
    if (!m_shared->current || !m_shared->runActive || m_shared->firstPublished)
        return p;
    p.firstPass = true;
    const uint64_t elapsed = platform::monotonicMs() - m_shared->runStartMs;
    // Example: a run begun 12000 ms ago with the default pass gives elapsedMs 12000 of passMs
    // 30000; past UINT32_MAX it stays at UINT32_MAX.
    p.elapsedMs = elapsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(elapsed);
    return p;
}

uint32_t Discovery::endCode() const
{
    std::lock_guard<std::mutex> hold(m_shared->mutex);
    return m_shared->endCode;
}

uint32_t Discovery::wait(uint32_t timeoutMs) const
{
    // The list is copied so the wait runs without the lock, which a run's endRun and setState need
    // in order to finish.
    std::vector<std::shared_ptr<platform::Thread>> threads;
    {
        std::lock_guard<std::mutex> hold(m_shared->mutex);
        threads = m_shared->threads;
    }
    std::vector<platform::Thread *> handles;
    for (const auto &t : threads)
        handles.push_back(t.get());
    return platform::waitForAll(handles, timeoutMs);
}

} // namespace upnp
