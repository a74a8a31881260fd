// The network and authorization services: thin forwarders to the socket layer and the
// authorization library.
#include "camera/host_services_internal.h"

#include "platform/fault_guard.h"
#include "platform/rc.h"

namespace camera::services {

namespace {

// TODO: forward to wh2_net and wh2_auth once they are in the tree; until then the slots
// answer 120 (not supported).
uint32_t notYet()
{
    return rc::NotSupported;
}

uint32_t NetConnect(CamdrvSocket *, const char *, const char *, uint32_t, uint32_t) { return notYet(); }
uint32_t NetClose(CamdrvSocket *, uint32_t) { return notYet(); }
uint32_t NetSend(CamdrvSocket, const void *, uint32_t *, uint32_t, uint32_t) { return notYet(); }
uint32_t NetReceiveResponse(CamdrvSocket, char *, uint32_t *, uint32_t, uint32_t *, uint32_t) { return notYet(); }
uint32_t NetOpenDatagram(uint32_t, uint32_t, CamdrvSocket *, const char *, char *, uint32_t *) { return notYet(); }
uint32_t NetSendTo(CamdrvSocket, const char *, const char *, const void *, uint32_t *, uint32_t) { return notYet(); }
uint32_t NetReceiveFrom(CamdrvSocket, char *, uint32_t, char *, uint32_t, void *, uint32_t *, uint32_t, uint32_t)
{
    return notYet();
}
uint32_t BasicCredentials(char *, uint32_t, const char *, const char *) { return notYet(); }
uint32_t DigestResponse(CamdrvDigestChallenge *, const char *, const char *, const char *) { return notYet(); }
uint32_t Base64EncodeCounted(char *, uint32_t, const void *, uint32_t *) { return notYet(); }
uint32_t NetListen(uint32_t, CamdrvSocket *, const char *, char *) { return notYet(); }
uint32_t NetAccept(uint32_t, CamdrvSocket, void *, uint32_t *, CamdrvSocket *) { return notYet(); }
uint32_t Base64Encode(char *, uint32_t, const void *, uint32_t) { return 0; }
int32_t Base64Decode(void *, const char *, uint32_t) { return CAMDRV_BASE64_BAD_CHARACTER; }
uint32_t NetWaitReadable(const CamdrvSocket *, uint32_t *, uint32_t *, uint32_t) { return notYet(); }

} // namespace

void fillNetworkServices(CamdrvHostServices &t)
{
    t.NetConnect = &NetConnect;
    t.NetClose = &NetClose;
    t.NetSend = &NetSend;
    t.NetReceiveResponse = &NetReceiveResponse;
    t.NetOpenDatagram = &NetOpenDatagram;
    t.NetSendTo = &NetSendTo;
    t.NetReceiveFrom = &NetReceiveFrom;
    t.BasicCredentials = &BasicCredentials;
    t.DigestResponse = &DigestResponse;
    t.Base64EncodeCounted = &Base64EncodeCounted;
    t.NetListen = &NetListen;
    t.NetAccept = &NetAccept;
    t.Base64Encode = &Base64Encode;
    t.Base64Decode = &Base64Decode;
    t.NetWaitReadable = &NetWaitReadable;
}

} // namespace camera::services
