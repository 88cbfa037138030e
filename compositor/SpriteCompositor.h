// The sprite-layer compositor: for the titles it knows, the sprites a core is about to draw
// are rebuilt from layers of differently delayed frames, so the viewer's own player is drawn
// from the newest frame and the rest of the scene a few frames later. Every other title, and
// every frame while no rule is installed, passes through untouched.
//
// Install and Remove run while no core runs frames; Apply and SetCompositorViewer may come
// from the two core threads of a session at once.
#pragma once
#include <cstdint>

// Resets every state, then installs the layer rule of the title whose ROM name equals
// romName exactly. viewerIndex is the local participant's seat; playerCount the core's (0..8).
int32_t InstallSpriteCompositor(const char16_t* romName, int32_t viewerIndex, int32_t playerCount);
// Frees every layer node and resets every state.
int32_t RemoveSpriteCompositor();
// The cores' per-frame sprite-list callback: `out` (may be null) is where the core will draw
// the frame's sprites from; it is left at `source` or pointed at the composed picture.
void ApplySpriteCompositor(void* source, void** out, int32_t instance);
// Settings of one core instance (0..3) for its next frames, and the viewer's seat (a value
// outside 0..playerCount means a viewer who holds no seat).
void SetCompositorViewer(int32_t frameNumber, uint32_t disabled, uint32_t recordOnly, int32_t instance,
                         int32_t viewerIndex);
void LockCompositor();
void UnlockCompositor();
