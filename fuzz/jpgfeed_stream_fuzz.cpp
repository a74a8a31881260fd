// The camera driver over arbitrary camera bytes: Setup, Startup, Tell, GetFrame and Shutdown
// run against a camera whose every connection is a socket pair preloaded with a piece of the
// input. The first input byte picks the template (stream form, authorization, options) and the
// frame buffer size; the rest, split at "@@@@", is what each connection answers, in order.
// Whatever the bytes, every operation must end with a result, inside the host's frame buffer
// (an exact-size allocation, so AddressSanitizer sees any overrun) and its private area, and
// a delivered picture must fit the buffer and match its header. The seeds in corpus/jpgfeed_stream
// are replayed by tests/drivers/jpgfeed_seeds_test.cpp.
#include "camera/camdrv.h"
#include "camera/driver_loader.h"
#include "camera/host_services.h"
#include "config/templates.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" uint32_t camdrv_GetVectors(CamdrvDriverOps *ops);
extern "C" uint32_t camdrv_SetVectors(const CamdrvHostServices *services);

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr std::string_view kSeparator = "@@@@";

// The pieces of the current input, handed to connections in turn.
std::vector<std::string_view> g_pieces;
size_t g_nextPiece = 0;
std::vector<int> g_peers;

uint32_t fuzzConnect(CamdrvSocket *sock, const char *, const char *, uint32_t, uint32_t)
{
    if (!sock || *sock != CAMDRV_NO_SOCKET)
        return CAMDRV_BAD_ARGUMENT;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 10055;
    const int size = static_cast<int>(2 * kMaxInput);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const std::string_view piece = g_nextPiece < g_pieces.size() ? g_pieces[g_nextPiece] : std::string_view();
    ++g_nextPiece;
    size_t written = 0;
    while (written < piece.size()) {
        const ssize_t n = ::send(pair[1], piece.data() + written, piece.size() - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // The camera says no more, but still takes the requests.
    ::shutdown(pair[1], SHUT_WR);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    g_peers.push_back(pair[1]);
    *sock = pair[0];
    return 0;
}

// Bit 3 is no stop request, but it ends the wait after a refused authorization at once.
uint32_t fuzzStatusFlags(uint32_t code, uint32_t *flags)
{
    if (!flags)
        return CAMDRV_BAD_ARGUMENT;
    *flags = code == 0 ? 0x8 : 0;
    return 0;
}

struct Setting {
    const char *special;
    const char *authentication;
    const char *setupCommand;
};

const Setting kSettings[] = {
    {"", "", ""},
    {"TREND=201", "", ""},
    {"TREND=301,MDTH=10,20", "", ""},
    {"TREND=301,VIDEO=MPEG4", "", ""},
    {"MAXTOGET=1,VIEWSZ=640X480", "best", ""},
    {"TREND=201", "digest", ""},
    {"PANA=WV_ANY", "basic", "/setup.cgi"},
    {"TREND=301,VIDEO=MPEG4,MDTH=", "", ""},
};

const uint32_t kFrameBuffers[] = {128 + 600, 128 + 4096, 128 + 65536, 128 + 262144};

struct Driver {
    CamdrvDriverOps ops{};
    std::vector<std::vector<CamdrvTemplateItem>> templates;

    Driver()
    {
        ops.size = sizeof ops;
        camdrv_GetVectors(&ops);
        CamdrvHostServices services;
        camera::buildHostServices(services, nullptr);
        services.NetConnect = fuzzConnect;
        services.StatusFlags = fuzzStatusFlags;
        camdrv_SetVectors(&services);
        for (const Setting &s : kSettings) {
            config::TemplateRecord record;
            auto add = [&](const char *name, const char *value) {
                record.items.push_back(config::TemplateItem{name, value});
            };
            add("Camera IP addr", "127.0.0.1");
            add("Port", "80");
            add("Camera name", "fuzz");
            add("Authentication", s.authentication);
            add("User name", "admin");
            add("Password", "secret");
            add("setup command", s.setupCommand);
            add("startup command", "/stream?UID=PANWV");
            add("getframe command", "/image.jpg");
            add("shutdown command", "");
            add("FPS", "10");
            add("Record folder", "");
            add("Record parameters", "");
            add("Special", s.special);
            templates.push_back(camera::driverItems(record));
        }
    }
};

bool run(const uint8_t *data, size_t size)
{
    static Driver driver;
    if (size < 1 || size > kMaxInput)
        return true;
    const Setting &setting = kSettings[data[0] % (sizeof kSettings / sizeof kSettings[0])];
    const uint32_t frameBuffer = kFrameBuffers[(data[0] >> 3) % 4];
    const auto &items = driver.templates[static_cast<size_t>(&setting - kSettings)];
    const uint32_t count = static_cast<uint32_t>(items.size());

    g_pieces.clear();
    g_nextPiece = 0;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    for (;;) {
        const size_t at = rest.find(kSeparator);
        g_pieces.push_back(rest.substr(0, at));
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + kSeparator.size());
    }

    std::vector<uint8_t> area(65536, 0);
    CamdrvDriverContext context;
    std::memset(&context, 0, sizeof context);
    context.privateSize = static_cast<uint32_t>(area.size());
    context.privateArea = area.data();
    context.camWin = 1;
    auto frame = std::make_unique<uint8_t[]>(frameBuffer);

    bool ok = true;
    uint32_t value = 10;
    if (driver.ops.Setup(0, count, items.data(), &value, 0, &context) == 0 &&
        driver.ops.Startup(0, count, items.data(), &value, 0, &context) == 0) {
        for (int i = 0; i < 8; ++i) {
            uint32_t pending = 0;
            uint32_t other = 0;
            uint32_t wait = 0;
            driver.ops.Tell(1, &pending, &other, &wait, 0, 0, &context);
            uint32_t capacity = frameBuffer;
            uint32_t pause = 0;
            const uint32_t result =
                driver.ops.GetFrame(0, frame.get(), &capacity, count, items.data(), &pause, 0, &context);
            if (result != 0)
                break;
            uint32_t length = 0;
            std::memcpy(&length, frame.get(), sizeof length);
            if (capacity != length || length > frameBuffer - CAMDRV_FRAME_HEADER_SIZE || pause == 0)
                ok = false;
        }
    }
    driver.ops.Shutdown(0, count, items.data(), 0, &context);
    if (context.messageMarker == CAMDRV_MESSAGE_MARKER &&
        (context.messageLength == 0 || context.messageLength > CAMDRV_MESSAGE_MAX ||
         context.messageOffset + context.messageLength > area.size()))
        ok = false;
    for (int fd : g_peers)
        ::close(fd);
    g_peers.clear();
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!run(data, size))
        std::abort();
    return 0;
}
