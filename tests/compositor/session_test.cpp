// Sessions of the stand-in games through the game session runner: the compositor draws the
// viewer's player from the frame being run and the rest three frames late; a local replay
// watches from no seat, so everything is late; with smoothing off nothing is.
#include <algorithm>

#include "../emuvs-session/SessionFixture.h"
#include "ComposedMarks.h"
#include "compositor/CompositorCore.h"
#include "compositor/SpriteCompositor.h"

namespace sessiontest {
namespace {

using composedmarks::Family;
using composedmarks::Seen;

struct Observed {
    int frames = 0;       // drawn frames checked
    int ownNewest = 0;    // frames whose player-1 sprites were newer than the rest by 3
    int allTogether = 0;  // frames whose sprites all came from one frame
    int untouched = 0;    // frames with nothing composed
};
Family g_family;
uint32_t g_ownKey;
Observed g_observed;

// After each drawn frame, on the session's thread: what the core was handed to draw.
void Observe(const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*, uint8_t) {
    LockCompositor();
    Seen seen = composedmarks::Read(g_family, g_composedSprites, g_ownKey);
    UnlockCompositor();
    ++g_observed.frames;
    if (seen.own.empty() && seen.rest.empty()) {
        ++g_observed.untouched;
        return;
    }
    if (seen.own.empty() || seen.rest.empty()) return;  // the ring is still filling
    bool ownOne = std::all_of(seen.own.begin(), seen.own.end(), [&](uint32_t m) { return m == seen.own[0]; });
    bool restOne = std::all_of(seen.rest.begin(), seen.rest.end(), [&](uint32_t m) { return m == seen.rest[0]; });
    if (ownOne && restOne && seen.own[0] == seen.rest[0] + 3) ++g_observed.ownNewest;
    if (ownOne && restOne && seen.own[0] == seen.rest[0]) ++g_observed.allTogether;
}

int32_t g_stopAt = 0;
// Observes every drawn frame and stops the session after `frames` of them (-1: never).
void StopAfterObserved(int32_t frames) {
    g_stopAt = frames;
    SetGameStateCallback([](const GameStateRecord* state, const MatchSummary* summary, const MatchStats* stats,
                            const NetSyncStatus* sync, uint8_t ending) {
        Observe(state, summary, stats, sync, ending);
        if (g_observed.frames == g_stopAt) RequestSessionStop();
    });
}

class CompositorSession : public SessionTest {};

TEST_F(CompositorSession, OwnPlayerNewestOfflineEverythingLateInReplaysNothingWithSmoothingOff) {
    constexpr int32_t kFrames = 40;
    struct Case {
        const char* rom;
        Family family;
        uint32_t ownKey;
    } cases[] = {{"kof98", Family::Neo, 0x11000}, {"sf2ce", Family::Cps, 1}, {"kov", Family::Pgm, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom);
        g_family = c.family;
        g_ownKey = c.ownKey;
        LoadGame(c.rom, std::string("compose-") + c.rom);

        SessionStartRecord record = OfflineRecord();
        SetSessionStartRecord(&record);
        g_observed = Observed();
        StopAfterObserved(kFrames);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        // The first three frames show only player 1 (the rest has not been recorded yet).
        EXPECT_EQ(g_observed.ownNewest, kFrames - 3);

        std::filesystem::copy_file(ReplayPath(c.rom, "LastReplay.evp"), ReplayPath(c.rom, "mine.evp"),
                                   std::filesystem::copy_options::overwrite_existing);
        record = ReplayRecord(u"mine.evp");
        SetSessionStartRecord(&record);
        g_observed = Observed();
        StopAfterObserved(-1);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        EXPECT_EQ(g_observed.ownNewest, 0);
        // From the fourth frame on every sprite is three frames late (before it, Neo Geo
        // rules fill the empty player layers with the frame being run).
        EXPECT_EQ(g_observed.frames, kFrames);
        EXPECT_GE(g_observed.allTogether, kFrames - 3);

        record = OfflineRecord();
        record.videoFlags |= kVideoNoSmoothing;
        SetSessionStartRecord(&record);
        g_observed = Observed();
        StopAfterObserved(kFrames);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        EXPECT_EQ(g_observed.untouched, kFrames);
    }
}

}  // namespace
}  // namespace sessiontest
