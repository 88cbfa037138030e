// The stand-in's automatic matching: the join (known entries only), the reports, which
// list the script's candidates (all of them, also past 64) until the script's number of
// reports has been seen and then answer with a room of two seats formed with the first
// candidate, and the leave. The candidates' ping answers are played by PingPorts.
#pragma once
#include <memory>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {
namespace lobby {

struct State;
void RegisterAutoMatchHandlers(PlatformServer& server, const std::shared_ptr<State>& state);

}  // namespace lobby
}  // namespace stub
