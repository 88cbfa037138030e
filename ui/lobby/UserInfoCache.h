// Least form of the user-information cache until the lobby windows are built: nothing is
// cached.
#pragma once

void InitUserInfoCache();
void FreeUserInfoCache();
