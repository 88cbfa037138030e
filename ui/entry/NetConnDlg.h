// Least form of the match-connection window until it is built: no match is connected.
#pragma once

void CreateNetConnWindow();
