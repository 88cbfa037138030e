// Least form of the automatic match window until it is built: opening it goes back to
// the lobby, as if the user had left the match at once.
#pragma once

void CreateAutoMatchWindow();
