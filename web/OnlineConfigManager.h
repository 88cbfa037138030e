// Least form of the online activity configuration until its download is built: loading
// starts nothing.
#pragma once

class OnlineConfigManager {
public:
    static OnlineConfigManager& Instance();
    // Starts the download on a thread of its own and returns at once.
    void StartLoad();

private:
    OnlineConfigManager() = default;
};
