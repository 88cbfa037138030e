// The stand-in's answers to what a running network match sends the channel server: the
// game-state reports (0x300A: u32 round counter, u32 state) answered from a script of
// {state, flag, values}, the round-trip reports (0x3002: u32 n, n x {u32 user, u32 ms}) and
// the game data (0x300C: u16 kind, u32 players, bytes) kept as received, and the ready
// cancel (0x3007) answered with an empty seat list. Replaces the room handlers of these.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct GameStateAnswer {
    uint8_t state = 0;
    uint8_t flag = 0;
    std::vector<uint32_t> values;
};

struct GameStateReport {
    uint32_t roundCounter = 0;
    uint32_t state = 0;
};

struct GameDataUpload {
    uint16_t kind = 0;
    uint32_t players = 0;
    std::vector<uint8_t> data;
};

class IngameServer {
public:
    // Answers are given in turn; the last one repeats. None: state 0, no values.
    void Script(std::vector<GameStateAnswer> answers);
    // The next answers, given before those still scripted.
    void Push(const GameStateAnswer& answer);
    std::vector<GameStateReport> Reports() const;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> PingReports() const;
    std::vector<GameDataUpload> Uploads() const;

private:
    friend std::shared_ptr<IngameServer> RegisterIngameHandlers(PlatformServer&);
    Reply GameState(const ReceivedRequest& r);
    Reply PingReport(const ReceivedRequest& r);
    Reply GameData(const ReceivedRequest& r);

    mutable std::mutex lock_;
    std::vector<GameStateAnswer> answers_;
    size_t next_ = 0;
    std::vector<GameStateReport> reports_;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pings_;
    std::vector<GameDataUpload> uploads_;
};

std::shared_ptr<IngameServer> RegisterIngameHandlers(PlatformServer& server);

}  // namespace stub
