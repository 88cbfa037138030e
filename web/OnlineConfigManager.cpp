// Least form of the online activity configuration; see OnlineConfigManager.h.
#include "web/OnlineConfigManager.h"

OnlineConfigManager& OnlineConfigManager::Instance() {
    static OnlineConfigManager manager;
    return manager;
}

void OnlineConfigManager::StartLoad() {}
