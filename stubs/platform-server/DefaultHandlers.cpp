// Replies of the stand-in per message. Until a message has its handler here, a request
// is answered with success and an empty body (or as the script says).
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/StreamHandlers.h"

namespace stub {

void RegisterDefaultHandlers(PlatformServer& server) {
    RegisterAccountHandlers(server);
    RegisterPingHandlers(server);
    RegisterLobbyHandlers(server);
    RegisterPeerHandlers(server);
    RegisterStreamHandlers(server);
}

}  // namespace stub
