// UPnP camera discovery: while it is switched on, one background thread finds cameras on the
// local networks and publishes a sorted camera list (and the adapter list) to the main thread.
//
// The thread runs in passes of 30 s at idle priority. Each pass reads the adapters (Ethernet
// and IEEE 802.11, up, with an IPv4 address; at most 8), opens one UDP socket bound to each
// adapter's address and one on UDP port 736 for Toshiba announcements (that port needs root or
// CAP_NET_BIND_SERVICE: without it the socket is logged once per run and the passes go on
// without it), sends the SSDP search from every adapter (the first seven rounds of the first
// pass, then every eighth) and collects the answers. A list is published when one is wanted
// (state 1) and at least two passes have begun: about 30 s after the start, at once after a
// later refresh. Publishing fetches every device's description over HTTP from the address that
// answered (connect 2000 ms, answer 4000 + 1000 ms, at most 8191 bytes), keeps the devices
// whose description mentions a camera, adds the Toshiba cameras, sorts, sets state 9 and calls
// the notify function (by default message 0x9138 with wParam 9 and lParam 9 to the main queue).
//
// State word: 0 idle, 1 list wanted, 2 and 3 fetching descriptions, 9 list published. The main
// thread asks for a list with refresh() (state 1) and, after reading a published list, sets
// the state back with acknowledge() (state 0).
//
// Failures: a failure to read the adapter list, or to open an adapter's socket, ends the run
// (logged; enabled() turns false until start() is called again). A description that cannot be
// fetched only skips that device. Nothing is shown to the user; an empty list is published too.
//
// Threads: start(), stop(), refresh(), acknowledge() and the readers may be called from any
// thread (the program calls them on the main thread); the lists are copied out under a lock.
// stop() returns at once: the thread ends at its next check (at most one connect or
// description read later, each bounded as above; at once when the program is exiting). A run
// that was stopped never touches the state or the lists again, so start() right after stop()
// is safe. The thread registers with platform::WorkerRegistry (kind Discovery), so the end of
// the program waits for it.
#pragma once

#include "upnp_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace upnp {

inline constexpr uint32_t kStateIdle = 0;
inline constexpr uint32_t kStateListWanted = 1;
inline constexpr uint32_t kStateFetching = 2;
inline constexpr uint32_t kStateFetchingNames = 3;
inline constexpr uint32_t kStatePublished = 9;

// The notification's parameters (message 0x9138, platform::msg::kNotice).
inline constexpr uintptr_t kListReadyWParam = 9;
inline constexpr intptr_t kListReadyLParam = 9;

// The thread's waits, in milliseconds (tests shorten them).
struct Timing {
    uint32_t passMs = 30000;
    uint32_t sleepSlices = 10; // after each round of searches: sleepSlices x sleepSliceMs
    uint32_t sleepSliceMs = 100;
    uint32_t listenWaitMs = 100; // one readability wait
    uint32_t listenBudget = 32;  // waits without data before the next round
    uint32_t receiveWaitMs = 250;
    uint32_t connectMs = 2000;
    uint32_t sendMs = 100;
    uint32_t descriptionMs = 4000;
    uint32_t descriptionMoreMs = 1000;
};

struct Options {
    Timing timing;
    std::string searchAddress = "239.255.255.250";
    std::string searchPort = "1900";
    std::string toshibaPort = "736"; // empty: no announcement socket
    // Fills the usable adapters; 0 or the error of reading them. Default: readAdapters().
    std::function<uint32_t(std::vector<Adapter> &)> readAdapters;
    // Called on the discovery thread after a list is published. Default: posts 0x9138 (9, 9)
    // to platform::mainQueue().
    std::function<void()> notify;
    bool idlePriority = true;
};

struct Results {
    std::vector<Adapter> adapters; // at most kMaxAdapters
    std::vector<Device> cameras;   // sorted (sortCameras)
};

// How far the run is towards its first list.
struct Progress {
    bool firstPass = false; // a run is on and has not published yet
    uint32_t elapsedMs = 0; // since the run began
    uint32_t passMs = 0;    // the length of a pass
};

class Discovery {
public:
    explicit Discovery(Options options = {});
    // Stops the thread and waits for it up to 3000 ms (it never touches this object afterwards).
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    // Switches discovery on: state 1 and a new thread with an empty device table. 0, also when
    // a run is already on; the thread's creation error otherwise (discovery stays off).
    uint32_t start();
    // Switches discovery off (the stop flag). No effect when off.
    void stop();
    // Asks for a new list (state 0 or 9 becomes 1) while a run is on; false otherwise.
    bool refresh();
    // After reading a published list: state 9 becomes 0. False when no list was waiting.
    bool acknowledge();

    bool enabled() const;  // switched on, and the run has not ended by itself
    bool scanning() const; // enabled and the state is 1, 2 or 3
    uint32_t state() const;
    bool hasResults() const; // a list was published (by this or an earlier run)
    Results results() const; // the last published list
    Progress progress() const;
    // Why the last run ended by itself (the adapter list or an adapter's socket); 0 if it did not.
    uint32_t endCode() const;
    // Waits for every thread this object started: 0, or 258 after timeoutMs.
    uint32_t wait(uint32_t timeoutMs) const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace upnp
