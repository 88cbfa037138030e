// Port mapping on the home router over UPnP (miniupnpc): at start-up the game ports are
// forwarded to this machine so that the other participants of a match reach its game
// socket. Requests are queued and handed one at a time to a port-forwarding engine that
// adds (or removes) each static mapping on a thread of its own. The start-up mappings are
// never removed; a match whose socket bound a port they do not cover (one the system
// handed out) has that port mapped while it runs. Every failure is silent.
//
// Mapping runs only when the setting "//uiconfig/upnpmap" is on; "//uiconfig/upnpgateway"
// names the gateway's description address and skips discovery.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// 0; 1 when mapping is off or the engine cannot be made. Starts the worker thread.
uint32_t UpnpInit();
// Queues a mapping of port to itself (protocol 1 TCP, anything else UDP). 0 queued and the
// worker woken; 1 without an engine or when the worker could not be woken.
uint32_t UpnpAddMapping(uint32_t port, int32_t protocol);
// The game ports of the port setting: -1 UDP 514 then 513; -2 none (1); p: UDP p + 1 then
// p, a port outside 1 to 65535 counting as a failure. The OR of the results.
uint32_t UpnpMapGamePorts(int32_t portSetting);
// A match's game socket (the mesh's, the peer link's) bound UDP `port`: when the start-up
// mappings do not cover it, it is mapped until UpnpUnmapMatchPort. 0 queued or covered;
// 1 without an engine or when it could not be queued.
uint32_t UpnpMapMatchPort(uint16_t port);
// The socket that bound `port` closed: the mapping UpnpMapMatchPort made is removed. 0
// queued; 1 without an engine or without such a mapping.
uint32_t UpnpUnmapMatchPort(uint16_t port);
// Ends the worker, waits for a running add and frees the queues. 0; 1 without an engine.
uint32_t UpnpShutdown();

// One static mapping as the router is asked for it.
struct UpnpMappingRecord {
    std::u16string remoteHost;  // left empty: any remote host
    std::u16string externalPort;
    std::u16string internalPort;
    std::u16string protocol;    // "TCP" or "UDP"
    std::u16string internalClient;  // this machine's address, empty when unknown
    std::u16string enabled;     // "Yes"
    std::u16string description;
};

// The call that asks the router for one mapping; true when it was added (or removed).
using UpnpRouterCall = std::function<bool(const UpnpMappingRecord&)>;

// The router calls over miniupnpc that add and that remove a mapping: the gateway at
// descriptionUrl, or the first one discovery finds when the address is empty.
UpnpRouterCall MiniupnpcRouterCall(std::string descriptionUrl);
UpnpRouterCall MiniupnpcRemovalCall(std::string descriptionUrl);

// The first IPv4 address of an interface that is up and not loopback, as text; "" when
// there is none.
std::string FirstAdapterAddress();

// Test seams: the router calls used instead of miniupnpc, the source of the local address,
// and the pauses of the worker (each restored by nullptr). Set them before UpnpInit.
void UpnpSetRouterCall(UpnpRouterCall call);
void UpnpSetRemovalCall(UpnpRouterCall call);
void UpnpSetAddressSource(std::string (*source)());
void UpnpSetSleep(void (*sleep)(uint32_t ms));
