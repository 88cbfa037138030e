// Least form of the in-game window until it is built: only its redraw-rate hook.
#pragma once

bool IngameRedrawHook();
