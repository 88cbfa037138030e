// Least form of the network replay and live-watch window until it is built: only its
// redraw-rate hook.
#pragma once

bool NetRplRedrawHook();
