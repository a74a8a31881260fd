// One running instance per user: an flock()ed file and a Unix socket "wh2__tallpines" in the
// runtime folder ($XDG_RUNTIME_DIR). The first instance holds the lock and listens on the
// socket; a later one asks it to raise its window and ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char *kInstanceName = "wh2__tallpines";

class InstanceLock {
public:
    explicit InstanceLock(std::string runtimeDir);
    ~InstanceLock(); // stops the raise server, removes the socket, releases the lock
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // 0 when this process now holds the lock; 183 when another process holds it;
    // otherwise the system error (e.g. the runtime folder cannot be used).
    uint32_t tryAcquire();
    bool held() const { return m_lockFd >= 0; }

    // Asks the holder to raise its window: true when a holder took the request.
    bool askHolderToRaise();

    // Once held: listens on the socket and calls onRaise (on the server's own thread) for
    // every raise request. 0 or the system error; 87 when the lock is not held or the server
    // already runs; 206 when the socket path is too long for a socket address.
    uint32_t serve(std::function<void()> onRaise);

    std::string lockPath() const;
    std::string socketPath() const;

private:
    struct Server;
    std::string m_dir;
    int m_lockFd = -1;
    std::unique_ptr<Server> m_server;
};

} // namespace platform
