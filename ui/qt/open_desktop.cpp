/*
 * Decides whether a display can be reached and opens the Qt application over it. displayAvailable
 * checks environment variables and probes the X server by connecting to its socket, before
 * QApplication is built. A message handler installed before that construction turns a fatal
 * platform start-up failure into one stderr line and exit code 1. RegisteredDesktop wraps the
 * desktop and publishes it in g_desktop, so the handler can report a broken X connection to it.
 */
#include "ui/qt/open_desktop.h"

#include "ui/qt/desktop.h"

#include <QApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {

namespace {

// Atomic because the message handler reads it and may run on any thread.
std::atomic<Desktop *> g_desktop{nullptr};
// True only while QApplication is being constructed.
std::atomic<bool> g_opening{false};
QtMessageHandler g_previousHandler = nullptr;

bool connectUnix(const std::string &path, bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract address starts with a zero byte, which the zero-initialisation leaves in place,
    // so the path is copied one byte in.
    const size_t offset = abstract ? 1 : 0;
    // Room must remain for the leading zero of an abstract name or the terminator of a path name.
    if (path.size() + offset >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // A path-name address counts its terminating zero; an abstract one counts only the bytes used.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    // The socket is only a probe and is closed whether or not the connect succeeded.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), length) == 0;
    ::close(fd);
    return ok;
}

bool connectTcp(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so an address that does not answer costs at most the poll timeout rather
        // than the system's connect timeout.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t len = sizeof error;
            // The socket must become writable within 3000 ms with no pending socket error for the
            // connection to count as made.
            ok = ::poll(&p, 1, 3000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is "[host]:number[.screen]"; a missing host (or "unix") means the local socket.
bool xServerAnswers(const std::string &display)
{
    // The last colon separates the host, so a host that contains colons stays whole.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    // atoi stops at ".screen": "host:1.0" gives 1.
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // Tries the socket file first, then the same name in the abstract namespace.
        return connectUnix(path, false) || connectUnix(path, true);
    }
    // X servers listen on TCP port 6000 plus the display number, so "host:1" probes port 6001.
    return connectTcp(host, 6000 + number);
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg && g_opening.load()) {
        // The platform could not start (no display that answers): one line, not an abort.
        std::fprintf(stderr,
                     "tpwh2: the display could not be opened (%s); to run the cameras without windows: "
                     "tpwh2 --headless\n",
                     qPrintable(text.simplified()));
        std::fflush(stderr);
        // _Exit ends the process at once, without destructors or atexit handlers.
        std::_Exit(1);
    }
    if (type == QtWarningMsg && text.contains(QLatin1String("X11 connection broke"))) {
        // The toolkit ends the process right after this warning.
        if (Desktop *d = g_desktop.load())
            d->displayLost();
    }
    // Every message is passed on, so the previous handler keeps its output.
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// The desktop the message handler tells about a lost display.
class RegisteredDesktop final : public app::Desktop {
public:
    explicit RegisteredDesktop(std::unique_ptr<ui::Desktop> desktop) : m_desktop(std::move(desktop))
    {
        // Published at construction, so the handler can reach the desktop for as long as it lives.
        g_desktop.store(m_desktop.get());
    }
    ~RegisteredDesktop() override
    {
        // Unpublished before the desktop is destroyed, so the handler stops seeing it before it
        // goes.
        g_desktop.store(nullptr);
        m_desktop.reset();
    }
    platform::MainQueue &queue() override { return m_desktop->queue(); }
    platform::Prompt &prompt() override { return m_desktop->prompt(); }
    void pump() override { m_desktop->pump(); }
    uint32_t createWindows(app::Application &a, app::CameraWiring &c) override
    {
        return m_desktop->createWindows(a, c);
    }
    int run(app::Application &a) override { return m_desktop->run(a); }
    void shutdown() override { m_desktop->shutdown(); }

private:
    std::unique_ptr<ui::Desktop> m_desktop;
};

} // namespace

bool displayAvailable(std::string *why)
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // A named platform is taken as available without a probe.
    if (platform && *platform)
        return true;
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        std::string path = wayland;
        // A relative Wayland name is resolved in XDG_RUNTIME_DIR: "wayland-0" gives
        // "$XDG_RUNTIME_DIR/wayland-0".
        if (path[0] != '/') {
            const char *runtime = std::getenv("XDG_RUNTIME_DIR");
            path = std::string(runtime ? runtime : "") + "/" + path;
        }
        struct stat st {};
        // Only the socket file's existence is checked; if it is missing, the X check follows.
        if (::stat(path.c_str(), &st) == 0)
            return true;
    }
    if (display && *display) {
        if (xServerAnswers(display))
            return true;
        if (why)
            *why = std::string("the X display ") + display + " does not answer";
        return false;
    }
    if (why)
        *why = "no display (DISPLAY is not set)";
    return false;
}

std::unique_ptr<app::Desktop> openDesktop(int &argc, char **argv, const app::Options &options, std::string *why)
{
    if (!displayAvailable(why))
        return nullptr;
    // Set before QApplication is constructed, so it is in place when the application reads it.
    if (options.noDpiAdjust)
        ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The handler is installed once per process, so a second open does not chain it to itself.
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_previousHandler = qInstallMessageHandler(messageHandler);
    }
    QApplication::setApplicationName(QStringLiteral("Wardhouse2"));
    QApplication::setDesktopFileName(QStringLiteral("tpwh2"));
    // Only this construction turns a fatal message into the short exit.
    g_opening.store(true);
    auto application = std::make_unique<QApplication>(argc, argv);
    g_opening.store(false);
    return std::make_unique<RegisteredDesktop>(std::make_unique<ui::Desktop>(std::move(application), options));
}

} // namespace ui
