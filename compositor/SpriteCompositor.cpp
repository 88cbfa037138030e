// Least form of the sprite-layer compositor; see SpriteCompositor.h.
#include "compositor/SpriteCompositor.h"

void InstallSpriteCompositor(const char16_t*, int32_t, int32_t) {}
void ApplySpriteCompositor(void*, void**, int32_t) {}
void SetCompositorViewer(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void RemoveSpriteCompositor() {}
