// Least form of the user-information cache; see UserInfoCache.h.
#include "ui/lobby/UserInfoCache.h"

void InitUserInfoCache() {}
void FreeUserInfoCache() {}
