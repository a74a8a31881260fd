// The network services: thin forwarders to the socket layer, each under the fault guard so a
// bad pointer from a driver comes back as the exception code.
#include "camera/host_services_internal.h"

#include "net/socket.h"
#include "platform/fault_guard.h"

#include <type_traits>

namespace camera::services {

// Forwarders that give camera drivers the socket services through the host service table. Each
// wrapper passes its arguments unchanged to the function of the same name in net and runs that
// call inside platform::guarded, which turns a fault while the call runs (such as a bad driver
// pointer) into the exception code. fillNetworkServices only stores the addresses of these ten
// wrappers in the table. This assert lets driver socket handles and pointers pass to the socket
// layer without casts; if the two types ever differ, the build stops here.
static_assert(std::is_same_v<CamdrvSocket, net::Socket>, "drivers and the socket layer share the socket type");

namespace {

// Connect and close take the socket by pointer; the socket layer may set or clear the handle
// through it. The other calls take the handle by value.
uint32_t NetConnect(CamdrvSocket *sock, const char *address, const char *port, uint32_t options, uint32_t timeoutMs)
{
    // The lambda captures by reference, which is enough because guarded runs it before this
    // function returns; its result code is returned as is.
    return platform::guarded([&] { return net::NetConnect(sock, address, port, options, timeoutMs); });
}

uint32_t NetClose(CamdrvSocket *sock, uint32_t how)
{
    return platform::guarded([&] { return net::NetClose(sock, how); });
}

uint32_t NetSend(CamdrvSocket sock, const void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs)
{
    return platform::guarded([&] { return net::NetSend(sock, buffer, length, flags, timeoutMs); });
}

uint32_t NetReceiveResponse(CamdrvSocket sock, char *buffer, uint32_t *length, uint32_t flags, uint32_t *status,
                            uint32_t timeoutMs)
{
    return platform::guarded([&] { return net::NetReceiveResponse(sock, buffer, length, flags, status, timeoutMs); });
}

// count and sockets are passed together and portTexts is passed as one buffer; how many sockets
// are opened and how portTexts is laid out are left to net::NetOpenDatagram.
uint32_t NetOpenDatagram(uint32_t options, uint32_t count, CamdrvSocket *sockets, const char *localAddress,
                         char *portTexts, uint32_t *largestMessage)
{
    return platform::guarded(
        [&] { return net::NetOpenDatagram(options, count, sockets, localAddress, portTexts, largestMessage); });
}

uint32_t NetSendTo(CamdrvSocket sock, const char *address, const char *port, const void *buffer, uint32_t *length,
                   uint32_t flags)
{
    return platform::guarded([&] { return net::NetSendTo(sock, address, port, buffer, length, flags); });
}

uint32_t NetReceiveFrom(CamdrvSocket sock, char *address, uint32_t addressCapacity, char *port, uint32_t portCapacity,
                        void *buffer, uint32_t *length, uint32_t flags, uint32_t timeoutMs)
{
    return platform::guarded([&] {
        return net::NetReceiveFrom(sock, address, addressCapacity, port, portCapacity, buffer, length, flags,
                                   timeoutMs);
    });
}

uint32_t NetListen(uint32_t options, CamdrvSocket *sock, const char *localAddress, char *port)
{
    return platform::guarded([&] { return net::NetListen(options, sock, localAddress, port); });
}

uint32_t NetAccept(uint32_t family, CamdrvSocket listener, void *address, uint32_t *addressLength, CamdrvSocket *sock)
{
    return platform::guarded([&] { return net::NetAccept(family, listener, address, addressLength, sock); });
}

// count and readyMask are pointers, so the socket layer can write results back through them, as
// the other calls do with length.
uint32_t NetWaitReadable(const CamdrvSocket *sockets, uint32_t *count, uint32_t *readyMask, uint32_t timeoutMs)
{
    return platform::guarded([&] { return net::NetWaitReadable(sockets, count, readyMask, timeoutMs); });
}

} // namespace

// Only the network members of the table are written; every other member keeps whatever the caller
// already put there.
void fillNetworkServices(CamdrvHostServices &t)
{
    t.NetConnect = &NetConnect;
    t.NetClose = &NetClose;
    t.NetSend = &NetSend;
    t.NetReceiveResponse = &NetReceiveResponse;
    t.NetOpenDatagram = &NetOpenDatagram;
    t.NetSendTo = &NetSendTo;
    t.NetReceiveFrom = &NetReceiveFrom;
    t.NetListen = &NetListen;
    t.NetAccept = &NetAccept;
    t.NetWaitReadable = &NetWaitReadable;
}

} // namespace camera::services
