// The watch list of the local run: a few games of the stand-in's rooms that the lobby's
// replay pane lists and that can be looked up by room number.
#pragma once
#include "stubs/platform-server/StreamHandlers.h"

namespace stub {

void AddLocalRunWatchEntries(StreamService& streams);

}  // namespace stub
