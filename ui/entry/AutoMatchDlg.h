// The automatic match window ("速配"): the lobby server pairs the user with waiting
// players. The server lists candidates, the window measures its round trip to each with
// ping probes and reports what it measured, until the server answers with the room it
// formed; then the lobby is torn down and the match-connection window takes over. Exit
// leaves the matching; the window closes once every request it sent is answered.
//
// Requests go out on four slots (join, report, final report, leave) whose completions
// the network thread writes under the network lock; the 100 ms update takes them.
#pragma once
#include <cstdint>

// The join value is the channel window's to set before it opens the window.
void SetAutoMatchJoinValue(uint32_t value);
void CreateAutoMatchWindow();
void CloseAutoMatchWindow();
bool IsAutoMatchWindowOpen();
