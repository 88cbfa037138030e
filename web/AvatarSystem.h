// Least form of the avatar system until avatars are built: no avatar imagesets are
// loaded and no refresh runs.
#pragma once

class AvatarSystem {
public:
    static void Init();
    static void Exit();
};
