// The game session runner: RunGameSession runs one game session from start to end on the
// main thread (an offline game, a local replay; network matches and network replays go
// through the net-sync front and the live-watch stream). It reads g_sessionRecord and the
// loaded game's facts, sets up the session's resources in a fixed order, runs the frame
// loop of its kind, writes the replay and releases everything in reverse order.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t kMaxEmulationSpeed = 8;
constexpr uint32_t kReplayRingFrames = 8192;
constexpr int kReplayRingWords = 8;
constexpr int32_t kSoundRingFrames = 18;
constexpr char16_t kLastReplayName[] = u"LastReplay.evp";

// Failure texts the session leaves in g_coreErrorText.
namespace sessiontext {
inline constexpr char16_t kVideoBuffer[] = u"申请显示缓存空间失败";
inline constexpr char16_t kInputInit[] = u"初始化输入系统失败";
inline constexpr char16_t kVideoInit[] = u"显示系统初始化失败";
inline constexpr char16_t kEmulationInit[] = u"模拟初始化失败";
inline constexpr char16_t kGameLoad[] = u"游戏载入失败";
inline constexpr char16_t kAudioBuffer[] = u"申请声音缓存失败";
inline constexpr char16_t kStateLoad[] = u"载入初始状态失败";
inline constexpr char16_t kNetConnect[] = u"网络连接失败";
inline constexpr char16_t kSyncStart[] = u"网络同步启动失败";
inline constexpr char16_t kHistoryBuffer[] = u"申请录像缓存失败";
inline constexpr char16_t kMatchStateBuffer[] = u"申请游戏状态缓存失败";
inline constexpr char16_t kReplayLoad[] = u"载入录像文件失败";
inline constexpr char16_t kEncoderInit[] = u"编码器初始化失败";
// Left after a session that ran (its result stays 0) when its replay could not be written.
inline constexpr char16_t kReplaySave[] = u"保存录像文件失败";
}  // namespace sessiontext

// Nonzero asks the running session to end; any thread may set it.
extern std::atomic<int32_t> g_sessionStop;
// Nonzero once the program is stopping: every session from then on starts stopped, so a
// stop that comes while one is being set up is not lost.
extern std::atomic<int32_t> g_programStop;
// Emulated frames per drawn frame in the local kinds (0 pauses).
extern std::atomic<int32_t> g_emulationSpeed;
// Player position the local input drives in the local kinds.
extern std::atomic<int32_t> g_controlledPlayer;
// Pending replay command (1 forward, 2 back), taken by the next emulated frame.
extern std::atomic<int32_t> g_replayCommand;
// Whether drawn frames of play show the picture.
extern std::atomic<uint8_t> g_gameOnTop;
// The match event code carried into the next local word of a network match.
extern std::atomic<int32_t> g_matchEventCode;
// The frames of the replay being written or read, frame n at n mod 8,192.
extern uint32_t g_replayRing[kReplayRingFrames][kReplayRingWords];
extern std::atomic<int32_t> g_replayFrameCount;
// 18 frames of sound of the network match.
extern uint8_t* g_soundRing;

// 0 when the session ran and ended normally (whatever ended it), 1 when it failed to
// start; g_coreErrorText then says why. Only while the cores are loaded.
int32_t RunGameSession();
