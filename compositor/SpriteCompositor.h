// Least form of the sprite-layer compositor until its rules are built: no title has
// rules, so the cores' sprite lists stay as they are.
#pragma once
#include <cstdint>

void InstallSpriteCompositor(const char16_t* romName, int32_t viewerSlot, int32_t playerCount);
// The cores' per-frame sprite-list callback.
void ApplySpriteCompositor(void* source, void** out, int32_t instance);
void SetCompositorViewer(int32_t frame, int32_t disable, int32_t rerun, int32_t instance,
                         int32_t viewerRow);
void RemoveSpriteCompositor();
