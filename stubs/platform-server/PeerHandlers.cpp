/*
 * Keeps the game endpoints that players register and hands them out to peers. A registration
 * stores the game port, the local addresses and a public address and port. The public pair is the
 * request's source address unless SetObserved fixes it. A per-source mapping, given by Translate
 * or computed once by the translator and cached, overrides both. Registrations are keyed by header
 * user id, replaced by a later one and erased on unregister; the address request lists those known
 * among the ids asked for.
 */
#include "stubs/platform-server/PeerHandlers.h"

#include <arpa/inet.h>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
constexpr uint16_t kRegisterGame = 0x4002;
constexpr uint16_t kUnregisterGame = 0x4003;
constexpr uint16_t kPeerAddresses = 0x4004;
constexpr uint8_t kFromGameSocket = 1;
}  // namespace

// From then on every registration reports this address and port instead of its source; there is no
// call to undo it.
void PeerService::SetObserved(uint32_t address, uint32_t port) {
    std::lock_guard<std::mutex> g(lock);
    fixed = true;
    fixedAddress = address;
    fixedPort = port;
}

std::map<uint32_t, GameRegistration> PeerService::Registrations() const {
    std::lock_guard<std::mutex> g(lock);
    return registered;
}

void PeerService::Translate(uint32_t address, uint16_t port, uint32_t publicAddress, uint32_t publicPort) {
    std::lock_guard<std::mutex> guard(lock);
    // Keyed by source address and host-order port; it overrides the observed or fixed pair of
    // later registrations from that source.
    translated[{address, port}] = {publicAddress, publicPort};
}

void PeerService::SetTranslator(Translator t) {
    std::lock_guard<std::mutex> guard(lock);
    translator = std::move(t);
}

std::shared_ptr<PeerService> RegisterPeerHandlers(PlatformServer& server) {
    auto service = std::make_shared<PeerService>();
    server.SetHandler(kRegisterGame, [service](const ReceivedRequest& r) {
        BodyIn in(r.body);
        GameRegistration g;
        g.gamePort = in.u32();
        const uint32_t count = in.u32();
        for (uint32_t i = 0; i < count && in.ok(); ++i) {
            uint32_t a = 0;
            // Addresses are copied as four raw bytes, in the order the wire carries them.
            in.raw(&a, 4);
            g.localAddresses.push_back(a);
        }
        // The body must end exactly after the listed addresses.
        if (!in.ok() || in.left() != 0) return Reply{RefusalOf(kRegisterGame, 1), {}};
        g.fromGameSocket = (r.flags & kFromGameSocket) != 0;
        {
            std::lock_guard<std::mutex> lock(service->lock);
            g.publicAddress = service->fixed ? service->fixedAddress : r.from.sin_addr.s_addr;
            g.publicPort = service->fixed ? service->fixedPort : ntohs(r.from.sin_port);
            // The port is turned to host order; the address stays as carried.
            const std::pair<uint32_t, uint16_t> source{r.from.sin_addr.s_addr, ntohs(r.from.sin_port)};
            uint32_t publicAddress = 0, publicPort = 0;
            // The translator runs only for sources not yet mapped, and its result is cached. A
            // false return leaves the source unmapped, so it is asked again next time.
            if (!service->translated.count(source) && service->translator &&
                service->translator(r.header.user, source.first, source.second, &publicAddress, &publicPort))
                service->translated[source] = {publicAddress, publicPort};
            const auto nat = service->translated.find(source);
            if (nat != service->translated.end()) {
                g.publicAddress = nat->second.first;
                g.publicPort = nat->second.second;
            }
            // One registration per user; a new one replaces the old.
            service->registered[r.header.user] = g;
        }
        // Reply: u32 public port, then the public address as four raw bytes.
        Reply reply{kRegisterGame, BodyOut().u32(g.publicPort).raw(&g.publicAddress, 4).b};
        // The game socket does not listen for the server: the answer goes to the session.
        if (g.fromGameSocket) {
            reply.hasTo = true;
            reply.to = r.sessionAddress;
        }
        return reply;
    });
    server.SetHandler(kUnregisterGame, [service](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> lock(service->lock);
        // An unknown user still gets success.
        service->registered.erase(r.header.user);
        return Reply{kUnregisterGame, {}};
    });
    server.SetHandler(kPeerAddresses, [service](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t n = in.u32();
        BodyOut rows;
        uint32_t listed = 0;
        std::lock_guard<std::mutex> lock(service->lock);
        // Ids with no registration are skipped, so listed can be smaller than n.
        for (uint32_t i = 0; i < n && in.ok(); ++i) {
            const uint32_t id = in.u32();
            const auto it = service->registered.find(id);
            if (!in.ok() || it == service->registered.end()) continue;
            const GameRegistration& g = it->second;
            rows.u32(id).u32(g.publicPort).raw(&g.publicAddress, 4).u32(g.gamePort).u32(uint32_t(g.localAddresses.size()));
            for (uint32_t a : g.localAddresses) rows.raw(&a, 4);
            ++listed;
        }
        // A body too short for its n ids is refused, even though rows were built.
        if (!in.ok()) return Reply{RefusalOf(kPeerAddresses, 1), {}};
        BodyOut out;
        out.u32(listed).raw(rows.b.data(), rows.b.size());
        return Reply{kPeerAddresses, out.b};
    });
    return service;
}

}  // namespace stub
