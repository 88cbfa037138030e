// The stand-in's automatic matching: the join (known entries only), the reports, which
// list the script's candidates (all of them, also past 64) until the script's number of
// reports has been seen and then answer with a room of two seats formed with the first
// candidate, and the leave. The candidates' ping answers are played by PingPorts.
#pragma once
#include <memory>

#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/PlatformServer.h"

namespace stub {

// For the program's local run: the lobby (replaced by `script`) lists two candidates whose
// pings are answered on loopback after 30 ms and after 2,500 ms, and matches with the first
// after three reports. The returned ports run until they are destroyed; null when no port
// opens.
std::unique_ptr<PingPorts> PlayMatchCandidates(PlatformServer& server, LobbyScript script);

namespace lobby {

struct State;
void RegisterAutoMatchHandlers(PlatformServer& server, const std::shared_ptr<State>& state);

}  // namespace lobby
}  // namespace stub
