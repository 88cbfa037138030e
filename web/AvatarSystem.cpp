// Least form of the avatar system; see AvatarSystem.h.
#include "web/AvatarSystem.h"

void AvatarSystem::Init() {}
void AvatarSystem::Exit() {}
