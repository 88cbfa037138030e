// The stand-in's game-address service: a registration that leaves the client's game
// socket is answered at the session's listen socket with the game socket's observed
// address and port (or ones a test sets); address queries list the registered users
// asked for.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct GameRegistration {
    uint32_t publicAddress = 0;  // network order
    uint32_t publicPort = 0;
    uint32_t gamePort = 0;
    std::vector<uint32_t> localAddresses;  // network order, as sent
    bool fromGameSocket = false;
};

class PeerService {
public:
    // Reports this address (network order) and port in place of the observed ones.
    void SetObserved(uint32_t address, uint32_t port);
    std::map<uint32_t, GameRegistration> Registrations() const;
    // A registration seen from address:port (network order, host order) is reported as
    // coming from `publicAddress`:`publicPort`, as an address translator in front of that
    // socket would make it.
    void Translate(uint32_t address, uint16_t port, uint32_t publicAddress, uint32_t publicPort);
    // Asked for each registration from an address and port that Translate did not name,
    // with the user id: true with the address and port to report in place of the observed
    // ones (kept for that source from then on). A test learns the ports its participants
    // bound this way, and puts a translator in front of them as they register. Runs under
    // the service's lock; nullptr removes it.
    using Translator = std::function<bool(uint32_t user, uint32_t address, uint16_t port, uint32_t* publicAddress,
                                          uint32_t* publicPort)>;
    void SetTranslator(Translator translator);

    // Used by the handlers.
    mutable std::mutex lock;
    std::map<uint32_t, GameRegistration> registered;  // by user id
    bool fixed = false;
    uint32_t fixedAddress = 0, fixedPort = 0;
    std::map<std::pair<uint32_t, uint16_t>, std::pair<uint32_t, uint32_t>> translated;
    Translator translator;
};

std::shared_ptr<PeerService> RegisterPeerHandlers(PlatformServer& server);

}  // namespace stub
