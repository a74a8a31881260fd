// A scriptable TCP peer on loopback for socket, HTTP and authorization tests.
//
// The peer listens on 127.0.0.1 (or ::1) on a port of the system's choosing, accepts one
// connection per script and plays that script step by step on a thread of its own: send
// bytes, pause, read a number of bytes or up to a mark, wait for the test, run a callback,
// half-close, close or reset. Everything it reads is recorded per connection.
//
//   LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send("HTTP/1.1 200 OK\r\n\r\n"));
//   ... connect to 127.0.0.1:peer.port(), talk ...
//   ASSERT_TRUE(peer.waitDone(5000));
//   EXPECT_EQ(peer.received(), "GET / HTTP/1.1\r\n\r\n");
//
// Every wait of the peer is bounded (the step time-out) and ends at once when the peer is
// destroyed, so a test never hangs on it. A script that ends without close() or reset()
// closes the connection in the orderly way. A step that times out or fails is recorded in
// failures() and ends that script (the connection is closed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A port on 127.0.0.1 that the test holds, bound and never listening or reading, without
// address reuse, so nobody else can take it: a TCP one refuses connections, a UDP one cannot
// be bound again. type: SOCK_STREAM or SOCK_DGRAM. port() is empty when no port could be held.
class HeldLoopbackPort {
public:
    explicit HeldLoopbackPort(int type);
    ~HeldLoopbackPort();
    HeldLoopbackPort(const HeldLoopbackPort &) = delete;
    HeldLoopbackPort &operator=(const HeldLoopbackPort &) = delete;
    const std::string &port() const { return m_port; }

private:
    int m_fd = -1;
    std::string m_port;
};

class PeerScript {
public:
    enum class Kind { Send, Pause, Receive, ReceiveUntil, WaitRelease, Call, ShutdownSend, Close, Reset, Drain };
    struct Step {
        Kind kind = Kind::Send;
        std::string bytes; // Send: the bytes; ReceiveUntil: the mark
        size_t count = 0;  // Receive: bytes to read
        uint32_t ms = 0;   // Pause
        std::function<void()> action;
    };

    PeerScript &send(std::string bytes);
    PeerScript &pause(uint32_t ms);
    // Reads until count more bytes have come (fails when the client closes first).
    PeerScript &receive(size_t count);
    // Reads until the bytes read on this connection hold mark.
    PeerScript &receiveUntil(std::string mark);
    // Waits until the test calls LoopbackPeer::release().
    PeerScript &waitForRelease();
    // Runs action on the peer's thread.
    PeerScript &call(std::function<void()> action);
    // Half-close: no more sending; the client sees the end of the data.
    PeerScript &shutdownSend();
    PeerScript &close();
    // Abortive close: the client sees a connection reset.
    PeerScript &reset();
    // Reads until the client closes its end (or the peer is destroyed).
    PeerScript &drain();

    const std::vector<Step> &steps() const { return m_steps; }

private:
    Step &add(Kind kind);

    std::vector<Step> m_steps;
};

class LoopbackPeer {
public:
    struct Options {
        bool ipv6 = false;             // listen on ::1 instead of 127.0.0.1
        uint16_t port = 0;             // 0: the system chooses
        uint32_t stepTimeoutMs = 5000; // bound of every accept, read and send of the peer
    };

    explicit LoopbackPeer(PeerScript script);
    LoopbackPeer(PeerScript script, Options options);
    LoopbackPeer(std::vector<PeerScript> scripts, Options options);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    // False when the listening socket could not be made (listenError() says why, as errno).
    bool listening() const { return m_listenFd >= 0; }
    int listenError() const { return m_listenErrno; }
    uint16_t port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    const char *address() const { return m_options.ipv6 ? "::1" : "127.0.0.1"; }

    // True once every script has been played to its end, within timeoutMs.
    bool waitDone(uint32_t timeoutMs);
    // True once connection `connection` has received at least count bytes, within timeoutMs.
    bool waitReceived(size_t count, uint32_t timeoutMs, size_t connection = 0);
    // Lets one waitForRelease() step go on (now or when it comes).
    void release();

    std::string received(size_t connection = 0) const;
    size_t connections() const;
    std::vector<std::string> failures() const;

private:
    void run();
    void play(int fd, size_t connection, const PeerScript &script);
    // Waits for events on fd or the stop signal: 1 ready, 0 time-out, -1 stopped or failed.
    int waitFor(int fd, short events, uint32_t timeoutMs);
    bool readSome(int fd, size_t connection, bool &closed);
    void fail(size_t connection, const std::string &what);

    Options m_options;
    std::vector<PeerScript> m_scripts;
    int m_listenFd = -1;
    int m_listenErrno = 0;
    uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_received;
    std::vector<std::string> m_failures;
    bool m_done = false;
    size_t m_releases = 0; // release() calls not yet taken by a waitForRelease() step
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: started when everything above exists
};

} // namespace testing_support
