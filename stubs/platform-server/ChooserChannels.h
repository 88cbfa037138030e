// Channels for running the game chooser locally: one per way of entering a channel (at
// once, after a code the server names, after a picture, never), one whose name carries a
// patch ("#patch#"), for the stand-in games and the custom games.
#pragma once
#include <vector>

#include "stubs/platform-server/AccountHandlers.h"

namespace stub {

// Game ids of the catalogue the stand-in cores run.
constexpr uint32_t kStandInKof97 = 0;
constexpr uint32_t kStandInKof98 = 1;
constexpr uint32_t kStandInCustomGames = 0x80000000u;

void AppendChooserChannels(std::vector<StubChannel>& channels);

}  // namespace stub
