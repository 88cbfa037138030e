// Replies of the stand-in per message. Until a message has its handler here, a request
// is answered with success and an empty body (or as the script says).
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/ImHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/PsnSetupHandlers.h"
#include "stubs/platform-server/StreamHandlers.h"

namespace stub {

void RegisterDefaultHandlers(PlatformServer& server) {
    RegisterAccountHandlers(server);
    RegisterPingHandlers(server);
    RegisterLobbyHandlers(server);
    RegisterPsnSetupHandlers(server);
    RegisterPeerHandlers(server);
    RegisterStreamHandlers(server);
    // The accounts that log in may also sign on for instant messages.
    const auto im = RegisterImHandlers(server);
    for (const StubAccount& a : DefaultAccountScript().accounts) im->AddAccount(a.userId, a.user, 1000);
}

}  // namespace stub
